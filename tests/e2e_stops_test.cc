// How a run stops when a write or a read fails: at once, with its message
// and exit code 16; with -d its table, which cannot be whole, is dropped and
// an earlier tavixlog.dif stays as it was.

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "log_builder.h"
#include "tool_runner.h"

namespace {

const std::string kTitle = "\r\n    Tavix!(R) LOG DUMPER -- Version 3.02S\r\n\r\n";
const std::string kPrompt = "\r\nPlease enter a Tavix! LOG file name... ";

const std::string kTableDropped =
    "Table not written, \"tavixlog.dif\" left as it was\r\n";
const std::string kEarlier = "an earlier table\r\n";

std::string Failed(const std::string& verb, const std::string& what) {
  return "\aUnable to " + verb + " \"" + what + "\"\r\nTavix LOG dump aborted!\r\n";
}

// The message of a run with -d that dropped its table.
std::string Dropped(const std::string& verb, const std::string& what) {
  return "\aUnable to " + verb + " \"" + what + "\"\r\n" + kTableDropped +
         "Tavix LOG dump aborted!\r\n";
}

struct Special {
  std::vector<std::string> args;
  std::string cwd;
  bool close_stdout = false;  // else standard output goes to a file
  std::vector<std::pair<std::string, std::string>> env;
};

struct Ended {
  std::string out;
  std::string err;
  int exit_code = -1;
};

std::string ReadFile(const std::string& path) {
  std::string bytes;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    fclose(f);
  }
  return bytes;
}

// Runs the dumper with what RunTool cannot set up: a closed standard output,
// or variables in its environment.
Ended RunSpecial(const Special& s) {
  const std::string out_path = s.cwd + "/.stdout", err_path = s.cwd + "/.stderr";
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(s.cwd.c_str()) != 0) _exit(126);
    int null = open("/dev/null", O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(null, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (s.close_stdout) close(1);
    for (const auto& [name, value] : s.env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(TAVIXDMP_PATH)};
    for (const std::string& a : s.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(TAVIXDMP_PATH, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Ended e;
  if (WIFEXITED(status)) e.exit_code = WEXITSTATUS(status);
  e.out = ReadFile(out_path);
  e.err = ReadFile(err_path);
  return e;
}

TEST(RunStops, PromptedEntryWhoseLineEndCannotBeWrittenStopsAtOnce) {
  TempDir dir;
  dir.Write("LOG.DAT", ExampleLog().str());
  ToolResult r = RunTool({TAVIXDMP_PATH, {}, dir.path(), "\nLOG.DAT\n", "/dev/full"});
  EXPECT_EQ(r.err, kTitle + kPrompt + Failed("write", "standard output"));
  EXPECT_EQ(r.exit_code, 16);
}

// A closed standard output must not become the DIF file's descriptor: the
// first line fails, and the earlier table stays.
TEST(RunStops, ClosedStandardOutputIsAFailedWriteNotTheDifFile) {
  TempDir dir;
  dir.Write("LOG.DAT", ExampleLog().str());
  dir.Write("tavixlog.dif", kEarlier);
  Ended e = RunSpecial({{"LOG.DAT", "-d"}, dir.path(), true, {}});
  EXPECT_EQ(e.err, kTitle + Dropped("write", "standard output"));
  EXPECT_EQ(e.exit_code, 16);
  EXPECT_EQ(dir.Read("tavixlog.dif"), kEarlier);
}

// The reader goes while the dump blocks on a full pipe: the run ends by
// SIGPIPE, as any filter does, with no message but the one line that says
// the table was dropped, though the DIF buffer was far from full when the
// signal came; the earlier table stays.
TEST(RunStops, BrokenPipeMidRunEndsBySigpipeAndDropsTheTable) {
  TempDir dir;
  LogBuilder log;
  for (int i = 0; i < 2000; ++i) log.D("10:15:30", 17);
  dir.Write("LOG.DAT", log.str());
  dir.Write("tavixlog.dif", kEarlier);
  const size_t line_length = std::string("1988 03 14  10 15 D>    17  0.00000\r\n").size();
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_GE(fcntl(p[1], F_SETPIPE_SZ, 4096), 4096);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(p[1], 1);
    close(p[0]);
    close(p[1]);
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    int err = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    signal(SIGPIPE, SIG_DFL);
    execl(TAVIXDMP_PATH, TAVIXDMP_PATH, "LOG.DAT", "-d", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(p[1]);
  // Whole lines fill the page of the pipe; the next write must wait.
  const int full = static_cast<int>(4096 / line_length * line_length);
  int queued = 0;
  for (int tries = 0; tries < 2000 && queued < full; ++tries) {
    usleep(5000);
    ASSERT_EQ(ioctl(p[0], FIONREAD, &queued), 0);
  }
  ASSERT_EQ(queued, full);
  close(p[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGPIPE);
  EXPECT_EQ(dir.Read("err.txt"), kTitle + kTableDropped);
  EXPECT_EQ(dir.Read("tavixlog.dif"), kEarlier);
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"LOG.DAT", "err.txt", "tavixlog.dif"}));
}

// A bad sector inside the log: every line whose bytes could be read is
// written, and the dump stops at the first record that needs a lost byte.
TEST(RunStops, ReadErrorStopsAtTheFirstByteThatCannotBeRead) {
  if (getenv("KIT_TOOL_WRAPPER") != nullptr) GTEST_SKIP() << "LD_PRELOAD under a wrapper";
  TempDir dir;
  dir.Write("LOG.DAT", ExampleLog().str());
  // Byte 100 lies in the text of the last I record: the look-ahead of the
  // Control-C D record before it passes that text and fails there.
  const std::string first_five =
      "1988 03 14  08 58 S>    12  0.03055 START\r\n"
      "1988 03 14  09 00 I>   108k 8.35000 OPS/BUDGET\r\n"
      "1988 03 14  09 00 P>  4321  1.25000 LEDGER.EXE\r\n"
      "1988 03 14  10 15 D>    17  0.00833\r\n"
      "1988 03 14  10 16 P>   104k 7.07916 SORT.EXE\r\n";
  Ended e = RunSpecial({{"LOG.DAT", "-d"}, dir.path(), false,
                        {{"LD_PRELOAD", PREAD_FAULT_SHIM},
                         {"KIT_FAIL_PREAD_AT", "100"},
                         {"ASAN_OPTIONS", "verify_asan_link_order=0"}}});
  EXPECT_EQ(e.exit_code, 16);
  EXPECT_EQ(e.out, first_five);
  EXPECT_EQ(e.err, kTitle + Dropped("read", "LOG.DAT"));
  // The table of the five lines is dropped.
  EXPECT_FALSE(dir.Exists("tavixlog.dif"));
}

}  // namespace
