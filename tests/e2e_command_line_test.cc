// End-to-end runs of tavixdmp for its command line and run control: how the
// command tail splits into file name and switch letters, the prompt loop, the
// title and messages, exit codes, and what is left on disk when a run stops
// early. Every run compares standard output, standard error, exit code and
// tavixlog.dif byte for byte.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "log_builder.h"
#include "tool_runner.h"

namespace {

constexpr char kTitle[] = "\r\n    Tavix!(R) LOG DUMPER -- Version 3.02S\r\n\r\n";
constexpr char kPrompt[] = "\r\nPlease enter a Tavix! LOG file name... ";
constexpr char kAfterEntry[] = "\r\n\n";
constexpr char kAborted[] = "Tavix LOG dump aborted!\r\n";
// Behind the failure of a run with -d that dropped its table.
constexpr char kTableDropped[] =
    "Table not written, \"tavixlog.dif\" left as it was\r\n";
constexpr char kBadRecord[] =
    "Bad tavix record found\a\r\nTavix time dump aborted!\a\r\n";
constexpr char kDif[] = "tavixlog.dif";

// The switch flags as the dump shows them.
struct Flags {
  bool d = false;        // tavixlog.dif written
  bool s = false;        // seconds and h m s elapsed times
  bool k = true;         // keystroke column
  bool show_pd = true;   // P and D lines
};

constexpr Flags kDefault{};
constexpr Flags kNoKeys{false, false, false, true};
constexpr Flags kSecondsNoKeys{false, true, false, true};
constexpr Flags kDifOnly{true, false, true, true};

// The seven lines of ExampleLog() under each S/K layout; lines 2 to 5 are the
// P and D records that the I switch hides.
constexpr const char* kExampleSOffKOn[7] = {
    "1988 03 14  08 58 S>    12  0.03055 START",
    "1988 03 14  09 00 I>   108k 8.35000 OPS/BUDGET",
    "1988 03 14  09 00 P>  4321  1.25000 LEDGER.EXE",
    "1988 03 14  10 15 D>    17  0.00833",
    "1988 03 14  10 16 P>   104k 7.07916 SORT.EXE",
    "1988 03 14  17 20 D>                ^C",
    "1988 03 14  17 21 I>                OPS/PAYROLL"};
constexpr const char* kExampleSOnKOn[7] = {
    "1988 03 14  08 58 10 S>    12 00 01 50 START",
    "1988 03 14  09 00 00 I>   108k08 21 00 OPS/BUDGET",
    "1988 03 14  09 00 30 P>  4321 01 15 00 LEDGER.EXE",
    "1988 03 14  10 15 30 D>    17 00 00 30",
    "1988 03 14  10 16 00 P>   104k07 04 45 SORT.EXE",
    "1988 03 14  17 20 45 D>                ^C",
    "1988 03 14  17 21 00 I>                OPS/PAYROLL"};
constexpr const char* kExampleSOffKOff[7] = {
    "1988 03 14  08 58 S>  0.03055 START",
    "1988 03 14  09 00 I>  8.35000 OPS/BUDGET",
    "1988 03 14  09 00 P>  1.25000 LEDGER.EXE",
    "1988 03 14  10 15 D>  0.00833",
    "1988 03 14  10 16 P>  7.07916 SORT.EXE",
    "1988 03 14  17 20 D>          ^C",
    "1988 03 14  17 21 I>          OPS/PAYROLL"};
constexpr const char* kExampleSOnKOff[7] = {
    "1988 03 14  08 58 10 S> 00 01 50 START",
    "1988 03 14  09 00 00 I> 08 21 00 OPS/BUDGET",
    "1988 03 14  09 00 30 P> 01 15 00 LEDGER.EXE",
    "1988 03 14  10 15 30 D> 00 00 30",
    "1988 03 14  10 16 00 P> 07 04 45 SORT.EXE",
    "1988 03 14  17 20 45 D>          ^C",
    "1988 03 14  17 21 00 I>          OPS/PAYROLL"};

int CountExampleLines(const Flags& f) { return f.show_pd ? 7 : 3; }

std::string DumpExample(const Flags& f) {
  const char* const* lines = f.s ? (f.k ? kExampleSOnKOn : kExampleSOnKOff)
                                 : (f.k ? kExampleSOffKOn : kExampleSOffKOff);
  std::string out;
  for (int i = 0; i < 7; ++i) {
    if (!f.show_pd && i >= 2 && i <= 5) continue;
    out += lines[i];
    out += "\r\n";
  }
  return out;
}

std::string FailOpen(const std::string& name) {
  return "\aUnable to open \"" + name + "\"\r\n" + kAborted;
}

// DIF pieces, each line with its CR LF.
std::string DifNum(const std::string& v) { return "0," + v + "\r\nV\r\n"; }
std::string DifStr(const std::string& v) { return "1,0\r\n\"" + v + "\"\r\n"; }
constexpr char kDifBot[] = "-1,0\r\nBOT\r\n";
constexpr char kDifEnd[] = "-1,0\r\nEOD\r\n";

// Header with the given five count characters, then the label tuple.
std::string DifHeadAndLabels(bool s, bool k, const std::string& count) {
  std::vector<std::string> labels = {"YR", "MO", "DA", "HR", "MN"};
  if (s) labels.push_back("SC");
  labels.push_back("TY");
  if (k) labels.push_back("KEYS");
  if (s) {
    labels.insert(labels.end(), {"EH", "EM", "ES"});
  } else {
    labels.push_back("ETIME");
  }
  labels.push_back("INFO");
  std::string dif = "TABLE\r\n0,1\r\n\"\"\r\nVECTORS\r\n0," +
                    std::to_string(labels.size()) + "\r\n\"\"\r\nTUPLES\r\n0," +
                    count + "\r\n\"\"\r\nDATA\r\n0,0\r\n\"\"\r\n" + kDifBot;
  for (const std::string& label : labels) dif += DifStr(label);
  return dif;
}

std::string FormatClock(int seconds) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", seconds / 3600,
                seconds / 60 % 60, seconds % 60);
  return text;
}

// A day of many programs: S, I, then P/D pairs, then a closing I. Its dump is
// far longer than a pipe holds, and so is the log itself.
std::string BuildLongLog(int pairs) {
  LogBuilder b;
  b.S("00:00:00", 0, "START").I("00:00:01", 1, "OPS/LONG");
  for (int i = 0; i < pairs; ++i) {
    int t = 2 + i * 17;
    b.P(FormatClock(t), static_cast<uint32_t>(i % 97),
        "PROG" + std::to_string(i % 13) + ".EXE");
    b.D(FormatClock(t + 5 + i % 7), static_cast<uint32_t>(i * 31 % 100000),
        static_cast<uint8_t>(0x20 + 2 * (i % 8)));
  }
  b.I(FormatClock(2 + pairs * 17), 3, "OPS/END");
  return b.str();
}

ToolResult RunDumper(const TempDir& dir, std::vector<std::string> args,
               std::string input = "") {
  ToolRun run;
  run.program = TAVIXDMP_PATH;
  run.args = std::move(args);
  run.cwd = dir.path();
  run.input = std::move(input);
  return RunTool(run);
}

// Blanks shown as '·', tabs as "\t", so that a trace tells the cases apart.
std::string ShowBlanks(const std::string& text) {
  std::string shown;
  for (char c : text) {
    if (c == ' ') {
      shown += "\xC2\xB7";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      shown += "\\n";
    } else {
      shown += c;
    }
  }
  return shown;
}

std::vector<std::string> SplitAtBlanks(const std::string& text) {
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == ' ') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

// ---------------------------------------------------------------------------
// 1. Command tail splitting

struct TailCase {
  std::string tail;  // as the arguments form it: each behind one blank
  std::string name;  // file name taken; empty: the user is prompted
  Flags flags;
};

const std::vector<TailCase>& TailCases() {
  static const std::vector<TailCase> cases = {
      // The worked table, row by row.
      {"", "", kDefault},
      {" LOG.DAT", "LOG.DAT", kDefault},
      {"  LOG.DAT -ks", "LOG.DAT", kSecondsNoKeys},
      {" LOG.DAT-k", "LOG.DAT-k", kDefault},
      {" LOG.DAT -k -s", "LOG.DAT", kSecondsNoKeys},
      {" LOG.DAT  -k", "LOG.DAT", kNoKeys},
      {" LOG.DAT -", "LOG.DAT", kDefault},
      {" LOG.DAT -kk", "LOG.DAT", kDefault},
      {" LOG.DAT -k DISK", "LOG.DAT", {true, true, true, false}},
      {" MY LOG.DAT -d", "MY LOG.DAT", kDifOnly},
      {" -ks LOG.DAT", "LOG.DAT", kSecondsNoKeys},
      {" -k   LOG.DAT", "LOG.DAT", kNoKeys},
      {" -k -s LOG.DAT", "-s LOG.DAT", kNoKeys},
      {" - LOG.DAT", "LOG.DAT", kDefault},
      {" -ks", "ks", kDefault},
      {" -", "", kDefault},
      {"   ", "", kDefault},
      // Case folding, toggles and letters that do nothing.
      {" LOG.DAT -KS", "LOG.DAT", kSecondsNoKeys},
      {" LOG.DAT -Ks", "LOG.DAT", kSecondsNoKeys},
      {" LOG.DAT -i", "LOG.DAT", {false, false, true, false}},
      {" LOG.DAT -iI", "LOG.DAT", kDefault},
      {" LOG.DAT -dD", "LOG.DAT", kDifOnly},
      {" LOG.DAT -xyz9-?", "LOG.DAT", kDefault},
      {" LOG.DAT -s -k -i -d", "LOG.DAT", {true, true, false, false}},
      {" LOG.DAT - k", "LOG.DAT", kNoKeys},
      {" -d MY LOG.DAT", "MY LOG.DAT", kDifOnly},
      {" LOG.DAT-k -s", "LOG.DAT-k", {false, true, true, true}},
      // Only the blank separates: a tab is part of the name.
      {" LOG.DAT\t-k", "LOG.DAT\t-k", kDefault},
      {" LOG.DAT\t", "LOG.DAT\t", kDefault},
  };
  return cases;
}

// Files a wrong split would open; each holds a log of its own, so a dump of
// the wrong file cannot pass for the right one.
const std::vector<std::string>& CandidateNames() {
  static const std::vector<std::string> names = {
      "LOG.DAT", "LOG.DAT-k", "MY LOG.DAT", "-s LOG.DAT", "ks",
      "LOG.DAT\t-k", "LOG.DAT\t", "MY", "LOG.DAT ", " LOG.DAT", "-ks",
      "-s", "k", "DISK", "LOG.DAT -k", "LOG.DAT -", "-k"};
  return names;
}

void WriteCandidates(const TempDir& dir, const std::string& real_name,
                     bool real_present) {
  for (const std::string& name : CandidateNames()) {
    if (name == real_name) continue;
    dir.Write(name, LogBuilder().S("12:34:56", 0, "DECOY " + name).str());
  }
  if (real_present) dir.Write(real_name, ExampleLog().str());
}

// One run of a command tail or entry; `prompts` prompts and entries come
// before the file name is settled.
void ExpectSplit(const TempDir& dir, const std::vector<std::string>& args,
                 const std::string& input, const std::string& name,
                 const Flags& f, int prompts, bool present) {
  ToolResult r = RunDumper(dir, args, input);
  std::string err = kTitle;
  std::string out;
  for (int i = 0; i < prompts; ++i) {
    err += kPrompt;
    out += kAfterEntry;
  }
  if (present) {
    out += DumpExample(f);
  } else {
    err += FailOpen(name);
  }
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(r.exit_code, present ? 0 : 16);
  // A run whose log cannot be opened makes no DIF file.
  EXPECT_EQ(dir.Exists(kDif), f.d && present);
  if (!f.d || !present) return;
  std::string dif = dir.Read(kDif);
  char count[8];
  std::snprintf(count, sizeof count, "%05d", 1 + CountExampleLines(f));
  EXPECT_EQ(dif.substr(0, DifHeadAndLabels(f.s, f.k, count).size()),
            DifHeadAndLabels(f.s, f.k, count));
  EXPECT_TRUE(dif.ends_with(kDifEnd));
}

TEST(CommandLineTail, SplitsIntoNameAndSwitchesAsArguments) {
  for (const TailCase& c : TailCases()) {
    bool prompted = c.name.empty();
    std::string name = prompted ? "LOG.DAT" : c.name;
    // The same tail from one argument and from one argument per blank.
    std::vector<std::vector<std::string>> shapes;
    if (!c.tail.empty()) {
      shapes.push_back({c.tail.substr(1)});
      std::vector<std::string> split = SplitAtBlanks(c.tail.substr(1));
      if (split.size() > 1) shapes.push_back(split);
    } else {
      shapes.emplace_back();
    }
    for (const std::vector<std::string>& args : shapes) {
      for (bool present : {true, false}) {
        SCOPED_TRACE("tail \"" + ShowBlanks(c.tail) + "\" in " +
                     std::to_string(args.size()) + " argument(s), file " +
                     (present ? "present" : "absent"));
        TempDir dir;
        WriteCandidates(dir, name, present);
        ExpectSplit(dir, args, prompted ? "LOG.DAT\n" : "", name,
                    prompted ? kDefault : c.flags, prompted ? 1 : 0, present);
      }
    }
  }
}

TEST(CommandLineTail, SplitsAPromptedEntryAlike) {
  for (const TailCase& c : TailCases()) {
    if (c.tail.empty()) continue;
    bool prompted = c.name.empty();
    std::string name = prompted ? "LOG.DAT" : c.name;
    for (bool present : {true, false}) {
      SCOPED_TRACE("entry \"" + ShowBlanks(c.tail) + "\", file " +
                   (present ? "present" : "absent"));
      TempDir dir;
      WriteCandidates(dir, name, present);
      // An entry that gives no name is asked again; the next one gives it.
      std::string input = c.tail + "\n" + (prompted ? "LOG.DAT\n" : "");
      ExpectSplit(dir, {}, input, name, prompted ? kDefault : c.flags,
                  prompted ? 2 : 1, present);
    }
  }
}

// ---------------------------------------------------------------------------
// 2. Title and prompt

TEST(CommandLineTitle, IsTheOnlyTextOnStandardErrorOfAGoodRun) {
  TempDir dir;
  dir.Write("LOG.DAT", ExampleLog().str());
  ToolResult r = RunDumper(dir, {"LOG.DAT"});
  EXPECT_EQ(r.err, "\r\n    Tavix!(R) LOG DUMPER -- Version 3.02S\r\n\r\n");
  EXPECT_EQ(r.out, DumpExample(kDefault));
  EXPECT_EQ(r.exit_code, 0);
}

struct PromptCase {
  std::string input;  // all of standard input
  int prompts;        // prompts written
  int entries;        // entries read (each followed by CR LF LF)
  std::string name;   // name finally settled; empty: end of input, abort
  Flags flags;
  bool present = true;  // the settled name exists
};

TEST(CommandLinePrompt, ReadsEntriesUntilOneNamesAFile) {
  const std::vector<PromptCase> cases = {
      {"LOG.DAT\n", 1, 1, "LOG.DAT", kDefault},
      {"LOG.DAT -k\n", 1, 1, "LOG.DAT", kNoKeys},
      {"  -ks   LOG.DAT  \n", 1, 1, "LOG.DAT", kSecondsNoKeys},
      {"\nLOG.DAT\n", 2, 2, "LOG.DAT", kDefault},
      {"   \n-\n \nLOG.DAT -s\n", 4, 4, "LOG.DAT", {false, true, true, true}},
      // Only the first line that names a file is read.
      {"LOG.DAT\nOTHER.DAT -k\n", 1, 1, "LOG.DAT", kDefault},
      // Characters and then end of input are an entry.
      {"LOG.DAT", 1, 1, "LOG.DAT", kDefault},
      {"\nLOG.DAT -i", 2, 2, "LOG.DAT", {false, false, true, false}},
      // A final LF, then a final CR, are dropped; nothing more.
      {"LOG.DAT\r\n", 1, 1, "LOG.DAT", kDefault},
      {"LOG.DAT\r", 1, 1, "LOG.DAT", kDefault},
      {"\r\nLOG.DAT\r\n", 2, 2, "LOG.DAT", kDefault},
      {"LOG.DAT\r\r\n", 1, 1, "LOG.DAT\r", kDefault, false},
      {"LOG.DAT\n\r", 1, 1, "LOG.DAT", kDefault},
      {"NOPE.DAT\n", 1, 1, "NOPE.DAT", kDefault, false},
      // End of input with no character at the prompt.
      {"", 1, 0, "", kDefault},
      {"\n", 2, 1, "", kDefault},
      {"\n\n  \n", 4, 3, "", kDefault},
      {"-\r\n", 2, 1, "", kDefault},
      {" ", 2, 1, "", kDefault},
  };
  for (const PromptCase& c : cases) {
    SCOPED_TRACE("input \"" + ShowBlanks(c.input) + "\"");
    TempDir dir;
    dir.Write("LOG.DAT", ExampleLog().str());
    ToolResult r = RunDumper(dir, {}, c.input);
    std::string err = kTitle;
    std::string out;
    for (int i = 0; i < c.prompts; ++i) err += kPrompt;
    for (int i = 0; i < c.entries; ++i) out += kAfterEntry;
    int exit_code = 16;
    if (c.name.empty()) {
      err += "\r\n";
      err += kAborted;
    } else if (!c.present) {
      err += FailOpen(c.name);
    } else {
      out += DumpExample(c.flags);
      exit_code = 0;
    }
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.exit_code, exit_code);
    EXPECT_FALSE(dir.Exists(kDif));
  }
}

TEST(CommandLinePrompt, EntryWithDifSwitchWritesTheTableWithoutTheEntryLines) {
  // The line ends after the entry go to standard output only: the D flag is
  // not yet set while the entry is read.
  TempDir dir;
  dir.Write("LOG.DAT", LogBuilder().S("08:00:00", 0, "START").str());
  ToolResult r = RunDumper(dir, {}, "LOG.DAT -d\n");
  EXPECT_EQ(r.out, std::string(kAfterEntry) +
                       "1988 03 14  08 00 S>" + std::string(16, ' ') + "START\r\n");
  EXPECT_EQ(r.err, std::string(kTitle) + kPrompt);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(dir.Read(kDif),
            DifHeadAndLabels(false, true, "00002") + kDifBot + DifNum("88") +
                DifNum("03") + DifNum("14") + DifNum("08") + DifNum("00") +
                DifStr("S") + DifNum("0") + DifNum("0") + DifStr("START") +
                kDifEnd);
}

// ---------------------------------------------------------------------------
// 3. Exit codes and messages

TEST(CommandLineExit, ZeroForAWholeDumpFourWhenAnElapsedTimeIsMissing) {
  struct Case {
    std::string what;
    std::string log;
    std::string out;
    int exit_code;
  };
  const std::vector<Case> cases = {
      {"example log", ExampleLog().str(), DumpExample(kDefault), 0},
      {"program closed by an S record", UnclosedProgramLog().str(),
       "1988 03 15  08 00 S>                START\r\n"
       "1988 03 15  08 00 P>                MENU.EXE\r\n"
       "1988 03 15  09 30 S>                \r\n",
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Write("LOG.DAT", c.log);
    ToolResult r = RunDumper(dir, {"LOG.DAT"});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, kTitle);
    EXPECT_EQ(r.exit_code, c.exit_code);
  }
}

TEST(CommandLineExit, SixteenWhenTheLogCannotBeOpened) {
  struct Case {
    std::string what;
    std::string name;
    void (*make)(const TempDir&);
  };
  const std::vector<Case> cases = {
      {"missing file", "NOPE.DAT", [](const TempDir&) {}},
      {"missing directory on the path", "NODIR/LOG.DAT",
       [](const TempDir&) {}},
      {"directory", "LOGDIR",
       [](const TempDir& d) { std::filesystem::create_directory(d.File("LOGDIR")); }},
      {"current directory", ".", [](const TempDir&) {}},
      {"directory with a trailing slash", "LOGDIR/",
       [](const TempDir& d) { std::filesystem::create_directory(d.File("LOGDIR")); }},
  };
  for (const Case& c : cases) {
    const std::vector<std::vector<std::string>> switch_sets = {
        {}, {"-d"}, {"-dks"}};
    for (const std::vector<std::string>& switches : switch_sets) {
      SCOPED_TRACE(c.what + (switches.empty() ? "" : " " + switches[0]));
      TempDir dir;
      c.make(dir);
      std::vector<std::string> args = {c.name};
      args.insert(args.end(), switches.begin(), switches.end());
      ToolResult r = RunDumper(dir, args);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, std::string(kTitle) + FailOpen(c.name));
      EXPECT_EQ(r.exit_code, 16);
      // The DIF file was made before the open failed, and removed again.
      EXPECT_FALSE(dir.Exists(kDif));
      EXPECT_EQ(dir.Entries(), c.what == "directory" ||
                                               c.what == "directory with a trailing slash"
                                           ? std::vector<std::string>{"LOGDIR"}
                                           : std::vector<std::string>{});
    }
  }
}

TEST(CommandLineExit, SixteenWhenTheLogIsNotReadable) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads a file of mode 000";
  TempDir dir;
  dir.Write("LOG.DAT", ExampleLog().str());
  chmod(dir.File("LOG.DAT").c_str(), 0);
  ToolResult r = RunDumper(dir, {"LOG.DAT"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, std::string(kTitle) + FailOpen("LOG.DAT"));
  EXPECT_EQ(r.exit_code, 16);
}

TEST(CommandLineExit, SixteenWhenTheDifFileCannotBeCreated) {
  // A directory of that name blocks the create; the log is then not opened,
  // so a missing log gets no message of its own.
  for (const char* log_name : {"LOG.DAT", "NOPE.DAT"}) {
    SCOPED_TRACE(log_name);
    TempDir dir;
    dir.Write("LOG.DAT", ExampleLog().str());
    std::filesystem::create_directory(dir.File(kDif));
    ToolResult r = RunDumper(dir, {log_name, "-d"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string(kTitle) + FailOpen(kDif));
    EXPECT_EQ(r.exit_code, 16);
    EXPECT_TRUE(std::filesystem::is_directory(dir.File(kDif)));
  }
}

TEST(CommandLineExit, DifFileOfAnEarlierRunStaysWhenTheLogIsMissing) {
  TempDir dir;
  dir.Write(kDif, std::string(5000, 'x'));
  ToolResult r = RunDumper(dir, {"-d", "NOPE.DAT"});
  EXPECT_EQ(r.err, std::string(kTitle) + FailOpen("NOPE.DAT"));
  EXPECT_EQ(r.exit_code, 16);
  EXPECT_EQ(dir.Read(kDif), std::string(5000, 'x'));
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{kDif});
}

// Four good records, then one of an invalid kind stamped 09:00:00 (17:00:00
// for FFh, whose bit 0 is hour bit 4). The D record's interval is closed by
// the invalid record; the I record's look-ahead runs off the end.
TEST(CommandLineExit, EightAtARecordOfAnInvalidKind) {
  struct Case {
    uint8_t kind_byte;
    std::string hms;
    std::string d_elapsed;
  };
  const std::vector<Case> cases = {
      {0x02, "09:00:00", "0.50000"}, {0x03, "17:00:00", "8.50000"},
      {0x08, "09:00:00", "0.50000"}, {0x30, "09:00:00", "0.50000"},
      {0xFF, "17:00:00", "8.50000"}, {0x40, "09:00:00", "0.50000"},
  };
  for (const Case& c : cases) {
    char label[32];
    std::snprintf(label, sizeof label, "kind byte %02Xh", c.kind_byte);
    SCOPED_TRACE(label);
    LogBuilder log;
    log.S("08:00:00", 0, "START")
        .I("08:00:10", 4, "OPS")
        .P("08:01:00", 2, "ED.EXE")
        .D("08:30:00", 100);
    size_t bad_at = log.bytes().size();
    log.Header(c.kind_byte, c.hms, 7);
    ASSERT_EQ(log.bytes()[bad_at], c.kind_byte);
    std::string lines =
        "1988 03 14  08 00 S>     4  0.00277 START\r\n"
        "1988 03 14  08 00 I>                OPS\r\n"
        "1988 03 14  08 01 P>   100  0.48333 ED.EXE\r\n"
        "1988 03 14  08 30 D>     7  " + c.d_elapsed + "\r\n";
    std::string tuples =
        kDifBot + DifNum("88") + DifNum("03") + DifNum("14") + DifNum("08") +
        DifNum("00") + DifStr("S") + DifNum("4") + DifNum("0.00277") +
        DifStr("START") + kDifBot + DifNum("88") + DifNum("03") +
        DifNum("14") + DifNum("08") + DifNum("00") + DifStr("I") +
        DifNum("0") + DifNum("0") + DifStr("OPS") + kDifBot + DifNum("88") +
        DifNum("03") + DifNum("14") + DifNum("08") + DifNum("01") +
        DifStr("P") + DifNum("100") + DifNum("0.48333") + DifStr("ED.EXE") +
        kDifBot + DifNum("88") + DifNum("03") + DifNum("14") + DifNum("08") +
        DifNum("30") + DifStr("D") + DifNum("7") + DifNum(c.d_elapsed) +
        DifStr("");
    // Good records after the bad one are never reached.
    log.S("10:00:00", 0, "AFTER").I("10:00:01", 1, "NEVER");
    for (bool dif : {false, true}) {
      SCOPED_TRACE(dif ? "with -d" : "without -d");
      TempDir dir;
      dir.Write("LOG.DAT", log.str());
      ToolResult r = RunDumper(dir, dif ? std::vector<std::string>{"LOG.DAT", "-d"}
                                  : std::vector<std::string>{"LOG.DAT"});
      EXPECT_EQ(r.out, lines);
      EXPECT_EQ(r.err, std::string(kTitle) + kBadRecord);
      EXPECT_EQ(r.exit_code, 8);
      if (dif) {
        // Unfinished: no end of data, the count not filled in.
        EXPECT_EQ(dir.Read(kDif), DifHeadAndLabels(false, true, "xxxxx") + tuples);
      } else {
        EXPECT_FALSE(dir.Exists(kDif));
      }
    }
  }
}

TEST(CommandLineExit, EightAtAnInvalidFirstRecord) {
  TempDir dir;
  dir.Write("LOG.DAT", LogBuilder().Header(0x30, "09:00:00", 0).S("09:00:01", 0, "X").str());
  ToolResult r = RunDumper(dir, {"LOG.DAT", "-d"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, std::string(kTitle) + kBadRecord);
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(dir.Read(kDif), DifHeadAndLabels(false, true, "xxxxx"));
}

// Records stamped 16:00 or later carry hour bit 4 in bit 0 of the kind byte:
// 01h, 05h, 11h and 21h to 2Fh are S, I, P and D records.
TEST(CommandLineRecordKind, OddKindBytesOfLateRecordsAreAccepted) {
  for (uint8_t d_kind = 0x20; d_kind <= 0x2E; d_kind += 2) {
    char label[32];
    std::snprintf(label, sizeof label, "D kind byte %02Xh", d_kind | 1);
    SCOPED_TRACE(label);
    LogBuilder log;
    log.S("16:00:00", 0, "START")
        .I("16:00:10", 4, "OPS")
        .P("16:01:00", 2, "ED.EXE");
    size_t d_at = log.bytes().size();
    log.D("16:30:00", 100, d_kind).I("16:40:00", 5, "END");
    const std::vector<uint8_t>& bytes = log.bytes();
    ASSERT_EQ(bytes[0], 0x01);
    ASSERT_EQ(bytes[14], 0x05);
    ASSERT_EQ(bytes[26], 0x11);
    ASSERT_EQ(bytes[d_at], d_kind | 1);
    TempDir dir;
    dir.Write("LOG.DAT", log.str());
    ToolResult r = RunDumper(dir, {"LOG.DAT"});
    EXPECT_EQ(r.out,
              "1988 03 14  16 00 S>     4  0.00277 START\r\n"
              "1988 03 14  16 00 I>   107  0.66388 OPS\r\n"
              "1988 03 14  16 01 P>   100  0.48333 ED.EXE\r\n"
              "1988 03 14  16 30 D>" + std::string(15, ' ') +
                  std::string(d_kind == 0x2E ? " ^C" : "") +
                  "\r\n"
                  "1988 03 14  16 40 I>                END\r\n");
    EXPECT_EQ(r.err, kTitle);
    EXPECT_EQ(r.exit_code, 0);
  }
}

// ---------------------------------------------------------------------------
// 4. Platform mends of run control

TEST(CommandLineRunControl, FailedWriteToStandardOutputStopsTheRun) {
  struct Case {
    std::string what;
    std::vector<std::string> args;
    std::string input;
    std::string err_before;  // behind the title, before the message
    std::string table;       // behind the message, before the abort line
  };
  const std::vector<Case> cases = {
      {"dump line", {"LOG.DAT"}, "", "", ""},
      {"dump line with -d", {"LOG.DAT", "-d"}, "", "", kTableDropped},
      {"line ends after a prompted entry", {}, "LOG.DAT\n", kPrompt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Write("LOG.DAT", ExampleLog().str());
    ToolRun run;
    run.program = TAVIXDMP_PATH;
    run.args = c.args;
    run.cwd = dir.path();
    run.input = c.input;
    run.stdout_path = "/dev/full";
    ToolResult r = RunTool(run);
    EXPECT_EQ(r.err, std::string(kTitle) + c.err_before +
                         "\aUnable to write \"standard output\"\r\n" + c.table +
                         kAborted);
    EXPECT_EQ(r.exit_code, 16);
    EXPECT_EQ(r.signal, 0);
    EXPECT_FALSE(dir.Exists(kDif));
  }
}

TEST(CommandLineRunControl, DifFileNameThatIsALinkIsReplacedNotWrittenThrough) {
  // A link of that name in a shared folder must not steer the table into
  // another file: the finished table takes the link's place.
  for (const std::string& log : {ExampleLog().str(), std::string()}) {
    SCOPED_TRACE(log.empty() ? "empty log" : "example log");
    TempDir dir;
    dir.Write("LOG.DAT", log);
    dir.Write("TARGET", "keep");
    std::filesystem::create_symlink(dir.File("TARGET"), dir.File(kDif));
    ToolResult r = RunDumper(dir, {"LOG.DAT", "-d"});
    EXPECT_EQ(r.err, kTitle);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(dir.Read("TARGET"), "keep");
    EXPECT_FALSE(std::filesystem::is_symlink(dir.File(kDif)));
    EXPECT_TRUE(dir.Read(kDif).starts_with("TABLE\r\n"));
  }
}

TEST(CommandLineRunControl, FullStandardOutputIsNoFailureWhenNothingIsWritten) {
  TempDir dir;
  dir.Write("EMPTY.DAT", "");
  ToolRun run;
  run.program = TAVIXDMP_PATH;
  run.args = {"EMPTY.DAT"};
  run.cwd = dir.path();
  run.stdout_path = "/dev/full";
  ToolResult r = RunTool(run);
  EXPECT_EQ(r.err, kTitle);
  EXPECT_EQ(r.exit_code, 0);
}

// Writes `bytes` into the FIFO at `path` once a reader has it open; gives up
// when `stop` is set and no reader ever came.
void FeedFifo(const std::string& path, const std::string& bytes,
              const std::atomic<bool>& stop) {
  int fd = -1;
  while (fd < 0 && !stop) {
    fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) usleep(1000);
  }
  if (fd < 0) return;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + sent, bytes.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  close(fd);
}

TEST(CommandLineRunControl, LogFromAPipeDumpsAsTheSameBytesFromAFile) {
  std::signal(SIGPIPE, SIG_IGN);  // the FIFO's reader may go early
  struct Case {
    std::string what;
    std::string log;
    std::vector<std::string> switches;
  };
  const std::vector<Case> cases = {
      {"example log", ExampleLog().str(), {}},
      {"example log, -dks", ExampleLog().str(), {"-dks"}},
      {"empty log", "", {"-d"}},
      {"log longer than a pipe holds", BuildLongLog(5000), {"-d"}},
      {"invalid record", LogBuilder().S("08:00:00", 0, "A").Header(0x30, "08:10:00", 9).str(), {"-d"}},
      {"unclosed program", UnclosedProgramLog().str(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir file_dir;
    file_dir.Write("LOG.DAT", c.log);
    std::vector<std::string> args = {"LOG.DAT"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    ToolResult from_file = RunDumper(file_dir, args);
    std::string file_dif = file_dir.Exists(kDif) ? file_dir.Read(kDif) : "<none>";
    ASSERT_EQ(from_file.err.substr(0, sizeof kTitle - 1), kTitle);

    {
      SCOPED_TRACE("FIFO");
      TempDir dir;
      ASSERT_EQ(mkfifo(dir.File("LOG.FIFO").c_str(), 0600), 0);
      std::atomic<bool> stop{false};
      std::thread feeder(FeedFifo, dir.File("LOG.FIFO"), c.log, std::cref(stop));
      args[0] = "LOG.FIFO";
      ToolResult r = RunDumper(dir, args);
      stop = true;
      feeder.join();
      EXPECT_EQ(r.out, from_file.out);
      EXPECT_EQ(r.err, from_file.err);
      EXPECT_EQ(r.exit_code, from_file.exit_code);
      EXPECT_EQ(dir.Exists(kDif) ? dir.Read(kDif) : "<none>", file_dif);
    }
    {
      SCOPED_TRACE("/dev/stdin");
      TempDir dir;
      args[0] = "/dev/stdin";
      ToolResult r = RunDumper(dir, args, c.log);
      EXPECT_EQ(r.out, from_file.out);
      EXPECT_EQ(r.err, from_file.err);
      EXPECT_EQ(r.exit_code, from_file.exit_code);
      EXPECT_EQ(dir.Exists(kDif) ? dir.Read(kDif) : "<none>", file_dif);
    }
  }
}

TEST(CommandLineRunControl, FileNameLongerThanEightyCharactersIsOpenedWhole) {
  const std::string long_name = std::string(100, 'L') + "-" +
                                std::string(20, 'x') + ".DAT";  // 125
  ASSERT_GT(long_name.size(), 80u);
  const std::string nested = std::string(60, 'a') + "/" + std::string(60, 'b') +
                             "/" + std::string(60, 'c') + "/LOG.DAT";
  // A cut name (80 characters of the tail, 69 of a typed entry) would open
  // one of these.
  auto write_decoys = [&](const TempDir& dir) {
    for (size_t cut : {69u, 79u, 80u}) {
      dir.Write(long_name.substr(0, cut),
                LogBuilder().S("12:00:00", 0, "DECOY").str());
    }
  };
  {
    SCOPED_TRACE("argument");
    TempDir dir;
    write_decoys(dir);
    dir.Write(long_name, ExampleLog().str());
    ToolResult r = RunDumper(dir, {long_name, "-k"});
    EXPECT_EQ(r.out, DumpExample(kNoKeys));
    EXPECT_EQ(r.err, kTitle);
    EXPECT_EQ(r.exit_code, 0);
  }
  {
    SCOPED_TRACE("prompted entry");
    TempDir dir;
    write_decoys(dir);
    dir.Write(long_name, ExampleLog().str());
    ToolResult r = RunDumper(dir, {}, long_name + " -k\n");
    EXPECT_EQ(r.out, kAfterEntry + DumpExample(kNoKeys));
    EXPECT_EQ(r.err, std::string(kTitle) + kPrompt);
    EXPECT_EQ(r.exit_code, 0);
  }
  {
    SCOPED_TRACE("long path");
    TempDir dir;
    std::filesystem::create_directories(
        dir.File(nested.substr(0, nested.rfind('/'))));
    dir.Write(nested, ExampleLog().str());
    ToolResult r = RunDumper(dir, {nested});
    EXPECT_EQ(r.out, DumpExample(kDefault));
    EXPECT_EQ(r.exit_code, 0);
  }
  {
    SCOPED_TRACE("missing: the message names it whole");
    TempDir dir;
    write_decoys(dir);
    ToolResult r = RunDumper(dir, {long_name});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string(kTitle) + FailOpen(long_name));
    EXPECT_EQ(r.exit_code, 16);
  }
}

// A reader that takes nothing and goes: the dump, far longer than a pipe
// holds, must end by SIGPIPE, as a filter does. The tests' own process
// ignores SIGPIPE, and a child inherits that, so this also shows that the
// program restores the default action.
TEST(CommandLineRunControl, ClosedStandardOutputEndsTheRunBySigpipe) {
  std::signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  dir.Write("LOG.DAT", BuildLongLog(5000));
  ASSERT_EQ(mkfifo(dir.File("OUT.FIFO").c_str(), 0600), 0);
  std::thread reader([&] {
    int fd = open(dir.File("OUT.FIFO").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) close(fd);
  });
  ToolRun run;
  run.program = TAVIXDMP_PATH;
  run.args = {"LOG.DAT"};
  run.cwd = dir.path();
  run.stdout_path = dir.File("OUT.FIFO");
  ToolResult r = RunTool(run);
  reader.join();
  EXPECT_EQ(r.signal, SIGPIPE);
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_EQ(r.err, kTitle);
}

// Reading /proc/self/mem at offset 0 fails with EIO (page 0 is never mapped),
// and it cannot seek to its end: an I/O error on the first read.
TEST(CommandLineRunControl, ReadErrorOnTheLogStopsTheRun) {
  {
    // Only where this process sees the same failure.
    int fd = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    char byte;
    bool eio = fd >= 0 && read(fd, &byte, 1) < 0 && errno == EIO;
    if (fd >= 0) close(fd);
    if (!eio) GTEST_SKIP() << "reading /proc/self/mem at 0 does not fail with EIO here";
  }
  for (bool dif : {false, true}) {
    SCOPED_TRACE(dif ? "with -d" : "without -d");
    TempDir dir;
    ToolResult r = RunDumper(dir, dif ? std::vector<std::string>{"/proc/self/mem", "-d"}
                                : std::vector<std::string>{"/proc/self/mem"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string(kTitle) + "\aUnable to read \"/proc/self/mem\"\r\n" +
                         (dif ? kTableDropped : "") + kAborted);
    EXPECT_EQ(r.exit_code, 16);
    // The table, which cannot be whole, is dropped.
    EXPECT_FALSE(dir.Exists(kDif));
  }
}

// ---------------------------------------------------------------------------
// 5. Empty log

TEST(CommandLineEmptyLog, NoLinesExitZeroAndAnEmptyTable) {
  for (const std::string switches : {"", "-d", "-dk", "-ds", "-dks", "-dksi"}) {
    SCOPED_TRACE("switches \"" + switches + "\"");
    TempDir dir;
    dir.Write("EMPTY.DAT", "");
    std::vector<std::string> args = {"EMPTY.DAT"};
    if (!switches.empty()) args.push_back(switches);
    ToolResult r = RunDumper(dir, args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kTitle);
    EXPECT_EQ(r.exit_code, 0);
    if (switches.empty()) {
      EXPECT_FALSE(dir.Exists(kDif));
      continue;
    }
    bool s = switches.find('s') != std::string::npos;
    bool k = switches.find('k') == std::string::npos;
    EXPECT_EQ(dir.Read(kDif), DifHeadAndLabels(s, k, "00001") + kDifEnd);
  }
}

}  // namespace
