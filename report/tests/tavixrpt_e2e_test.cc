// tavixrpt run as a program, as a script or a person would run it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "../../tests/log_builder.h"
#include "../../tests/tool_runner.h"
#include "rpt_fixture.h"

namespace {

// The summary's total line of the example log (worked out in report_test.cc).
const char* const kExampleTotal =
    "Total                            8.38 100.0     108350* 100.0     12929       2\n";

// A copy of tavixrpt in a folder of its own, with no tavixdmp beside it, so
// that only PATH can give it one.
ToolResult LoneRpt(const TempDir& dir, const std::vector<std::string>& args) {
  // The result is ignored on purpose of reuse: a test may call this twice on one folder, and the
  // second time "alone" is already there.
  mkdir(dir.File("alone").c_str(), 0755);
  // copy_file carries the file's mode over with its contents, so the copy can be run. Without
  // overwrite_existing the second call in one folder would throw, because copy_file refuses an
  // existing target by default.
  std::filesystem::copy_file(TAVIXRPT_PATH, dir.File("alone/tavixrpt"),
                             std::filesystem::copy_options::overwrite_existing);
  // The program lies in "alone" but the run is given dir itself as its folder, so a test can name
  // LOG.DAT plainly and later look at the same database with Rpt(dir, ...).
  return RunTool({dir.File("alone/tavixrpt"), args, dir.path(), "", ""});
}

// Writes an executable shell script that plays the dumper or a spooler. Opening with "w" empties
// an older script, so a loop may write the same path again for each case.
void WriteScript(const std::string& path, const std::string& body) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  // ASSERT_NE only leaves this helper, and works here because the helper returns void. The calling
  // test goes on without the script and fails at its own checks.
  ASSERT_NE(f, nullptr);
  std::fputs(("#!/bin/sh\n" + body).c_str(), f);
  std::fclose(f);
  // fopen never gives a new file the execute bits, so without this the script could not be started
  // from PATH.
  chmod(path.c_str(), 0755);
}

}  // namespace

TEST(TavixRpt, EachReportKindOfTheExampleLogFromTheCommandLine) {
  ScopedPath path;
  TempDir dir;
  dir.Write("LOG.DAT", ExampleLog().str());
  struct Case {
    const char* report;
    const char* title;
    const char* line;
  } cases[] = {
      {"summary", "Tavix usage report: summary\n", kExampleTotal},
      {"detailed", "Tavix usage report: detailed\n",
       "Total, 2 runs                                      8.33      108321*     13005\n"},
      {"dump", "Tavix usage report: quick dump\n", "1988 03 14  10 15 D>    17  0.00833\n"},
  };
  // All three kinds run in one folder, so the second and third meet the database that the first
  // one made. The detailed total must still be that of one log, 108321 keystrokes and not the
  // double.
  for (const Case& c : cases) {
    ToolResult r = Rpt(dir, {"--report", c.report, "LOG.DAT"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Position 0 means that nothing may come before the title, and joining the two strings means
    // that the Log line must follow it at once.
    EXPECT_EQ(r.out.find(std::string(c.title) + "Log:      LOG.DAT\n"), 0u) << r.out;
    EXPECT_TRUE(Contains(r.out, c.line)) << r.out;
    // The dump stays where the dumper's output was redirected, beside the database.
    // The dump reaches the import through a pipe: no file in the folder.
    EXPECT_FALSE(dir.Exists("TAVIXLOG.TXT"));
    EXPECT_TRUE(dir.Exists("tavixlog.db"));
  }
}

TEST(TavixRpt, DatabaseElsewhereLastsAndCountsEachLogOnce) {
  ScopedPath path;
  TempDir dir;
  dir.Write("LOG.DAT", ExampleLog().str());
  mkdir(dir.File("keep").c_str(), 0755);
  // The second run offers the same content to a database that already holds it. If it were counted
  // again, the total would show 216700 keystrokes instead of 108350.
  for (int run = 0; run < 2; ++run) {
    ToolResult r = Rpt(dir, {"--db", "keep/usage.db", "LOG.DAT"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, kExampleTotal)) << r.out;  // not twice the figures
  }
  EXPECT_TRUE(dir.Exists("keep/usage.db"));
  EXPECT_FALSE(dir.Exists("tavixlog.db"));
  // SQLite takes an empty file for a new database, so the file needs content to count as foreign.
  // These 61 bytes are more than the 16-byte signature that a real database starts with.
  dir.Write("not.db", "this is not an SQLite database, and it is long enough to tell");
  ToolResult r = Rpt(dir, {"--db", "not.db", "LOG.DAT"});
  // A file that cannot serve as the database is a failed run, exit 2. Exit 1 is kept for settings
  // that are wrong in themselves, as in the command line test below.
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "tavixrpt: the file not.db is not a database: it does not begin with a"
                   " database header; it is left untouched\n");
}

TEST(TavixRpt, DumperExitCodesDecideHowTheReportGoesOn) {
  ScopedPath path;
  TempDir dir;
  dir.Write("UNCLOSED.LOG", UnclosedProgramLog().str());
  // The third record has a type that ends the dump. START and ANN come before it and must survive;
  // BOB comes after it and must be missing, although his record is well formed.
  dir.Write("BAD.LOG", LogBuilder()
                           .S("08:00:00", 0, "START")
                           .I("08:01:00", 1, "ANN")
                           .Record(0x30, "08:02:00", 2, "X")
                           .I("08:03:00", 1, "BOB")
                           .str());
  ToolResult r = Rpt(dir, {"UNCLOSED.LOG"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "\nNote:     UNCLOSED.LOG: some elapsed times could not be"
                              " established.\n"))
      << r.out;
  // Every figure of the log is unknown: counted, never shown as zero; the
  // user's count holds its run's.
  EXPECT_TRUE(Contains(r.out, "(no account)                                                                  3\n"
                              "  MENU.EXE                1                                                   1\n"))
      << r.out;

  r = Rpt(dir, {"--report", "dump", "BAD.LOG"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "\nNote:     BAD.LOG: the dump stopped at a bad record; the rest is"
                              " left out.\n"))
      << r.out;
  // Two of the four records are left, which gives "2 lines". ANN is still listed, but with blank
  // figures, since the record that would have closed the interval is the bad one.
  EXPECT_TRUE(Contains(r.out, "I>                ANN\n\n2 lines\n")) << r.out;

  // Unlike the two logs above, which still give a report with a note and exit 0, a log that cannot
  // be opened gives no report at all.
  r = Rpt(dir, {"MISSING.LOG"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "tavixrpt: cannot open MISSING.LOG: No such file or directory\n");
}

TEST(TavixRpt, LogNamesWithBlanksAndShellCharactersAreTakenAsTheyAre) {
  ScopedPath path;
  TempDir dir;
  // The first name would create the file "pwned" if it ever passed through a shell, by either form
  // of command substitution. The other two would be misread if a name were split at blanks or
  // taken for an option.
  for (std::string name : {"my log; $(touch pwned) `touch pwned` 'q\".dat", "-k LOG", "a -s b"}) {
    dir.Write(name, ExampleLog().str());
    // The "--" ends the options; without it "-k LOG" would be read as one because of its leading
    // dash.
    ToolResult r = Rpt(dir, {"--", name});
    EXPECT_EQ(r.exit_code, 0) << name << ": " << r.err;
    // The three files hold the same bytes and share one database, so the report has to show the
    // name given this time, not the one under which the content first came in.
    EXPECT_TRUE(Contains(r.out, "Log:      " + name + "\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, kExampleTotal)) << name << ": " << r.out;
    EXPECT_FALSE(dir.Exists("pwned"));
  }
}

TEST(TavixRpt, DumpThatIsNotOfTheLogIsRefused) {
  // A stand-in dumper on PATH whose lines are not those of the log.
  TempDir dir;
  dir.Write("LOG.DAT", LogBuilder().S("08:58:00", 0, "START").I("09:00:00", 1, "ANN").str());
  mkdir(dir.File("bin").c_str(), 0755);
  // The doubled backslashes reach printf as written, and printf turns them into the CR LF line
  // ends.
  WriteScript(dir.File("bin/tavixdmp"),
              "/usr/bin/printf '1988 03 14  08 58 S>     1  0.03333 START\\r\\n"
              "1988 03 14  09 00 I>   108k 8.35000 FAKE\\r\\n'\n");
  ScopedPath path(dir.File("bin"));
  ToolResult r = LoneRpt(dir, {"--report", "dump", "LOG.DAT"});
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "tavixrpt: cannot import the dump of LOG.DAT: dump line 2 does not match the log's"
            " record (text); the log may have changed while it was dumped\n");
  // Nothing of it was kept.
  r = Rpt(dir, {"--logs"});
  EXPECT_TRUE(Contains(r.out, "\n0 logs\n")) << r.out;
}

// A dumper's word is held to the log too: its exit code must be what the
// records give, and its messages name the log as the person named it,
// never the /dev/fd/N it was handed.
TEST(TavixRpt, TheDumpersExitAndMessagesAreTheLogs) {
  TempDir dir;
  dir.Write("LOG.DAT", ExampleLog().str());
  mkdir(dir.File("bin").c_str(), 0755);
  // The first script runs the real dumper, so every line is right and only the exit code is false.
  // The second prints the name it was handed, and the expected text has LOG.DAT in that place, the
  // CR gone and the line indented.
  struct Case {
    const char* what;
    std::string script;
    const char* says;
  } cases[] = {
      {"the right lines, exit 4", std::string(TAVIXDMP_PATH) + " \"$@\"\nexit 4\n",
       "tavixrpt: cannot import the dump of LOG.DAT: the dumper and the log's records disagree"
       " about whether every elapsed time was established\n"},
      {"a read refused", "printf 'Unable to read \"%s\"\\r\\n' \"$1\" >&2\nexit 16\n",
       "tavixrpt: tavixdmp could not dump LOG.DAT (exit code 16):\n"
       "  Unable to read \"LOG.DAT\"\n"},
  };
  for (const Case& c : cases) {
    WriteScript(dir.File("bin/tavixdmp"), c.script);
    // Made anew in each pass and undone at its end. It has to stand before LoneRpt, whose copy of
    // tavixrpt has no dumper beside it and so takes the script from PATH.
    ScopedPath path(dir.File("bin"));
    ToolResult r = LoneRpt(dir, {"--db", "t.db", "LOG.DAT"});
    EXPECT_EQ(r.exit_code, 2) << c.what << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err, c.says) << c.what;
  }
}

TEST(TavixRpt, SeveralLogsGoIntoOneReport) {
  ScopedPath path;
  TempDir dir;
  dir.Write("PC1.LOG", ExampleLog().str());
  // The same day on another PC: another content.
  dir.Write("PC2.LOG", LogBuilder()
                           .Date(1988, 3, 15)
                           .S("08:58:10", 0, "START")
                           .I("09:00:00", 12, "OPS/BUDGET")
                           .P("09:00:30", 5, "LEDGER.EXE")
                           .D("10:15:30", 4321)
                           .P("10:16:00", 17, "SORT.EXE")
                           .ControlC("17:20:45", 104250)
                           .I("17:21:00", 6, "OPS/PAYROLL")
                           .str());
  ToolResult r = Rpt(dir, {"PC1.LOG", "PC2.LOG"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The PC of each log is its file name without the ending, which is why the two files are named
  // apart.
  EXPECT_TRUE(Contains(r.out, "Log:      PC1.LOG (PC PC1)\nLog:      PC2.LOG (PC PC2)\n")) << r.out;
  // Twice the example: 16.7611 hours, 216700 keystrokes, 2 unknown intervals.
  EXPECT_TRUE(Contains(r.out, "OPS/BUDGET                      16.70  99.6     216676* 100.0     12975       2\n"))
      << r.out;
  // Each log runs from 08:58:10 to 17:21:00, which is 8 h 22 min 50 s or 8.3806 hours, so two give
  // 16.76. The rate stays at 12929, as for one log, because hours and keystrokes both double:
  // 216700 / 16.7611.
  EXPECT_TRUE(Contains(r.out, "Total                           16.76 100.0     216700* 100.0     12929       4\n"))
      << r.out;
  r = Rpt(dir, {"--report", "dump", "PC1.LOG", "PC2.LOG"});
  EXPECT_TRUE(Contains(r.out, "I>                OPS/PAYROLL\n\nPC PC2\n1988 03 15  08 58 S>"))
      << r.out;
  // Each log has seven records and each record gives one line. The PC headings and the blank lines
  // between the parts are not counted.
  EXPECT_TRUE(Contains(r.out, "\n14 lines\n")) << r.out;
}

TEST(TavixRpt, FileOutputWritesTheNamedFileOrSaysWhyNot) {
  ScopedPath path;
  TempDir dir;
  dir.Write("LOG.DAT", ExampleLog().str());
  ToolResult r = Rpt(dir, {"--output", "file", "--file", "out put.txt", "LOG.DAT"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(dir.Read("out put.txt").find("Tavix usage report: summary\n"), 0u);
  EXPECT_TRUE(Contains(dir.Read("out put.txt"), kExampleTotal));

  // A wrong output file is refused before any work: no database is made.
  std::filesystem::remove(dir.File("tavixlog.db"));
  r = Rpt(dir, {"--output", "file", "--file", "no/such/dir/out.txt", "LOG.DAT"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_FALSE(dir.Exists("tavixlog.db"));
  EXPECT_TRUE(Contains(r.err, "tavixrpt: cannot create no/such/dir/out.txt: No such file or"
                              " directory\n"))
      << r.err;
  // On Linux this device opens normally and then fails each write for lack of space. The fault
  // therefore shows only while the report is written, and the exit code is 2, not the 1 of a path
  // that cannot be created. Systems without the device skip the step.
  if (std::filesystem::exists("/dev/full")) {
    r = Rpt(dir, {"--output", "file", "--file", "/dev/full", "LOG.DAT"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(Contains(r.err, "tavixrpt: cannot write /dev/full: No space left on device\n"))
        << r.err;
  }
}

TEST(TavixRpt, PrinterOutputGoesToTheSpoolerOnPath) {
  TempDir dir;
  dir.Write("LOG.DAT", ExampleLog().str());
  struct Case {
    std::vector<std::string> spoolers;  // fake programs placed on PATH
    int exit_code;
    const char* printed_by;  // the spooler that got the report, or the error
  } cases[] = {
      {{"lp", "lpr"}, 0, "lp"},
      {{"lpr"}, 0, "lpr"},
      {{}, 2, "tavixrpt: no print spooler: neither lp nor lpr is on PATH\n"},
      {{"lp=fail"}, 2, "ended with exit code 3\n"},
  };
  for (const Case& c : cases) {
    // A new folder for each case, so that an lp from an earlier case cannot answer in a later one.
    TempDir bin;
    for (const std::string& spooler : c.spoolers) {
      // "lp=fail" is cut at the equals sign to "lp". A name without one makes find return npos,
      // and substr then keeps it whole.
      std::string name = spooler.substr(0, spooler.find('='));
      // The fake spooler runs with only its folder and the dumper's on PATH.
      WriteScript(bin.File(name), spooler.find("=fail") != std::string::npos
                                      ? "/bin/cat >/dev/null; exit 3\n"
                                      : "/bin/cat > '" + dir.File("printed-by-" + name) + "'\n");
    }
    // Only these two folders are searched, so a real lp of the machine running the test is not
    // picked up.
    ScopedPath path(bin.path() + ":" + Folder(TAVIXDMP_PATH));
    ToolResult r = Rpt(dir, {"--output", "printer", "LOG.DAT"});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.out, "");
    if (c.exit_code == 0) {
      std::string printed = dir.Read(std::string("printed-by-") + c.printed_by);
      EXPECT_EQ(printed.find("Tavix usage report: summary\n"), 0u) << c.printed_by;
      EXPECT_TRUE(Contains(printed, kExampleTotal));
      // Without this a later case could pass on an old printout. It also gives the last check its
      // meaning: the lpr case clears its own file, so one found at the end would come from the
      // case with both spoolers.
      std::filesystem::remove(dir.File(std::string("printed-by-") + c.printed_by));
    } else {
      EXPECT_TRUE(Contains(r.err, c.printed_by)) << r.err;
    }
  }
  EXPECT_FALSE(dir.Exists("printed-by-lpr"));  // lp was there, so lpr was not asked
}

TEST(TavixRpt, MenuDrivenThroughAPipeSavesItsSettingsForTheNextRun) {
  ScopedPath path;
  TempDir dir;
  dir.Write("LOG.DAT", ExampleLog().str());
  // A refused answer must bring the same question again, not the main menu: 1988-02-30 fails, as
  // that February had 29 days, and the next line is read as the date once more. The empty line
  // after LOG.DAT ends the list of logs.
  ToolResult r = Rpt(dir, {"--menu"},
                     "1\nMISSING.LOG\nLOG.DAT\n\n"
                     "2\n1988-02-30\n1988-03-14\n"
                     "6\nweekly\nd\n"
                     "r\nq\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "No such file: MISSING.LOG\n"));
  EXPECT_TRUE(Contains(r.out, "Not a date: 1988-02-30 (give YYYY-MM-DD, e.g. 1988-03-14)\n"));
  EXPECT_TRUE(Contains(r.out, "Not one of the choices: weekly\n"));
  EXPECT_TRUE(Contains(r.out, "Tavix usage report: detailed\nLog:      LOG.DAT\n"
                              "Dates:    from 1988-03-14\n"))
      << r.out;
  EXPECT_TRUE(Contains(r.out, "Total, 2 runs                                      8.33"));
  // The whole file is compared, so the order of the keys counts, and settings left unset must be
  // there with an empty value.
  EXPECT_EQ(dir.Read("tavixrpt.ini"),
            "[tavixrpt]\nlog=LOG.DAT\nfrom=1988-03-14\nto=\nuser=\nprogram=\npc=\n"
            "report=detailed\noutput=screen\nfile=tavixrpt.txt\ncodepage=437\n");

  // The next run starts from them; the command line goes over them.
  r = Rpt(dir, {"--menu", "--report", "summary"}, "r\n");
  // The input ends after "r" with no "q", and the end of the input must count as leaving the menu
  // normally.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "  1  Log files        LOG.DAT\n  2  From date        1988-03-14\n"))
      << r.out;
  EXPECT_TRUE(Contains(r.out, "Tavix usage report: summary\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, kExampleTotal)) << r.out;

  // A PC chosen in the menu selects and is kept for the next run.
  r = Rpt(dir, {"--menu"}, "10\nnosuch*\nr\n");
  EXPECT_TRUE(Contains(r.out, "\nPC:       nosuch*\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "(nothing matched the selection)")) << r.out;
  EXPECT_TRUE(Contains(dir.Read("tavixrpt.ini"), "\nprogram=\npc=nosuch*\nreport="));
  // Nothing is chosen this time, so the PC in the menu and in the report can come only from the
  // saved file.
  r = Rpt(dir, {"--menu"}, "r\n");
  EXPECT_TRUE(Contains(r.out, "  10 PC               nosuch*\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "\nPC:       nosuch*\n")) << r.out;
}

// Quit (or the end of the input) with nothing changed writes no settings:
// an absent tavixrpt.ini stays absent, one there stays byte for byte.
TEST(TavixRpt, MenuLeftUnchangedWritesNoSettings) {
  ScopedPath path;
  // In an order of its own, so that a save would show as a change.
  const std::string kTheirs = "[tavixrpt]\nreport=detailed\n\nlog=LOG.DAT\n";
  struct Case {
    const char* name;
    bool ini_there;
    std::vector<std::string> args;
    const char* input;
    bool written;
  } cases[] = {
      {"q, no file", false, {"--menu"}, "q\n", false},
      {"end of input, no file", false, {"--menu"}, "", false},
      {"Q, a file", true, {"--menu"}, "Q\n", false},
      {"an empty choice, the same user, then q", true, {"--menu"}, "\n4\n\nq\n", false},
      {"the command line only", true, {"--menu", "--from", "1988-03-14"}, "q\n", false},
      {"a change, then q", true, {"--menu"}, "2\n1988-03-14\nq\n", true},
      {"a change, then the end", false, {"--menu"}, "6\nd\n", true},
  };
  // Each case gets its own folder, so that settings written by one case are not found by the next.
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write("LOG.DAT", ExampleLog().str());
    if (c.ini_there) dir.Write("tavixrpt.ini", kTheirs);
    ToolResult r = Rpt(dir, c.args, c.input);
    EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.name;
    if (!c.written) {
      EXPECT_EQ(dir.Exists("tavixrpt.ini"), c.ini_there) << c.name;
      if (c.ini_there) {
        EXPECT_EQ(dir.Read("tavixrpt.ini"), kTheirs) << c.name;
      }
      // The count catches more than the settings file: with only LOG.DAT, and tavixrpt.ini where
      // it was put, a database or a leftover temporary file would also fail the case.
      EXPECT_EQ(dir.Entries().size(), c.ini_there ? 2u : 1u) << c.name;
    } else {
      ASSERT_TRUE(dir.Exists("tavixrpt.ini")) << c.name;
      EXPECT_NE(dir.Read("tavixrpt.ini"), kTheirs) << c.name;
    }
  }
}

// The output file's ending chooses the format unless --format is given.
TEST(TavixRpt, OutputFileNamedForItsFormat) {
  ScopedPath path;
  TempDir dir;
  dir.Write("LOG.DAT", ExampleLog().str());
  // No case gives --output, so --file alone must be enough to send the report to a file. The
  // capital endings check that case does not matter, and the r.json case that --format wins over
  // the ending.
  struct Case {
    std::vector<std::string> args;
    const char* file;
    const char* begins;
  } cases[] = {
      {{"--file", "r.html"}, "r.html", "<!DOCTYPE html>"},
      {{"--file", "R.CSV"}, "R.CSV", "row,user,program,"},
      {{"--file=r.jsonl"}, "r.jsonl", "{\"row\":\"user\""},
      {{"--file", "r.json", "--format", "text"}, "r.json", "Tavix usage report: summary\n"},
      {{"--file", "R.XLSX"}, "R.XLSX", "PK\x03\x04"},  // a zip file
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("LOG.DAT");
    ToolResult r = Rpt(dir, args);
    EXPECT_EQ(r.exit_code, 0) << c.file << ": " << r.err;
    // rfind with position 0 tries the start of the text only, so it is a prefix test that does not
    // search the whole report.
    EXPECT_EQ(dir.Read(c.file).rfind(c.begins, 0), 0u) << c.file << ": " << dir.Read(c.file);
  }
}

TEST(TavixRpt, CommandLineMistakesAndHelp) {
  ScopedPath path;
  TempDir dir;
  ToolResult r = Rpt(dir, {});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "tavixrpt: no log file given\n");
  // A mistake of the command line is one line, never the usage.
  struct Mistake {
    std::vector<std::string> args;
    const char* said;
  } mistakes[] = {
      {{"--formt", "csv", "LOG.DAT"},
       "tavixrpt: unknown option '--formt' (did you mean --format?); see tavixrpt --help\n"},
      {{"LOG.DAT", "--from"}, "tavixrpt: option '--from' needs a value; see tavixrpt --help\n"},
      {{"--t", "5", "LOG.DAT"},
       "tavixrpt: option '--t' is ambiguous (--to or --top); see tavixrpt --help\n"},
      {{"-t", "1988-02-30", "LOG.DAT"},
       "tavixrpt: not a date: 1988-02-30 (give YYYY-MM-DD, e.g. 1988-03-14); see tavixrpt"
       " --help\n"},
  };
  // Standard output must stay empty, so that a script reading the report never takes a complaint
  // for data.
  for (const Mistake& m : mistakes) {
    r = Rpt(dir, m.args);
    EXPECT_EQ(r.exit_code, 1) << m.args[0];
    EXPECT_EQ(r.out, "") << m.args[0];
    EXPECT_EQ(r.err, m.said);
  }
  // Both dates are valid alone; only the pair is wrong, so this can be found only once both are
  // known. Equal dates are not tried here.
  r = Rpt(dir, {"--from", "1988-03-15", "--to", "1988-03-14", "LOG.DAT"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "tavixrpt: the from date 1988-03-15 is after the to date 1988-03-14\n");
  r = Rpt(dir, {"--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.find("Usage: tavixrpt"), 0u);
}

TEST(TavixRpt, FindsTheDumperBesideItselfBeforePath) {
  TempDir dir;
  dir.Write("LOG.DAT", ExampleLog().str());
  {
    // The folder "nowhere" is never created, so PATH offers no dumper at all. The inner block ends
    // this setting before the second half sets its own.
    ScopedPath path(dir.File("nowhere"));
    ToolResult r = LoneRpt(dir, {"LOG.DAT"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "tavixrpt: cannot find tavixdmp beside tavixrpt or on PATH\n");
  }
  // Installed side by side, with a broken tavixdmp on PATH that must not be used.
  mkdir(dir.File("bin").c_str(), 0755);
  mkdir(dir.File("decoy").c_str(), 0755);
  std::filesystem::copy_file(TAVIXRPT_PATH, dir.File("bin/tavixrpt"));
  std::filesystem::copy_file(TAVIXDMP_PATH, dir.File("bin/tavixdmp"));
  // If this one were used the run would end with 2, as a dumper's exit 16 does in the test above,
  // so exit 0 and the right total show that the neighbour was taken.
  WriteScript(dir.File("decoy/tavixdmp"), "exit 16\n");
  ScopedPath path(dir.File("decoy"));
  ToolResult r = RunTool({dir.File("bin/tavixrpt"), {"LOG.DAT"}, dir.path(), "", ""});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, kExampleTotal)) << r.out;
}
