// tavixrpt and its database as a person uses them: runs that share a folder
// or a database, names another user planted in the folder, runs that are
// ended by a signal, a database that lasts over many runs and logs.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "../../tests/log_builder.h"
#include "../../tests/tool_runner.h"
#include "rpt_fixture.h"
#include "base/child_process.h"
#include "store/log_store.h"
#include "store/sqlite_db.h"

namespace {

const char* const kExampleTotal =
    "Total                            8.38 100.0     108350* 100.0     12929       2\n";

// tavixrpt on its own in dir/alone, so that it takes tavixdmp from PATH:
// the stand-in dumpers of these tests.
std::string LoneCopy(const TempDir& dir) {
  mkdir(dir.File("alone").c_str(), 0755);
  std::filesystem::copy_file(TAVIXRPT_PATH, dir.File("alone/tavixrpt"),
                             std::filesystem::copy_options::overwrite_existing);
  return dir.File("alone/tavixrpt");
}

// A stand-in tavixdmp in dir/bin; PATH holds only that folder while it lives.
class StandInDumper {
 public:
  StandInDumper(const TempDir& dir, const std::string& body) {
    mkdir(dir.File("bin").c_str(), 0755);
    dir.Write("bin/tavixdmp", "#!/bin/sh\n" + body);
    chmod(dir.File("bin/tavixdmp").c_str(), 0755);
    const char* old = std::getenv("PATH");
    old_ = old ? old : "";
    setenv("PATH", (dir.File("bin") + ":/usr/bin:/bin").c_str(), 1);
  }
  ~StandInDumper() { setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

// A log of many days and programs, big enough that its dump takes a while.
LogBuilder BigLog(int days) {
  LogBuilder log;
  for (int day = 0; day < days; ++day) {
    log.Date(1991, 1 + day / 28 % 12, 1 + day % 28);
    log.S("07:00:00", 0, "BOOT");
    log.I("07:00:10", 1, day % 2 ? "NIGHTSHIFT" : "DAYSHIFT");
    for (int run = 0; run < 40; ++run) {
      char start[16], end[16];
      std::snprintf(start, sizeof start, "%02d:%02d:00", 8 + run / 6, run % 6 * 10);
      std::snprintf(end, sizeof end, "%02d:%02d:30", 8 + run / 6, run % 6 * 10 + 5);
      log.P(start, 5, run % 3 ? "CAD.EXE" : "PLOT.EXE").D(end, 200);
    }
  }
  return log;
}

// The names in a folder.
std::set<std::string> FolderFiles(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  std::vector<uint8_t> bytes;
  if (f == nullptr) return bytes;
  int c = 0;
  while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
  std::fclose(f);
  return bytes;
}

}  // namespace

// Runs in one folder share its tavixlog.db: they wait for each other and
// each reports its own log.
TEST(TavixRptData, RunsInOneFolderNeverSeeEachOthersDump) {
  TempDir dir;
  dir.Write("BIG.LOG", BigLog(1500).str());
  dir.Write("LOG.DAT", ExampleLog().str());
  for (int round = 0; round < 3; ++round) {
    ToolResult big, small;
    std::thread first([&] { big = Rpt(dir, {"BIG.LOG"}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20 * round));
    std::thread second([&] { small = Rpt(dir, {"LOG.DAT"}); });
    first.join();
    second.join();
    EXPECT_EQ(big.exit_code, 0) << big.err;
    EXPECT_EQ(small.exit_code, 0) << small.err;
    EXPECT_TRUE(Contains(small.out, kExampleTotal)) << small.out;
    EXPECT_FALSE(Contains(small.out, "CAD.EXE")) << small.out;
    EXPECT_FALSE(Contains(big.out, "OPS/BUDGET")) << big.out;
    EXPECT_TRUE(Contains(big.out, "  CAD.EXE")) << big.out;
    EXPECT_FALSE(dir.Exists("TAVIXLOG.TXT"));
  }
}

TEST(TavixRptData, NamesPlantedInTheFolderAreNeverTouched) {
  TempDir dir;
  dir.Write("LOG.DAT", ExampleLog().str());
  dir.Write("victim.txt", "precious");
  ASSERT_EQ(symlink(dir.File("victim.txt").c_str(), dir.File("TAVIXLOG.TXT").c_str()), 0);
  ToolResult r = Rpt(dir, {"LOG.DAT"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, kExampleTotal)) << r.out;
  EXPECT_EQ(dir.Read("victim.txt"), "precious");

  // A FIFO of that name would hang a run that opened it.
  TempDir fifo_dir;
  fifo_dir.Write("LOG.DAT", ExampleLog().str());
  ASSERT_EQ(mkfifo(fifo_dir.File("TAVIXLOG.TXT").c_str(), 0666), 0);
  r = Rpt(fifo_dir, {"LOG.DAT"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, kExampleTotal)) << r.out;

  // With the database elsewhere, the working folder gets no file at all.
  TempDir work, elsewhere;
  work.Write("LOG.DAT", ExampleLog().str());
  r = Rpt(work, {"--db", elsewhere.File("usage.db"), "LOG.DAT"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(work.path())) {
    entries.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(entries, std::vector<std::string>{"LOG.DAT"});

  // A log that is no regular file is refused at once.
  ASSERT_EQ(mkfifo(work.File("PIPE.LOG").c_str(), 0666), 0);
  r = Rpt(work, {"--db", elsewhere.File("usage.db"), "PIPE.LOG"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "tavixrpt: PIPE.LOG is not a regular file\n");
}

// A dump copy for the person is a new file of this run, or nothing.
TEST(TavixRptData, TheDumpCopyIsOnlyEverANewFile) {
  TempDir dir;
  dir.Write("LOG.DAT", ExampleLog().str());
  ToolResult r = Rpt(dir, {"--keep-dump", "copy.txt", "LOG.DAT"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(dir.Read("copy.txt"), kExampleDump);
  dir.Write("victim.txt", "precious");
  ASSERT_EQ(symlink(dir.File("victim.txt").c_str(), dir.File("link.txt").c_str()), 0);
  for (const char* target : {"copy.txt", "link.txt"}) {
    r = Rpt(dir, {"--keep-dump", target, "--db", "other.db", "LOG.DAT"});
    EXPECT_EQ(r.exit_code, 1) << target;  // wrong settings
    EXPECT_TRUE(Contains(r.err, "an existing file is never overwritten")) << r.err;
  }
  EXPECT_EQ(dir.Read("copy.txt"), kExampleDump);
  EXPECT_EQ(dir.Read("victim.txt"), "precious");
}

// tavixrpt in a mount namespace of its own in which dir/full is a small
// tmpfs (64 KiB unless size says), a full disk; its exit code, 77 where the
// namespace or the mount is refused.
int RptWithFullDisk(const TempDir& dir, const std::vector<std::string>& args,
                    const char* size = "size=64k") {
  mkdir(dir.File("full").c_str(), 0755);
  pid_t pid = fork();
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", dir.File("full").c_str(), "tmpfs", 0, size) != 0) {
      _exit(77);
    }
    int out = open(dir.File("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int err = open(dir.File("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(dir.path().c_str()) != 0) {
      _exit(76);
    }
    std::vector<char*> argv = {const_cast<char*>(TAVIXRPT_PATH)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(TAVIXRPT_PATH, argv.data());
    _exit(75);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A dump copy that the disk cannot hold says why, and the run stops with
// nothing of the log kept; so does the copy of a stored log's dump.
TEST(TavixRptData, ADumpCopyOnAFullDiskSaysWhy) {
  TempDir dir;
  LogBuilder log;
  for (int i = 0; i < 3000; ++i) log.I("08:00:00", 1, "ANN").P("08:10:00", 2, "A.EXE").D("08:20:00", 3);
  dir.Write("LOG.DAT", log.str());
  int code = RptWithFullDisk(dir, {"--keep-dump", "full/copy.txt", "LOG.DAT"});
  if (code == 77) GTEST_SKIP() << "no mount namespace with a tmpfs here";
  EXPECT_EQ(code, 2);
  EXPECT_EQ(dir.Read("err.txt"),
            "tavixrpt: cannot write the dump copy of LOG.DAT: No space left on device\n");
  EXPECT_EQ(dir.Read("out.txt"), "");
  ToolResult r = Rpt(dir, {"--logs"});
  EXPECT_TRUE(Contains(r.out, "\n0 logs\n")) << r.out;
  r = Rpt(dir, {"LOG.DAT"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(RptWithFullDisk(dir, {"--keep-dump", "full/copy.txt", "LOG.DAT"}), 2);
  EXPECT_EQ(dir.Read("err.txt"), "tavixrpt: cannot write the dump copy: No space left on device\n");
}

// A database that fills the disk during an import says which database it
// is and the log it was importing, and why (SQLite keeps no reason for a
// full disk), not SQLite's words alone; the run keeps nothing of the log.
TEST(TavixRptData, ADatabaseOnAFullDiskSaysWhichItIs) {
  TempDir dir;
  LogBuilder log;
  for (int i = 0; i < 20000; ++i) {
    log.I("08:00:00", 1, "ANN" + std::to_string(i)).P("08:10:00", 2, "A.EXE").D("08:20:00", 3);
  }
  dir.Write("LOG.DAT", log.str());
  int code = RptWithFullDisk(dir, {"--db", "full/t.db", "LOG.DAT"}, "size=256k");
  if (code == 77) GTEST_SKIP() << "no mount namespace with a tmpfs here";
  EXPECT_EQ(code, 2);
  std::string err = dir.Read("err.txt");
  EXPECT_TRUE(Contains(err, "tavixrpt: cannot import LOG.DAT: ")) << err;
  EXPECT_TRUE(Contains(err, "full/t.db")) << err;
  EXPECT_TRUE(Contains(err, " (No space left on device)\n")) << err;
  EXPECT_EQ(dir.Read("out.txt"), "");
}

// SIGTERM or SIGINT: the dumper ends with tavixrpt, the database holds
// nothing of the run, the dump copy is left empty.
TEST(TavixRptData, AStopSignalEndsTheDumperAndLeavesNoHalfImport) {
  for (int sig : {SIGTERM, SIGINT}) {
    TempDir dir;
    dir.Write("LOG.DAT", ExampleLog().str());
    std::string rpt = LoneCopy(dir);
    StandInDumper dumper(dir, "echo $$ > \"" + dir.File("dumper.pid") +
                                  "\"\nprintf '1988 03 14  08 58 S>    12  0.03055 START\\r\\n'\n"
                                  "exec sleep 30\n");
    pid_t pid = 0;
    std::string error;
    ChildIo io{kClosedFd, kInheritFd, kInheritFd};
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    io.out = null;
    io.err = null;
    ASSERT_TRUE(SpawnChild(rpt, {"--keep-dump", dir.File("copy.txt"), "--db", dir.File("t.db"),
                                 dir.File("LOG.DAT")},
                           io, pid, error))
        << error;
    for (int i = 0; i < 500 && !dir.Exists("dumper.pid"); ++i) usleep(10000);
    ASSERT_TRUE(dir.Exists("dumper.pid"));
    usleep(100000);
    kill(pid, sig);
    ChildEnd end = WaitChildEnd(pid);
    close(null);
    EXPECT_FALSE(end.exited);
    EXPECT_EQ(end.signal, sig);
    pid_t dumper_pid = std::stoi(dir.Read("dumper.pid"));
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
      gone = kill(dumper_pid, 0) != 0;
      if (!gone) usleep(10000);
    }
    EXPECT_TRUE(gone) << "the dumper still runs after signal " << sig;
    EXPECT_EQ(dir.Read("copy.txt"), "");
    ToolResult r = Rpt(dir, {"--db", dir.File("t.db"), "--logs"});
    EXPECT_TRUE(Contains(r.out, "\n0 logs\n")) << r.out;
  }
}

TEST(TavixRptData, ADumperEndedBySignalIsNamedAndNothingIsKept) {
  TempDir dir;
  dir.Write("LOG.DAT", ExampleLog().str());
  std::string rpt = LoneCopy(dir);
  StandInDumper dumper(dir, "kill -KILL $$\n");
  ToolResult r = RunTool({rpt, {"LOG.DAT"}, dir.path(), "", ""});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err,
            "tavixrpt: tavixdmp was ended by signal 9 (SIGKILL, Killed) while it dumped LOG.DAT\n");
}

// The database keeps every log: unchanged content is not dumped again,
// changed content replaces its import, --all and --logs see them all.
TEST(TavixRptData, ADatabaseThatLasts) {
  TempDir dir;
  dir.Write("PC1.LOG", ExampleLog().str());
  ToolResult r = Rpt(dir, {"PC1.LOG"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_TRUE(Contains(r.out, kExampleTotal)) << r.out;
  {
    // Unchanged: the report comes from the database, no dumper is run.
    std::string rpt = LoneCopy(dir);
    StandInDumper broken(dir, "exit 16\n");
    r = RunTool({rpt, {"PC1.LOG"}, dir.path(), "", ""});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, kExampleTotal)) << r.out;
  }
  // The same content under two names counts once (in a database of its
  // own: the rest of this test holds one file of this content).
  std::filesystem::copy_file(dir.File("PC1.LOG"), dir.File("COPY.LOG"));
  r = Rpt(dir, {"--db", "copy.db", "PC1.LOG", "COPY.LOG"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "Note:     COPY.LOG holds the same log as PC1.LOG; it is"
                              " counted once.\n"))
      << r.out;
  EXPECT_TRUE(Contains(r.out, kExampleTotal)) << r.out;
  // Changed: the log grew by one interval of 30 minutes.
  dir.Write("PC1.LOG", ExampleLog().I("17:51:00", 5, "LATE").str());
  r = Rpt(dir, {"PC1.LOG"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "Note:     PC1.LOG: its content changed; the earlier import is"
                              " replaced.\n"))
      << r.out;
  EXPECT_TRUE(Contains(r.out, "\nOPS/PAYROLL                      0.50   5.6          5    0.0")) << r.out;
  r = Rpt(dir, {"--logs"});
  EXPECT_TRUE(Contains(r.out, "\n1 log\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "8         1988-03-14  1988-03-14")) << r.out;

  // A second PC; --all covers both, the detailed report names each run's log.
  dir.Write("PC2.LOG", LogBuilder()
                           .I("08:00:00", 0, "ops/budget")
                           .P("08:00:00", 0, "sort.exe")
                           .D("09:00:00", 10)
                           .I("10:00:00", 0, "OPS/BUDGET")
                           .I("11:00:00", 0, "X")
                           .str());
  ASSERT_EQ(Rpt(dir, {"PC2.LOG"}).exit_code, 0);
  r = Rpt(dir, {"--logs"});
  EXPECT_TRUE(Contains(r.out, "\n2 logs\n")) << r.out;
  r = Rpt(dir, {"--all", "--report", "detailed"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "Logs:     every log in the database\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "OPS/BUDGET\n"
                              "  PC: PC2\n"
                              "  1988-03-14  08:00  sort.exe                      1.00          10"
                              "         10\n"
                              "  PC: PC1\n"
                              "  1988-03-14  09:00  LEDGER.EXE"))
      << r.out;
  // The two spellings of OPS/BUDGET are one account, shown as seen most
  // (a tie, as for SORT.EXE, goes to the spelling that sorts first).
  r = Rpt(dir, {"--all"});
  EXPECT_TRUE(Contains(r.out, "\nOPS/BUDGET   ")) << r.out;
  EXPECT_FALSE(Contains(r.out, "ops/budget")) << r.out;
  EXPECT_TRUE(Contains(r.out, "  SORT.EXE                2      8.08")) << r.out;
}

int64_t CountRows(const std::string& db_path, const char* sql) {
  Db db;
  Statement st;
  if (!OpenDb(db, db_path) || !PrepareSql(db, sql, st) || !StepRow(db, st)) return -1;
  return ColumnInt(st, 0);
}

// The store knows each file (by real path) and each content: files of one
// content share its import, and a file whose content changed drops the old
// content only when no other file holds it.
TEST(TavixRptData, AChangedLogNeverTakesAnotherLogsImport) {
  TempDir dir;
  dir.Write("pc1.log", ExampleLog().str());
  dir.Write("pc2.log", ExampleLog().str());
  ToolResult r = Rpt(dir, {"pc1.log", "pc2.log"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  dir.Write("pc1.log", ExampleLog().I("17:51:00", 5, "LATE").str());
  r = Rpt(dir, {"pc1.log"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "Note:     pc1.log: its content changed; the earlier content"
                              " stays in the database for another log.\n"))
      << r.out;
  // The new content took the PC name; the earlier one, pc2's alone now,
  // is named by pc2, so that the two PCs are not one.
  EXPECT_TRUE(Contains(r.err, "pc2.log: its PC is PC2 now")) << r.err;
  r = Rpt(dir, {"--logs"});
  EXPECT_TRUE(Contains(r.out, "  PC1        pc1.log\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "  PC2        pc2.log\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "\n2 logs\n")) << r.out;
  r = Rpt(dir, {"--all", "--report", "detailed"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "Log:      pc2.log (PC ")) << r.out;
  EXPECT_TRUE(Contains(r.out, "Log:      pc1.log (PC ")) << r.out;
  EXPECT_TRUE(Contains(r.out, "\n  PC: ")) << r.out;
  {
    // pc2's figures are still stored: no dumper runs for it.
    std::string rpt = LoneCopy(dir);
    StandInDumper broken(dir, "exit 16\n");
    r = RunTool({rpt, {"pc2.log"}, dir.path(), "", ""});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, kExampleTotal)) << r.out;
  }
  // Once pc2 changes as well, no file holds the first content: it goes.
  dir.Write("pc2.log", LogBuilder().I("08:00:00", 0, "X").I("09:00:00", 0, "Y").str());
  r = Rpt(dir, {"pc2.log"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "Note:     pc2.log: its content changed; the earlier import is"
                              " replaced.\n"))
      << r.out;
  EXPECT_EQ(CountRows(dir.File("tavixlog.db"), "SELECT COUNT(*) FROM logs"), 2);
  EXPECT_EQ(CountRows(dir.File("tavixlog.db"), "SELECT COUNT(*) FROM files"), 2);
  EXPECT_EQ(CountRows(dir.File("tavixlog.db"), "SELECT COUNT(*) FROM lines"), 8 + 2);
}

// The log names a detailed or dump report carries: the text's heading
// (its rows show each log's PC), or the first field of each csv row.
std::set<std::string> RowLogNames(const std::string& out, bool csv) {
  std::set<std::string> names;
  std::istringstream lines(out);
  std::string line;
  bool header = csv;
  while (std::getline(lines, line)) {
    if (csv) {
      if (!header) names.insert(line.substr(0, line.find(',')));
      header = false;
    } else if (line.rfind("Log:      ", 0) == 0) {
      names.insert(line.substr(10, line.rfind(" (PC ") - 10));
    }
  }
  return names;
}

// Rows name each log as this run's heading does: by the name given on the
// command line, not the one its content was first imported under; a
// content given twice is counted once, under the first of its names.
// With --all and no name, by the stored name.
TEST(TavixRptData, RowsNameEachLogAsThisRunGaveIt) {
  TempDir dir;
  dir.Write("ex.log", ExampleLog().str());
  dir.Write("l2.log", ExampleLog().I("17:51:00", 5, "LATE").str());
  ASSERT_EQ(Rpt(dir, {"ex.log", "l2.log"}).exit_code, 0);
  std::filesystem::copy_file(dir.File("ex.log"), dir.File("=1+1.log"));
  std::filesystem::copy_file(dir.File("ex.log"), dir.File("copy.log"));
  std::filesystem::copy_file(dir.File("l2.log"), dir.File("@x.log"));
  struct Case {
    std::vector<std::string> logs;
    std::set<std::string> text;  // the detailed report's heading's logs
    std::set<std::string> csv;   // the dump's first fields
    std::string note;            // the name given again, counted once
  } cases[] = {
      {{"=1+1.log", "@x.log", "copy.log"},
       {"=1+1.log", "@x.log"},
       {"\"'=1+1.log\"", "\"'@x.log\""},
       "copy.log holds the same log as =1+1.log"},
      {{"copy.log", "=1+1.log", "@x.log"},
       {"copy.log", "@x.log"},
       {"\"copy.log\"", "\"'@x.log\""},
       "=1+1.log holds the same log as copy.log"},
      {{"--all"},
       {"ex.log", "l2.log", "=1+1.log", "@x.log", "copy.log"},
       {"\"ex.log\"", "\"l2.log\""},
       ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--report", "detailed"};
    args.insert(args.end(), c.logs.begin(), c.logs.end());
    ToolResult r = Rpt(dir, args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(RowLogNames(r.out, false), c.text) << r.out;
    if (!c.note.empty()) {
      EXPECT_TRUE(Contains(r.out, "Note:     " + c.note + "; it is counted once.\n")) << r.out;
    }
    args = {"--report", "dump", "--format", "csv"};
    args.insert(args.end(), c.logs.begin(), c.logs.end());
    r = Rpt(dir, args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(RowLogNames(r.out, true), c.csv) << r.out;
  }
  // json's rows read the same model rows as its logs list.
  ToolResult r = Rpt(dir, {"--report", "detailed", "--format", "json", "=1+1.log", "@x.log"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(Contains(r.out, "ex.log")) << r.out;
  EXPECT_FALSE(Contains(r.out, "l2.log")) << r.out;
  EXPECT_TRUE(Contains(r.out, "\"log\":\"@x.log\"")) << r.out;
}

// A database of the version before (one row per content, with the file's
// name and path in it) opens and is migrated, its imports kept.
TEST(TavixRptData, ADatabaseOfVersionOneIsMigrated) {
  TempDir dir;
  dir.Write("PC1.LOG", ExampleLog().str());
  ASSERT_EQ(Rpt(dir, {"PC1.LOG"}).exit_code, 0);
  {
    // Back to version 1's tables: lines, names and sums are as they were.
    Db db;
    ASSERT_TRUE(OpenDb(db, dir.File("tavixlog.db")));
    ASSERT_TRUE(ExecSql(
        db,
        "BEGIN; CREATE TABLE v1 (id INTEGER PRIMARY KEY, name TEXT NOT NULL,"
        " real_path TEXT NOT NULL, size INTEGER NOT NULL, mtime INTEGER NOT NULL,"
        " mtime_ns INTEGER NOT NULL, hash TEXT NOT NULL, records INTEGER NOT NULL,"
        " first_date INTEGER NOT NULL, last_date INTEGER NOT NULL, imported_at TEXT NOT NULL,"
        " dumper_exit INTEGER NOT NULL, first_line INTEGER NOT NULL, last_line INTEGER NOT NULL);"
        " INSERT INTO v1 SELECT g.id, f.name, f.real_path, g.size, f.mtime, f.mtime_ns, g.hash,"
        " g.records, g.first_date, g.last_date, g.imported_at, g.dumper_exit, g.first_line,"
        " g.last_line FROM logs g JOIN files f ON f.log_id = g.id;"
        " DROP TABLE files; DROP TABLE logs; ALTER TABLE v1 RENAME TO logs;"
        " CREATE INDEX logs_by_hash ON logs(hash); CREATE INDEX logs_by_path ON logs(real_path);"
        " ALTER TABLE names ADD COLUMN fold TEXT NOT NULL DEFAULT '';"
        " ALTER TABLE names ADD COLUMN base TEXT NOT NULL DEFAULT '';"
        " PRAGMA user_version = 1; COMMIT;"))
        << db.error;
  }
  std::string rpt = LoneCopy(dir);
  StandInDumper broken(dir, "exit 16\n");
  ToolResult r = RunTool({rpt, {"PC1.LOG"}, dir.path(), "", ""});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, kExampleTotal)) << r.out;
  r = RunTool({rpt, {"--logs"}, dir.path(), "", ""});
  EXPECT_TRUE(Contains(r.out, "  PC1.LOG\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "\n1 log\n")) << r.out;
  EXPECT_EQ(CountRows(dir.File("tavixlog.db"), "SELECT user_version FROM pragma_user_version"),
            kSchemaVersion);
  EXPECT_EQ(CountRows(dir.File("tavixlog.db"), "SELECT COUNT(*) FROM files"), 1);
}

// tavixrpt as a user who may read dir/ro and its database but not write
// them: root runs it as nobody, anyone else takes the write bits away.
ToolResult RptAsReader(const TempDir& dir, const std::vector<std::string>& args) {
  chmod(dir.path().c_str(), 0755);
  // A copy of its own: the build tree may be closed to nobody.
  std::string rpt = LoneCopy(dir);
  chmod(rpt.c_str(), 0755);
  chmod(dir.File("ro").c_str(), 0555);
  ToolResult r;
  if (geteuid() == 0) {
    std::vector<std::string> as_nobody = {"-u", "nobody", "--", rpt};
    as_nobody.insert(as_nobody.end(), args.begin(), args.end());
    r = RunTool({"/usr/sbin/runuser", as_nobody, dir.File("ro"), "", ""});
  } else {
    r = RunTool({rpt, args, dir.File("ro"), "", ""});
  }
  chmod(dir.File("ro").c_str(), 0755);
  return r;
}

// --logs, and --all with no log to import, only read the database: they
// work where it cannot be written and never make one.
TEST(TavixRptData, ListingAndReportingAllOnlyReadTheDatabase) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.File("ro").c_str(), 0755), 0);
  dir.Write("ro/PC1.LOG", ExampleLog().str());
  for (const char* option : {"--logs", "--all"}) {
    ToolResult r = RptAsReader(dir, {option});
    EXPECT_EQ(r.exit_code, 2) << option;
    EXPECT_EQ(r.err, "tavixrpt: no database at tavixlog.db\n") << option;
    r = Rpt(dir, {"--db", "ro/none.db", option});
    EXPECT_EQ(r.exit_code, 2) << option;
    EXPECT_EQ(r.err, "tavixrpt: no database at ro/none.db\n") << option;
    EXPECT_FALSE(dir.Exists("ro/none.db")) << option;
    EXPECT_FALSE(dir.Exists("ro/tavixlog.db")) << option;
  }
  ToolResult r = RunTool({TAVIXRPT_PATH, {"PC1.LOG"}, dir.File("ro"), "", ""});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<uint8_t> before = FileBytes(dir.File("ro/tavixlog.db"));
  r = RptAsReader(dir, {"--logs"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "  PC1.LOG\n")) << r.out;
  r = RptAsReader(dir, {"--all"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, kExampleTotal)) << r.out;
  EXPECT_EQ(FileBytes(dir.File("ro/tavixlog.db")), before);
  // Without its -wal and -shm files (the database copied alone) SQLite
  // would make them, or cannot read a WAL database where it may not: the
  // file holds every commit then, and is read as it is, making nothing,
  // whether the folder may be written or not.
  ASSERT_EQ(unlink(dir.File("ro/tavixlog.db-shm").c_str()), 0);
  ASSERT_EQ(unlink(dir.File("ro/tavixlog.db-wal").c_str()), 0);
  std::set<std::string> files = FolderFiles(dir.File("ro"));
  for (const char* option : {"--logs", "--all"}) {
    for (bool reader : {true, false}) {
      r = reader ? RptAsReader(dir, {option})
                 : RunTool({TAVIXRPT_PATH, {option}, dir.File("ro"), "", ""});
      EXPECT_EQ(r.exit_code, 0) << option << reader << ": " << r.err;
      EXPECT_TRUE(Contains(r.out, option == std::string("--logs") ? "  PC1.LOG\n" : kExampleTotal))
          << r.out;
      EXPECT_EQ(FolderFiles(dir.File("ro")), files) << option << reader;
    }
  }
  EXPECT_EQ(FileBytes(dir.File("ro/tavixlog.db")), before);
  // A -wal that holds changes is read only through its -shm file.
  dir.Write("ro/tavixlog.db-wal", "changes");
  r = RptAsReader(dir, {"--logs"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_TRUE(Contains(r.err, "its tavixlog.db-wal holds changes that SQLite reads through a"
                              " tavixlog.db-shm file, which is missing"))
      << r.err;
}

// A user who may read the database but not write it reports on a log whose
// content is stored, under any name, with or without the -wal and -shm
// files; nothing is written or made. A log that is not stored yet is
// refused as such.
TEST(TavixRptData, AReaderReportsOnALogThatIsStoredAlready) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.File("ro").c_str(), 0755), 0);
  dir.Write("ro/PC1.LOG", ExampleLog().str());
  dir.Write("ro/COPY.LOG", ExampleLog().str());
  dir.Write("ro/NEW.LOG", LogBuilder().S("08:00:00", 0, "START").I("09:00:00", 5, "ANN").str());
  ToolResult r = RunTool({TAVIXRPT_PATH, {"PC1.LOG"}, dir.File("ro"), "", ""});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<uint8_t> before = FileBytes(dir.File("ro/tavixlog.db"));
  for (bool with_wal_files : {true, false}) {
    if (!with_wal_files) {
      ASSERT_EQ(unlink(dir.File("ro/tavixlog.db-shm").c_str()), 0);
      ASSERT_EQ(unlink(dir.File("ro/tavixlog.db-wal").c_str()), 0);
    }
    std::set<std::string> files = FolderFiles(dir.File("ro"));
    // Not root: the database's own write bits go too.
    for (const char* name : {"ro/tavixlog.db", "ro/tavixlog.db-wal", "ro/tavixlog.db-shm"}) {
      chmod(dir.File(name).c_str(), 0444);
    }
    for (const char* log : {"PC1.LOG", "COPY.LOG"}) {
      r = RptAsReader(dir, {log});
      EXPECT_EQ(r.exit_code, 0) << log << with_wal_files << ": " << r.err;
      EXPECT_TRUE(Contains(r.out, std::string("Log:      ") + log + "\n")) << r.out;
      EXPECT_TRUE(Contains(r.out, kExampleTotal)) << r.out;
    }
    r = RptAsReader(dir, {"NEW.LOG"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "tavixrpt: cannot import NEW.LOG: this user may not write the database"
                     " tavixlog.db\n");
    for (const char* name : {"ro/tavixlog.db", "ro/tavixlog.db-wal", "ro/tavixlog.db-shm"}) {
      chmod(dir.File(name).c_str(), 0644);
    }
    EXPECT_EQ(FolderFiles(dir.File("ro")), files) << with_wal_files;
    EXPECT_EQ(FileBytes(dir.File("ro/tavixlog.db")), before);
  }
}

// A report over every stored log says which of their files are gone or
// hold another content now: another size, or the same size and time with
// other bytes (a log edited in place); a file only touched holds its own.
TEST(TavixRptData, AllSaysWhichStoredLogsFilesAreGoneOrChanged) {
  TempDir dir;
  const char* names[] = {"GONE.LOG", "EDITED.LOG", "GROWN.LOG", "TOUCHED.LOG", "SAME.LOG", "FIFO.LOG"};
  for (int i = 0; i < 6; ++i) {
    dir.Write(names[i], LogBuilder().S("08:00:00", 0, "START").I("09:00:00", 5, names[i]).str());
  }
  std::vector<std::string> args(std::begin(names), std::end(names));
  ToolResult r = Rpt(dir, args);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(unlink(dir.File("GONE.LOG").c_str()), 0);
  struct stat before;
  ASSERT_EQ(stat(dir.File("EDITED.LOG").c_str(), &before), 0);
  std::string edited = dir.Read("EDITED.LOG");
  edited[7] = static_cast<char>(edited[7] ^ 1);  // a count, in place
  dir.Write("EDITED.LOG", edited);
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, dir.File("EDITED.LOG").c_str(), times, 0), 0);
  dir.Write("GROWN.LOG", dir.Read("GROWN.LOG") + "X");
  ASSERT_EQ(utimensat(AT_FDCWD, dir.File("TOUCHED.LOG").c_str(), nullptr, 0), 0);
  ASSERT_EQ(unlink(dir.File("FIFO.LOG").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.File("FIFO.LOG").c_str(), 0644), 0);
  std::string dir_path = std::filesystem::canonical(dir.path()).string();
  auto note = [&](const std::string& name, const std::string& what) {
    return "Note:     " + name + " (" + dir_path + "/" + name + "): " + what + "\n";
  };
  r = Rpt(dir, {"--all"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string heading = r.out.substr(0, r.out.find("\n\n"));
  EXPECT_EQ(heading.substr(heading.find("Note:")) + "\n",
            note("GONE.LOG", "the file is gone; the report shows its content as stored.") +
                note("EDITED.LOG",
                     "the file holds another content now; the report shows the content stored.") +
                note("GROWN.LOG",
                     "the file holds another content now; the report shows the content stored.") +
                note("FIFO.LOG",
                     "the file is gone (something else is in its place); the report shows its"
                     " content as stored."))
      << r.out;
}

// Names are matched and grouped as a person sees them: the selection is the
// person's UTF-8, encoded into the code page; case is folded in the code
// page (81h ü and 9Ah Ü in 437; 85h à and B7h À in 850, where 437 has no À).
TEST(TavixRptData, SelectionsMatchNamesAsShownCaseBlindInTheCodePage) {
  TempDir dir;
  dir.Write("PC.LOG", LogBuilder()
                          .I("08:00:00", 0, "M\x81LLER")
                          .P("08:00:00", 0, "C:\\WP\\WP.EXE")
                          .D("09:00:00", 10)
                          .I("10:00:00", 0, "M\x9ALLER")
                          .P("10:00:00", 0, "c:\\wp\\wp.exe")
                          .D("10:30:00", 5)
                          .I("11:00:00", 0, "\x85NNE")
                          .I("12:00:00", 0, "\xB7NNE")
                          .I("13:00:00", 0, "X")
                          .str());
  struct Case {
    std::vector<std::string> args;
    bool matches;
  } cases[] = {
      {{"--user", "MüLLER"}, true},
      {{"--user", "MÜLLER"}, true},
      {{"--user", "müller"}, true},
      {{"--user", "M?LL*"}, true},
      {{"--codepage", "850", "--user", "müller"}, true},
      {{"--report", "detailed", "--user", "müller"}, true},
      {{"--report", "dump", "--user", "MÜLLER"}, true},
      {{"--user", "MULLER"}, false},
      {{"--user", "M\x81LLER"}, false},  // not UTF-8: no person's text
      {{"--user", "M日LLER"}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("PC.LOG");
    ToolResult r = Rpt(dir, args);
    std::string label = c.args.back();
    EXPECT_EQ(r.exit_code, 0) << label << r.err;
    bool said_nothing = Contains(r.err, "nothing matched");
    EXPECT_EQ(said_nothing, !c.matches) << label << r.err << r.out;
    if (c.matches) {
      // Both spellings are one user: both runs (1.5 hours) are in.
      EXPECT_TRUE(Contains(r.out, "1.50") || Contains(r.out, "6 lines")) << label << r.out;
      EXPECT_FALSE(Contains(r.out, "NNE")) << label << r.out;
      EXPECT_TRUE(Contains(r.out, "User:     " + label + "\n")) << label << r.out;
    }
  }
  ToolResult r = Rpt(dir, {"--user", "M日LLER", "PC.LOG"});
  EXPECT_TRUE(Contains(r.out, "The user M日LLER is not UTF-8 text that code page 437 can hold;"))
      << r.out;
  // Grouped the same way: one MüLLER, and ÀNNE one only in code page 850.
  r = Rpt(dir, {"PC.LOG"});
  EXPECT_TRUE(Contains(r.out, "\nMüLLER   ")) << r.out;
  EXPECT_FALSE(Contains(r.out, "\nMÜLLER")) << r.out;
  EXPECT_TRUE(Contains(r.out, "\nàNNE ")) << r.out;
  EXPECT_TRUE(Contains(r.out, "\n╖NNE ")) << r.out;
  r = Rpt(dir, {"--codepage", "850", "PC.LOG"});
  EXPECT_TRUE(Contains(r.out, "\nàNNE ") != Contains(r.out, "\nÀNNE ")) << r.out;
  r = Rpt(dir, {"--codepage", "850", "--user", "ànne", "PC.LOG"});
  EXPECT_TRUE(Contains(r.out, "Total                            2.00")) << r.out;
}

TEST(TavixRptData, ADatabaseOfAnotherProgramIsRefusedUntouched) {
  TempDir dir;
  dir.Write("LOG.DAT", ExampleLog().str());
  struct Case {
    const char* name;
    const char* sql;
    const char* message;
  } cases[] = {
      {"other.db", "CREATE TABLE lines (x); CREATE TABLE runs (y); INSERT INTO lines VALUES (1);",
       "the database other.db was not made by tavixrpt; it is left untouched"},
      {"marked.db", "PRAGMA application_id = 1234; CREATE TABLE t (x);",
       "the database marked.db was not made by tavixrpt; it is left untouched"},
      {"newer.db", "PRAGMA application_id = 1414944848; PRAGMA user_version = 99;"
                   " CREATE TABLE logs (x);",
       "the database newer.db was made by a newer tavixrpt (schema version 99); it is left"
       " untouched"},
  };
  for (const Case& c : cases) {
    {
      Db db;
      ASSERT_TRUE(OpenDb(db, dir.File(c.name)));
      ASSERT_TRUE(ExecSql(db, c.sql)) << db.error;
    }
    std::vector<uint8_t> before = FileBytes(dir.File(c.name));
    ToolResult r = Rpt(dir, {"--db", c.name, "LOG.DAT"});
    EXPECT_EQ(r.exit_code, 2) << c.name;
    EXPECT_EQ(r.err, std::string("tavixrpt: ") + c.message + "\n");
    EXPECT_EQ(FileBytes(dir.File(c.name)), before) << c.name;
  }
  // Nor is a database reached through a symbolic link.
  ASSERT_EQ(symlink(dir.File("other.db").c_str(), dir.File("link.db").c_str()), 0);
  ToolResult r = Rpt(dir, {"--db", "link.db", "LOG.DAT"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_TRUE(Contains(r.err, "link.db is a symbolic link; refused")) << r.err;
  // A link among the folders is followed, relative or absolute; a link at
  // the name is refused behind it too.
  {
    TempDir real;
    ASSERT_EQ(symlink(real.path().c_str(), dir.File("rl").c_str()), 0);
    for (const std::string& db_path : {std::string("rl/new.db"), dir.File("rl") + "/abs.db"}) {
      r = Rpt(dir, {"--db", db_path, "LOG.DAT"});
      EXPECT_EQ(r.exit_code, 0) << db_path << ": " << r.err;
      EXPECT_TRUE(Contains(r.out, kExampleTotal)) << r.out;
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(real.path() + "/new.db"));
    EXPECT_TRUE(std::filesystem::is_regular_file(real.path() + "/abs.db"));
    ASSERT_EQ(symlink("new.db", (real.path() + "/alias.db").c_str()), 0);
    r = Rpt(dir, {"--db", "rl/alias.db", "LOG.DAT"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(Contains(r.err, "rl/alias.db is a symbolic link; refused")) << r.err;
  }
  // The throwaway tables of the version before the mark are this program's.
  {
    Db db;
    ASSERT_TRUE(OpenDb(db, dir.File("old.db")));
    ASSERT_TRUE(ExecSql(db, "CREATE TABLE lines (id INTEGER PRIMARY KEY, raw TEXT NOT NULL);"
                            " CREATE TABLE intervals (id); CREATE TABLE runs (id);"));
  }
  r = Rpt(dir, {"--db", "old.db", "LOG.DAT"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, kExampleTotal)) << r.out;
  // Ours is marked, and opens again.
  r = Rpt(dir, {"--db", "ours.db", "LOG.DAT"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Db db;
  ASSERT_TRUE(OpenDb(db, dir.File("ours.db")));
  Statement st;
  ASSERT_TRUE(PrepareSql(db, "SELECT * FROM pragma_application_id, pragma_user_version", st));
  ASSERT_TRUE(StepRow(db, st));
  EXPECT_EQ(ColumnInt(st, 0), 1414944848);
  EXPECT_EQ(ColumnInt(st, 1), kSchemaVersion);
}
