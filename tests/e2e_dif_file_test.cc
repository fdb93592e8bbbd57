// tavixlog.dif is written to a file without a name (O_TMPFILE) in the
// current directory, or under a temporary name beside it where the file
// system makes no such file, and takes the place of an earlier tavixlog.dif
// only when it is whole: the finished table, or the unfinished one of a log
// stopped by a record of an invalid kind. A run that stops before, whatever
// stops it (a full disk, a file size limit, a failed write, a reader of
// standard output gone, any signal, SIGKILL included), leaves an earlier
// tavixlog.dif as it was and nothing beside it. The DIF file is still
// checked before the log is opened.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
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
const std::string kTableDropped =
    "Table not written, \"tavixlog.dif\" left as it was\r\n";

std::string Failed(const std::string& verb, const std::string& what) {
  return "\aUnable to " + verb + " \"" + what + "\"\r\nTavix LOG dump aborted!\r\n";
}

// The message of a run that dropped its table.
std::string Dropped(const std::string& verb, const std::string& what) {
  return "\aUnable to " + verb + " \"" + what + "\"\r\n" + kTableDropped +
         "Tavix LOG dump aborted!\r\n";
}

std::string ExampleDif() {
  TempDir scratch;
  scratch.Write("LOG.DAT", ExampleLog().str());
  ToolResult r = RunTool({TAVIXDMP_PATH, {"LOG.DAT", "-d"}, scratch.path(), "", ""});
  EXPECT_EQ(r.exit_code, 0);
  return scratch.Read(kDif);
}

// `count` I records: about 100 bytes of table each, far less of dump line.
std::string IRecords(int count) {
  std::string log;
  for (int i = 0; i < count; ++i) log += LogBuilder().I("08:00:00", 0, "OPS").str();
  return log;
}

bool HasTempFile(const TempDir& dir) {
  for (const std::string& name : dir.Entries()) {
    if (name.starts_with(".tavixlog.dif.")) return true;
  }
  return false;
}

// The table the run `pid` holds open in `dir`: a file there without a name
// ("#INODE (deleted)" to /proc) or under the temporary name; its path in
// /proc, or "" while there is none.
std::string OpenTable(pid_t pid, const TempDir& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const std::string folder = fs::canonical(dir.path(), ec).string() + "/";
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (fs::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec)) {
    std::string target = fs::read_symlink(it->path(), ec).string();
    if (!ec && (target.starts_with(folder + "#") ||
                target.starts_with(folder + ".tavixlog.dif."))) {
      return it->path().string();
    }
  }
  return "";
}

// The signals whose default action ends a run without a core dump, and
// SIGQUIT: a run ended by one of them leaves nothing, even where its table
// has a temporary name.
constexpr int kEndSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1,
                               SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF};

// The two ways to the table: without a name, and the named file that
// stands in where O_TMPFILE is refused (by a preloaded shim that makes
// those opens fail, as on a file system that makes no such file).
struct Way {
  const char* what;
  const char* refuse_tmpfile;  // the errno the shim gives, or nullptr
};
constexpr Way kWays[] = {{"without a name", nullptr},
                         {"named, O_TMPFILE refused", "EOPNOTSUPP"}};

// Whether a run can be given the shim: not under a wrapper such as valgrind.
bool CanRefuseTmpfile(const Way& way) {
  return way.refuse_tmpfile == nullptr || std::getenv("KIT_TOOL_WRAPPER") == nullptr;
}

// How a run is started. Its signals take their default action, whatever the
// test inherited (a shell's background job ignores SIGINT and SIGQUIT),
// unless `ignored` names one; SIGXFSZ too, as a shell leaves it under
// `ulimit -f` (but under a wrapper). It dumps no core.
struct Launch {
  long long file_size_limit = -1;  // RLIMIT_FSIZE in bytes, -1 for none
  int ignored = 0;
  const char* refuse_tmpfile = nullptr;  // see Way
  std::string stdout_path;               // else a pipe that the test reads
};

Launch Limited(long long file_size_limit) {
  Launch how;
  how.file_size_limit = file_size_limit;
  return how;
}

Launch Refusing(const char* refuse_tmpfile) {
  Launch how;
  how.refuse_tmpfile = refuse_tmpfile;
  return how;
}

// A run started with its standard output and error on pipes that the test
// reads when it chooses.
struct Started {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

Started Start(const TempDir& dir, const std::vector<std::string>& args,
              const Launch& how = {}) {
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
    if (!how.stdout_path.empty()) {
      int fd = open(how.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
      close(fd);
    }
    for (int signal_number : kEndSignals) {
      signal(signal_number, signal_number == how.ignored ? SIG_IGN : SIG_DFL);
    }
    // A wrapper such as valgrind writes files of its own before the run
    // can ignore SIGXFSZ, and a limit of 0 would end it by the signal.
    signal(SIGXFSZ, std::getenv("KIT_TOOL_WRAPPER") == nullptr ? SIG_DFL : SIG_IGN);
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (how.file_size_limit >= 0) {
      rlimit limit{static_cast<rlim_t>(how.file_size_limit),
                   static_cast<rlim_t>(how.file_size_limit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    if (how.refuse_tmpfile != nullptr) {
      setenv("LD_PRELOAD", TMPFILE_REFUSE_SHIM, 1);
      setenv("KIT_REFUSE_O_TMPFILE", how.refuse_tmpfile, 1);
      // A sanitized build checks that its runtime comes first: not so here.
      const char* asan = std::getenv("ASAN_OPTIONS");
      setenv("ASAN_OPTIONS",
             (std::string(asan == nullptr ? "" : asan) + ":verify_asan_link_order=0").c_str(),
             1);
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
  bool open[2] = {s.out >= 0, true};
  while (open[0] || open[1]) {
    pollfd fds[2] = {{s.out, POLLIN, 0}, {s.err, POLLIN, 0}};
    if (!open[0]) fds[0].fd = -1;
    if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (!open[i] || fds[i].revents == 0) continue;
      char buf[65536];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) open[i] = false;
      else (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
    }
  }
  if (s.out >= 0) close(s.out);
  close(s.err);
  int status = 0;
  waitpid(s.pid, &status, 0);
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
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

// The folder holds the log, the earlier table when there was one, exactly
// as it was, and nothing else.
void ExpectEarlierAsItWas(const TempDir& dir, bool earlier,
                          const std::vector<std::string>& others = {"LOG.DAT"}) {
  std::vector<std::string> names = others;
  if (earlier) {
    const std::string dif = dir.Read(kDif);
    EXPECT_TRUE(dif == kEarlier) << "tavixlog.dif holds " << dif.size()
                                 << " bytes, not the earlier table";
    names.push_back(kDif);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(dir.Entries(), names);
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
      {"header cannot be written", "LOG.DAT", 0, Dropped("write", kDif)},
      {"header cannot be written, log missing", "NOPE.DAT", 0, Dropped("write", kDif)},
      {"header cut short", "LOG.DAT", 100, Dropped("write", kDif)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool earlier : {true, false}) {
      SCOPED_TRACE(earlier ? "earlier file" : "no earlier file");
      TempDir dir;
      dir.Write("LOG.DAT", ExampleLog().str());
      if (earlier) dir.Write(kDif, kEarlier);
      Started s = Start(dir, {c.log, "-d"}, Limited(c.file_size_limit));
      ToolResult r = Finish(s);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, kTitle + c.err);
      EXPECT_EQ(r.exit_code, 16);
      ExpectEarlierAsItWas(dir, earlier);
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

// A whole table takes the earlier one's place, either way it is made, and
// nothing is left beside it: the finished table, and the unfinished one of
// a record of an invalid kind, whose every tuple is written.
TEST(DifFileInPlace, WholeTableTakesThePlaceOfTheEarlierFile) {
  LogBuilder bad = ExampleLog();
  bad.Header(0x30, "17:30:00", 0);
  struct Case {
    const char* what;
    std::string log;
    int exit_code;
    const char* dif_end;
  };
  const Case cases[] = {
      {"finished", ExampleLog().str(), 0, "-1,0\r\nEOD\r\n"},
      {"bad record", bad.str(), 8, "\"OPS/PAYROLL\"\r\n"},
  };
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.what);
    if (!CanRefuseTmpfile(way)) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      for (bool earlier : {true, false}) {
        TempDir dir;
        dir.Write("LOG.DAT", c.log);
        if (earlier) dir.Write(kDif, kEarlier);
        Started s = Start(dir, {"LOG.DAT", "-d"}, Refusing(way.refuse_tmpfile));
        ToolResult r = Finish(s);
        EXPECT_EQ(r.exit_code, c.exit_code);
        std::string dif = dir.Read(kDif);
        EXPECT_TRUE(dif.starts_with("TABLE\r\n"));
        EXPECT_TRUE(dif.ends_with(c.dif_end));
        EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"LOG.DAT", kDif}));
      }
    }
  }
}

// A table that cannot be written whole never takes the earlier one's place,
// whatever the cause, and the message says so. A file size limit, under
// which the shell leaves SIGXFSZ to end the run, is a failed write, whether
// the limit is met while the dump goes on or only when the rest of the
// table is written out at its end (a table that fits the DIF buffer), and
// whether the table is finished or that of a bad record. A run whose
// standard output fails drops its table too; one whose reader has gone
// (`tavixdmp LOG -d | head -1`) still ends by SIGPIPE, as a filter does.
TEST(DifFileInPlace, TableThatCannotBeWrittenWholeLeavesTheEarlierFile) {
  std::string bad_at_end = IRecords(300);
  bad_at_end += LogBuilder().Header(0x30, "17:30:00", 0).str();
  struct Case {
    const char* what;
    std::string log;
    long long file_size_limit;
    bool stdout_to_file;  // under the limit too; else a pipe
    bool reader_leaves;   // after the first line
    int exit_code;        // -1: ended by SIGPIPE
    std::string err;
  };
  const Case cases[] = {
      {"limit met at the end", IRecords(300), 4096, false, false, 16,
       Dropped("write", kDif)},
      {"limit met mid-run", IRecords(3000), 5000, false, false, 16,
       Dropped("write", kDif)},
      {"limit met at a bad record", bad_at_end, 4096, false, false, 16,
       Dropped("write", kDif)},
      {"standard output full", IRecords(300), 3000, true, false, 16,
       Dropped("write", "standard output")},
      {"reader of standard output gone", IRecords(3000), -1, false, true, -1,
       kTableDropped},
  };
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.what);
    if (!CanRefuseTmpfile(way)) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      for (bool earlier : {true, false}) {
        SCOPED_TRACE(earlier ? "earlier file" : "no earlier file");
        TempDir dir;
        dir.Write("LOG.DAT", c.log);
        if (earlier) dir.Write(kDif, kEarlier);
        Launch how = Refusing(way.refuse_tmpfile);
        how.file_size_limit = c.file_size_limit;
        if (c.stdout_to_file) how.stdout_path = dir.File("out.txt");
        Started s = Start(dir, {"LOG.DAT", "-d"}, how);
        if (c.reader_leaves) {
          char byte = 0;
          while (byte != '\n' && read(s.out, &byte, 1) == 1) {}
          close(s.out);
          s.out = -1;
        }
        ToolResult r = Finish(s);
        if (c.exit_code < 0) {
          EXPECT_EQ(r.signal, SIGPIPE);
        } else {
          EXPECT_EQ(r.exit_code, c.exit_code);
        }
        EXPECT_EQ(r.err, kTitle + c.err);
        if (c.stdout_to_file) {
          ExpectEarlierAsItWas(dir, earlier, {"LOG.DAT", "out.txt"});
        } else {
          ExpectEarlierAsItWas(dir, earlier);
        }
      }
    }
  }
}

// A disk that fills up while the table is written: the earlier table stays
// byte for byte and nothing is left beside it. A table that fits goes in.
TEST(DifFileInPlace, FullDiskLeavesTheEarlierFile) {
  TempDir logs;
  logs.Write("SMALL.DAT", ExampleLog().str());
  logs.Write("LARGE.DAT", IRecords(3000));  // a table of about 300 KB
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.what);
    if (!CanRefuseTmpfile(way)) continue;
    for (bool earlier : {true, false}) {
      SCOPED_TRACE(earlier ? "earlier file" : "no earlier file");
      SmallDisk disk("64k");
      if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
      const TempDir& dir = disk.dir();
      if (earlier) dir.Write(kDif, kEarlier);
      Started s = Start(dir, {logs.File("LARGE.DAT"), "-d"},
                        Refusing(way.refuse_tmpfile));
      ToolResult r = Finish(s);
      EXPECT_EQ(r.exit_code, 16);
      EXPECT_EQ(r.err, kTitle + Dropped("write", kDif));
      ExpectEarlierAsItWas(dir, earlier, {});

      s = Start(dir, {logs.File("SMALL.DAT"), "-d"},
                Refusing(way.refuse_tmpfile));
      r = Finish(s);
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(r.err, kTitle);
      EXPECT_EQ(dir.Read(kDif), ExampleDif());
      EXPECT_EQ(dir.Entries(), std::vector<std::string>{kDif});
      unlink(dir.File(kDif).c_str());
    }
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
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.what);
    if (!CanRefuseTmpfile(way)) continue;
    mode_t saved = umask(027);
    TempDir dir;
    dir.Write("LOG.DAT", ExampleLog().str());
    Started s = Start(dir, {"LOG.DAT", "-d"}, Refusing(way.refuse_tmpfile));
    EXPECT_EQ(Finish(s).exit_code, 0);
    struct stat st;
    ASSERT_EQ(stat(dir.File(kDif).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    ASSERT_EQ(chmod(dir.File(kDif).c_str(), 0604), 0);
    s = Start(dir, {"LOG.DAT", "-d"}, Refusing(way.refuse_tmpfile));
    EXPECT_EQ(Finish(s).exit_code, 0);
    umask(saved);
    ASSERT_EQ(stat(dir.File(kDif).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0604u);
  }
}

// Where O_TMPFILE is refused, for each reason a file system or kernel gives,
// the table has its temporary name while it is written, and takes the
// earlier file's place as the file without a name does; a symbolic link of
// that name is replaced, never written through, either way. Without a
// refusal the table has no name at all while it is written.
TEST(DifFileInPlace, NamedFileStandsInWhereNoFileWithoutANameCanBeMade) {
  for (const char* refusal : {static_cast<const char*>(nullptr), "EOPNOTSUPP", "EISDIR", "EINVAL"}) {
    SCOPED_TRACE(refusal == nullptr ? "no refusal" : refusal);
    if (refusal != nullptr && std::getenv("KIT_TOOL_WRAPPER") != nullptr) continue;
    for (bool link : {false, true}) {
      SCOPED_TRACE(link ? "a link of that name" : "an earlier file");
      TempDir dir;
      dir.Write("TARGET", kEarlier);
      if (link) {
        std::filesystem::create_symlink(dir.File("TARGET"), dir.File(kDif));
      } else {
        dir.Write(kDif, kEarlier);
      }
      ASSERT_EQ(mkfifo(dir.File("LOG.FIFO").c_str(), 0600), 0);
      Started s = Start(dir, {"LOG.FIFO", "-d"}, Refusing(refusal));
      // Waiting for the FIFO's writer, with the table open.
      ASSERT_TRUE(WaitFor([&] { return !OpenTable(s.pid, dir).empty(); }));
      EXPECT_EQ(HasTempFile(dir), refusal != nullptr);
      int writer = open(dir.File("LOG.FIFO").c_str(), O_WRONLY);
      ASSERT_GE(writer, 0);
      const std::string log = ExampleLog().str();
      ASSERT_EQ(write(writer, log.data(), log.size()), static_cast<ssize_t>(log.size()));
      close(writer);
      ToolResult r = Finish(s);
      EXPECT_EQ(r.err, kTitle);
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(r.out, kExampleDump);
      EXPECT_FALSE(std::filesystem::is_symlink(dir.File(kDif)));
      EXPECT_EQ(dir.Read(kDif), ExampleDif());
      EXPECT_EQ(dir.Read("TARGET"), kEarlier);
      EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"LOG.FIFO", "TARGET", kDif}));
    }
  }
}

// Ended by a signal while the table is open: waiting for the writer of a
// FIFO log (before the log is open), or blocked on a full pipe of standard
// output in the middle of the dump. Either way the earlier file stays and
// nothing is left beside it, and the run ends by that signal; SIGKILL too,
// where the table has no name.
TEST(DifFileInPlace, RunEndedBySignalLeavesTheEarlierFileAndNothingBeside) {
  const std::string many = IRecords(5000);
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.what);
    if (!CanRefuseTmpfile(way)) continue;
    std::vector<int> signals(std::begin(kEndSignals), std::end(kEndSignals));
    if (way.refuse_tmpfile == nullptr) signals.push_back(SIGKILL);
    for (int signal_number : signals) {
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
        Started s = Start(dir, {log, "-d"}, Refusing(way.refuse_tmpfile));
        ASSERT_TRUE(WaitFor([&] { return !OpenTable(s.pid, dir).empty(); }));
        if (in_dump) {
          // The first line is out; the pipe, never read further, fills up.
          char first;
          ASSERT_EQ(read(s.out, &first, 1), 1);
        }
        kill(s.pid, signal_number);
        ToolResult r = Finish(s);
        EXPECT_EQ(r.signal, signal_number);
        ExpectEarlierAsItWas(dir, true, {log});
      }
    }
  }
}

// SIGKILL while much of a large table is written: the table had no name,
// so nothing of it is left, and the earlier file stays.
TEST(DifFileInPlace, KillMidTableLeavesNothingBehind) {
  const std::string log = IRecords(100000);  // a table of about 10 MB
  for (bool earlier : {true, false}) {
    SCOPED_TRACE(earlier ? "earlier file" : "no earlier file");
    TempDir dir;
    dir.Write("LOG.DAT", log);
    if (earlier) dir.Write(kDif, kEarlier);
    Started s = Start(dir, {"LOG.DAT", "-d"});
    // Read the dump until the table holds a megabyte; it waits on the pipe.
    std::string table;
    struct stat st {};
    char buf[65536];
    while (WaitFor([&] { return !(table = OpenTable(s.pid, dir)).empty(); }) &&
           stat(table.c_str(), &st) == 0 && st.st_size < (1 << 20) &&
           read(s.out, buf, sizeof buf) > 0) {
    }
    EXPECT_GE(st.st_size, 1 << 20);
    kill(s.pid, SIGKILL);
    ToolResult r = Finish(s);
    EXPECT_EQ(r.signal, SIGKILL);
    ExpectEarlierAsItWas(dir, earlier);
  }
}

// A signal that was ignored when the run began stays ignored: the run goes
// on and puts its table in place.
TEST(DifFileInPlace, IgnoredSignalDoesNotEndTheRun) {
  TempDir dir;
  dir.Write(kDif, kEarlier);
  ASSERT_EQ(mkfifo(dir.File("LOG.FIFO").c_str(), 0600), 0);
  Launch how;
  how.ignored = SIGINT;
  Started s = Start(dir, {"LOG.FIFO", "-d"}, how);
  ASSERT_TRUE(WaitFor([&] { return !OpenTable(s.pid, dir).empty(); }));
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
