// The dump lines as the built program writes them to standard output, byte
// for byte, under the switch combinations that change the columns:
//
//   flags          time   marker  keys    elapsed  text starts
//   S off, K on    13-17  19      22-27   28-35    37
//   S on,  K on    13-20  22      25-30   31-38    40
//   S off, K off   13-17  19      -       22-29    31
//   S on,  K off   13-20  22      -       25-32    34
//
// K and S toggle from their defaults (K on, S off); I hides P and D lines.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_builder.h"
#include "tool_runner.h"

namespace {

ToolResult RunOn(const std::string& log, const std::string& switches = "") {
  TempDir dir;
  dir.Write("LOG.DAT", log);
  std::vector<std::string> args{"LOG.DAT"};
  if (!switches.empty()) args.push_back(switches);
  return RunTool({TAVIXDMP_PATH, args, dir.path(), "", ""});
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

std::string Blanks(size_t n) { return std::string(n, ' '); }

// The example log, record by record, under each S/K combination.
struct ExampleLayout {
  const char* switches;  // without I
  std::vector<std::string> lines;
};

const ExampleLayout kExampleLayouts[] = {
    {"",
     {"1988 03 14  08 58 S>    12  0.03055 START",
      "1988 03 14  09 00 I>   108k 8.35000 OPS/BUDGET",
      "1988 03 14  09 00 P>  4321  1.25000 LEDGER.EXE",
      "1988 03 14  10 15 D>    17  0.00833",
      "1988 03 14  10 16 P>   104k 7.07916 SORT.EXE",
      "1988 03 14  17 20 D>                ^C",
      "1988 03 14  17 21 I>                OPS/PAYROLL"}},
    {"s",
     {"1988 03 14  08 58 10 S>    12 00 01 50 START",
      "1988 03 14  09 00 00 I>   108k08 21 00 OPS/BUDGET",
      "1988 03 14  09 00 30 P>  4321 01 15 00 LEDGER.EXE",
      "1988 03 14  10 15 30 D>    17 00 00 30",
      "1988 03 14  10 16 00 P>   104k07 04 45 SORT.EXE",
      "1988 03 14  17 20 45 D>                ^C",
      "1988 03 14  17 21 00 I>                OPS/PAYROLL"}},
    {"k",
     {"1988 03 14  08 58 S>  0.03055 START",
      "1988 03 14  09 00 I>  8.35000 OPS/BUDGET",
      "1988 03 14  09 00 P>  1.25000 LEDGER.EXE",
      "1988 03 14  10 15 D>  0.00833",
      "1988 03 14  10 16 P>  7.07916 SORT.EXE",
      "1988 03 14  17 20 D>          ^C",
      "1988 03 14  17 21 I>          OPS/PAYROLL"}},
    {"sk",
     {"1988 03 14  08 58 10 S> 00 01 50 START",
      "1988 03 14  09 00 00 I> 08 21 00 OPS/BUDGET",
      "1988 03 14  09 00 30 P> 01 15 00 LEDGER.EXE",
      "1988 03 14  10 15 30 D> 00 00 30",
      "1988 03 14  10 16 00 P> 07 04 45 SORT.EXE",
      "1988 03 14  17 20 45 D>          ^C",
      "1988 03 14  17 21 00 I>          OPS/PAYROLL"}},
};

TEST(DumpLines, ExampleLogUnderEverySwitchCombination) {
  const std::string log = ExampleLog().str();
  ASSERT_EQ(log.size(), 105u);
  for (const ExampleLayout& layout : kExampleLayouts) {
    SCOPED_TRACE(std::string("switches -") + layout.switches);
    const std::string switches = layout.switches;
    ToolResult r = RunOn(log, switches.empty() ? "" : "-" + switches);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, Lines(layout.lines));

    // I: the S and I lines alone, unchanged.
    ToolResult hidden = RunOn(log, "-i" + switches);
    EXPECT_EQ(hidden.exit_code, 0);
    EXPECT_EQ(hidden.out,
              Lines({layout.lines[0], layout.lines[1], layout.lines[6]}));
  }
}

TEST(DumpLines, ProgramClosedByAnSRecordEndsWithExitFour) {
  const std::string log = UnclosedProgramLog().str();
  ASSERT_EQ(log.size(), 41u);
  ToolResult r = RunOn(log);
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.out, Lines({"1988 03 15  08 00 S>                START",
                          "1988 03 15  08 00 P>                MENU.EXE",
                          "1988 03 15  09 30 S>                "}));
  // Without the P line the first S record still has no closing record.
  ToolResult hidden = RunOn(log, "-i");
  EXPECT_EQ(hidden.exit_code, 4);
  EXPECT_EQ(hidden.out, Lines({"1988 03 15  08 00 S>                START",
                               "1988 03 15  09 30 S>                "}));
}

// Bit 0 of the kind byte is hour bit 4: from 16:00 on every kind byte is
// odd, and must still dump as its even kind; only kind 2Eh is a Control-C.
TEST(DumpLines, KindBytesOfAfternoonRecordsAndControlC) {
  for (uint8_t kind = 0x20; kind <= 0x2E; kind += 2) {
    ASSERT_EQ(LogBuilder().D("16:00:00", 0, kind).bytes()[0], kind | 1);
    ASSERT_EQ(LogBuilder().D("08:00:00", 0, kind).bytes()[0], kind);
  }
  ASSERT_EQ(LogBuilder().S("16:00:00", 0, "").bytes()[0], 0x01);
  ASSERT_EQ(LogBuilder().I("16:00:00", 0, "").bytes()[0], 0x05);
  ASSERT_EQ(LogBuilder().P("16:00:00", 0, "").bytes()[0], 0x11);

  for (const std::string hh : {"08", "16"}) {
    SCOPED_TRACE("hour " + hh);
    LogBuilder log;
    log.S(hh + ":00:00", 0, "AFTERNOON")
        .I(hh + ":00:10", 1, "USER")
        .P(hh + ":00:20", 2, "PROG.EXE");
    for (int i = 0; i < 8; ++i) {
      log.D(hh + ":0" + std::to_string(i + 1) + ":00", 3u + static_cast<uint32_t>(i),
            static_cast<uint8_t>(0x20 + 2 * i));
    }
    log.I(hh + ":09:00", 11, "USER2");
    const std::string day = "1988 03 14  " + hh + " ";
    ToolResult r = RunOn(log.str());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, Lines({day + "00 S>     1  0.00277 AFTERNOON",
                            day + "00 I>    65  0.14722 USER",
                            day + "00 P>     3  0.01111 PROG.EXE",
                            day + "01 D>     4  0.01666",
                            day + "02 D>     5  0.01666",
                            day + "03 D>     6  0.01666",
                            day + "04 D>     7  0.01666",
                            day + "05 D>     8  0.01666",
                            day + "06 D>     9  0.01666",
                            day + "07 D>    10  0.01666",
                            day + "08 D>                ^C",
                            day + "09 I>                USER2"}));
  }
}

// An S text gets a blank put before it unless it has one; I and P texts
// always get one; an empty text leaves the single blank before the line end.
TEST(DumpLines, BlankBeforeTheText) {
  LogBuilder log;
  log.S("08:00:00", 0, " BLANK")
      .I("08:00:10", 1, " USER")
      .P("08:00:20", 2, " PROG")
      .D("08:01:00", 3)
      .S("09:00:00", 4, "")
      .I("09:00:05", 5, "")
      .P("09:00:06", 6, "")
      .D("09:00:07", 7)
      .I("09:00:09", 9, "X");
  ToolResult r = RunOn(log.str());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, Lines({"1988 03 14  08 00 S>     1  0.00277 BLANK",
                          "1988 03 14  08 00 I>     5  0.01388  USER",
                          "1988 03 14  08 00 P>     3  0.01111  PROG",
                          "1988 03 14  08 01 D>" + Blanks(15),
                          "1988 03 14  09 00 S>     5  0.00138 ",
                          "1988 03 14  09 00 I>    22  0.00111 ",
                          "1988 03 14  09 00 P>     7  0.00027 ",
                          "1988 03 14  09 00 D>" + Blanks(15),
                          "1988 03 14  09 00 I>" + Blanks(16) + "X"}));
}

TEST(DumpLines, KeystrokeTotals) {
  LogBuilder log;
  log.I("08:00:00", 0, "A")
      .I("08:00:01", 99999, "B")
      .I("08:00:02", 100000, "C")
      .I("08:00:03", 100999, "D")
      .I("08:00:04", 0, "E")
      .I("08:00:05", 16777215, "F")
      .I("08:00:06", 1, "G");
  ToolResult r = RunOn(log.str());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, Lines({"1988 03 14  08 00 I> 99999  0.00027 A",
                          "1988 03 14  08 00 I>   100k 0.00027 B",
                          "1988 03 14  08 00 I>   100k 0.00027 C",
                          "1988 03 14  08 00 I>        0.00027 D",
                          "1988 03 14  08 00 I> 16777k 0.00027 E",
                          "1988 03 14  08 00 I>     1  0.00027 F",
                          "1988 03 14  08 00 I>" + Blanks(16) + "G"}));
}

// A total past 2^31 shows as every total of 100,000,000 and more: blanks
// and "k", never a wrapped number. The I switch hides the 129 D lines.
TEST(DumpLines, KeystrokeTotalPastTwoToTheThirtyFirst) {
  LogBuilder log;
  log.S("08:00:00", 0, "A");
  for (int i = 0; i < 129; ++i) log.D("08:00:30", 16777215);  // 2164260735 in all
  log.I("08:01:00", 0, "B");
  ToolResult r = RunOn(log.str(), "-i");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, Lines({"1988 03 14  08 00 S>      k 0.01666 A",
                          "1988 03 14  08 01 I>" + Blanks(16) + "B"}));
}

// The widest elapsed time the dates allow: decimal hours keep 8 characters
// (one decimal left), hours minutes seconds grow to 12.
TEST(DumpLines, WidestElapsedTime) {
  LogBuilder log;
  log.Date(1980, 1, 1).S("00:00:00", 0, "A").Date(2043, 12, 31).I("23:59:59", 1, "B");
  ToolResult hours = RunOn(log.str());
  EXPECT_EQ(hours.exit_code, 0);
  EXPECT_EQ(hours.out, Lines({"1980 01 01  00 00 S>     1 561023.9 A",
                              "2043 12 31  23 59 I>" + Blanks(16) + "B"}));
  ToolResult hms = RunOn(log.str(), "-s");
  EXPECT_EQ(hms.exit_code, 0);
  EXPECT_EQ(hms.out, Lines({"1980 01 01  00 00 00 S>     1 561023 59 59 A",
                            "2043 12 31  23 59 59 I>" + Blanks(16) + "B"}));
}

// Hidden P and D records run no look-ahead and so cannot clear the
// elapsed-ok flag.
TEST(DumpLines, HiddenRecordsLeaveTheExitCode) {
  struct Case {
    const char* name;
    LogBuilder log;
    std::string lines;
  };
  const Case cases[] = {
      {"P closed by P",
       LogBuilder().P("09:00:30", 5, "LEDGER.EXE").P("09:30:00", 8, "SORT.EXE"),
       Lines({"1988 03 14  09 00 P>                LEDGER.EXE",
              "1988 03 14  09 30 P>                SORT.EXE"})},
      {"D closed by an earlier D",
       LogBuilder().D("10:15:30", 4321).D("10:00:00", 5),
       Lines({"1988 03 14  10 15 D>" + Blanks(15),
              "1988 03 14  10 00 D>" + Blanks(15)})},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ToolResult shown = RunOn(k.log.str());
    EXPECT_EQ(shown.exit_code, 4);
    EXPECT_EQ(shown.out, k.lines);
    ToolResult hidden = RunOn(k.log.str(), "-i");
    EXPECT_EQ(hidden.exit_code, 0);
    EXPECT_EQ(hidden.out, "");
  }
}

// An LF inside a text completes a line there; the record's CR LF completes
// the rest. On standard output the bytes are simply the text's.
TEST(DumpLines, LineFeedInsideAText) {
  LogBuilder log;
  log.S("08:00:00", 0, "AB\nCD").I("08:00:01", 1, "E");
  ToolResult r = RunOn(log.str());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "1988 03 14  08 00 S>     1  0.00027 AB\nCD\r\n"
                   "1988 03 14  08 00 I>" + Blanks(16) + "E\r\n");
}

// Texts of 255 characters reach standard output whole under every S/K
// combination; an S text then has 256 with the blank put before it.
TEST(DumpLines, LongestTextsAreNeverCut) {
  const std::string a(255, 'A'), b(255, 'B'), c(255, 'C');
  LogBuilder log;
  log.S("08:00:00", 0, a)
      .I("08:00:01", 1, b)
      .P("08:00:02", 2, c)
      .D("08:00:03", 3)
      .I("08:00:04", 4, "E");
  struct Case {
    const char* switches;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"",
       {"1988 03 14  08 00 S>     1  0.00027 " + a,
        "1988 03 14  08 00 I>     9  0.00083 " + b,
        "1988 03 14  08 00 P>     3  0.00027 " + c,
        "1988 03 14  08 00 D>" + Blanks(15),
        "1988 03 14  08 00 I>" + Blanks(16) + "E"}},
      {"-s",
       {"1988 03 14  08 00 00 S>     1 00 00 01 " + a,
        "1988 03 14  08 00 01 I>     9 00 00 03 " + b,
        "1988 03 14  08 00 02 P>     3 00 00 01 " + c,
        "1988 03 14  08 00 03 D>" + Blanks(15),
        "1988 03 14  08 00 04 I>" + Blanks(16) + "E"}},
      {"-k",
       {"1988 03 14  08 00 S>  0.00027 " + a,
        "1988 03 14  08 00 I>  0.00083 " + b,
        "1988 03 14  08 00 P>  0.00027 " + c,
        "1988 03 14  08 00 D>" + Blanks(9),
        "1988 03 14  08 00 I>" + Blanks(10) + "E"}},
      {"-sk",
       {"1988 03 14  08 00 00 S> 00 00 01 " + a,
        "1988 03 14  08 00 01 I> 00 00 03 " + b,
        "1988 03 14  08 00 02 P> 00 00 01 " + c,
        "1988 03 14  08 00 03 D>" + Blanks(9),
        "1988 03 14  08 00 04 I>" + Blanks(10) + "E"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string("switches ") + k.switches);
    ToolResult r = RunOn(log.str(), k.switches);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, Lines(k.lines));
  }
}

// A kind byte that is the file's last byte is still a record: its time and
// date read as zero, and an S, I or P kind byte is its own text length and
// every character of its text.
TEST(DumpLines, KindByteThatIsTheFilesLastByte) {
  const std::string head = "1988 03 14  08 00 S>" + Blanks(16) + "A\r\n";
  const std::string zero = "1980 00 00  00 00 ";
  struct Case {
    char last;
    std::string line;
  };
  const Case cases[] = {
      {'\x01', zero + "S>" + Blanks(16) + "\x01"},
      {'\x04', zero + "I>" + Blanks(16) + std::string(4, '\x04')},
      {'\x11', zero + "P>" + Blanks(16) + std::string(17, '\x11')},
      {'\x20', zero + "D>" + Blanks(15)},
      {'\x2F', zero + "D>" + Blanks(15) + " ^C"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.last));
    LogBuilder log;
    log.S("08:00:00", 0, "A");
    ToolResult r = RunOn(log.str() + k.last);
    EXPECT_EQ(r.exit_code, 0);  // one byte behind the S record is not more log
    EXPECT_EQ(r.out, head + k.line + "\r\n");
  }
}

// A log cut inside a record: a field that starts at or behind the last byte
// reads as zero; bytes missing behind the end repeat the last byte.
TEST(DumpLines, LogCutInsideARecord) {
  const std::string example = ExampleLog().str();
  std::vector<std::string> lines(kExampleLayouts[0].lines.begin(),
                                 kExampleLayouts[0].lines.end() - 1);

  {
    SCOPED_TRACE("cut inside the last text");  // 6 of its 11 characters
    ToolResult r = RunOn(example.substr(0, 100));
    EXPECT_EQ(r.exit_code, 0);
    std::vector<std::string> want = lines;
    want.push_back("1988 03 14  17 21 I>                OPS/PAAAAAA");
    EXPECT_EQ(r.out, Lines(want));
  }
  {
    // The date starts at the last byte (20h): zero date, zero count, and
    // that byte as the text length and as 32 characters of text. Dated
    // 1980, the record now closes the first I record before it began.
    SCOPED_TRACE("cut behind the first date byte");
    ToolResult r = RunOn(example.substr(0, 89));
    EXPECT_EQ(r.exit_code, 4);
    std::vector<std::string> want = lines;
    want[1] = "1988 03 14  09 00 I>                OPS/BUDGET";
    want.push_back("1980 00 00  17 21 I>" + Blanks(16) + Blanks(32));
    EXPECT_EQ(r.out, Lines(want));
  }
  {
    // The closing record's count has two bytes, 34h 12h: the third repeats
    // 12h, so the S record's total is 1184308; the I record's text length
    // and text are copies of 12h too.
    SCOPED_TRACE("cut inside the closing count");
    LogBuilder log;
    log.S("08:00:00", 0, "A").I("08:00:10", 0x561234, "");
    std::string cut = log.str();
    cut.resize(cut.size() - 2);
    ToolResult r = RunOn(cut);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, Lines({"1988 03 14  08 00 S>  1184k 0.00277 A",
                            "1988 03 14  08 00 I>" + Blanks(16) +
                                std::string(18, '\x12')}));
  }
}

}  // namespace
