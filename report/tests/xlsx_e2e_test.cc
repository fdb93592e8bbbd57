// tavixrpt --format xlsx as a person runs it: refused for a terminal, made
// for a file or a pipe, a temporary folder that cannot be made said with
// exit 2 and no output file, and a report that matched nothing saying so
// on its About sheet.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../../tests/log_builder.h"
#include "../../tests/tool_runner.h"
#include "rpt_fixture.h"
#include "format_checks.h"
#include "cli/report_output.h"

namespace {

std::string PathWithDumper() { return "PATH=" + DefaultPath(); }

// tavixrpt under env, with TMPDIR set when tmpdir is given.
ToolResult RptWith(const TempDir& dir, const std::vector<std::string>& args,
                   const std::string& tmpdir = "") {
  std::vector<std::string> all = {PathWithDumper()};
  if (!tmpdir.empty()) all.push_back("TMPDIR=" + tmpdir);
  all.push_back(TAVIXRPT_PATH);
  all.insert(all.end(), args.begin(), args.end());
  return RunTool({"/usr/bin/env", all, dir.path(), "", ""});
}

struct TerminalRun {
  int exit_code = -1;
  std::string shown;  // what reached the terminal
};

// tavixrpt with a pseudo-terminal as its standard output, standard error
// into err_path.
bool RunOnATerminal(const TempDir& dir, const std::vector<std::string>& args,
                    const std::string& err_path, TerminalRun& run) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
  std::vector<std::string> argv = ToolCommand(TAVIXRPT_PATH, args);
  std::string slave = ptsname(master);
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(slave.c_str(), O_RDWR | O_NOCTTY);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        chdir(dir.path().c_str()) != 0) {
      _exit(126);
    }
    setenv("PATH", DefaultPath().c_str(), 1);
    std::vector<char*> words;
    for (std::string& arg : argv) words.push_back(arg.data());
    words.push_back(nullptr);
    execvp(words[0], words.data());
    _exit(127);
  }
  // The slave is open while tavixrpt runs; read until it is closed (EIO).
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(master, buffer, sizeof buffer)) > 0) run.shown.append(buffer, static_cast<size_t>(n));
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return true;
}

}  // namespace

TEST(XlsxReport, RefusedForATerminalMadeForAFileOrAPipe) {
  TempDir dir;
  dir.Write("LOG.DAT", ExampleLog().str());
  TerminalRun run;
  if (!RunOnATerminal(dir, {"--format", "xlsx", "LOG.DAT"}, dir.File("err"), run)) {
    GTEST_SKIP() << "no pseudo-terminal here";
  }
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.shown, "");
  EXPECT_EQ(dir.Read("err"), std::string("tavixrpt: ") + kXlsxOnTerminal + "\n");
  // The same terminal with --file NAME.xlsx: the workbook goes to the file.
  TerminalRun to_file;
  ASSERT_TRUE(RunOnATerminal(dir, {"--file", "r.xlsx", "LOG.DAT"}, dir.File("err"), to_file));
  EXPECT_EQ(to_file.exit_code, 0) << dir.Read("err");
  EXPECT_EQ(to_file.shown, "");
  EXPECT_EQ(dir.Read("r.xlsx").rfind("PK\x03\x04", 0), 0u);
  // Into a pipe: the same workbook.
  ToolResult piped = RptWith(dir, {"--format", "xlsx", "LOG.DAT"});
  EXPECT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(piped.out.rfind("PK\x03\x04", 0), 0u);
  dir.Write("piped.xlsx", piped.out);
  std::string why;
  nlohmann::json book = ReadXlsxWithPython(dir.File("piped.xlsx"), why);
  ASSERT_EQ(book.size(), 2u) << why;
  EXPECT_EQ(book[0]["name"], "Summary");
  EXPECT_EQ(book[0]["rows"][2][1][2], "OPS/BUDGET");
}

TEST(XlsxReport, AWorkbookThatCannotBeMadeLeavesTheFileAsItWas) {
  TempDir dir;
  dir.Write("LOG.DAT", ExampleLog().str());
  dir.Write("r.xlsx", "old");
  ToolResult r = RptWith(dir, {"--file", "r.xlsx", "LOG.DAT"}, dir.File("no-such-folder"));
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "tavixrpt: cannot make the workbook: no private folder in " +
                       dir.File("no-such-folder") + ": No such file or directory\n");
  EXPECT_EQ(dir.Read("r.xlsx"), "old");
}

TEST(XlsxReport, NothingMatchedIsSaidOnItsAboutSheet) {
  TempDir dir;
  dir.Write("LOG.DAT", ExampleLog().str());
  for (const char* report : {"summary", "detailed", "dump"}) {
    ToolResult r = RptWith(dir, {"--report", report, "--user", "NOBODY", "--file", "r.xlsx", "LOG.DAT"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "tavixrpt: nothing matched the selection\n") << report;
    std::string why;
    nlohmann::json book = ReadXlsxWithPython(dir.File("r.xlsx"), why);
    ASSERT_FALSE(book.empty()) << why;
    const nlohmann::json& about = book.back();
    EXPECT_EQ(about["name"], "About");
    std::string notes;
    for (const nlohmann::json& row : about["rows"]) {
      if (row[0][2] == "note") notes += row[1][2].get<std::string>() + ";";
      if (row[0][2] == "user") {
        EXPECT_EQ(row[1][2], "NOBODY");
      }
    }
    EXPECT_EQ(notes, "nothing matched the selection;") << report;
  }
}
