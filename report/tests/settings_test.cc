/*
 * Checks how settings reach the program: from the command line, from the ini file and from the
 * menu, with the check made before a run. Describe flattens a Settings into one line of text, so a
 * whole result is compared with one expected string; Menu feeds typed lines to RunMenu through
 * memory streams and hands back what it printed. The tables run one check over many inputs and
 * expect either the described settings or the exact error text. The ini tests work on real files
 * in a TempDir, because type, owner and mode of the file and its folder decide whether it is read.
 */
#include "cli/settings.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../../tests/tool_runner.h"

namespace {

// The fields up to db are printed even when empty, while pc, cp850 and format appear, in that
// order, only when they differ from the default, so expected strings can leave them out. Each log
// stands in its own brackets: no logs gives nothing, one log with an empty name gives "[]".
// Settings such as keep_dump and all_logs are not printed, so two equal descriptions say nothing
// about them.
std::string Describe(const Settings& s) {
  std::string logs;
  for (const std::string& log : s.logs) logs += "[" + log + "]";
  return logs + " from=" + s.selection.from + " to=" + s.selection.to +
         " user=" + s.selection.user + " program=" + s.selection.program +
         " report=" + ReportKindName(s.report) + " output=" + OutputKindName(s.output) +
         " file=" + s.file + " db=" + s.db + (s.selection.pc.empty() ? "" : " pc=" + s.selection.pc) +
         (s.code_page == CodePage::k850 ? " cp850" : "") +
         (s.format != ReportFormat::kText ? std::string(" format=") + ReportFormatName(s.format)
                                          : "");
}

// Drives the menu with the given input lines; returns what it showed.
std::string Menu(Settings& settings, const std::string& input, MenuAction& action) {
  // The stream reads straight from the bytes of input, which therefore must outlive it; mode "r"
  // never writes, which is what makes the const_cast acceptable. The end of the string is the end
  // of the input, so a test can cut the menu off in the middle of a question.
  FILE* in = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
  char* shown = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&shown, &size);
  action = RunMenu(settings, in, out);
  std::fclose(in);
  // open_memstream sets shown and size only on a flush or close, so the stream must be closed
  // before the text is copied. The buffer is malloc'ed and belongs to the caller, hence the free
  // after the copy.
  std::fclose(out);
  std::string text(shown, size);
  free(shown);
  return text;
}

}  // namespace

TEST(IsValidDate, OnlyDaysThatExist) {
  // The leap year rule from each side: 1988 divides by 4 and 2000 by 400, so both have a 29
  // February.
  for (const char* date : {"1988-03-14", "1988-02-29", "2000-02-29", "2043-12-31",
                           "1980-01-01", "2024-04-30"}) {
    EXPECT_TRUE(IsValidDate(date)) << date;
  }
  // 1900 divides by 100 but not by 400, so it has no 29 February. The others fail on a day or
  // month out of range, a missing zero or dash, a trailing character, letters for digits, or the
  // year 0000.
  for (const char* date : {"", "1988-02-30", "1900-02-29", "1989-02-29", "1988-04-31",
                           "1988-13-01", "1988-00-10", "1988-03-00", "1988-3-14", "19880314",
                           "1988-03-14x", "1988/03/14", "abcd-ef-gh", "0000-01-01"}) {
    EXPECT_FALSE(IsValidDate(date)) << date;
  }
}

// Values for report and output match in any case and by their first letter: "Printer" gives
// printer, "Q" gives dump, "f" gives file. After "--" the word "--file" is a log, so file keeps
// its default. A month is turned into its first and last day: 1988-02 ends on 02-29, as 1988 is a
// leap year.
TEST(ParseCommandLine, OptionsAndLogs) {
  struct Case {
    std::vector<std::string> args;
    const char* settings;  // or the error
  } cases[] = {
      {{"LOG.DAT"},
       "[LOG.DAT] from= to= user= program= report=summary output=screen file=tavixrpt.txt"
       " db=tavixlog.db"},
      {{"--from", "1988-03-14", "--to=1988-03-15", "--user", "OPS BUDGET", "--program",
        "LEDGER.EXE", "--report", "detailed", "--output", "file", "--file", "out put.txt", "--db",
        "/tmp/x.db", "A.LOG", "B C.LOG"},
       "[A.LOG][B C.LOG] from=1988-03-14 to=1988-03-15 user=OPS BUDGET program=LEDGER.EXE"
       " report=detailed output=file file=out put.txt db=/tmp/x.db"},
      {{"--report=dump", "--output", "Printer", "--", "-x.log", "--file"},
       "[-x.log][--file] from= to= user= program= report=dump output=printer file=tavixrpt.txt"
       " db=tavixlog.db"},
      {{"--report", "Q", "--output", "f", "L"},
       "[L] from= to= user= program= report=dump output=file file=tavixrpt.txt db=tavixlog.db"},
      {{"--from", "1988-02-30", "L"}, "not a date: 1988-02-30 (give YYYY-MM-DD, e.g. 1988-03-14)"},
      {{"--to=14.3.1988"}, "not a date: 14.3.1988 (give YYYY-MM-DD, e.g. 1988-03-14)"},
      {{"--report", "weekly"}, "no such report: weekly"},
      {{"--output=fax"}, "no such output: fax"},
      // An unknown option is said as such wherever it stands, value or not.
      {{"--colour", "red"}, "unknown option '--colour'"},
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"L", "--bogus"}, "unknown option '--bogus'"},
      {{"--bogus=1", "L"}, "unknown option '--bogus'"},
      {{"--all=yes", "L"}, "option '--all' takes no value"},
      {{"L", "--user"}, "option '--user' needs a value"},
      // A file name asks for the file; it conflicts with another output.
      {{"--file", "y.txt", "L"},
       "[L] from= to= user= program= report=summary output=file file=y.txt db=tavixlog.db"},
      {{"--file=y.txt", "--output", "printer", "L"},
       "--file names the output file; it goes with --output file, not printer"},
      {{"--output", "screen", "--file", "y.txt", "L"},
       "--file names the output file; it goes with --output file, not screen"},
      // A month or year is a range of its own, in either order.
      {{"--month", "1988-03", "--from", "1988-01-01", "L"},
       "--month sets the from and to dates; give it or --from and --to"},
      {{"--to=1988-12-01", "--year", "1988", "L"},
       "--year sets the from and to dates; give it or --from and --to"},
      {{"--year", "1988", "--month", "1988-03", "L"}, "give one of --month and --year"},
      {{"--month", "1988-02", "L"},
       "[L] from=1988-02-01 to=1988-02-29 user= program= report=summary output=screen"
       " file=tavixrpt.txt db=tavixlog.db"},
  };
  // Settings and flags are made anew for each case, so that nothing set by one case can show up in
  // the next.
  for (const Case& c : cases) {
    Settings settings;
    CommandLine flags;
    std::string error = ParseCommandLine(c.args, settings, flags);
    // One comparison serves both kinds of case: an empty error means the parse went through and
    // the settings are compared, otherwise the error text is. What a failed parse left in settings
    // is not looked at here. The message prints args[0], so a case needs at least one word.
    EXPECT_EQ(error.empty() ? Describe(settings) : error, c.settings) << c.args[0];
  }
  Settings settings;
  CommandLine flags;
  // No log is named, yet the parse succeeds: a missing log is reported by CheckSettings, not by
  // ParseCommandLine.
  EXPECT_EQ(ParseCommandLine({"--menu", "--help"}, settings, flags), "");
  EXPECT_TRUE(flags.menu);
  EXPECT_TRUE(flags.help);
}

// The short forms, the starts of names, "--", and each mistake of the
// option words said in one line.
TEST(ParseCommandLine, ShortFormsAbbreviationsAndMistakes) {
  // What Describe prints after the logs when no option changed anything. It starts with a space,
  // so it can be joined straight to the bracketed logs.
  const std::string kDefaults =
      " from= to= user= program= report=summary output=screen file=tavixrpt.txt db=tavixlog.db";
  // In the first case "-t1988-03-15" carries its value in the same word, and "-o r.csv" names the
  // file, sets the output to file and takes csv from the ending. In the second, -F html stands
  // although r.txt would mean text. "--t" starts both --to and --top and is refused, while "--to"
  // is a whole name and is taken. "--from=" gives an empty value, which is allowed and leaves the
  // range open.
  struct Case {
    std::vector<std::string> args;
    std::string settings;  // or the error
  } cases[] = {
      {{"-f", "1988-03-14", "-t1988-03-15", "-u", "OPS", "-p", "LEDGER.EXE", "-r", "d", "-o",
        "r.csv", "L"},
       "[L] from=1988-03-14 to=1988-03-15 user=OPS program=LEDGER.EXE report=detailed"
       " output=file file=r.csv db=tavixlog.db format=csv"},
      {{"L", "-F", "html", "-o", "r.txt"},
       "[L] from= to= user= program= report=summary output=file file=r.txt db=tavixlog.db"
       " format=html"},
      // Any start of a name that is no other's; a whole name wins over the
      // longer ones it starts (--to, --top).
      {{"--form", "jsonl", "--us=OPS", "--prog", "X", "--rep", "q", "--keep", "k.txt", "--to",
        "1988-03-31", "L"},
       "[L] from= to=1988-03-31 user=OPS program=X report=dump output=screen"
       " file=tavixrpt.txt db=tavixlog.db format=jsonl"},
      {{"--t", "5", "L"}, "option '--t' is ambiguous (--to or --top)"},
      {{"--f=1988-03-14", "L"}, "option '--f' is ambiguous (--file, --format or --from)"},
      // A slip of the keyboard gets the nearest names, a word far from all none.
      {{"--formt", "csv", "L"}, "unknown option '--formt' (did you mean --format?)"},
      {{"--keepdump=k.txt", "L"}, "unknown option '--keepdump' (did you mean --keep-dump?)"},
      {{"--Top", "5", "L"}, "unknown option '--Top' (did you mean --top?)"},
      {{"--tp", "5", "L"}, "unknown option '--tp' (did you mean --to or --top?)"},
      {{"--colour", "L"}, "unknown option '--colour'"},
      {{"--=x", "L"}, "unknown option '--=x'"},
      {{"-x.log"}, "unknown option '-x'"},
      {{"-hz", "L"}, "unknown option '-z'"},
      // A missing value names the option whole, as it was given.
      {{"L", "--fro"}, "option '--from' needs a value"},
      {{"L", "-u"}, "option '-u' needs a value"},
      {{"L", "-hf"}, "option '-f' needs a value"},
      {{"--men=1", "L"}, "option '--menu' takes no value"},
      // The first mistake is said, whatever follows.
      {{"--bogus", "--from", "x"}, "unknown option '--bogus'"},
      {{"--from", "x", "--bogus"}, "not a date: x (give YYYY-MM-DD, e.g. 1988-03-14)"},
      {{"-F", "xml", "L"}, "no such format: xml"},
      {{"-r", "weekly", "L"}, "no such report: weekly"},
      // A value is the next word whatever it starts with; "-" is a log, and
      // after "--" every word is.
      {{"-u", "--all", "--program", "-x", "L"},
       "[L] from= to= user=--all program=-x report=summary output=screen file=tavixrpt.txt"
       " db=tavixlog.db"},
      {{"--from=", "-", "--", "--from", "-f", "--"}, "[-][--from][-f][--]" + kDefaults},
      {{"--", "-h"}, "[-h]" + kDefaults},
  };
  for (const Case& c : cases) {
    Settings settings;
    CommandLine flags;
    std::string error = ParseCommandLine(c.args, settings, flags);
    EXPECT_EQ(error.empty() ? Describe(settings) : error, c.settings) << c.args[0];
  }
  // Short forms run together; -h is --help.
  Settings settings;
  CommandLine flags;
  // The h is a flag without a value, so the parser goes on to the f, which finds nothing left in
  // its word and takes the next one, 1988-03-14.
  ASSERT_EQ(ParseCommandLine({"-hf", "1988-03-14", "L"}, settings, flags), "");
  EXPECT_TRUE(flags.help);
  EXPECT_EQ(settings.selection.from, "1988-03-14");
  // A parse that stopped inside "-zh" leaves nothing behind for the next.
  ASSERT_NE(ParseCommandLine({"-zh", "L"}, settings, flags), "");
  // The parse above stops at the z with the h still unread. A parser that keeps its place in
  // static state, as getopt does, could go on with that h in the next call and set help. New
  // objects are needed to see this, because flags.help is already true from "-hf".
  Settings next;
  CommandLine next_flags;
  ASSERT_EQ(ParseCommandLine({"L"}, next, next_flags), "");
  EXPECT_FALSE(next_flags.help);
  EXPECT_EQ(next.logs, std::vector<std::string>{"L"});
}

// --help fits a terminal of 80 columns, the usage first.
TEST(HelpText, OneLineAnOptionWithinEightyColumns) {
  std::string help = HelpText();
  EXPECT_EQ(help.rfind("Usage: tavixrpt ", 0), 0u);
  size_t lines = 0;
  for (size_t at = 0; at < help.size(); ++lines) {
    // The length end - at leaves out the newline, so a line may hold 80 characters of its own. The
    // walk relies on the help text ending in a newline, since each step starts just past the one
    // it found.
    size_t end = help.find('\n', at);
    EXPECT_LE(end - at, 80u) << help.substr(at, end - at);
    at = end + 1;
  }
  EXPECT_LE(lines, 40u);
}

TEST(FormatOfFileName, TheEndingInAnyCaseElseText) {
  // Only what follows the last dot of the file name counts: "r.csv.bak" ends in bak and is text,
  // "csv" has no dot, and in "r.html/report" the dot belongs to the folder. Near misses such as
  // .htm and .xls are text too.
  struct Case {
    const char* name;
    ReportFormat format;
  } cases[] = {
      {"r.csv", ReportFormat::kCsv},        {"OFFICE.CSV", ReportFormat::kCsv},
      {"r.Json", ReportFormat::kJson},      {"r.jsonl", ReportFormat::kJsonl},
      {"R.JSONL", ReportFormat::kJsonl},    {"out/March 1988.html", ReportFormat::kHtml},
      {"r.txt", ReportFormat::kText},       {"r.htm", ReportFormat::kText},
      {"r.csv.bak", ReportFormat::kText},   {"r.html/report", ReportFormat::kText},
      {"csv", ReportFormat::kText},         {"r.", ReportFormat::kText},
      {"r.xlsx", ReportFormat::kXlsx},      {"OFFICE.XLSX", ReportFormat::kXlsx},
      {"r.xls", ReportFormat::kText},       {"", ReportFormat::kText},
  };
  for (const Case& c : cases) {
    // Comparing the names instead of the enum values makes a failure print "csv" and "text", not
    // bare numbers.
    EXPECT_STREQ(ReportFormatName(FormatOfFileName(c.name)), ReportFormatName(c.format)) << c.name;
  }
  // Only --file on the command line asks by its ending; --format wins.
  struct Line {
    std::vector<std::string> args;
    ReportFormat format;
  } lines[] = {
      {{"--file", "r.html", "L"}, ReportFormat::kHtml},
      {{"--output", "file", "--file=R.CSV", "L"}, ReportFormat::kCsv},
      {{"--file", "r.html", "--format", "csv", "L"}, ReportFormat::kCsv},
      {{"--format=text", "--file", "r.json", "L"}, ReportFormat::kText},
      {{"--format", "jsonl", "--file", "r.txt", "L"}, ReportFormat::kJsonl},
      {{"--file", "report", "L"}, ReportFormat::kText},
      {{"--output", "file", "L"}, ReportFormat::kText},
  };
  for (const Line& c : lines) {
    Settings settings;
    CommandLine flags;
    // A line that fails to parse ends the test, since its format would mean nothing. The message
    // prints args[1], so each entry needs two words or more; args[0] is an option and would tell
    // less.
    ASSERT_EQ(ParseCommandLine(c.args, settings, flags), "") << c.args[1];
    EXPECT_STREQ(ReportFormatName(settings.format), ReportFormatName(c.format)) << c.args[1];
  }
}

TEST(CheckSettings, SaysWhatKeepsTheReportFromRunning) {
  // One Settings is changed step by step, so each check builds on the ones before: the log set
  // first is what lets the date checks be reached with no other complaint.
  Settings s;
  EXPECT_EQ(CheckSettings(s), "no log file given");
  s.logs = {"L"};
  EXPECT_EQ(CheckSettings(s), "");
  s.selection = {"1988-03-15", "1988-03-14", "", ""};
  EXPECT_EQ(CheckSettings(s), "the from date 1988-03-15 is after the to date 1988-03-14");
  // From and to on the same day make a valid range of one day; only a from date later than the to
  // date is refused.
  s.selection.to = "1988-03-15";
  EXPECT_EQ(CheckSettings(s), "");
  // --all alone dumps no log: a dump copy would be empty.
  s.keep_dump = "copy.txt";
  EXPECT_EQ(CheckSettings(s), "");
  // With all_logs set the empty list no longer gives "no log file given", but the dump copy set
  // above still needs a log named, so the complaint changes.
  s.logs.clear();
  s.all_logs = true;
  EXPECT_EQ(CheckSettings(s), "--keep-dump keeps the dumps of the logs named; --all alone names none");
}

TEST(IniFile, SavedSettingsReadBackAsTheyWere) {
  Settings s;
  // The names hold characters that an ini reader could take for a comment, a substitution or a
  // separator. In "log=a=b.log" only the first equals sign may split key from value.
  s.logs = {"my log; $(x).dat", "a=b.log"};
  s.selection = {"1988-03-14", "", "OPS/BUDGET", "SORT.EXE"};
  // The braces above fill from, to, user and program. Since that assignment replaces the whole
  // selection, pc has to be set after it.
  s.selection.pc = "ACC*";
  s.report = ReportKind::kDetailed;
  s.output = OutputKind::kFile;
  s.file = "out put.txt";
  s.code_page = CodePage::k850;
  TempDir dir;
  std::string error, message;
  ASSERT_TRUE(SaveIni(dir.File("tavixrpt.ini"), s, error)) << error;
  Settings back;
  // Loading must replace the list of logs, not add to it; otherwise "[replaced]" would show up in
  // the description.
  back.logs = {"replaced"};
  ASSERT_EQ(LoadIni(dir.File("tavixrpt.ini"), back, message), IniLoad::kRead) << message;
  EXPECT_EQ(Describe(back), Describe(s));
  // A file that isn't there is no mistake: it has a result of its own and leaves no message to
  // show.
  EXPECT_EQ(LoadIni(dir.File("none.ini"), back, message), IniLoad::kNone);
  EXPECT_EQ(message, "");
  EXPECT_FALSE(SaveIni(dir.File("no/such/dir/tavixrpt.ini"), s, error));
  EXPECT_NE(error.find("cannot write"), std::string::npos);
  // What the command line lets through (an empty file name, a log named
  // "") is saved, so it must read back.
  s.file = "";
  s.logs = {""};
  ASSERT_TRUE(SaveIni(dir.File("tavixrpt.ini"), s, error)) << error;
  EXPECT_EQ(LoadIni(dir.File("tavixrpt.ini"), back, message), IniLoad::kRead) << message;
  // Describe prints "[]" for the one log with an empty name and nothing for an empty list, so this
  // also catches a reader that drops the line "log=".
  EXPECT_EQ(Describe(back), Describe(s));
}

TEST(IniFile, ALinkOrFifoPlantedAsTheIniFileIsNeverFollowedOrWaitedOn) {
  TempDir dir;
  dir.Write("victim.txt", "precious");
  dir.Write("settings.txt", "[tavixrpt]\noutput=file\nfile=victim.txt\n");
  // The mode is set outright, whatever the umask, so that the target would pass the check on who
  // may write it and the link alone is the reason for the refusal.
  chmod(dir.File("settings.txt").c_str(), 0644);
  // The target of the link is a relative name, looked up in the folder that holds the link, so it
  // means the settings.txt written above.
  ASSERT_EQ(symlink("settings.txt", dir.File("tavixrpt.ini").c_str()), 0);
  Settings s;
  std::string error, message;
  // A link is not read, even to a file of ours...
  EXPECT_EQ(LoadIni(dir.File("tavixrpt.ini"), s, message), IniLoad::kUntrusted);
  EXPECT_EQ(message, dir.File("tavixrpt.ini") +
                         " is not used: it is a symbolic link; the menu starts from the defaults"
                         " and keeps no settings");
  // The linked file says output=file, so screen shows that nothing of it was taken.
  EXPECT_EQ(s.output, OutputKind::kScreen);
  // ...and saving replaces it, never writes through it.
  s.logs = {"L.LOG"};
  ASSERT_TRUE(SaveIni(dir.File("tavixrpt.ini"), s, error)) << error;
  EXPECT_EQ(dir.Read("settings.txt"), "[tavixrpt]\noutput=file\nfile=victim.txt\n");
  struct stat info;
  // lstat looks at the name itself. stat would follow a link and report a regular file even if the
  // link were still there.
  ASSERT_EQ(lstat(dir.File("tavixrpt.ini").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The newline on both sides makes this match a whole line and not part of another.
  EXPECT_NE(dir.Read("tavixrpt.ini").find("\nlog=L.LOG\n"), std::string::npos);

  // Opening a FIFO for reading normally blocks until somebody opens it for writing, and nobody
  // does here, so a plain open would hang the test.
  ASSERT_EQ(mkfifo(dir.File("fifo.ini").c_str(), 0600), 0);
  Settings back;
  // At once, not waiting for a writer.
  EXPECT_EQ(LoadIni(dir.File("fifo.ini"), back, message), IniLoad::kUntrusted);
  EXPECT_NE(message.find("it is not a regular file"), std::string::npos) << message;
  // Unlike the link, which is replaced, a FIFO under that name makes saving fail.
  EXPECT_FALSE(SaveIni(dir.File("fifo.ini"), s, error));
  // /dev/zero never comes to an end, so a reader that did not check the file type first would read
  // on without stopping.
  EXPECT_EQ(LoadIni("/dev/zero", back, message), IniLoad::kUntrusted);
}

// As ssh takes its files: the running user's own, that nobody else may
// write, in a folder nobody else may change (the sticky bit keeps others
// from replacing a name). Root can give a file to nobody.
TEST(IniFile, OnlyTheUsersOwnFileThatNobodyElseMayWriteIsRead) {
  // It differs from the defaults in output and file, so the description tells whether the file was
  // taken.
  const std::string kIni = "[tavixrpt]\noutput=file\nfile=victim.txt\n";
  // The write bits decide: 0664 has the group's (020) and 0606 the others' (002), while 0644 has
  // neither. For the folder 0770 and 0777 are refused, but 01777 passes, because its sticky bit
  // (01000) stops other users from renaming or removing a file that is not theirs.
  struct Case {
    const char* what;
    mode_t file_mode;
    mode_t folder_mode;
    bool nobodys;
    const char* why;  // nullptr: read
  } cases[] = {
      {"own 0644", 0644, 0700, false, nullptr},
      {"own 0600 in a sticky folder open to all", 0600, 01777, false, nullptr},
      {"group may write", 0664, 0700, false, "other users may write it"},
      {"others may write", 0606, 0700, false, "other users may write it"},
      {"in a folder others may change", 0644, 0777, false, "other users may change its folder"},
      {"in a folder its group may change", 0644, 0770, false, "other users may change its folder"},
      {"nobody's", 0644, 0700, true, "it is another user's"},
  };
  struct passwd* nobody = getpwnam("nobody");
  for (const Case& c : cases) {
    // Giving a file away takes root, so without it, or without a user nobody, this case is
    // reported as skipped and the others still run.
    if (c.nobodys && (geteuid() != 0 || nobody == nullptr)) {
      std::printf("skipped %s: needs root and a user nobody\n", c.what);
      continue;
    }
    TempDir dir;
    // The ini file gets a folder of its own inside the TempDir, so the folder's mode can be
    // changed without touching the TempDir itself.
    ASSERT_EQ(mkdir(dir.File("f").c_str(), 0700), 0);
    std::string ini = dir.File("f/tavixrpt.ini");
    dir.Write("f/tavixrpt.ini", kIni);
    // chmod sets exactly the mode of the table. A mode given at creation would lose the bits in
    // the umask: 0664 under umask 022 would become 0644 and pass.
    ASSERT_EQ(chmod(ini.c_str(), c.file_mode), 0);
    if (c.nobodys) {
      ASSERT_EQ(chown(ini.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    ASSERT_EQ(chmod(dir.File("f").c_str(), c.folder_mode), 0);
    Settings s;
    std::string message, error;
    IniLoad load = LoadIni(ini, s, message);
    if (c.why == nullptr) {
      EXPECT_EQ(load, IniLoad::kRead) << c.what << ": " << message;
      EXPECT_EQ(s.output, OutputKind::kFile) << c.what;
      continue;
    }
    EXPECT_EQ(load, IniLoad::kUntrusted) << c.what;
    EXPECT_EQ(message, ini + " is not used: " + c.why +
                           "; the menu starts from the defaults and keeps no settings")
        << c.what;
    EXPECT_EQ(Describe(s), Describe(Settings{})) << c.what;  // the defaults stand
    // This case runs as root, whom the mode bits would not stop from writing, so the refusal has
    // to come from the check on the owner.
    if (c.nobodys) {
      // Another user's file is never written over.
      EXPECT_FALSE(SaveIni(ini, s, error)) << c.what;
      EXPECT_EQ(error, "cannot write " + ini + ": it is another user's");
      EXPECT_EQ(dir.Read("f/tavixrpt.ini"), kIni);
      struct stat info;
      ASSERT_EQ(stat(ini.c_str(), &info), 0);
      // Replacing the file by a new one would make root its owner, so an unchanged uid shows that
      // it is still the same user's file.
      EXPECT_EQ(info.st_uid, nobody->pw_uid);
    }
  }
}

// Every line the menu would not write again stops the run, said with its
// line as the command line says a wrong value; nothing of it is taken.
TEST(IniFile, ALineItCannotTakeIsSaidWithItsNumber) {
  struct Case {
    const char* line;
    const char* said;
  } cases[] = {
      {"to=1988-03-31x", "2: not a date: 1988-03-31x (give YYYY-MM-DD, e.g. 1988-03-14)"},
      {"from=1988-02-30", "2: not a date: 1988-02-30 (give YYYY-MM-DD, e.g. 1988-03-14)"},
      {"codepage=85O", "2: no such code page: 85O (437 or 850)"},
      {"report=weekly", "2: no such report: weekly"},
      {"output=fax", "2: no such output: fax"},
      {"colour=red", "2: no such setting: colour"},
      {"format=csv", "2: no such setting: format"},
      {"no equals sign", "2: not a setting: no equals sign (give key=value)"},
      {"; a comment", "2: not a setting: ; a comment (give key=value)"},
      {"user=ANN\r\nuser=BOB", "3: user is set twice (also on line 2)"},
      {"pc=ANN\r\npc=BOB", "3: pc is set twice (also on line 2)"},
  };
  for (const Case& c : cases) {
    Settings s;
    // The text also holds a valid log line after the wrong one. That KEPT.LOG remains shows that a
    // failed parse changes nothing, not even through its good lines.
    s.logs = {"KEPT.LOG"};
    std::string text = std::string("[tavixrpt]\r\n") + c.line + "\r\nlog=OTHER.LOG\r\n";
    EXPECT_EQ(ParseIni(text, s), c.said) << c.line;
    EXPECT_EQ(Describe(s), "[KEPT.LOG] from= to= user= program= report=summary output=screen"
                           " file=tavixrpt.txt db=tavixlog.db")
        << c.line;
  }
  TempDir dir;
  dir.Write("tavixrpt.ini", "[tavixrpt]\nlog=L.LOG\n\nfrom=\nto=1988-03-31x\n");
  // With a umask of 002 the new file could be writable by the group and be refused as untrusted
  // before its text was ever parsed.
  chmod(dir.File("tavixrpt.ini").c_str(), 0600);
  Settings s;
  std::string message;
  EXPECT_EQ(LoadIni(dir.File("tavixrpt.ini"), s, message), IniLoad::kWrong);
  // LoadIni puts the path and a colon before what ParseIni says. Blank lines are counted: heading
  // 1, log 2, blank 3, from 4, to 5.
  EXPECT_EQ(message, dir.File("tavixrpt.ini") +
                         ":5: not a date: 1988-03-31x (give YYYY-MM-DD, e.g. 1988-03-14)");
  // Blank lines, the heading, CR LF line ends and several logs are fine.
  Settings good;
  // The key log may be repeated and adds to the list, where a second user is an error. "cp850" is
  // accepted like "850", and "file=" sets an empty name instead of keeping the default.
  EXPECT_EQ(ParseIni("\r\n[tavixrpt]\r\nlog=A\r\nlog=B\r\ncodepage=cp850\r\nfile=\r\n", good),
            "");
  EXPECT_EQ(Describe(good), "[A][B] from= to= user= program= report=summary output=screen"
                            " file= db=tavixlog.db cp850");
}

TEST(RunMenu, ChangesEverySettingAndAsksAgainAfterAWrongEntry) {
  TempDir dir;
  dir.Write("LOG.DAT", "x");
  dir.Write("OTHER LOG.DAT", "x");
  Settings s;
  // Each number picks a menu item and the lines after it answer its question. A refused entry uses
  // up its line and the same question is asked again, so if one were wrongly accepted, the
  // following lines would be taken as menu choices. Item 1 goes on asking for logs until an empty
  // line; item 8 refuses an empty name, then a folder that doesn't exist, then takes out.txt.
  std::string input = "1\n" + dir.File("MISSING.LOG") + "\n" + dir.File("LOG.DAT") + "\n" +
                      dir.File("OTHER LOG.DAT") + "\n\n" +
                      "2\n1988-02-30\n1988-03-14\n"
                      "3\n2043-12-31\n"
                      "4\nOPS/BUDGET\n"
                      "5\nSORT.EXE\n"
                      "6\nweekly\nd\n"
                      "7\nfax\nF\n"
                      "8\n\n" + dir.File("no/such/out.txt") + "\n" + dir.File("out.txt") + "\n"
                      "9\n1252\n850\n"
                      "10\nman*\n"
                      "0\n"
                      "r\n";
  MenuAction action;
  std::string shown = Menu(s, input, action);
  EXPECT_EQ(action, MenuAction::kRun);
  EXPECT_EQ(Describe(s), "[" + dir.File("LOG.DAT") + "][" + dir.File("OTHER LOG.DAT") +
                             "] from=1988-03-14 to=2043-12-31 user=OPS/BUDGET program=SORT.EXE"
                             " report=detailed output=file file=" + dir.File("out.txt") +
                             " db=tavixlog.db pc=man* cp850");
  // The elements of a braced list in a range for must all have one type, hence the std::string
  // around the plain literals.
  for (const std::string& said :
       {"No such file: " + dir.File("MISSING.LOG"),
        std::string("Not a date: 1988-02-30 (give YYYY-MM-DD, e.g. 1988-03-14)"),
        std::string("Not one of the choices: weekly"), std::string("Not one of the choices: fax"),
        std::string("The output file needs a name."),
        "No such folder for the output file: " + dir.File("no/such/out.txt"),
        std::string("Not one of the choices: 1252"), std::string("No such choice: 0")}) {
    EXPECT_NE(shown.find(said), std::string::npos) << said;
  }
  // The last menu shown before the run holds every value.
  std::string last = shown.substr(shown.rfind("Tavix usage report settings"));
  EXPECT_NE(last.find("  1  Log files        " + dir.File("LOG.DAT") + "; " +
                      dir.File("OTHER LOG.DAT") + "\n"),
            std::string::npos) << last;
  EXPECT_NE(last.find("  2  From date        1988-03-14\n"), std::string::npos);
  EXPECT_NE(last.find("  6  Report           detailed\n"), std::string::npos);
  EXPECT_NE(last.find("  7  Output           file\n"), std::string::npos);
  EXPECT_NE(last.find("  9  Code page        850\n"), std::string::npos);
  EXPECT_NE(last.find("  10 PC               man*\n"), std::string::npos);
}

TEST(RunMenu, ShowsWhatOnlyTheCommandLineSetsAsNotKept) {
  Settings s;
  CommandLine flags;
  ASSERT_EQ(ParseCommandLine({"--format", "csv", "--by", "day", "--sort", "hours", "--top", "5",
                              "--db", "/tmp/x.db", "--keep-dump", "d.txt", "KEPT.LOG"},
                             s, flags),
            "");
  MenuAction action;
  // Quitting at once is enough, as the menu is shown before the first choice is read.
  std::string shown = Menu(s, "q\n", action);
  EXPECT_NE(shown.find("  From the command line, for this run only (not kept in tavixrpt.ini):\n"
                       "     Format csv, by day, sort hours, top 5\n"
                       "     Database /tmp/x.db, keep dump d.txt\n"),
            std::string::npos)
      << shown;
  // The same two lines appear when nothing was set, with the defaults spelled out: no grouping,
  // sorted by name, all rows.
  Settings plain;
  plain.logs = {"KEPT.LOG"};
  shown = Menu(plain, "q\n", action);
  EXPECT_NE(shown.find("     Format text, by (none), sort name, top (all)\n"
                       "     Database tavixlog.db, keep dump (none)\n"),
            std::string::npos)
      << shown;
}

TEST(RunMenu, EmptyEntriesOpenTheRangeAndTheSelection) {
  Settings s;
  s.logs = {"KEPT.LOG"};
  s.selection = {"1988-03-14", "1988-03-15", "A", "B"};
  s.selection.pc = "C";
  MenuAction action;
  // An empty line means two things: under item 1 it ends the list with no new log, so KEPT.LOG
  // stays, while under the other items here it clears the value.
  Menu(s, "1\n\n2\n\n3\n\n4\n\n5\n\n10\n\nq\n", action);
  EXPECT_EQ(action, MenuAction::kQuit);
  EXPECT_EQ(Describe(s),
            "[KEPT.LOG] from= to= user= program= report=summary output=screen"
            " file=tavixrpt.txt db=tavixlog.db");
}

TEST(RunMenu, RefusesToRunWithoutALogAndQuitsWhenTheInputEnds) {
  Settings s;
  MenuAction action;
  // The refused run leads back to the menu. The input then ends while the from date is being asked
  // for again, which must quit rather than ask forever, and the wrong date must not be kept.
  std::string shown = Menu(s, "r\n2\n1988-02-30\n", action);
  EXPECT_EQ(action, MenuAction::kQuit);
  EXPECT_NE(shown.find("Cannot run the report: no log file given."), std::string::npos);
  EXPECT_EQ(s.selection.from, "");
  s.logs = {"L"};
  s.selection = {"1988-03-15", "1988-03-14", "", ""};
  // The run is refused for its dates, and with no line left the menu quits, so the action is kQuit
  // although r was chosen.
  shown = Menu(s, "r\n", action);
  EXPECT_EQ(action, MenuAction::kQuit);
  EXPECT_NE(shown.find("Cannot run the report: the from date 1988-03-15 is after the to date"
                       " 1988-03-14."),
            std::string::npos);
}
