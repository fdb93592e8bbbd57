// tavixrpt as a stranger uses it: a hostile log on the screen, output files
// that must not be harmed, a pipe into head, the small options.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "../../tests/log_builder.h"
#include "../../tests/tool_runner.h"
#include "rpt_fixture.h"

namespace {

// Accounts and programs named to take over a terminal, and names that are
// only told apart by their middle or their end.
std::string HostileLog() {
  // Two literals need care. A hex escape takes every hex digit after it, so \x07 must end its own
  // literal: joined to EVIL.EXE it would read as \x07E. The name with a zero byte inside is built
  // with its length, 13 bytes (ESC, three of the sequence, WIPE, the zero, .EXE), since a plain C
  // string would stop at WIPE.
  return LogBuilder()
      .S("08:00:00", 0, "START")
      .I("08:01:00", 5, "M\x81LLER")
      .P("08:02:00", 5, "\x1B]0;owned\x07" "EVIL.EXE")  // OSC retitles; BEL ends it
      .D("08:30:00", 100)
      .P("08:31:00", 5, std::string("\x1B[2JWIPE\0.EXE", 13))  // CSI clears the screen
      .D("09:00:00", 100)
      .I("09:01:00", 5, "C1\x80\x85\x8D\x9B\x9F")
      .P("09:02:00", 5, "C:\\ACCOUNTS\\PAYROLL\\PAYRUN.EXE")
      .D("09:30:00", 100)
      .P("09:31:00", 5, "C:\\ACCOUNTS\\PAYROLL\\PRINTCHK.EXE")
      .D("10:00:00", 100)
      .P("10:01:00", 5, "C:\\ACCOUNTX\\PAYROLL\\PRINTCHK.EXE")
      .D("10:30:00", 100)
      .S("12:00:00", 0, "END")
      .str();
}

}  // namespace

// Runs one log through the three kinds of report, then through other code pages, and last looks at
// how long names are shortened. The runs share one folder.
TEST(TavixRptView, AHostileLogNeverReachesTheScreenRaw) {
  ScopedPath path;
  TempDir dir;
  dir.Write("HOSTILE.LOG", HostileLog());
  for (const char* report : {"summary", "detailed", "dump"}) {
    ToolResult r = Rpt(dir, {"--report", report, "HOSTILE.LOG"});
    EXPECT_EQ(r.exit_code, 0) << report << ": " << r.err;
    EXPECT_FALSE(HasRawControl(r.out)) << report << ":\n" << r.out;
    EXPECT_FALSE(HasRawControl(r.err)) << report << ":\n" << r.err;
    EXPECT_TRUE(Contains(r.out, "M\u00FCLLER")) << r.out;
    EXPECT_TRUE(Contains(r.out, "\u241B]0;owned\u2407EVIL.EXE")) << r.out;
    // A control byte is shown as the Unicode picture at 2400h plus its value: 1Bh becomes U+241B,
    // 07h U+2407 and the zero byte U+2400. The zero must not cut the name short, so .EXE has to
    // follow it.
    EXPECT_TRUE(Contains(r.out, "\u241B[2JWIPE\u2400.EXE")) << r.out;
    // 80h to 9Fh are letters of the code page, not C1 controls.
    EXPECT_TRUE(Contains(r.out, "C1\u00C7\u00E0\u00EC\u00A2\u0192")) << r.out;
    // The report explains these pictures to its reader, in the dump as well as in the two usage
    // reports.
    EXPECT_TRUE(Contains(r.out, "\u241B and the like: a control character")) << r.out;
  }
  // The other code page decodes the same bytes as its own letters.
  ToolResult r = Rpt(dir, {"--codepage", "850", "HOSTILE.LOG"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Of the five high bytes in the name only 9Bh tells the pages apart: U+00A2 by default, U+00F8
  // here. The other four decode alike in both, so this one letter proves that the option took
  // effect.
  EXPECT_TRUE(Contains(r.out, "C1\u00C7\u00E0\u00EC\u00F8\u0192")) << r.out;
  EXPECT_TRUE(Contains(r.out, "Texts:    code page 850\n")) << r.out;
  r = Rpt(dir, {"--codepage", "1252", "HOSTILE.LOG"});
  // A wrong setting ends with 1, while a log that is not there ends with 2.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Contains(r.err, "no such code page: 1252")) << r.err;

  // Names that differ at the end keep it; names that differ only in the
  // middle are shown whole.
  r = Rpt(dir, {"HOSTILE.LOG"});
  // PAYRUN.EXE stays unique when its front is cut, so it is shortened from the left and its
  // figures follow on the same line. The two PRINTCHK.EXE paths differ only in ACCOUNTS and
  // ACCOUNTX; cut the same way, both would read \PAYROLL\PRINTCHK.EXE. They are shown whole, and
  // the line ends right after the name.
  EXPECT_TRUE(Contains(r.out, "\n  \u2026\\PAYROLL\\PAYRUN.EXE    1 ")) << r.out;
  EXPECT_TRUE(Contains(r.out, "\n  C:\\ACCOUNTS\\PAYROLL\\PRINTCHK.EXE\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "\n  C:\\ACCOUNTX\\PAYROLL\\PRINTCHK.EXE\n")) << r.out;
}

// Puts the same control bytes into each place where a name from the command line comes back in a
// message: a missing log, an output file, a selected user and an unknown option.
TEST(TavixRptView, MessagesNeverCarryAControlCharacterOfANameRaw) {
  ScopedPath path;
  TempDir dir;
  dir.Write("LOG.DAT", ExampleLog().str());
  const std::string evil = "\x1B]2;owned\x07\x1B[2J";
  // The link has to exist under the odd name, so that the run is refused for being a symbolic link
  // and the message repeats that name.
  ASSERT_EQ(symlink("LOG.DAT", dir.File(evil + ".txt").c_str()), 0);
  struct Case {
    std::vector<std::string> args;
    int exit_code;
  } cases[] = {
      {{evil + "missing.log"}, 2},
      {{"--output", "file", "--file", evil + ".txt", "LOG.DAT"}, 1},
      {{"--user", evil, "LOG.DAT"}, 0},
      {{"--colour" + evil}, 1},
  };
  for (const Case& c : cases) {
    ToolResult r = Rpt(dir, c.args);
    // The user that matches nothing is the one case that ends with 0: an empty selection is not a
    // failure.
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_FALSE(HasRawControl(r.err)) << r.err;
    EXPECT_FALSE(HasRawControl(r.out)) << r.out;
    // The name must also appear in its visible form; without this check a message that simply
    // dropped the name would pass. Both streams are joined because the cases differ in where they
    // may show it.
    EXPECT_TRUE(Contains(r.err + r.out, "\u241B]2;owned\u2407\u241B[2J")) << r.err << r.out;
  }
}

// Each case names an output file that must be refused, and the checks after the loop prove that
// the files already there were not touched. All cases run in the same folder, so a case that wrote
// something would also upset the later ones.
TEST(TavixRptView, TheOutputFileNeverReplacesALogTheDatabaseOrALinksTarget) {
  ScopedPath path;
  TempDir dir;
  std::string log = ExampleLog().str();
  dir.Write("LOG.DAT", log);
  dir.Write("victim.txt", "precious");
  // The folder must exist, or sub/../LOG.DAT would not resolve to the log.
  mkdir(dir.File("sub").c_str(), 0755);
  // A hard link gives the log a second name with nothing in the path to show it; only the identity
  // of the file itself can.
  ASSERT_EQ(link(dir.File("LOG.DAT").c_str(), dir.File("HARD.DAT").c_str()), 0);
  ASSERT_EQ(symlink("victim.txt", dir.File("link.txt").c_str()), 0);
  // The target does not exist. Opening this link for writing would create made-by-link.txt, which
  // is checked for at the end.
  ASSERT_EQ(symlink("made-by-link.txt", dir.File("dangling.txt").c_str()), 0);
  // Opening a FIFO for writing waits until somebody reads it, so a run that did not refuse it
  // beforehand could hang here.
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> args;
    const char* said;
  } cases[] = {
      {{"--file", "LOG.DAT", "LOG.DAT"}, "is the log LOG.DAT"},
      {{"--file", "sub/../LOG.DAT", "LOG.DAT"}, "is the log LOG.DAT"},
      {{"--file", dir.File("LOG.DAT"), "LOG.DAT"}, "is the log LOG.DAT"},
      {{"--file", "HARD.DAT", "LOG.DAT"}, "is the log LOG.DAT"},  // same inode
      {{"--file", "LOG.DAT", "HARD.DAT"}, "is the log HARD.DAT"},
      {{"--file", "tavixlog.db", "LOG.DAT"}, "is the database file tavixlog.db"},
      {{"--db", "sub/u.db", "--file", "./sub/u.db", "LOG.DAT"}, "is the database file sub/u.db"},
      {{"--db", "sub/u.db", "--file", "sub/u.db-journal", "LOG.DAT"}, "is the database file"},
      {{"--file", "link.txt", "LOG.DAT"}, "link.txt is a symbolic link"},
      {{"--file", "dangling.txt", "LOG.DAT"}, "dangling.txt is a symbolic link"},
      {{"--file", "sub", "LOG.DAT"}, "sub is a folder"},
      {{"--file", "sub/", "LOG.DAT"}, "is a folder"},
      {{"--file", "fifo", "LOG.DAT"}, "fifo is not a regular file"},
      {{"--file", "no/such/dir/out.txt", "LOG.DAT"}, "cannot create no/such/dir/out.txt"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--output", "file"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolResult r = Rpt(dir, args);
    EXPECT_EQ(r.exit_code, 1) << c.said << ": " << r.err;
    EXPECT_TRUE(Contains(r.err, c.said)) << r.err;
    // Refused before any work: no database was made.
    EXPECT_FALSE(dir.Exists("tavixlog.db")) << c.said;
    // The count of files at the end does not look inside sub, so a database made there has to be
    // looked for by name.
    EXPECT_FALSE(dir.Exists("sub/u.db")) << c.said;
  }
  EXPECT_EQ(dir.Read("LOG.DAT"), log);
  EXPECT_EQ(dir.Read("victim.txt"), "precious");
  EXPECT_FALSE(dir.Exists("made-by-link.txt"));
  // Only the files made above: no temporary file is left behind.
  size_t files = 0;
  for (auto& entry : std::filesystem::directory_iterator(dir.path())) {
    (void)entry;
    ++files;
  }
  // The seven are LOG.DAT, victim.txt, sub, HARD.DAT, link.txt, dangling.txt and fifo. Links count
  // as entries of their own.
  EXPECT_EQ(files, 7u);
}

TEST(TavixRptView, StandardOutputAppendedToALogIsRefused) {
  ScopedPath path;
  TempDir dir;
  std::string log = ExampleLog().str();
  dir.Write("LOG.DAT", log);
  // The shell opens LOG.DAT as standard output before the tool starts, so the tool can know it
  // only by its open descriptor. It must be >> here, as > would empty the log first. The argument
  // after the -c script becomes $0, which spares quoting the tool's path inside the script.
  ToolResult r = RunTool({"/bin/sh", {"-c", "\"$0\" LOG.DAT >> LOG.DAT", TAVIXRPT_PATH},
                          dir.path(), "", ""});
  EXPECT_EQ(r.exit_code, 1);
  // The message has to come on standard error, since anything printed to standard output would
  // land in the log.
  EXPECT_TRUE(Contains(r.err, "standard output is the log LOG.DAT")) << r.err;
  EXPECT_EQ(dir.Read("LOG.DAT"), log);
}

TEST(TavixRptView, TheOutputFileIsReplacedOnlyByAWholeReport) {
  ScopedPath path;
  TempDir dir;
  dir.Write("LOG.DAT", ExampleLog().str());
  dir.Write("out.txt", "the report of last week");
  // Under the common umask of 022 a new file would get 0644, so 0640 shows whether the mode was
  // carried over.
  chmod(dir.File("out.txt").c_str(), 0640);
  // A failed run leaves the older report as it was.
  ToolResult r = Rpt(dir, {"--output", "file", "--file", "out.txt", "MISSING.LOG"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(dir.Read("out.txt"), "the report of last week");

  r = Rpt(dir, {"--output", "file", "--file", "out.txt", "LOG.DAT"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // Position 0 means that the file now begins with the new report, with nothing of the old text
  // before it.
  EXPECT_EQ(dir.Read("out.txt").find("Tavix usage report: summary\n"), 0u);
  struct stat info;
  ASSERT_EQ(stat(dir.File("out.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);  // a replaced report keeps its permissions
  // Any name outside the list fails, which would catch a temporary file left from the failed run
  // or from the good one.
  for (auto& entry : std::filesystem::directory_iterator(dir.path())) {
    std::string name = entry.path().filename();
    // The database keeps its -wal and -shm files for readers who cannot
    // write the folder.
    EXPECT_TRUE(name == "LOG.DAT" || name == "out.txt" || name == "tavixlog.db" ||
                name == "tavixlog.db-wal" || name == "tavixlog.db-shm" || name == "TAVIXLOG.TXT")
        << "left behind: " << name;
  }
}

TEST(TavixRptView, APipeIntoHeadEndsQuietly) {
  ScopedPath path;
  TempDir dir;
  // A quick dump far longer than a pipe holds.
  LogBuilder big;
  big.S("08:00:00", 0, "START").I("08:00:01", 1, "ADMIN");
  // Every step is a five second run, six to the minute and 360 to the hour, so the times keep
  // rising within one day. The first is 09:00:00 to 09:00:05; the last, i = 2999, is 17:19:50 to
  // 17:19:55.
  for (int i = 0; i < 3000; ++i) {
    char start[16], end[16];
    std::snprintf(start, sizeof start, "%02d:%02d:%02d", 9 + i / 360, (i / 6) % 60, (i % 6) * 10);
    std::snprintf(end, sizeof end, "%02d:%02d:%02d", 9 + i / 360, (i / 6) % 60, (i % 6) * 10 + 5);
    big.P(start, 3, "SORT.EXE").D(end, 40);
  }
  dir.Write("BIG.LOG", big.str());
  dir.Write("LOG.DAT", ExampleLog().str());
  for (const char* report : {"dump", "detailed", "summary"}) {
    std::string log = std::string(report) == "summary" ? "LOG.DAT" : "BIG.LOG";
    // This needs bash: PIPESTATUS[0] is the tool's own exit status, where $? would give that of
    // head. A tool killed by SIGPIPE would show 141 here, so status 0 means that it took the
    // closed pipe as a normal end.
    ToolResult r = RunTool({"/bin/bash",
                            {"-c", "\"$0\" --report " + std::string(report) + " " + log +
                                       " | head -1; echo \"status ${PIPESTATUS[0]}\"",
                             TAVIXRPT_PATH},
                            dir.path(), "", ""});
    EXPECT_EQ(r.out, "Tavix usage report: " +
                         std::string(std::string(report) == "dump" ? "quick dump" : report) +
                         "\nstatus 0\n")
        << report;
    // No complaint about a broken pipe either.
    EXPECT_EQ(r.err, "") << report;
  }
}

TEST(TavixRptView, VersionAndHelpGoToStandardOutput) {
  TempDir dir;
  struct Case {
    const char* arg;
    const char* starts;
  } cases[] = {{"--version", "tavixrpt " KIT_VERSION " (usage-log kit)\n"}, {"-h", "Usage: tavixrpt"}, {"--help", "Usage: tavixrpt"}};
  for (const Case& c : cases) {
    ToolResult r = Rpt(dir, {c.arg});
    EXPECT_EQ(r.exit_code, 0) << c.arg;
    // Help and version must be the first thing printed, hence position 0.
    EXPECT_EQ(r.out.find(c.starts), 0u) << c.arg << ": " << r.out;
    EXPECT_EQ(r.err, "") << c.arg;
  }
  // After "--", -h is a log's name.
  ToolResult r = Rpt(dir, {"--", "-h"});
  // The folder is empty, so there is no log called -h and the run must fail. The empty output
  // shows that the help was not printed instead.
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
}

TEST(TavixRptView, ASelectionThatMatchesNothingSaysSo) {
  ScopedPath path;
  TempDir dir;
  dir.Write("LOG.DAT", ExampleLog().str());
  for (const char* report : {"summary", "detailed", "dump"}) {
    ToolResult r = Rpt(dir, {"--report", report, "--user", "nobody", "LOG.DAT"});
    EXPECT_EQ(r.exit_code, 0) << report;
    EXPECT_TRUE(Contains(r.out, "\n(nothing matched the selection)\n")) << report << ":\n" << r.out;
    // The notice stands in the report and again on standard error, so it is still seen when the
    // report goes to a file. The exact comparison allows no other message.
    EXPECT_EQ(r.err, "tavixrpt: nothing matched the selection\n") << report;
  }
  ToolResult r = Rpt(dir, {"--user", "ops/budget", "LOG.DAT"});
  // The counterpart: a user who is in the log brings up neither notice.
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(Contains(r.out, "nothing matched"));
}

TEST(TavixRptView, AReportOverTheStoredLogsNeverWritesIntoOneOfThem) {
  ScopedPath path;
  TempDir dir;
  std::string log = ExampleLog().str();
  mkdir(dir.File("pc").c_str(), 0755);
  mkdir(dir.File("db").c_str(), 0755);
  dir.Write("pc/LOG.DAT", log);
  // This run stores the log in the database. The later runs name no log, so they can know of it
  // only from there.
  ASSERT_EQ(Rpt(dir, {"--db", "db/t.db", "pc/LOG.DAT"}).exit_code, 0);
  ASSERT_EQ(link(dir.File("pc/LOG.DAT").c_str(), dir.File("HARD.DAT").c_str()), 0);
  // Only --all names the log: by another spelling of its path, or by
  // another name of its file.
  for (const std::string& file : {std::string("pc/LOG.DAT"), std::string("db/../pc/LOG.DAT"),
                                  dir.File("pc/LOG.DAT"), std::string("HARD.DAT")}) {
    ToolResult r = Rpt(dir, {"--db", "db/t.db", "--all", "--output", "file", "--file", file});
    EXPECT_EQ(r.exit_code, 1) << file << ": " << r.err;
    // The log was given as pc/LOG.DAT but is reported by its path from dir.File, whichever
    // spelling or hard link the output file used.
    EXPECT_TRUE(Contains(r.err, "is the log " + dir.File("pc/LOG.DAT"))) << file << ": " << r.err;
  }
  for (const char* file : {"pc/LOG.DAT", "HARD.DAT"}) {
    ToolResult r = RunTool({"/bin/sh",
                            {"-c", "\"$0\" --db db/t.db --all >> " + std::string(file),
                             TAVIXRPT_PATH},
                            dir.path(), "", ""});
    // The same refusal must hold when the shell has opened the log for appending and no --file is
    // given.
    EXPECT_EQ(r.exit_code, 1) << file;
    EXPECT_TRUE(Contains(r.err, "standard output is the log " + dir.File("pc/LOG.DAT")))
        << r.err;
  }
  EXPECT_EQ(dir.Read("pc/LOG.DAT"), log);
  // Another file is fine.
  ToolResult r = Rpt(dir, {"--db", "db/t.db", "--all", "--output", "file", "--file", "out.txt"});
  // Shows that the runs above failed because of the file they named, not because of --all.
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

// The dump copy is a new file of its own: never the report, a log or the
// database; refused as wrong settings before any work; and whole for a log
// whose content the database holds already.
TEST(TavixRptView, TheDumpCopyIsNeverAnotherFileOfTheRun) {
  ScopedPath path;
  TempDir dir;
  std::string log = ExampleLog().str();
  dir.Write("LOG.DAT", log);
  dir.Write("old.txt", "precious");
  mkdir(dir.File("sub").c_str(), 0755);
  struct Case {
    std::vector<std::string> args;
    const char* said;
  } cases[] = {
      {{"--keep-dump", "same.txt", "--output", "file", "--file", "same.txt", "LOG.DAT"},
       "the dump copy same.txt is the output file same.txt"},
      {{"--keep-dump", "sub/../same.txt", "--output", "file", "--file", "./same.txt", "LOG.DAT"},
       "is the output file ./same.txt"},
      {{"--keep-dump", "LOG.DAT", "LOG.DAT"}, "the dump copy LOG.DAT is the log LOG.DAT"},
      {{"--keep-dump", "tavixlog.db", "LOG.DAT"}, "is the database file tavixlog.db"},
      {{"--keep-dump", "sub/t.db-wal", "--db", "sub/t.db", "LOG.DAT"},
       "is the database file sub/t.db-wal"},
      {{"--keep-dump", "old.txt", "LOG.DAT"}, "old.txt exists; an existing file is never"},
      {{"--keep-dump", "no/such/copy.txt", "LOG.DAT"}, "cannot create the dump copy"},
      {{"--keep-dump", "sub", "LOG.DAT"}, "sub exists"},
  };
  for (const Case& c : cases) {
    ToolResult r = Rpt(dir, c.args);
    EXPECT_EQ(r.exit_code, 1) << c.said << ": " << r.err;
    EXPECT_TRUE(Contains(r.err, c.said)) << r.err;
    // The list must match exactly after each case, so every case starts from the same folder and
    // none can pass or fail because of what an earlier one left.
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"LOG.DAT", "old.txt", "sub"}))
        << c.said;  // no database, no report, no copy
  }
  EXPECT_EQ(dir.Read("LOG.DAT"), log);
  EXPECT_EQ(dir.Read("old.txt"), "precious");

  // A log the database holds is dumped again for the copy, not imported.
  ASSERT_EQ(Rpt(dir, {"LOG.DAT"}).exit_code, 0);
  ToolResult r = Rpt(dir, {"--keep-dump", "copy.txt", "LOG.DAT"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The copy must be the complete dump, byte for byte, although the log's content was stored by
  // the run before.
  EXPECT_EQ(dir.Read("copy.txt"), kExampleDump);
  EXPECT_TRUE(Contains(r.out, "Tavix usage report: summary\n")) << r.out;
  r = Rpt(dir, {"--logs"});
  // Still one log: making the copy did not store the same content a second time.
  EXPECT_TRUE(Contains(r.out, "\n1 log\n")) << r.out;
}
