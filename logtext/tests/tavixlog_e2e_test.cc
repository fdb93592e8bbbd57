// The executable as a user runs it: files, pipes, exit codes, and with the
// dumper on the logs it builds.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "logs.h"
#include "tool_runner.h"

namespace {

ToolResult Tavixlog(std::vector<std::string> args, const std::string& cwd = "",
                    const std::string& input = "") {
  ToolRun run;
  run.program = TAVIXLOG_PATH;
  run.args = std::move(args);
  run.cwd = cwd;
  run.input = input;
  return RunTool(run);
}

std::vector<std::string> Names(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Whether the build `pid` holds its new log open in `dir`: a file there
// without a name ("#INODE (deleted)" to /proc) or under a temporary name.
bool HoldsNewLog(pid_t pid, const TempDir& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const std::string folder = fs::canonical(dir.path(), ec).string() + "/";
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (fs::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec)) {
    std::string target = fs::read_symlink(it->path(), ec).string();
    if (!ec && target.starts_with(folder) &&
        (target.starts_with(folder + "#") || target.find(".tavixlog-") != std::string::npos)) {
      return true;
    }
  }
  return false;
}

// The two ways to a new log: a file without a name, and the named file that
// stands in where O_TMPFILE is refused (by a preloaded shim that makes those
// opens fail, as on a file system that makes no such file). The shim is not
// given under a wrapper such as valgrind.
struct Way {
  const char* what;
  bool refuse_tmpfile;
};
constexpr Way kWays[] = {{"without a name", false}, {"named, O_TMPFILE refused", true}};

bool CanTake(const Way& way) {
  return !way.refuse_tmpfile || std::getenv("KIT_TOOL_WRAPPER") == nullptr;
}

// In a child about to exec tavixlog.
void RefuseTmpfileIn(const Way& way) {
  if (!way.refuse_tmpfile) return;
  setenv("LD_PRELOAD", TMPFILE_REFUSE_SHIM, 1);
  setenv("KIT_REFUSE_O_TMPFILE", "EOPNOTSUPP", 1);
  // A sanitized build checks that its runtime comes first: not so here.
  const char* asan = std::getenv("ASAN_OPTIONS");
  setenv("ASAN_OPTIONS",
         (std::string(asan == nullptr ? "" : asan) + ":verify_asan_link_order=0").c_str(),
         1);
}

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

TEST(TavixlogRun, TextThenBuildGivesTheSameBytes) {
  TempDir dir;
  dir.Write("a.log", ExampleLog().str() + "\x10\x90");
  ToolResult text = Tavixlog({"text", "a.log"}, dir.path());
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(text.err, "");
  ToolResult build = Tavixlog({"build", "-o", "b.log"}, dir.path(), text.out);
  ASSERT_EQ(build.exit_code, 0) << build.err;
  EXPECT_EQ(build.err, "");
  EXPECT_EQ(dir.Read("b.log"), dir.Read("a.log"));
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"a.log", "b.log"}));
  // From standard input, and from a file named after the options.
  ToolResult piped = Tavixlog({"text", "-"}, dir.path(), dir.Read("a.log"));
  EXPECT_EQ(piped.out, text.out);
  dir.Write("a.txt", text.out);
  build = Tavixlog({"build", "-o", "c.log", "--force", "a.txt"}, dir.path());
  ASSERT_EQ(build.exit_code, 0) << build.err;
  EXPECT_EQ(dir.Read("c.log"), dir.Read("a.log"));
}

// A log of many read buffers, with bad records on the way, from a file and
// through pipes: the buffer and line boundaries fall anywhere.
TEST(TavixlogRun, LongLogRoundTripsThroughPipes) {
  TempDir dir;
  std::string log;
  const std::string example = ExampleLog().str();
  for (int i = 0; i < 30000; ++i) {
    log += example;
    if (i % 1999 == 0) log[log.size() - 20] = 0x31;  // the last I record's kind
    if (i % 997 == 0) log += "\xFF";                // a stray byte
  }
  log += example.substr(0, 50);  // cut short
  dir.Write("long.log", log);
  ToolResult text = Tavixlog({"text", "long.log"}, dir.path());
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_GT(text.out.size(), size_t{4} << 20);
  ToolResult piped = Tavixlog({"text", "-"}, dir.path(), log);
  EXPECT_TRUE(piped.out == text.out);
  ToolResult build = Tavixlog({"build", "-o", "back.log"}, dir.path(), text.out);
  ASSERT_EQ(build.exit_code, 0) << build.err;
  EXPECT_TRUE(dir.Read("back.log") == log);
  ToolResult check = Tavixlog({"check", "long.log"}, dir.path());
  EXPECT_EQ(check.exit_code, 1);
  // One error per stray byte and bad kind (the first two side by side are
  // one), one for the cut; the walk finds every record again behind them.
  size_t errors = 0;
  for (size_t at = check.out.find(": error: "); at != std::string::npos;
       at = check.out.find(": error: ", at + 1)) {
    ++errors;
  }
  EXPECT_EQ(errors, 31u + 16u + 1u - 1u);
  EXPECT_NE(check.out.find("offset 3150064, record 210033: error: P record cut short"),
            std::string::npos) << check.out.substr(check.out.size() - 300);
}

TEST(TavixlogRun, FailedWriteOfTheTextIsReported) {
  TempDir dir;
  dir.Write("a.log", ExampleLog().str());
  ToolRun run;
  run.program = TAVIXLOG_PATH;
  run.args = {"text", dir.File("a.log")};
  run.stdout_path = "/dev/full";
  ToolResult r = RunTool(run);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "tavixlog: cannot write standard output: No space left on device\n");
}

TEST(TavixlogRun, FailedWriteOfHelpOrVersionIsAnError) {
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    ToolRun run;
    run.program = TAVIXLOG_PATH;
    run.args = {option};
    run.stdout_path = "/dev/full";
    ToolResult r = RunTool(run);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "tavixlog: cannot write standard output: No space left on device\n");
  }
}

// Names come from the command line and may hold any byte: a message shows
// them escaped, never sends a control character to the terminal.
TEST(TavixlogRun, NamesInMessagesAreEscaped) {
  TempDir dir;
  const std::string evil = "\x1B]0;X\anosuch\\\x9B";
  const std::string shown = "\\x1B]0;X\\x07nosuch\\\\\\x9B";
  dir.Write("in.txt", "# tavixlog text 1\n");
  dir.Write(evil + ".log", ExampleLog().str());
  struct Case {
    std::vector<std::string> args;
    std::string err;
    std::string out;
  };
  const Case cases[] = {
      {{"text", evil}, "tavixlog: cannot open " + shown + ": No such file or directory\n", ""},
      {{"check", evil}, "tavixlog: cannot open " + shown + ": No such file or directory\n", ""},
      {{"check", evil + ".log"}, "", shown + ".log: 7 records, 105 bytes: sound\n"},
      {{"build", evil, "-o", "x.log"},
       "tavixlog: cannot open " + shown + ": No such file or directory\n", ""},
      {{"build", "in.txt", "-o", evil + ".log"},
       "tavixlog: " + shown + ".log exists; --force replaces it\n", ""},
      {{"build", "in.txt", "-o", evil + "/x.log"},
       "tavixlog: cannot open the directory " + shown +
           "/: No such file or directory\n", ""},
      {{"build", "--" + evil, "-o", "x.log"}, "tavixlog: unknown option --" + shown + "\n", ""},
      {{"check", "-" + evil}, "tavixlog: unknown option -" + shown + "\n", ""},
      {{evil}, "tavixlog: unknown command " + shown + "\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    ToolResult r = Tavixlog(c.args, dir.path());
    EXPECT_EQ(r.err.substr(0, r.err.find("usage:")), c.err);
    EXPECT_EQ(r.out, c.out);
  }
}

// An account renamed in the text: the dumper shows the new name with the
// same figures.
TEST(TavixlogRun, RenamedAccountDumpsWithTheSameFigures) {
  TempDir dir;
  dir.Write("example.log", ExampleLog().str());
  ToolResult text = Tavixlog({"text", "example.log"}, dir.path());
  ASSERT_EQ(text.exit_code, 0);
  dir.Write("example.txt", Replace(text.out, "\"OPS/BUDGET\"", "\"OPS/AUDIT\""));
  ToolResult build = Tavixlog({"build", "example.txt", "-o", "audit.log"}, dir.path());
  ASSERT_EQ(build.exit_code, 0) << build.err;
  EXPECT_EQ(dir.Read("audit.log").size(), 104u);
  ToolRun dump;
  dump.program = TAVIXDMP_PATH;
  dump.args = {"audit.log"};
  dump.cwd = dir.path();
  ToolResult dumped = RunTool(dump);
  EXPECT_EQ(dumped.exit_code, 0);
  EXPECT_EQ(dumped.out, Replace(kExampleDump, "OPS/BUDGET", "OPS/AUDIT"));
}

// A refused text names its line and column and leaves no file behind, and
// an existing log stays as it was.
TEST(TavixlogRun, RefusedTextWritesNoLog) {
  TempDir dir;
  const std::string good = "# tavixlog text 1\nS 1988-03-14 08:58:10 0 \"START\"\n";
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"text too long", good + "I 1988-03-14 09:00:00 12 \"" + std::string(300, 'A') + "\"\n",
       "tavixlog: in.txt:3:282: text longer than 255 bytes; no log written\n"},
      {"date it cannot store", good + "D 1988-02-30 25:00:00 1\nD 2050-01-01 00:00:00 0\n",
       "tavixlog: in.txt:4:3: year 2050 cannot be stored (1980 to 2043); no log written\n"},
      {"unknown kind", good + "Q 1988-03-14 09:00:00 12\n",
       "tavixlog: in.txt:3:1: unknown kind \"Q\" (S, I, P, D, D^C, D22 to D2C, ?XX or raw); "
       "no log written\n"},
      {"missing quote", good + "P 1988-03-14 09:00:00 12 \"LEDGER.EXE\n",
       "tavixlog: in.txt:3:37: missing closing quote of the text opened at column 26; "
       "no log written\n"},
      {"no form line", "S 1988-03-14 08:58:10 0 \"START\"\n",
       "tavixlog: in.txt:1:1: not the tavixlog text form: the first line must be "
       "\"# tavixlog text 1\"; no log written\n"},
  };
  dir.Write("kept.log", "old bytes");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write("in.txt", c.text);
    ToolResult r = Tavixlog({"build", "in.txt", "-o", "new.log"}, dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.message);
    r = Tavixlog({"build", "in.txt", "-o", "kept.log", "--force"}, dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"in.txt", "kept.log"}));
    EXPECT_EQ(dir.Read("kept.log"), "old bytes");
  }
  // From standard input the message names it.
  ToolResult r = Tavixlog({"build", "-", "-o", "new.log"}, dir.path(), "# tavixlog text 1\nX\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.rfind("tavixlog: standard input:2:1: unknown kind", 0), 0u) << r.err;
}

TEST(TavixlogRun, ReplacesAnExistingLogOnlyWithForce) {
  TempDir dir;
  dir.Write("in.txt", "# tavixlog text 1\nD 1988-03-14 10:15:30 4321\n");
  dir.Write("kept.log", "old bytes");
  ToolResult r = Tavixlog({"build", "in.txt", "-o", "kept.log"}, dir.path());
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "tavixlog: kept.log exists; --force replaces it\n");
  EXPECT_EQ(dir.Read("kept.log"), "old bytes");
  // A link in the name is replaced itself, never followed.
  ASSERT_EQ(symlink("kept.log", dir.File("link.log").c_str()), 0);
  r = Tavixlog({"build", "in.txt", "-o", "link.log"}, dir.path());
  EXPECT_EQ(r.exit_code, 2);
  r = Tavixlog({"build", dir.File("in.txt"), "-o", dir.File("link.log"), "--force"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(dir.Read("kept.log"), "old bytes");
  EXPECT_EQ(dir.Read("link.log"), std::string("\x20\xA3\xDE\x20\x6E\xE1\x10\x00", 8));
  struct stat st;
  ASSERT_EQ(lstat(dir.File("link.log").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  r = Tavixlog({"build", "in.txt", "-o", "kept.log", "--force"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(dir.Read("kept.log"), dir.Read("link.log"));
  // A directory is no log.
  r = Tavixlog({"build", dir.File("in.txt"), "-o", dir.path() + "/", "--force"});
  EXPECT_EQ(r.exit_code, 2);
  r = Tavixlog({"build", dir.File("in.txt"), "-o", dir.path() + "/no/such/x.log"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"in.txt", "kept.log", "link.log"}));
}

constexpr char kOneRecordText[] = "# tavixlog text 1\nD 1988-03-14 10:15:30 4321\n";

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Only a regular file (or a link, replaced itself) is ever replaced: a FIFO,
// a directory or a socket at the log's name stays, with or without --force.
TEST(TavixlogRun, NeverReplacesWhatIsNoFile) {
  TempDir dir;
  dir.Write("in.txt", kOneRecordText);
  ASSERT_EQ(mkfifo(dir.File("log.fifo").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0755), 0);
  struct Case {
    const char* name;
    const char* kind;
    bool (*is_kind)(mode_t);
  };
  std::vector<Case> cases = {
      {"log.fifo", "a FIFO", [](mode_t m) { return S_ISFIFO(m); }},
      {"sub", "a directory", [](mode_t m) { return S_ISDIR(m); }},
  };
  // A socket's name must fit in sun_path: skipped in a deep TMPDIR.
  const std::string socket_path = dir.File("log.sock");
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (sock >= 0 && socket_path.size() < sizeof address.sun_path) {
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    cases.push_back({"log.sock", "a socket", [](mode_t m) { return S_ISSOCK(m); }});
  }
  const std::vector<std::string> before = Names(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool force : {true, false}) {
      std::vector<std::string> args = {"build", "in.txt", "-o", c.name};
      if (force) args.push_back("--force");
      ToolResult r = Tavixlog(args, dir.path());
      EXPECT_EQ(r.exit_code, 2);
      EXPECT_EQ(r.err, std::string("tavixlog: ") + c.name + " is " + c.kind +
                           ", not a log: never replaced\n");
      EXPECT_TRUE(c.is_kind(ModeOf(dir.File(c.name))));
    }
  }
  if (sock >= 0) close(sock);
  EXPECT_EQ(Names(dir), before);
}

// The same for a character device, made here (as root): never the system's.
TEST(TavixlogRun, NeverReplacesADevice) {
  TempDir dir;
  dir.Write("in.txt", kOneRecordText);
  if (mknod(dir.File("mynull").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "mknod of a character device failed (" << std::strerror(errno)
                 << "): needs root; the FIFO, directory and socket cases still run";
  }
  ToolResult r = Tavixlog({"build", "in.txt", "-o", "mynull", "--force"}, dir.path());
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "tavixlog: mynull is a character device, not a log: never replaced\n");
  EXPECT_TRUE(S_ISCHR(ModeOf(dir.File("mynull"))));
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"in.txt", "mynull"}));
}

// The name is looked at again before the rename: a FIFO put in the log's
// place while the text is read is not replaced either.
TEST(TavixlogRun, NameTurnedIntoAFifoDuringTheBuildIsKept) {
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.what);
    if (!CanTake(way)) continue;
    TempDir dir, errors;
    ASSERT_EQ(mkfifo(dir.File("in.fifo").c_str(), 0600), 0);
    dir.Write("race.log", "old bytes");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int err = open(errors.File("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, 2);
      RefuseTmpfileIn(way);
      execl(TAVIXLOG_PATH, TAVIXLOG_PATH, "build", dir.File("in.fifo").c_str(), "-o",
            dir.File("race.log").c_str(), "--force", static_cast<char*>(nullptr));
      _exit(127);
    }
    int fd = open(dir.File("in.fifo").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string text = kOneRecordText;
    ASSERT_EQ(write(fd, text.data(), 18), 18);
    for (int i = 0; i < 1000 && !HoldsNewLog(pid, dir); ++i) usleep(10000);
    ASSERT_TRUE(HoldsNewLog(pid, dir));  // the new log is being written
    EXPECT_EQ(Names(dir).size(), way.refuse_tmpfile ? 3u : 2u);
    ASSERT_EQ(unlink(dir.File("race.log").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.File("race.log").c_str(), 0600), 0);
    ASSERT_EQ(write(fd, text.data() + 18, text.size() - 18),
              static_cast<ssize_t>(text.size() - 18));
    close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
    EXPECT_EQ(errors.Read("err"), "tavixlog: " + dir.File("race.log") +
                                      " is a FIFO, not a log: never replaced; no log written\n");
    EXPECT_TRUE(S_ISFIFO(ModeOf(dir.File("race.log"))));
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"in.fifo", "race.log"}));
  }
}

// Where O_TMPFILE is refused, for each reason a file system or kernel gives,
// the named file stands in: the same log, a new one or in place of an
// earlier one whose mode it keeps, never over one without --force, and
// nothing left beside it. The shim reaches the runs through the
// environment they inherit, for this test only.
TEST(TavixlogRun, NamedFileStandsInWhereNoFileWithoutANameCanBeMade) {
  if (std::getenv("KIT_TOOL_WRAPPER") != nullptr) GTEST_SKIP() << "LD_PRELOAD under a wrapper";
  TempDir dir;
  dir.Write("a.log", ExampleLog().str());
  const std::string text = Tavixlog({"text", "a.log"}, dir.path()).out;
  // A sanitized build checks that its runtime comes first: not so here.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asan_options = asan == nullptr ? "" : asan;
  for (const char* refusal : {"EOPNOTSUPP", "EISDIR", "EINVAL"}) {
    SCOPED_TRACE(refusal);
    setenv("LD_PRELOAD", TMPFILE_REFUSE_SHIM, 1);
    setenv("KIT_REFUSE_O_TMPFILE", refusal, 1);
    setenv("ASAN_OPTIONS", (asan_options + ":verify_asan_link_order=0").c_str(), 1);
    ToolResult made = Tavixlog({"build", "-o", "b.log"}, dir.path(), text);
    ASSERT_EQ(chmod(dir.File("b.log").c_str(), 0604), 0);
    ToolResult replaced = Tavixlog({"build", "-o", "b.log", "--force"}, dir.path(), text);
    ToolResult kept = Tavixlog({"build", "-o", "b.log"}, dir.path(), text);
    unsetenv("LD_PRELOAD");
    unsetenv("KIT_REFUSE_O_TMPFILE");
    if (asan == nullptr) {
      unsetenv("ASAN_OPTIONS");
    } else {
      setenv("ASAN_OPTIONS", asan_options.c_str(), 1);
    }
    EXPECT_EQ(made.exit_code, 0) << made.err;
    EXPECT_EQ(replaced.exit_code, 0) << replaced.err;
    EXPECT_EQ(kept.exit_code, 2);
    EXPECT_EQ(kept.err, "tavixlog: b.log exists; --force replaces it\n");
    EXPECT_TRUE(dir.Read("b.log") == dir.Read("a.log"));
    EXPECT_EQ(ModeOf(dir.File("b.log")) & 07777, 0604u);
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"a.log", "b.log"}));
    unlink(dir.File("b.log").c_str());
  }
}

// A replaced log keeps its permission bits (and, as root, its owner and
// group); a new one gets 0666 less the umask, a link's too.
TEST(TavixlogRun, ReplacedLogKeepsItsModeAndOwner) {
  TempDir dir;
  dir.Write("in.txt", kOneRecordText);
  const mode_t old_umask = umask(027);
  for (mode_t mode : {0600, 0640, 0604, 0666}) {
    SCOPED_TRACE(mode);
    dir.Write("p.log", "old bytes");
    ASSERT_EQ(chmod(dir.File("p.log").c_str(), mode), 0);
    ToolResult r = Tavixlog({"build", "in.txt", "-o", "p.log", "--force"}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(ModeOf(dir.File("p.log")), S_IFREG | mode);
    EXPECT_EQ(dir.Read("p.log").size(), 8u);
  }
  ToolResult r = Tavixlog({"build", "in.txt", "-o", "new.log"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ModeOf(dir.File("new.log")), S_IFREG | 0640);
  ASSERT_EQ(chmod(dir.File("p.log").c_str(), 0600), 0);
  ASSERT_EQ(symlink("p.log", dir.File("link.log").c_str()), 0);
  r = Tavixlog({"build", "in.txt", "-o", "link.log", "--force"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ModeOf(dir.File("link.log")), S_IFREG | 0640);
  EXPECT_EQ(ModeOf(dir.File("p.log")), S_IFREG | 0600);
  umask(old_umask);
  if (geteuid() != 0) {
    GTEST_SKIP() << "not root: the owner and group cannot be given away here";
  }
  ASSERT_EQ(chown(dir.File("p.log").c_str(), 4242, 4243), 0);
  r = Tavixlog({"build", "in.txt", "-o", "p.log", "--force"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  struct stat st;
  ASSERT_EQ(stat(dir.File("p.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4242u);
  EXPECT_EQ(st.st_gid, 4243u);
  EXPECT_EQ(st.st_mode, S_IFREG | 0600);
}

// "-o -" writes the log to standard output, never to a terminal; a file
// named "-" is "-o ./-".
TEST(TavixlogRun, DashAsLogIsStandardOutput) {
  TempDir dir;
  const std::string log = ExampleLog().str();
  dir.Write("a.log", log);
  ToolResult text = Tavixlog({"text", "a.log"}, dir.path());
  ToolResult r = Tavixlog({"build", "-o", "-"}, dir.path(), text.out);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out == log);
  r = Tavixlog({"build", "-", "-o", "-", "--force"}, dir.path(), text.out + "X\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "tavixlog: standard input:10:1: unknown kind \"X\" (S, I, P, D, D^C, "
                   "D22 to D2C, ?XX or raw); no log written\n");
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"a.log"}));
  // Past the output buffer the log has gone out in part: the message says so.
  std::string long_text = text.out;
  const std::string records = text.out.substr(text.out.find("\nS ") + 1);
  while (long_text.size() < (size_t{1} << 20)) long_text += records;
  r = Tavixlog({"build", "-o", "-"}, dir.path(), long_text + "X\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_GT(r.out.size(), 0u);
  EXPECT_NE(r.err.find("; the log on standard output is incomplete\n"), std::string::npos)
      << r.err;
  r = Tavixlog({"build", "-o", "./-"}, dir.path(), text.out);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(dir.Read("-") == log);
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    GTEST_SKIP() << "no pseudo-terminal here: the refusal of a terminal is not tried";
  }
  ToolRun run;
  run.program = TAVIXLOG_PATH;
  run.args = {"build", dir.File("a.log"), "-o", "-"};
  run.input = text.out;
  run.stdout_path = ptsname(master);
  ToolResult tty = RunTool(run);
  close(master);
  EXPECT_EQ(tty.exit_code, 2);
  EXPECT_EQ(tty.err, "tavixlog: standard output is a terminal: -o - writes the log there "
                     "only into a file or pipe\n");
}

// The text form of a log of at least `bytes` bytes: the example's records
// again and again, far more than the output buffer of 256 KiB.
std::string LongText(size_t bytes) {
  TempDir dir;
  dir.Write("a.log", ExampleLog().str());
  const std::string text = Tavixlog({"text", "a.log"}, dir.path()).out;
  const std::string records = text.substr(text.find("\nS ") + 1);
  std::string long_text = text;
  while (long_text.size() < bytes * 3) long_text += records;  // text > log
  return long_text;
}

// Runs tavixlog with standard output and error into files of `dir`, under a
// file size limit; SIGXFSZ is left at its default, as a shell leaves it.
ToolResult TavixlogLimited(const std::vector<std::string>& args,
                           const TempDir& dir, long long limit) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    int out = open(".out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(".err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    signal(SIGXFSZ, SIG_DFL);
    rlimit fsize{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    if (setrlimit(RLIMIT_FSIZE, &fsize) != 0) _exit(126);
    std::vector<char*> argv{const_cast<char*>(TAVIXLOG_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(TAVIXLOG_PATH, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ToolResult r;
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  r.err = dir.Read(".err");
  unlink(dir.File(".out").c_str());
  unlink(dir.File(".err").c_str());
  return r;
}

// A build that fails says what became of its log. A log file is written
// under a temporary name and named only when whole, so a text refused after
// much of the log was written, a full disk or a file size limit leave no
// log, and nothing beside it: "no log written". On standard output what
// went out stays: "the log on standard output is incomplete", but only
// where some of it did go out.
TEST(TavixlogRun, FailedBuildSaysWhatBecameOfTheLog) {
  const std::string text = LongText(size_t{1} << 20);
  {
    SCOPED_TRACE("text refused past the output buffer");
    TempDir dir;
    dir.Write("in.txt", text + "X\n");
    ToolResult r = Tavixlog({"build", "in.txt", "-o", "out.log"}, dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.starts_with("tavixlog: in.txt:")) << r.err;
    EXPECT_TRUE(r.err.ends_with("unknown kind \"X\" (S, I, P, D, D^C, D22 to D2C, ?XX "
                                "or raw); no log written\n")) << r.err;
    EXPECT_EQ(Names(dir), std::vector<std::string>{"in.txt"});
  }
  {
    SCOPED_TRACE("file size limit");
    TempDir dir;
    dir.Write("in.txt", text);
    ToolResult r = TavixlogLimited({"build", "in.txt", "-o", "out.log"}, dir, 100000);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "tavixlog: cannot write out.log: File too large; no log written\n");
    EXPECT_EQ(Names(dir), std::vector<std::string>{"in.txt"});
  }
  SmallDisk disk("64k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const TempDir& full = disk.dir();
  TempDir dir;
  dir.Write("in.txt", text);
  {
    SCOPED_TRACE("full disk");
    const std::string log = full.File("out.log");
    ToolResult r = Tavixlog({"build", "in.txt", "-o", log}, dir.path());
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "tavixlog: cannot write " + log +
                         ": No space left on device; no log written\n");
    EXPECT_EQ(Names(full), std::vector<std::string>{});
  }
  for (bool room : {true, false}) {
    SCOPED_TRACE(room ? "standard output on a disk with some room"
                      : "standard output on a disk with none");
    if (!room) {
      // Fills what is left of the disk.
      int fd = open(full.File("filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      const std::string block(4096, 'f');
      while (write(fd, block.data(), block.size()) > 0) {}
      close(fd);
    }
    ToolRun run;
    run.program = TAVIXLOG_PATH;
    run.args = {"build", "in.txt", "-o", "-"};
    run.cwd = dir.path();
    run.stdout_path = full.File("out.log");
    ToolResult r = RunTool(run);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, std::string("tavixlog: cannot write standard output: No space left "
                                 "on device; ") +
                         (room ? "the log on standard output is incomplete\n"
                               : "no log written\n"));
    EXPECT_EQ(full.Read("out.log").empty(), !room);
    unlink(full.File("out.log").c_str());
  }
  unlink(full.File("filler").c_str());
}

// A build ended by a signal while it reads leaves no file behind, either
// way its new log is written; by SIGKILL too where the log has no name.
TEST(TavixlogRun, SignalDuringBuildLeavesNoFile) {
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.what);
    if (!CanTake(way)) continue;
    std::vector<int> signals = {SIGTERM, SIGINT, SIGHUP};
    if (!way.refuse_tmpfile) signals.push_back(SIGKILL);
    for (int signal_number : signals) {
      SCOPED_TRACE(strsignal(signal_number));
      for (bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replacing a log" : "a new log");
        TempDir dir;
        ASSERT_EQ(mkfifo(dir.File("in.fifo").c_str(), 0600), 0);
        if (replace) dir.Write("out.log", "old bytes");
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
          for (int s : {SIGTERM, SIGINT, SIGHUP}) signal(s, SIG_DFL);
          RefuseTmpfileIn(way);
          execl(TAVIXLOG_PATH, TAVIXLOG_PATH, "build", dir.File("in.fifo").c_str(), "-o",
                dir.File("out.log").c_str(), "--force", static_cast<char*>(nullptr));
          _exit(127);
        }
        int fd = open(dir.File("in.fifo").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const std::string part = "# tavixlog text 1\nD 1988-03-14 10:15:30 4321\n";
        ASSERT_EQ(write(fd, part.data(), part.size()), static_cast<ssize_t>(part.size()));
        // The new log is made before the first line is read.
        for (int i = 0; i < 1000 && !HoldsNewLog(pid, dir); ++i) usleep(10000);
        ASSERT_TRUE(HoldsNewLog(pid, dir));
        kill(pid, signal_number);
        int status = 0;
        waitpid(pid, &status, 0);
        close(fd);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number);
        if (replace) {
          EXPECT_EQ(dir.Read("out.log"), "old bytes");
          EXPECT_EQ(Names(dir), (std::vector<std::string>{"in.fifo", "out.log"}));
        } else {
          EXPECT_EQ(Names(dir), (std::vector<std::string>{"in.fifo"}));
        }
      }
    }
  }
}

TEST(TavixlogRun, CheckExitCodes) {
  TempDir dir;
  std::string log = ExampleLog().str();
  dir.Write("good.log", log);
  dir.Write("cut.log", log.substr(0, 40));
  log[52] = 0x30;
  dir.Write("bad.log", log);
  ToolResult r = Tavixlog({"check", "good.log"}, dir.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "good.log: 7 records, 105 bytes: sound\n");
  r = Tavixlog({"check", "cut.log"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out,
            "offset 33, record 3: error: P record cut short by the end of the "
            "log: 7 of at least 9 bytes\n"
            "cut.log: 3 records, 40 bytes: 1 error\n");
  r = Tavixlog({"check", "bad.log"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out.substr(0, 20), "offset 52, record 4:");
  r = Tavixlog({"check", "-"}, dir.path(), log);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out.substr(r.out.find('\n') + 1),
            "standard input: 7 records, 105 bytes: 1 error\n");
  r = Tavixlog({"check", "missing.log"}, dir.path());
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "tavixlog: cannot open missing.log: No such file or directory\n");
  r = Tavixlog({"check", "."}, dir.path());
  EXPECT_EQ(r.exit_code, 2);
  r = Tavixlog({"text", "missing.log"}, dir.path());
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
}

TEST(TavixlogRun, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* out_start;
    const char* err_start;
  };
  const Case cases[] = {
      {{"--help"}, 0, "usage: tavixlog text LOG\n", ""},
      {{"--version"}, 0, "tavixlog " KIT_VERSION " (text form 1)\n", ""},
      {{}, 2, "", "tavixlog: a command is needed\nusage:"},
      {{"dump", "x"}, 2, "", "tavixlog: unknown command dump\n"},
      {{"text"}, 2, "", "tavixlog: text needs exactly one LOG\n"},
      {{"text", "a", "b"}, 2, "", "tavixlog: text needs exactly one LOG\n"},
      {{"check", "-x"}, 2, "", "tavixlog: unknown option -x\n"},
      {{"build", "in.txt"}, 2, "", "tavixlog: build needs -o LOG\n"},
      {{"build", "-o"}, 2, "", "tavixlog: -o needs the log's name\n"},
      {{"build", "a", "b", "-o", "c"}, 2, "", "tavixlog: one TEXT only\n"},
      {{"build", "--fast", "-o", "c"}, 2, "", "tavixlog: unknown option --fast\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "" : c.args[0]);
    ToolResult r = Tavixlog(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out.rfind(c.out_start, 0), 0u) << r.out;
    EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
  }
}

}  // namespace
