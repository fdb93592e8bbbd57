// The progress of an import on a terminal: redrawn in place where the
// terminal can go back and clear its line, else whole lines at most a second
// apart and no escape sequence; and which terminals can, from terminfo.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "../../tests/log_builder.h"
#include "../../tests/tool_runner.h"
#include "store/dump_import.h"
#include "store/import_jobs.h"
#include "cli/terminal_line.h"

namespace {

// What the progress display wrote, read back from a pipe.
struct ProgressPipe {
  int fds[2] = {-1, -1};
  ProgressPipe() {
    EXPECT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
  }
  ~ProgressPipe() {
    close(fds[0]);
    close(fds[1]);
  }
  std::string Take() const {
    std::string out;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    return out;
  }
};

const char kLine[] = "\r\x1B[K";

}  // namespace

TEST(ImportProgress, WholeLinesAtMostOneASecondWhereTheTerminalCannotRedraw) {
  ProgressPipe pipe;
  Progress p;
  p.fd = pipe.fds[1];
  p.total = 3'000'000;
  ShowProgressAt(p, 100'000, 1000);
  ShowProgressAt(p, 400'000, 1400);
  ShowProgressAt(p, 450'000, 1999);
  ShowProgressAt(p, 500'000, 2000);
  ShowProgressAt(p, 900'000, 2600);
  // The next log: nothing to clear, and still a second after the last line.
  ClearProgress(p);
  p.done_before = 1'000'000;
  ShowProgressAt(p, 100'000, 2900);
  ShowProgressAt(p, 1'200'000, 3000);
  EXPECT_EQ(pipe.Take(),
            "tavixrpt: dumping: 0.1 of 3.0 MB\n"
            "tavixrpt: dumping: 0.5 of 3.0 MB\n"
            "tavixrpt: dumping: 2.2 of 3.0 MB\n");
}

TEST(ImportProgress, RedrawnInPlaceAndClearedWhereTheTerminalCan) {
  ProgressPipe pipe;
  Progress p;
  p.fd = pipe.fds[1];
  p.rewrite = kLine;
  p.total = 2'000'000;
  ShowProgressAt(p, 100'000, 1000);
  ShowProgressAt(p, 200'000, 1249);
  ShowProgressAt(p, 300'000, 1250);
  ClearProgress(p);
  // A cleared line is drawn again at once for the next log.
  p.done_before = 1'000'000;
  ShowProgressAt(p, 50'000, 1300);
  ClearProgress(p);
  ClearProgress(p);
  EXPECT_EQ(pipe.Take(), std::string(kLine) + "tavixrpt: dumping: 0.1 of 2.0 MB" + kLine +
                             "tavixrpt: dumping: 0.3 of 2.0 MB" + kLine + kLine +
                             "tavixrpt: dumping: 1.1 of 2.0 MB" + kLine);
  // No terminal: nothing at all.
  Progress none;
  ShowProgressAt(none, 1, 1000);
  ClearProgress(none);
  EXPECT_EQ(pipe.Take(), "");
}

// Many logs at once: the logs stored and the bytes walked of all, by the
// same rules (redrawn at most four times a second, else whole lines at most
// one a second).
TEST(ImportProgress, ManyLogsShowLogsAndBytesDoneOfAll) {
  for (const char* rewrite : {kLine, ""}) {
    ProgressPipe pipe;
    Progress p;
    p.fd = pipe.fds[1];
    p.rewrite = rewrite;
    p.total = 150'000'000;
    ShowImportProgressAt(p, 0, 200, 4'000'000, 1000);
    ShowImportProgressAt(p, 1, 200, 5'000'000, 1249);
    ShowImportProgressAt(p, 12, 200, 45'300'000, 2000);
    ClearProgress(p);
    std::string end = *rewrite ? std::string(kLine) : "";
    std::string before = *rewrite ? std::string(kLine) : "";
    std::string after = *rewrite ? "" : "\n";
    EXPECT_EQ(pipe.Take(), before + "tavixrpt: importing: 0 of 200 logs, 4.0 of 150.0 MB" + after +
                               before + "tavixrpt: importing: 12 of 200 logs, 45.3 of 150.0 MB" +
                               after + end);
  }
}

TEST(TerminalLine, RewriteOnlyWhereTerminfoGivesCarriageReturnAndClearToEnd) {
  int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct Case {
    const char* term;
    const char* rewrite;
  } cases[] = {
      {"xterm", kLine},
      {"vt100", kLine},  // its el is \E[K$<3>: the padding is no byte to send
      {"vt52", "\r\x1BK"},
      {"dumb", ""},     // cr but no el: it cannot clear a line
      {"no-such-terminal-here", ""},
      {"", ""},
      {nullptr, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LineRewriteSequence(c.term, fd), c.rewrite) << (c.term ? c.term : "(no TERM)");
  }
  close(fd);
}

// tavixrpt on a pseudo-terminal as its standard error, with a log long
// enough for the progress display, under a given TERM (null: none).
std::string ProgressOnATerminal(const char* term) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "(no pty)";
  TempDir dir;
  LogBuilder log;
  log.S("08:00:00", 0, "START");
  for (int second = 1; second <= 40000; ++second) {
    char hms[16];
    int at = 8 * 3600 + second;
    std::snprintf(hms, sizeof hms, "%02d:%02d:%02d", at / 3600, at / 60 % 60, at % 60);
    if (second % 2 == 1) {
      log.P(hms, 3, "WP.EXE");
    } else {
      log.D(hms, 3);
    }
  }
  dir.Write("LONG.LOG", log.str());
  std::vector<std::string> argv = ToolCommand(TAVIXRPT_PATH, {"--db", dir.File("t.db"),
                                                              dir.File("LONG.LOG")});
  std::string slave = ptsname(master);
  pid_t pid = fork();
  if (pid == 0) {
    int err = open(slave.c_str(), O_RDWR | O_NOCTTY);
    int out = open("/dev/null", O_WRONLY);
    if (err < 0 || out < 0 || dup2(err, 2) < 0 || dup2(out, 1) < 0) _exit(126);
    if (term != nullptr) {
      setenv("TERM", term, 1);
    } else {
      unsetenv("TERM");
    }
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  std::string shown;
  // The slave is open while tavixrpt runs; read until it is closed (EIO).
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(master, buffer, sizeof buffer)) > 0) shown.append(buffer, static_cast<size_t>(n));
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "(tavixrpt failed)" + shown;
  return shown;
}

TEST(ImportProgress, NoEscapeSequenceForADumbTerminalOrNoTerm) {
  for (const char* term : {"dumb", static_cast<const char*>(nullptr)}) {
    std::string shown = ProgressOnATerminal(term);
    if (shown == "(no pty)") GTEST_SKIP() << "no pseudo-terminal here";
    const char* name = term ? term : "(no TERM)";
    EXPECT_EQ(shown.find('\x1B'), std::string::npos) << name << ": " << shown;
    // Each figure a whole line (the terminal turns LF into CR LF).
    ASSERT_EQ(shown.rfind("tavixrpt: dumping: ", 0), 0u) << name << ": " << shown;
    EXPECT_EQ(shown.substr(shown.size() - 2), "\r\n") << name << ": " << shown;
    EXPECT_EQ(shown.find("\r", 0), shown.find("\r\n", 0)) << name << ": " << shown;
  }
  // A terminal that can redraw the line gets it redrawn, and cleared.
  std::string shown = ProgressOnATerminal("xterm");
  EXPECT_EQ(shown.rfind(std::string(kLine) + "tavixrpt: dumping: ", 0), 0u) << shown;
  EXPECT_EQ(shown.substr(shown.size() - 4), kLine) << shown;
  EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;
}
