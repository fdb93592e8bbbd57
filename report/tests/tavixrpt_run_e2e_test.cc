// tavixrpt run with its standard handles closed or pointed at its own files,
// under the limits a shell sets (ulimit -f, ulimit -n), in a folder with a
// stranger's tavixrpt.ini, and over names forged to read as rows.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "../../tests/log_builder.h"
#include "../../tests/tool_runner.h"

namespace {

// One run of tavixrpt as a shell would start it.
struct RptRun {
  std::vector<std::string> args;
  std::string cwd;
  std::string input;               // standard input, closed after it
  std::string stdout_path;         // standard output appended to this file, else a pipe
  std::string stderr_path;         // standard error appended to this file, else a pipe
  bool close_stdout = false;       // >&-
  bool close_stderr = false;       // 2>&-
  long long file_size_limit = -1;  // ulimit -f, in bytes; SIGXFSZ at its default
  long open_files_limit = -1;      // ulimit -n
  std::string path_env;            // PATH, when set (tavixdmp is found beside tavixrpt)
};

void Drain(int fd, std::string& into, bool& open) {
  char buffer[65536];
  ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) {
    into.append(buffer, static_cast<size_t>(n));
  } else if (n == 0 || errno != EINTR) {
    open = false;
  }
}

ToolResult RunRpt(const RptRun& run) {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
  // The input is a few lines: the pipe holds them before the child starts.
  if (write(in[1], run.input.data(), run.input.size()) !=
      static_cast<ssize_t>(run.input.size())) {
    throw std::runtime_error("write");
  }
  close(in[1]);
  std::vector<std::string> command = {TAVIXRPT_PATH};
  command.insert(command.end(), run.args.begin(), run.args.end());
  std::vector<char*> argv;
  for (std::string& a : command) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    if (!run.cwd.empty() && chdir(run.cwd.c_str()) != 0) _exit(126);
    dup2(in[0], 0);
    auto target = [](const std::string& path, int pipe_end) {
      return path.empty() ? pipe_end : open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    };
    int out_fd = target(run.stdout_path, out[1]), err_fd = target(run.stderr_path, err[1]);
    if (out_fd < 0 || err_fd < 0) _exit(126);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    if (run.close_stdout) close(1);
    if (run.close_stderr) close(2);
    if (!run.path_env.empty()) setenv("PATH", run.path_env.c_str(), 1);
    signal(SIGXFSZ, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    if (run.file_size_limit >= 0) {
      rlimit limit{static_cast<rlim_t>(run.file_size_limit),
                   static_cast<rlim_t>(run.file_size_limit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    if (run.open_files_limit >= 0) {
      rlimit limit{static_cast<rlim_t>(run.open_files_limit),
                   static_cast<rlim_t>(run.open_files_limit)};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  ToolResult result;
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    pollfd fds[2] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) Drain(out[0], result.out, out_open);
    if (fds[1].revents) Drain(err[0], result.err, err_open);
  }
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

ToolResult Rpt(const TempDir& dir, std::vector<std::string> args, std::string input = "") {
  RptRun run;
  run.args = std::move(args);
  run.cwd = dir.path();
  run.input = std::move(input);
  return RunRpt(run);
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string FileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// A quick dump far longer than the limits below.
std::string BigLog() {
  LogBuilder big;
  big.S("08:00:00", 0, "START").I("08:00:01", 1, "ADMIN");
  for (int i = 0; i < 3000; ++i) {
    char start[16], end[16];
    std::snprintf(start, sizeof start, "%02d:%02d:%02d", 9 + i / 360, (i / 6) % 60, (i % 6) * 10);
    std::snprintf(end, sizeof end, "%02d:%02d:%02d", 9 + i / 360, (i / 6) % 60, (i % 6) * 10 + 5);
    big.P(start, 3, "SORT.EXE").D(end, 40);
  }
  return big.str();
}

const char* const kOutputClosed =
    "tavixrpt: standard output is closed; nothing written there reaches anyone\n";

}  // namespace

// >&- : the report has nowhere to go, which is no success; a report into a
// file still is one. A closed handle is held so that no file of the run
// lands on it.
TEST(TavixRptRun, AClosedStandardOutputIsAReportNotDelivered) {
  TempDir dir;
  dir.Write("LOG.DAT", ExampleLog().str());
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* err;
  } cases[] = {
      {{"LOG.DAT"}, 2, kOutputClosed},
      {{"--format", "csv", "LOG.DAT"}, 2, kOutputClosed},
      {{"--version"}, 2, kOutputClosed},
      {{"--logs"}, 2, kOutputClosed},
      {{"--menu"}, 2, kOutputClosed},
      {{"--file", "out.txt", "LOG.DAT"}, 0, ""},
  };
  for (const Case& c : cases) {
    RptRun run;
    run.args = c.args;
    run.cwd = dir.path();
    run.close_stdout = true;
    ToolResult r = RunRpt(run);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0] << ": " << r.err;
    EXPECT_EQ(r.err, c.err) << c.args[0];
    // Refused before any work: the database is made by the last case only.
    EXPECT_EQ(dir.Exists("tavixlog.db"), c.exit_code == 0) << c.args[0];
  }
  EXPECT_EQ(FileBytes(dir.File("out.txt")).find("Tavix usage report: summary\n"), 0u);
  EXPECT_FALSE(dir.Exists("tavixrpt.ini"));

  // With standard error closed too, a failed run still ends with 2 and
  // neither its message nor the report lands in a file of the run.
  for (bool close_stdout : {false, true}) {
    RptRun run;
    run.args = {"--file", "new.txt", "--user", "NOBODY", "MISSING.LOG", "LOG.DAT"};
    run.cwd = dir.path();
    run.close_stdout = close_stdout;
    run.close_stderr = true;
    ToolResult r = RunRpt(run);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(dir.Exists("new.txt"));
    EXPECT_EQ(FileBytes(dir.File("LOG.DAT")), ExampleLog().str());
  }
  RptRun run;
  run.args = {"--user", "NOBODY", "LOG.DAT"};
  run.cwd = dir.path();
  run.close_stderr = true;
  ToolResult r = RunRpt(run);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(Contains(r.out, "(nothing matched the selection)\n")) << r.out;
  r = Rpt(dir, {"--logs"});
  EXPECT_EQ(r.exit_code, 0) << r.err;  // the database is whole
  EXPECT_TRUE(Contains(r.out, "  LOG.DAT\n")) << r.out;
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"LOG.DAT", "out.txt", "tavixlog.db",
                                                     "tavixlog.db-shm", "tavixlog.db-wal"}));
}

// 2>> FILE where FILE is a log, the database, a file SQLite keeps beside it
// or the output file: a message appended there would change it, so the run
// is refused (exit 1) without a word, and the file is left as it was.
TEST(TavixRptRun, StandardErrorIntoAFileOfTheRunIsRefusedUntouched) {
  TempDir dir;
  dir.Write("LOG.DAT", ExampleLog().str());
  dir.Write("PC2.LOG", LogBuilder().S("08:58:00", 0, "START").I("09:00:00", 1, "ANN").str());
  dir.Write("out.txt", "the report of last week");
  ASSERT_EQ(Rpt(dir, {"LOG.DAT", "PC2.LOG"}).exit_code, 0);
  dir.Write("tavixrpt.ini", "[tavixrpt]\nto=1988-03-31x\n");
  chmod(dir.File("tavixrpt.ini").c_str(), 0600);
  struct Case {
    const char* stderr_file;
    std::vector<std::string> args;
  } cases[] = {
      {"LOG.DAT", {"--user", "NOBODY", "LOG.DAT"}},
      {"LOG.DAT", {"--from", "1988-03-15", "--to", "1988-03-14", "LOG.DAT"}},
      {"tavixlog.db", {"--user", "NOBODY", "LOG.DAT"}},
      {"tavixlog.db-wal", {"--user", "NOBODY", "LOG.DAT"}},
      {"tavixlog.db-shm", {"--user", "NOBODY", "LOG.DAT"}},
      {"other.db", {"--db=other.db", "--user", "NOBODY", "LOG.DAT"}},
      {"out.txt", {"--file", "out.txt", "MISSING.LOG"}},
      {"out.txt", {"--file", "out.txt", "--user", "NOBODY", "LOG.DAT"}},
      // A stored log that --all covers, named nowhere on the line.
      {"PC2.LOG", {"--all", "--user", "NOBODY"}},
      // A command line that cannot be read: its words are taken as files.
      {"LOG.DAT", {"--bogus", "LOG.DAT"}},
      {"other.db", {"--db=other.db", "--from"}},
      {"out.txt", {"-hoout.txt", "--bogus"}},  // a short form's value run on
      {"tavixlog.db", {"--menu", "--bogus"}},
      // The menu's own file, which holds a line it cannot take.
      {"tavixrpt.ini", {"--menu"}},
  };
  for (const Case& c : cases) {
    std::string path = dir.File(c.stderr_file);
    if (!dir.Exists(c.stderr_file)) dir.Write(c.stderr_file, "");
    std::string before = FileBytes(path);
    RptRun run;
    run.args = c.args;
    run.cwd = dir.path();
    run.stderr_path = path;
    ToolResult r = RunRpt(run);
    EXPECT_EQ(r.exit_code, 1) << c.stderr_file << " " << c.args[0];
    EXPECT_EQ(r.out, "") << c.stderr_file << " " << c.args[0];
    EXPECT_EQ(FileBytes(path), before) << c.stderr_file << " " << c.args[0];
  }
  EXPECT_EQ(FileBytes(dir.File("out.txt")), "the report of last week");
  // Elsewhere, the same runs speak as ever.
  ToolResult r = Rpt(dir, {"--user", "NOBODY", "LOG.DAT"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "tavixrpt: nothing matched the selection\n");
}

// As ssh takes its files: a tavixrpt.ini that another user owns or may
// write is not read and never written over. Root may give a file to nobody.
TEST(TavixRptRun, AStrangersIniIsNeitherReadNorWrittenOver) {
  const std::string kPlanted =
      "[tavixrpt]\nlog=LOG.DAT\nreport=summary\noutput=file\nfile=victim.txt\n";
  struct passwd* nobody = getpwnam("nobody");
  struct Case {
    const char* what;
    mode_t mode;
    bool nobodys;
    const char* said;
  } cases[] = {
      {"nobody's", 0644, true, "it is another user's"},
      {"group-writable", 0664, false, "other users may write it"},
  };
  for (const Case& c : cases) {
    if (c.nobodys && (geteuid() != 0 || nobody == nullptr)) {
      std::printf("skipped %s: needs root and a user nobody\n", c.what);
      continue;
    }
    TempDir dir;
    dir.Write("LOG.DAT", ExampleLog().str());
    dir.Write("victim.txt", "precious");
    dir.Write("tavixrpt.ini", kPlanted);
    ASSERT_EQ(chmod(dir.File("tavixrpt.ini").c_str(), c.mode), 0);
    if (c.nobodys) {
      ASSERT_EQ(chown(dir.File("tavixrpt.ini").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    struct stat before;
    ASSERT_EQ(stat(dir.File("tavixrpt.ini").c_str(), &before), 0);
    ToolResult r = Rpt(dir, {"--menu"}, "r\nq\n");
    EXPECT_EQ(r.exit_code, 0) << c.what << ": " << r.err;
    EXPECT_EQ(r.err, std::string("tavixrpt: tavixrpt.ini is not used: ") + c.said +
                         "; the menu starts from the defaults and keeps no settings\n")
        << c.what;
    // The defaults: no log, so R makes no report.
    EXPECT_TRUE(Contains(r.out, "  1  Log files        (none)\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "Cannot run the report: no log file given.")) << r.out;
    EXPECT_EQ(dir.Read("victim.txt"), "precious") << c.what;
    EXPECT_EQ(dir.Read("tavixrpt.ini"), kPlanted) << c.what;
    struct stat after;
    ASSERT_EQ(stat(dir.File("tavixrpt.ini").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
    EXPECT_EQ(after.st_uid, before.st_uid) << c.what;
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"LOG.DAT", "tavixrpt.ini", "victim.txt"}))
        << c.what;
  }
}

// A value the command line would refuse stops the run with the line it is
// on; the menu never shows, so it never saves over the line.
TEST(TavixRptRun, AnIniWithAWrongValueStopsTheRun) {
  struct Case {
    const char* line;
    const char* said;
  } cases[] = {
      {"to=1988-03-31x", "not a date: 1988-03-31x (give YYYY-MM-DD, e.g. 1988-03-14)"},
      {"codepage=85O", "no such code page: 85O (437 or 850)"},
      {"colour=red", "no such setting: colour"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write("LOG.DAT", ExampleLog().str());
    std::string ini = std::string("[tavixrpt]\nlog=LOG.DAT\nfrom=1988-03-01\n") + c.line + "\n";
    dir.Write("tavixrpt.ini", ini);
    ASSERT_EQ(chmod(dir.File("tavixrpt.ini").c_str(), 0600), 0);
    ToolResult r = Rpt(dir, {"--menu"}, "r\nq\n");
    EXPECT_EQ(r.exit_code, 1) << c.line;
    EXPECT_EQ(r.err, std::string("tavixrpt: tavixrpt.ini:4: ") + c.said + "\n");
    EXPECT_EQ(r.out, "") << c.line;
    EXPECT_EQ(dir.Read("tavixrpt.ini"), ini) << c.line;
    EXPECT_FALSE(dir.Exists("tavixlog.db")) << c.line;
  }
}

// An account named to read as a program row under the account before it:
// in the text and html reports its leading blanks show, csv and json keep
// the name exact.
TEST(TavixRptRun, ANameNeverReadsAsAnotherRow) {
  const std::string kForged = "  FAKE.EXE    7  99.00 99.9  999999 ";
  TempDir dir;
  dir.Write("LOG.DAT", LogBuilder()
                           .S("08:58:00", 0, "START")
                           .I("09:00:00", 12, "ANN")
                           .P("09:00:30", 5, "SORT.EXE")
                           .D("09:10:30", 40)
                           .I("09:11:00", 1, kForged)
                           .P("09:12:00", 5, " ")
                           .D("09:20:00", 40)
                           .P("09:21:00", 5, "")
                           .D("09:22:00", 40)
                           .I("09:30:00", 1, "\xFF" "BOB")
                           .P("09:31:00", 5, "SORT.EXE")
                           .D("09:40:00", 40)
                           .str());
  const std::string kShownForged = "\u2420\u2420FAKE.EXE    7  99.00 99.9  999999\u2420";
  for (const char* report : {"summary", "detailed"}) {
    ToolResult r = Rpt(dir, {"--report", report, "LOG.DAT"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(Contains(r.out, "\n  FAKE.EXE")) << r.out;
    EXPECT_TRUE(Contains(r.out, "\n" + kShownForged + "\n")) << r.out;
    // A program of one blank, one of none, an account that starts with a
    // no-break blank.
    EXPECT_TRUE(Contains(r.out, "\u2420 ")) << r.out;
    EXPECT_TRUE(Contains(r.out, "\u201C\u201D ")) << r.out;
    EXPECT_TRUE(Contains(r.out, "\n\u237DBOB")) << r.out;
    EXPECT_TRUE(Contains(r.out, "\u2420 a blank at the start or end of a name, \u237D a no-break"
                                " blank (FFh) there;\n\u201C\u201D a name with no characters.\n"))
        << r.out;
  }
  ToolResult r = Rpt(dir, {"--format", "html", "LOG.DAT"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string kSp = "<span class=\"ctl\" title=\"SP, 20h\">SP</span>";
  // The name may break after each of its dots, nowhere else.
  const std::string kPart = "</span><wbr><span class=\"nb\">";
  EXPECT_TRUE(Contains(r.out, "><span class=\"nb\">" + kSp + kSp + "FAKE." + kPart +
                                  "EXE    7  99." + kPart + "00 99." + kPart + "9  999999" +
                                  kSp + "</span><"))
      << r.out;
  EXPECT_TRUE(Contains(r.out, "<span class=\"ctl\" title=\"NBSP, FFh\">NBSP</span>BOB")) << r.out;
  for (const char* format : {"csv", "json"}) {
    r = Rpt(dir, {"--format", format, "LOG.DAT"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "\"" + kForged + "\"")) << format << ": " << r.out;
    EXPECT_FALSE(Contains(r.out, "\u2420")) << format;
  }
}

// ulimit -f: a write past the limit fails (EFBIG) instead of ending the run
// by SIGXFSZ; said, exit 2, and an output file is not left half written.
TEST(TavixRptRun, AFileSizeLimitIsAFailedWriteNotADeath) {
  TempDir dir;
  dir.Write("BIG.LOG", BigLog());
  ASSERT_EQ(Rpt(dir, {"--report", "dump", "BIG.LOG"}).exit_code, 0);
  dir.Write("out.txt", "the report of last week");
  std::vector<std::string> before = dir.Entries();
  constexpr long long kLimit = 40000;

  RptRun run;
  run.args = {"--report", "dump", "BIG.LOG"};
  run.cwd = dir.path();
  run.stdout_path = dir.File("screen.txt");
  run.file_size_limit = kLimit;
  ToolResult r = RunRpt(run);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err,
            "tavixrpt: cannot write the report: File too large; what reached standard output is"
            " incomplete\n");
  EXPECT_EQ(FileBytes(dir.File("screen.txt")).size(), static_cast<size_t>(kLimit));
  std::filesystem::remove(dir.File("screen.txt"));

  run.args = {"--report", "dump", "--file", "out.txt", "BIG.LOG"};
  run.stdout_path.clear();
  r = RunRpt(run);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "tavixrpt: cannot write out.txt: File too large; out.txt is left as it was\n");
  EXPECT_EQ(dir.Read("out.txt"), "the report of last week");
  EXPECT_EQ(dir.Entries(), before);  // no temporary file left
}

// ulimit -n: no handle left is a failure of the run (exit 2), never wrong
// settings (exit 1), wherever in the run the handles run out.
TEST(TavixRptRun, RunningOutOfHandlesIsAFailedRun) {
  TempDir dir;
  dir.Write("LOG.DAT", ExampleLog().str());
  mkdir(dir.File("bin").c_str(), 0755);
  std::vector<std::vector<std::string>> option_sets = {
      {"LOG.DAT"},
      {"--file", "out.txt", "LOG.DAT"},
      {"--keep-dump", "kept.txt", "LOG.DAT"},
      {"--output", "printer", "LOG.DAT"},
      {"--all"},
      {"--menu"},
  };
  for (const auto& options : option_sets) {
    // Below 4 the dynamic loader itself finds no handle for the libraries.
    for (long limit = 4; limit <= 9; ++limit) {
      RptRun run;
      run.args = options;
      run.cwd = dir.path();
      run.input = "q\n";
      run.open_files_limit = limit;
      run.path_env = dir.File("bin");
      ToolResult r = RunRpt(run);
      std::string what = options[0] + " under ulimit -n " + std::to_string(limit);
      // The printer has no spooler on this PATH: 2 in any case.
      EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 2)
          << what << ": " << r.exit_code << " " << r.err;
      if (r.exit_code == 2) {
        EXPECT_TRUE(Contains(r.err, "tavixrpt: ")) << what;
      }
      std::filesystem::remove(dir.File("kept.txt"));
    }
  }
}
