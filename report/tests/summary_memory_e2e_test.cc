// The summary's memory does not grow with the number of accounts: a log of
// 20,000 accounts is summed in every format (the workbook too), sorted, cut and by period
// under an address-space limit far below what holding them all took, and
// gives the same report as without the limit. (How much it takes is
// measured in bench/run_summary_bench.sh, not here.)

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../../tests/log_builder.h"
#include "../../tests/tool_runner.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Holding every account took some 3 KB each: 60 MB and more for these.
constexpr int kAccounts = 20000;
constexpr rlim_t kAddressSpace = rlim_t{48} << 20;

// One I, P and D record an account; accounts in two cases of letters, so
// that users group two spellings.
std::string ManyAccountsLog() {
  LogBuilder log;
  const char* const programs[] = {"WP.EXE", "LEDGER.EXE", "C:\\ACCOUNTS\\PAYROLL\\PAYRUN.EXE",
                                  "SORT.EXE", "lotus.com"};
  int minute = 0, day = 1;
  char account[32], hms[3][16];
  for (int i = 0; i < kAccounts; ++i) {
    if (minute > 23 * 60) {
      minute = 0;
      ++day;
    }
    log.Date(1988, 1 + (day - 1) / 28, 1 + (day - 1) % 28);
    std::snprintf(account, sizeof account, i % 10 == 3 ? "acct%05d" : "ACCT%05d", i % 19000);
    for (int k = 0; k < 3; ++k) {
      std::snprintf(hms[k], sizeof hms[k], "%02d:%02d:00", (minute + k) / 60, (minute + k) % 60);
    }
    log.I(hms[0], static_cast<uint32_t>(i % 40), account)
        .P(hms[1], 3, programs[i % 5])
        .D(hms[2], static_cast<uint32_t>(i * 7 % 30000));
    minute += 3;
  }
  return log.str();
}

// tavixrpt with its standard output in a file, in a child whose address
// space is limited (0: not).
ToolResult RunLimited(const TempDir& dir, const std::vector<std::string>& args, rlim_t limit) {
  std::string out_path = dir.File("limited.out");
  std::vector<std::string> argv = {TAVIXRPT_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t child = fork();
  if (child == 0) {
    int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    rlimit space = {limit, limit};
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0 || chdir(dir.path().c_str()) != 0 ||
        (limit > 0 && setrlimit(RLIMIT_AS, &space) != 0)) {
      _exit(120);
    }
    std::vector<char*> pointers;
    for (std::string& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    execv(pointers[0], pointers.data());
    _exit(121);
  }
  ToolResult r;
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return r;
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  r.out = dir.Read("limited.out");
  return r;
}

}  // namespace

TEST(SummaryMemory, ManyAccountsAreSummedUnderALowAddressSpaceLimit) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer's shadow memory needs the address space";
  if (std::getenv("KIT_TOOL_WRAPPER") != nullptr) GTEST_SKIP() << "a wrapper needs its own";
  TempDir dir;
  dir.Write("MANY.LOG", ManyAccountsLog());
  ToolResult imported = RunTool({TAVIXRPT_PATH, {"--db", "t.db", "MANY.LOG"}, dir.path(), "", ""});
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  const std::vector<std::vector<std::string>> cases = {
      {"--format", "text"},
      {"--format", "csv"},
      {"--format", "json"},
      {"--format", "html"},
      {"--sort", "hours", "--top", "10"},
      {"--format", "csv", "--sort", "keys", "--by", "month"},
      {"--format", "html", "--by", "week", "--top", "3"},
      {"--report", "detailed", "--format", "csv"},
      {"--format", "xlsx"},
      {"--format", "xlsx", "--by", "month", "--sort", "hours"},
  };
  for (const std::vector<std::string>& options : cases) {
    std::vector<std::string> args = {"--db", "t.db", "--all"};
    args.insert(args.end(), options.begin(), options.end());
    std::string label;
    for (const std::string& o : options) label += o + " ";
    SCOPED_TRACE(label);
    ToolResult whole = RunLimited(dir, args, 0);
    ASSERT_EQ(whole.exit_code, 0);
    ToolResult limited = RunLimited(dir, args, kAddressSpace);
    EXPECT_EQ(limited.signal, 0);
    EXPECT_EQ(limited.exit_code, 0);
    // A workbook is dated when it is made: its bytes differ from run to run.
    if (options[1] == "xlsx") {
      EXPECT_EQ(limited.out.substr(0, 2), "PK");
      continue;
    }
    EXPECT_TRUE(limited.out == whole.out) << "the report differs under the limit";
  }
}
