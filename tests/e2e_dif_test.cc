// The DIF table that switch D writes to tavixlog.dif, byte for byte. Every
// line of the file ends with CR LF:
//
//   TABLE 0,1 ""  VECTORS 0,<columns> ""  TUPLES 0,<count> ""  DATA 0,0 ""
//   per tuple: -1,0 BOT, then per cell  1,0 "<text>"  or  0,<value> V
//   end: -1,0 EOD
//
// The cells are cut from the finished dump lines by position, so the columns
// follow the S and K flags.

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "dif_export.h"
#include "log_builder.h"
#include "tool_runner.h"

namespace {

// A cell written as "\"text" is a string cell, anything else a numeric one.
using Tuple = std::vector<std::string>;

// The labels, by the switches: none (K set, S clear), -s, -k, -sk.
const Tuple kColumnsDefault = {"YR", "MO", "DA", "HR", "MN", "TY", "KEYS", "ETIME", "INFO"};
const Tuple kColumnsSeconds = {"YR", "MO", "DA", "HR",   "MN", "SC",
                               "TY", "KEYS", "EH", "EM", "ES", "INFO"};
const Tuple kColumnsNoKeys = {"YR", "MO", "DA", "HR", "MN", "TY", "ETIME", "INFO"};
const Tuple kColumnsSecondsNoKeys = {"YR", "MO", "DA", "HR", "MN", "SC",
                                     "TY", "EH", "EM", "ES", "INFO"};

std::string Cells(const Tuple& cells) {
  std::string out = "-1,0\r\nBOT\r\n";
  for (const std::string& cell : cells) {
    if (!cell.empty() && cell[0] == '"') {
      out += "1,0\r\n\"" + cell.substr(1) + "\"\r\n";
    } else {
      out += "0," + cell + "\r\nV\r\n";
    }
  }
  return out;
}

// The whole file: `count` is the five-character field of TUPLES; a finished
// file ends with EOD.
std::string DifFile(const Tuple& labels, const std::vector<Tuple>& tuples,
                    const std::string& count, bool finished = true) {
  std::string out = "TABLE\r\n0,1\r\n\"\"\r\nVECTORS\r\n0," +
                    std::to_string(labels.size()) + "\r\n\"\"\r\nTUPLES\r\n0," +
                    count + "\r\n\"\"\r\nDATA\r\n0,0\r\n\"\"\r\n";
  Tuple label_cells;
  for (const std::string& label : labels) label_cells.push_back("\"" + label);
  out += Cells(label_cells);
  for (const Tuple& t : tuples) out += Cells(t);
  if (finished) out += "-1,0\r\nEOD\r\n";
  return out;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

ToolResult RunIn(const TempDir& dir, const std::string& log,
                 const std::string& switches) {
  dir.Write("LOG.DAT", log);
  return RunTool({TAVIXDMP_PATH, {"LOG.DAT", switches}, dir.path(), "", ""});
}

// Runs the library's DIF calls in `dir` as the current directory.
class InDirectory {
 public:
  explicit InDirectory(const TempDir& dir) {
    char here[4096];
    EXPECT_NE(getcwd(here, sizeof here), nullptr);
    saved_ = here;
    EXPECT_EQ(chdir(dir.path().c_str()), 0);
  }
  ~InDirectory() { EXPECT_EQ(chdir(saved_.c_str()), 0); }

 private:
  std::string saved_;
};

// The two lines are the I line of 09:00:00 and the Control-C D line of the
// example log. No log dumps as exactly these two lines (the I record is
// closed only by a later I record, which has a line of its own), so they go
// to the table directly, as the line output hands them over.
TEST(DifExport, TheFourHundredByteExample) {
  const char kExpected[] =
      "TABLE\r\n0,1\r\n\"\"\r\nVECTORS\r\n0,9\r\n\"\"\r\nTUPLES\r\n0,00003\r\n"
      "\"\"\r\nDATA\r\n0,0\r\n\"\"\r\n-1,0\r\nBOT\r\n1,0\r\n\"YR\"\r\n1,0\r\n"
      "\"MO\"\r\n1,0\r\n\"DA\"\r\n1,0\r\n\"HR\"\r\n1,0\r\n\"MN\"\r\n1,0\r\n"
      "\"TY\"\r\n1,0\r\n\"KEYS\"\r\n1,0\r\n\"ETIME\"\r\n1,0\r\n\"INFO\"\r\n"
      "-1,0\r\nBOT\r\n0,88\r\nV\r\n0,03\r\nV\r\n0,14\r\nV\r\n0,09\r\nV\r\n"
      "0,00\r\nV\r\n1,0\r\n\"I\"\r\n0,108\r\nV\r\n0,8.35000\r\nV\r\n1,0\r\n"
      "\"OPS/BUDGET\"\r\n-1,0\r\nBOT\r\n0,88\r\nV\r\n0,03\r\nV\r\n0,14\r\nV\r\n"
      "0,17\r\nV\r\n0,20\r\nV\r\n1,0\r\n\"D\"\r\n0,0\r\nV\r\n0,0\r\nV\r\n1,0\r\n"
      "\"^C\"\r\n-1,0\r\nEOD\r\n";
  const std::string expected(kExpected, sizeof kExpected - 1);
  ASSERT_EQ(expected.size(), 400u);

  const std::string i_line = "1988 03 14  09 00 I>   108k 8.35000 OPS/BUDGET\r\n";
  const std::string d_line = "1988 03 14  17 20 D>                ^C\r\n";
  ASSERT_EQ(i_line.size(), 48u);
  ASSERT_EQ(d_line.size(), 40u);

  TempDir dir;
  auto dif = std::make_unique<DifState>();
  {
    InDirectory in(dir);
    ASSERT_TRUE(DifCreate(*dif, false, true));
    DifAddLine(*dif, i_line.data(), i_line.size());
    DifAddLine(*dif, d_line.data(), d_line.size());
    ASSERT_TRUE(DifFlush(*dif));
    // Until the table is finished the count is a placeholder, and the
    // file is not yet in place: it has no name, unless the file system
    // makes no file without one.
    char count[9] = {};
    std::string fd_path = "/proc/self/fd/" + std::to_string(dif->fd);
    if (FILE* table = std::fopen(fd_path.c_str(), "rb")) {  // opened again
      EXPECT_EQ(std::fseek(table, 42, SEEK_SET), 0);
      EXPECT_EQ(std::fread(count, 1, sizeof count, table), sizeof count);
      std::fclose(table);
    }
    EXPECT_EQ(std::string(count, sizeof count), "0,xxxxx\r\n");
    EXPECT_FALSE(dir.Exists("tavixlog.dif"));
    if (dif->temp_name[0] == '\0') {
      EXPECT_EQ(dir.Entries(), std::vector<std::string>{});
    }
    ASSERT_TRUE(DifFinish(*dif));
  }
  EXPECT_EQ(dir.Read("tavixlog.dif"), expected);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"tavixlog.dif"});
  EXPECT_EQ(expected.substr(44, 5), "00003");
}

const std::vector<std::string> kExampleDump = {
    "1988 03 14  08 58 S>    12  0.03055 START",
    "1988 03 14  09 00 I>   108k 8.35000 OPS/BUDGET",
    "1988 03 14  09 00 P>  4321  1.25000 LEDGER.EXE",
    "1988 03 14  10 15 D>    17  0.00833",
    "1988 03 14  10 16 P>   104k 7.07916 SORT.EXE",
    "1988 03 14  17 20 D>                ^C",
    "1988 03 14  17 21 I>                OPS/PAYROLL"};

const std::vector<Tuple> kExampleTuples = {
    {"88", "03", "14", "08", "58", "\"S", "12", "0.03055", "\"START"},
    {"88", "03", "14", "09", "00", "\"I", "108", "8.35000", "\"OPS/BUDGET"},
    {"88", "03", "14", "09", "00", "\"P", "4321", "1.25000", "\"LEDGER.EXE"},
    {"88", "03", "14", "10", "15", "\"D", "17", "0.00833", "\""},
    {"88", "03", "14", "10", "16", "\"P", "104", "7.07916", "\"SORT.EXE"},
    {"88", "03", "14", "17", "20", "\"D", "0", "0", "\"^C"},
    {"88", "03", "14", "17", "21", "\"I", "0", "0", "\"OPS/PAYROLL"}};

TEST(DifExport, ExampleLogUnderEachColumnLayout) {
  struct Case {
    const char* switches;
    const Tuple* labels;
    size_t count_offset;
    std::vector<Tuple> tuples;
  };
  const Case cases[] = {
      {"-d", &kColumnsDefault, 44, kExampleTuples},
      {"-ds", &kColumnsSeconds, 45,
       {{"88", "03", "14", "08", "58", "10", "\"S", "12", "00", "01", "50", "\"START"},
        {"88", "03", "14", "09", "00", "00", "\"I", "108", "08", "21", "00", "\"OPS/BUDGET"},
        {"88", "03", "14", "09", "00", "30", "\"P", "4321", "01", "15", "00", "\"LEDGER.EXE"},
        {"88", "03", "14", "10", "15", "30", "\"D", "17", "00", "00", "30", "\""},
        {"88", "03", "14", "10", "16", "00", "\"P", "104", "07", "04", "45", "\"SORT.EXE"},
        {"88", "03", "14", "17", "20", "45", "\"D", "0", "0", "0", "0", "\"^C"},
        {"88", "03", "14", "17", "21", "00", "\"I", "0", "0", "0", "0", "\"OPS/PAYROLL"}}},
      {"-dk", &kColumnsNoKeys, 44,
       {{"88", "03", "14", "08", "58", "\"S", "0.03055", "\"START"},
        {"88", "03", "14", "09", "00", "\"I", "8.35000", "\"OPS/BUDGET"},
        {"88", "03", "14", "09", "00", "\"P", "1.25000", "\"LEDGER.EXE"},
        {"88", "03", "14", "10", "15", "\"D", "0.00833", "\""},
        {"88", "03", "14", "10", "16", "\"P", "7.07916", "\"SORT.EXE"},
        {"88", "03", "14", "17", "20", "\"D", "0", "\"^C"},
        {"88", "03", "14", "17", "21", "\"I", "0", "\"OPS/PAYROLL"}}},
      {"-dsk", &kColumnsSecondsNoKeys, 45,
       {{"88", "03", "14", "08", "58", "10", "\"S", "00", "01", "50", "\"START"},
        {"88", "03", "14", "09", "00", "00", "\"I", "08", "21", "00", "\"OPS/BUDGET"},
        {"88", "03", "14", "09", "00", "30", "\"P", "01", "15", "00", "\"LEDGER.EXE"},
        {"88", "03", "14", "10", "15", "30", "\"D", "00", "00", "30", "\""},
        {"88", "03", "14", "10", "16", "00", "\"P", "07", "04", "45", "\"SORT.EXE"},
        {"88", "03", "14", "17", "20", "45", "\"D", "0", "0", "0", "\"^C"},
        {"88", "03", "14", "17", "21", "00", "\"I", "0", "0", "0", "\"OPS/PAYROLL"}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.switches);
    TempDir dir;
    ToolResult r = RunIn(dir, ExampleLog().str(), k.switches);
    EXPECT_EQ(r.exit_code, 0);
    if (std::string(k.switches) == "-d") {
      EXPECT_EQ(r.out, Lines(kExampleDump));
    }
    const std::string file = dir.Read("tavixlog.dif");
    EXPECT_EQ(file, DifFile(*k.labels, k.tuples, "00008"));
    EXPECT_EQ(file.substr(k.count_offset, 5), "00008");
  }
}

// Numeric cells are trimmed of blanks only: leading zeros stay, a blank
// field is 0, a thousands count keeps its thousands. String cells are
// written as taken: quotes unescaped, blanks kept.
TEST(DifExport, CellsAreCutByPositionAndCopied) {
  struct Case {
    const char* name;
    LogBuilder log;
    std::vector<Tuple> tuples;
  };
  const Case cases[] = {
      {"date 2003-05-07, 150k, blank fields",
       LogBuilder().Date(2003, 5, 7).S("08:00:00", 0, "A").I("08:00:10", 150999, "B"),
       {{"03", "05", "07", "08", "00", "\"S", "150", "0.00277", "\"A"},
        {"03", "05", "07", "08", "00", "\"I", "0", "0", "\"B"}}},
      {"texts",
       LogBuilder()
           .S("08:00:00", 0, "SAY \"HI\"")
           .I("08:00:01", 1, "  X  ")
           .P("08:00:02", 2, "")
           .D("08:00:03", 3)
           .S("08:00:04", 4, "  Z  ")  // its own first blank is the separator
           .I("08:00:05", 5, "E"),
       {{"88", "03", "14", "08", "00", "\"S", "1", "0.00027", "\"SAY \"HI\""},
        {"88", "03", "14", "08", "00", "\"I", "5", "0.00055", "\"  X  "},
        {"88", "03", "14", "08", "00", "\"P", "3", "0.00027", "\""},
        {"88", "03", "14", "08", "00", "\"D", "0", "0", "\""},
        {"88", "03", "14", "08", "00", "\"S", "5", "0.00027", "\" Z  "},
        {"88", "03", "14", "08", "00", "\"I", "0", "0", "\"E"}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TempDir dir;
    ToolResult r = RunIn(dir, k.log.str(), "-d");
    EXPECT_EQ(r.exit_code, 0);
    char count[6];
    std::snprintf(count, sizeof count, "%05zu", k.tuples.size() + 1);
    EXPECT_EQ(dir.Read("tavixlog.dif"), DifFile(kColumnsDefault, k.tuples, count));
  }
}

// An LF inside a record's text completes a line, and each completed line is
// a tuple. The rest of the text after the LF is cut by the same steps: they
// take what that short line has, its CR and LF included; then a final LF and
// a final CR are dropped from what is left for INFO; a cell past the end of
// the line is "0" or empty.
std::string Blanked(std::string text, std::initializer_list<size_t> at) {
  for (size_t i : at) text[i] = ' ';
  return text;
}

TEST(DifExport, LineFeedInsideATextGivesTwoTuples) {
  const std::string digits40 =
      "0123456789012345678901234567890123456789";
  const Tuple head = {"88", "03", "14", "08", "00", "\"S", "1", "0.00027"};
  const Tuple closing = {"88", "03", "14", "08", "00", "\"I", "0", "0", "\"E"};
  struct Case {
    const char* name;
    std::string text;
    std::string first_info;
    std::vector<Tuple> rest;  // the tuples of the lines after the first
  };
  const Case cases[] = {
      {"CR LF taken by YR", "AB\nCD", "AB",
       {{"\r\n", "0", "0", "0", "0", "\"", "0", "0", "\""}}},
      {"CR LF taken by the first skip", "AB\n", "AB",
       {{"0", "0", "0", "0", "0", "\"", "0", "0", "\""}}},
      {"CR LF kept out of INFO", "A\n" + digits40, "A",
       {{"23", "56", "89", "23", "56", "\"8", "12345", "78901234", "\"6789"}}},
      {"CR taken by the skip after ETIME, LF dropped", "A\n" + digits40.substr(0, 35), "A",
       {{"23", "56", "89", "23", "56", "\"8", "12345", "78901234", "\""}}},
      {"CR taken by ETIME", "A\n" + digits40.substr(0, 34), "A",
       {{"23", "56", "89", "23", "56", "\"8", "12345", "7890123\r", "\""}}},
      {"a long rest: figures trimmed at their ends only", "A\n" + Blanked(digits40, {22, 27, 34}), "A",
       {{"23", "56", "89", "23", "56", "\"8", "1 345", "890123", "\"6789"}}},
      {"a long rest with a blank in a two-digit field", "A\n" + Blanked(digits40, {3, 22, 27, 34}), "A",
       {{"2", "56", "89", "23", "56", "\"8", "1 345", "890123", "\"6789"}}},
      {"CR before the LF inside the text", "AB\r\nCD", "AB",
       {{"\r\n", "0", "0", "0", "0", "\"", "0", "0", "\""}}},
      {"an LF alone, then the rest with its CR taken by the first skip", "A\n\nB", "A",
       {{"0", "0", "0", "0", "0", "\"", "0", "0", "\""},
        {"\n", "0", "0", "0", "0", "\"", "0", "0", "\""}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    LogBuilder log;
    log.S("08:00:00", 0, k.text).I("08:00:01", 1, "E");
    TempDir dir;
    ToolResult r = RunIn(dir, log.str(), "-d");
    EXPECT_EQ(r.exit_code, 0);
    std::vector<Tuple> tuples = {head};
    tuples[0].push_back("\"" + k.first_info);
    tuples.insert(tuples.end(), k.rest.begin(), k.rest.end());
    tuples.push_back(closing);
    char count[6];
    std::snprintf(count, sizeof count, "%05zu", tuples.size() + 1);
    EXPECT_EQ(dir.Read("tavixlog.dif"), DifFile(kColumnsDefault, tuples, count));
  }
}

// With the S flag an elapsed time of 100 hours or more has more than two
// hour digits: EH holds them all, and EM, ES and INFO hold what they hold
// for any other elapsed time.
TEST(DifExport, WideElapsedHoursStayInEH) {
  struct Case {
    const char* switches;
    LogBuilder log;
    std::string line;
    Tuple labels;
    Tuple tuple;
  };
  const Case cases[] = {
      {"-ds", LogBuilder().S("08:00:00", 0, "START").Date(1988, 3, 18).I("12:00:00", 1, "X"),
       "1988 03 14  08 00 00 S>     1 100 00 00 START", kColumnsSeconds,
       {"88", "03", "14", "08", "00", "00", "\"S", "1", "100", "00", "00", "\"START"}},
      {"-dsk", LogBuilder().S("08:00:00", 0, "START").Date(1988, 3, 18).I("12:00:00", 1, "X"),
       "1988 03 14  08 00 00 S> 100 00 00 START", kColumnsSecondsNoKeys,
       {"88", "03", "14", "08", "00", "00", "\"S", "100", "00", "00", "\"START"}},
      {"-ds", LogBuilder().S("08:00:00", 0, " 42").Date(1988, 4, 25).I("00:00:00", 1, "X"),
       "1988 03 14  08 00 00 S>     1 1000 00 00 42", kColumnsSeconds,
       {"88", "03", "14", "08", "00", "00", "\"S", "1", "1000", "00", "00", "\"42"}},
      {"-ds",
       LogBuilder().Date(1980, 1, 1).S("00:00:00", 0, "A").Date(2043, 12, 31)
           .I("23:59:59", 1, "B"),
       "1980 01 01  00 00 00 S>     1 561023 59 59 A", kColumnsSeconds,
       {"80", "01", "01", "00", "00", "00", "\"S", "1", "561023", "59", "59", "\"A"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    TempDir dir;
    ToolResult r = RunIn(dir, k.log.str(), k.switches);
    EXPECT_EQ(r.exit_code, 0);
    ASSERT_EQ(r.out.substr(0, r.out.find("\r\n")), k.line);
    const std::string file = dir.Read("tavixlog.dif");
    const std::string header_and_labels = DifFile(k.labels, {}, "00003", false);
    ASSERT_EQ(file.substr(0, header_and_labels.size()), header_and_labels);
    const std::string first = Cells(k.tuple);
    EXPECT_EQ(file.substr(header_and_labels.size(), first.size()), first);
  }
}

// Lines with texts of 255 characters reach the table whole.
TEST(DifExport, LongestTextsAreNeverCut) {
  const std::string a(255, 'A'), b(255, 'B'), c(255, 'C');
  LogBuilder log;
  log.S("08:00:00", 0, a)
      .I("08:00:01", 1, b)
      .P("08:00:02", 2, c)
      .D("08:00:03", 3)
      .I("08:00:04", 4, "E");
  struct Case {
    const char* switches;
    const Tuple* labels;
    std::vector<Tuple> tuples;
  };
  const Case cases[] = {
      {"-d", &kColumnsDefault,
       {{"88", "03", "14", "08", "00", "\"S", "1", "0.00027", "\"" + a},
        {"88", "03", "14", "08", "00", "\"I", "9", "0.00083", "\"" + b},
        {"88", "03", "14", "08", "00", "\"P", "3", "0.00027", "\"" + c},
        {"88", "03", "14", "08", "00", "\"D", "0", "0", "\""},
        {"88", "03", "14", "08", "00", "\"I", "0", "0", "\"E"}}},
      {"-ds", &kColumnsSeconds,
       {{"88", "03", "14", "08", "00", "00", "\"S", "1", "00", "00", "01", "\"" + a},
        {"88", "03", "14", "08", "00", "01", "\"I", "9", "00", "00", "03", "\"" + b},
        {"88", "03", "14", "08", "00", "02", "\"P", "3", "00", "00", "01", "\"" + c},
        {"88", "03", "14", "08", "00", "03", "\"D", "0", "0", "0", "0", "\""},
        {"88", "03", "14", "08", "00", "04", "\"I", "0", "0", "0", "0", "\"E"}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.switches);
    TempDir dir;
    ToolResult r = RunIn(dir, log.str(), k.switches);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(dir.Read("tavixlog.dif"), DifFile(*k.labels, k.tuples, "00006"));
  }
}

// The count is 16 bits: 65635 data tuples and the label tuple are 65636,
// which the header shows as 00100.
TEST(DifExport, TupleCountWrapsAtSixtyFiveThousandFiveHundredThirtySix) {
  constexpr int kRecords = 65635;
  LogBuilder log;
  for (int i = 0; i < kRecords; ++i) log.S("08:00:00", 0, "");
  TempDir dir;
  dir.Write("LOG.DAT", log.str());
  ToolResult r = RunTool({TAVIXDMP_PATH, {"LOG.DAT", "-d"}, dir.path(), "",
                          dir.File("out.txt")});
  EXPECT_EQ(r.exit_code, 4);  // no S record closes the one before it
  const std::vector<Tuple> tuples(
      kRecords, Tuple{"88", "03", "14", "08", "00", "\"S", "0", "0", "\""});
  const std::string file = dir.Read("tavixlog.dif");
  EXPECT_EQ(file.substr(44, 5), "00100");
  EXPECT_TRUE(file == DifFile(kColumnsDefault, tuples, "00100"))
      << "file of " << file.size() << " bytes differs";
}

// Each run creates the file anew; an empty log gives the header, the labels
// and the end, counted 00001.
TEST(DifExport, SecondRunTruncatesTheFile) {
  TempDir dir;
  ToolResult first = RunIn(dir, ExampleLog().str(), "-d");
  EXPECT_EQ(first.exit_code, 0);
  ASSERT_EQ(dir.Read("tavixlog.dif"), DifFile(kColumnsDefault, kExampleTuples, "00008"));
  ToolResult second = RunIn(dir, "", "-d");
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(dir.Read("tavixlog.dif"), DifFile(kColumnsDefault, {}, "00001"));
}

// A record of an invalid kind ends the run early: the file keeps the
// placeholder, has no EOD, and holds every tuple written before.
TEST(DifExport, RunEndedByABadRecordLeavesTheTableUnfinished) {
  {
    SCOPED_TRACE("bad record behind the example log");
    LogBuilder log = ExampleLog();
    log.Header(0x30, "17:20:00", 0);
    TempDir dir;
    ToolResult r = RunIn(dir, log.str(), "-d");
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_EQ(r.out, Lines(kExampleDump));
    EXPECT_EQ(dir.Read("tavixlog.dif"),
              DifFile(kColumnsDefault, kExampleTuples, "xxxxx", false));
  }
  {
    // More tuples than one buffer of the table holds.
    SCOPED_TRACE("bad record behind 3000 records");
    LogBuilder log;
    for (int i = 0; i < 3000; ++i) log.I("08:00:00", 0, "OPS");
    log.Header(0xFE, "08:00:00", 0);
    TempDir dir;
    ToolResult r = RunIn(dir, log.str(), "-d");
    EXPECT_EQ(r.exit_code, 8);
    std::vector<Tuple> tuples(
        2999, Tuple{"88", "03", "14", "08", "00", "\"I", "0", "0.00000", "\"OPS"});
    // The last I record passes the bad one as 8 bytes and finds nothing.
    tuples.push_back({"88", "03", "14", "08", "00", "\"I", "0", "0", "\"OPS"});
    const std::string file = dir.Read("tavixlog.dif");
    EXPECT_GT(file.size(), 65536u * 2);
    EXPECT_TRUE(file == DifFile(kColumnsDefault, tuples, "xxxxx", false))
        << "file of " << file.size() << " bytes differs";
  }
  {
    SCOPED_TRACE("bad record first");
    LogBuilder log;
    log.Header(0x02, "08:00:00", 0);
    TempDir dir;
    ToolResult r = RunIn(dir, log.str(), "-ds");
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.Read("tavixlog.dif"), DifFile(kColumnsSeconds, {}, "xxxxx", false));
  }
}

}  // namespace
