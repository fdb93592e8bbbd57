// tavixlog.dif is written under a temporary name beside it and put in place
// when a run that opened its log ends, finished or not. A run that stops
// before its log is open, or is ended by a signal such as SIGINT or SIGTERM,
// leaves an earlier tavixlog.dif as it was and no temporary file; the DIF
// file is still checked before the log is opened.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "log_builder.h"
#include "tool_runner.h"

namespace {

const std::string kTitle = "\r\n    Tavix!(R) LOG DUMPER -- Version 3.02S\r\n\r\n";
const std::string kEarlier = "an earlier table\r\n";
const char kDif[] = "tavixlog.dif";

std::string Failed(const std::string& verb, const std::string& what) {
  return "\aUnable to " + verb + " \"" + what + "\"\r\nTavix LOG dump aborted!\r\n";
}

std::string ExampleDif() {
  TempDir scratch;
  scratch.Write("LOG.DAT", ExampleLog().str());
  ToolResult r = RunTool({TAVIXDMP_PATH, {"LOG.DAT", "-d"}, scratch.path(), "", ""});
  EXPECT_EQ(r.exit_code, 0);
  return scratch.Read(kDif);
}

bool HasTempFile(const TempDir& dir) {
  for (const std::string& name : dir.Entries()) {
    if (name.starts_with(".tavixlog.dif.")) return true;
  }
  return false;
}

// A run started with its standard output and error on pipes that the test
// reads when it chooses, optionally under a file size limit (SIGXFSZ
// ignored, so a write past it fails as on a full disk). Its signals take
// their default action, whatever the test inherited (a shell's background
// job ignores SIGINT and SIGQUIT), unless `ignored` names one; it dumps no
// core.
struct Started {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

constexpr int kEndSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGXFSZ};

Started Start(const TempDir& dir, const std::vector<std::string>& args,
              long long file_size_limit = -1, int ignored = 0) {
  int out[2], err[2];
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  std::vector<std::string> command = ToolCommand(TAVIXDMP_PATH, args);
  std::vector<char*> argv;
  for (std::string& a : command) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {null, out[0], out[1], err[0], err[1]}) close(fd);
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    for (int signal_number : kEndSignals) {
      signal(signal_number, signal_number == ignored ? SIG_IGN : SIG_DFL);
    }
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (file_size_limit >= 0) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{static_cast<rlim_t>(file_size_limit),
                   static_cast<rlim_t>(file_size_limit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  return {pid, out[0], err[0]};
}

// Reads both pipes to their ends and waits for the run.
ToolResult Finish(Started& s) {
  ToolResult r;
  bool open[2] = {true, true};
  while (open[0] || open[1]) {
    pollfd fds[2] = {{s.out, POLLIN, 0}, {s.err, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (!open[i] || fds[i].revents == 0) continue;
      char buf[65536];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) open[i] = false;
      else (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
    }
  }
  close(s.out);
  close(s.err);
  int status = 0;
  waitpid(s.pid, &status, 0);
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

// Runs whose DIF file or folder stops them before the log is opened: the
// message names tavixlog.dif, even when the log is missing too, and the
// earlier file stays byte for byte, with nothing beside it.
TEST(DifFileInPlace, RunStoppedBeforeTheLogIsOpenLeavesTheEarlierFile) {
  struct Case {
    const char* what;
    const char* log;
    long long file_size_limit;
    std::string err;
  };
  const Case cases[] = {
      {"log missing", "NOPE.DAT", -1, Failed("open", "NOPE.DAT")},
      {"header cannot be written", "LOG.DAT", 0, Failed("write", kDif)},
      {"header cannot be written, log missing", "NOPE.DAT", 0, Failed("write", kDif)},
      {"header cut short", "LOG.DAT", 100, Failed("write", kDif)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool earlier : {true, false}) {
      SCOPED_TRACE(earlier ? "earlier file" : "no earlier file");
      TempDir dir;
      dir.Write("LOG.DAT", ExampleLog().str());
      if (earlier) dir.Write(kDif, kEarlier);
      Started s = Start(dir, {c.log, "-d"}, c.file_size_limit);
      ToolResult r = Finish(s);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, kTitle + c.err);
      EXPECT_EQ(r.exit_code, 16);
      if (earlier) {
        EXPECT_EQ(dir.Read(kDif), kEarlier);
        EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"LOG.DAT", kDif}));
      } else {
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"LOG.DAT"});
      }
    }
  }
}

// A DIF file that could not be put in place is found before the log is
// opened, as a file that could not be created always was.
TEST(DifFileInPlace, DifFileThatCannotBeMadeIsReportedBeforeTheLog) {
  struct Case {
    const char* what;
    bool needs_non_root;  // root may write where the modes say no
    void (*make)(const TempDir&);
  };
  const Case cases[] = {
      {"directory of that name", false,
       [](const TempDir& d) { mkdir(d.File(kDif).c_str(), 0755); }},
      {"folder that takes no new file", true,
       [](const TempDir& d) {
         d.Write(kDif, kEarlier);
         chmod(d.path().c_str(), 0555);
       }},
      {"file its owner keeps from being written", true,
       [](const TempDir& d) {
         d.Write(kDif, kEarlier);
         chmod(d.File(kDif).c_str(), 0444);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_non_root && geteuid() == 0) continue;
    for (const char* log : {"LOG.DAT", "NOPE.DAT"}) {
      SCOPED_TRACE(log);
      TempDir dir;
      dir.Write("LOG.DAT", ExampleLog().str());
      c.make(dir);
      ToolResult r = RunTool({TAVIXDMP_PATH, {log, "-d"}, dir.path(), "", ""});
      chmod(dir.path().c_str(), 0755);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, kTitle + Failed("open", kDif));
      EXPECT_EQ(r.exit_code, 16);
      EXPECT_FALSE(HasTempFile(dir));
      if (!std::filesystem::is_directory(dir.File(kDif))) {
        EXPECT_EQ(dir.Read(kDif), kEarlier);
      }
    }
  }
  // Where no file can be made even by root: a folder of the proc file system.
  TempDir dir;
  dir.Write("LOG.DAT", ExampleLog().str());
  ToolResult r = RunTool({TAVIXDMP_PATH, {dir.File("LOG.DAT"), "-d"}, "/proc", "", ""});
  EXPECT_EQ(r.err, kTitle + Failed("open", kDif));
  EXPECT_EQ(r.exit_code, 16);
}

// Every run that opened its log puts its table in place and leaves nothing
// beside it: finished, stopped by a bad record, by a failed write of the
// table, by a closed pipe on standard output.
TEST(DifFileInPlace, RunThatOpenedItsLogPutsItsTableInPlace) {
  LogBuilder bad = ExampleLog();
  bad.Header(0x30, "17:30:00", 0);
  std::string many;
  for (int i = 0; i < 3000; ++i) many += LogBuilder().I("08:00:00", 0, "OPS").str();
  struct Case {
    const char* what;
    std::string log;
    long long file_size_limit;
    int exit_code;
    const char* dif_start;  // the table as far as it is fixed
    const char* dif_end;
  };
  const Case cases[] = {
      {"finished", ExampleLog().str(), -1, 0, "TABLE\r\n", "-1,0\r\nEOD\r\n"},
      {"bad record", bad.str(), -1, 8, "TABLE\r\n", "\"OPS/PAYROLL\"\r\n"},
      {"table full", many, 5000, 16, "TABLE\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Write("LOG.DAT", c.log);
    dir.Write(kDif, kEarlier);
    Started s = Start(dir, {"LOG.DAT", "-d"}, c.file_size_limit);
    ToolResult r = Finish(s);
    EXPECT_EQ(r.exit_code, c.exit_code);
    std::string dif = dir.Read(kDif);
    EXPECT_TRUE(dif.starts_with(c.dif_start));
    EXPECT_TRUE(dif.ends_with(c.dif_end));
    if (c.file_size_limit >= 0) {
      EXPECT_EQ(dif.size(), static_cast<size_t>(c.file_size_limit));
    }
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"LOG.DAT", kDif}));
  }
  {
    SCOPED_TRACE("reader of standard output gone");
    TempDir dir;
    dir.Write("LOG.DAT", many);
    dir.Write(kDif, kEarlier);
    Started s = Start(dir, {"LOG.DAT", "-d"});
    close(s.out);
    s.out = open("/dev/null", O_RDONLY);
    ToolResult r = Finish(s);
    EXPECT_EQ(r.signal, SIGPIPE);
    EXPECT_TRUE(dir.Read(kDif).starts_with("TABLE\r\n"));
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"LOG.DAT", kDif}));
  }
}

// The earlier table is in place until the new one replaces it, so a run may
// dump it as its log and read it whole.
TEST(DifFileInPlace, TheEarlierFileCanBeTheLogOfTheRunThatReplacesIt) {
  TempDir dir;
  dir.Write(kDif, ExampleLog().str());
  ToolResult r = RunTool({TAVIXDMP_PATH, {kDif, "-d"}, dir.path(), "", ""});
  EXPECT_EQ(r.err, kTitle);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kExampleDump);
  EXPECT_EQ(dir.Read(kDif), ExampleDif());
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{kDif});
}

// A replaced file keeps its permissions; a new one gets 0666 less the umask.
TEST(DifFileInPlace, TheTableKeepsThePermissionsOfTheFileItReplaces) {
  mode_t saved = umask(027);
  TempDir dir;
  dir.Write("LOG.DAT", ExampleLog().str());
  ToolResult r = RunTool({TAVIXDMP_PATH, {"LOG.DAT", "-d"}, dir.path(), "", ""});
  EXPECT_EQ(r.exit_code, 0);
  struct stat st;
  ASSERT_EQ(stat(dir.File(kDif).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ASSERT_EQ(chmod(dir.File(kDif).c_str(), 0604), 0);
  r = RunTool({TAVIXDMP_PATH, {"LOG.DAT", "-d"}, dir.path(), "", ""});
  umask(saved);
  EXPECT_EQ(r.exit_code, 0);
  ASSERT_EQ(stat(dir.File(kDif).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0604u);
}

// Waits up to ten seconds for `ready`.
template <typename Ready>
bool WaitFor(Ready ready) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Ended by a signal while the temporary file exists: waiting for the writer
// of a FIFO log (before the log is open), or blocked on a full pipe of
// standard output in the middle of the dump. Either way the earlier file
// stays and the temporary one goes, and the run ends by that signal.
TEST(DifFileInPlace, RunEndedBySignalLeavesTheEarlierFileAndNoTemporary) {
  std::string many;
  for (int i = 0; i < 5000; ++i) many += LogBuilder().I("08:00:00", 0, "OPS").str();
  for (int signal_number : kEndSignals) {
    for (bool in_dump : {false, true}) {
      SCOPED_TRACE(std::string(strsignal(signal_number)) +
                   (in_dump ? ", in the dump" : ", opening a FIFO"));
      TempDir dir;
      dir.Write(kDif, kEarlier);
      const char* log = "LOG.DAT";
      if (in_dump) {
        dir.Write(log, many);
      } else {
        log = "LOG.FIFO";
        ASSERT_EQ(mkfifo(dir.File(log).c_str(), 0600), 0);
      }
      Started s = Start(dir, {log, "-d"});
      ASSERT_TRUE(WaitFor([&] { return HasTempFile(dir); }));
      if (in_dump) {
        // The first line is out; the pipe, never read further, fills up.
        char first;
        ASSERT_EQ(read(s.out, &first, 1), 1);
      }
      kill(s.pid, signal_number);
      ToolResult r = Finish(s);
      EXPECT_EQ(r.signal, signal_number);
      EXPECT_EQ(dir.Read(kDif), kEarlier);
      EXPECT_FALSE(HasTempFile(dir));
    }
  }
}

// A signal that was ignored when the run began stays ignored: the run goes
// on and puts its table in place.
TEST(DifFileInPlace, IgnoredSignalDoesNotEndTheRun) {
  TempDir dir;
  dir.Write(kDif, kEarlier);
  ASSERT_EQ(mkfifo(dir.File("LOG.FIFO").c_str(), 0600), 0);
  Started s = Start(dir, {"LOG.FIFO", "-d"}, -1, SIGINT);
  ASSERT_TRUE(WaitFor([&] { return HasTempFile(dir); }));
  // An ignored signal is dropped when sent; then the FIFO gives an empty log.
  kill(s.pid, SIGINT);
  int writer = open(dir.File("LOG.FIFO").c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  close(writer);
  ToolResult r = Finish(s);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, kTitle);
  EXPECT_TRUE(dir.Read(kDif).ends_with("-1,0\r\nEOD\r\n"));
  EXPECT_FALSE(HasTempFile(dir));
}

}  // namespace
