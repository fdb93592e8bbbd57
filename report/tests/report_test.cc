// The three reports of the 105-byte example log, against figures worked out
// by hand from its dump, and the date range and selection on a dump of two
// days.

#include <gtest/gtest.h>

#include "dump_import.h"
#include "render_text.h"
#include "sink_text.h"
#include "report_queries.h"
#include "../../tests/log_builder.h"

namespace {

const char* const kHeading =
    "Log:      LOG.DAT\n"
    "Dates:    all dates\n"
    "User:     all users and accounts\n"
    "Program:  all programs\n"
    "\n";

struct ReportFixture : ::testing::Test {
  void Load(const std::string& dump) {
    ASSERT_TRUE(OpenDb(db, ":memory:"));
    ASSERT_TRUE(CreateTables(db));
    ImportResult result;
    ASSERT_TRUE(ImportDump(db, state, "LOG.DAT", dump, result)) << db.error;
    ASSERT_TRUE(result.bad_lines.empty());
  }
  std::string SummaryText(const Selection& selection = {}) {
    Summary summary;
    EXPECT_TRUE(QuerySummary(db, selection, summary)) << db.error;
    SinkText out;
    RenderTextSummary({"summary", {"LOG.DAT"}, selection, {}}, summary, out.sink);
    return out.Text();
  }
  std::string DetailedText(const Selection& selection = {}) {
    Detailed detailed;
    EXPECT_TRUE(QueryDetailed(db, selection, detailed)) << db.error;
    SinkText out;
    RenderTextDetailed({"detailed", {"LOG.DAT"}, selection, {}}, detailed, out.sink);
    return out.Text();
  }
  std::string DumpText(const Selection& selection = {}) {
    std::vector<DumpRow> rows;
    EXPECT_TRUE(QueryDumpRows(db, selection, rows)) << db.error;
    SinkText out;
    RenderTextDump({"quick dump", {"LOG.DAT"}, selection, {}}, rows, out.sink);
    return out.Text();
  }
  Db db;
  ImportState state;
};

}  // namespace

// Worked by hand from the dump lines:
// intervals  (no account) S 08:58  0.03055 h      12 keys
//            OPS/BUDGET   I 09:00  8.35000 h  108000 keys (108k: rounded)
//            OPS/PAYROLL  I 17:21  blank: unknown
// runs       LEDGER.EXE  1.25000 h    4321 keys   (OPS/BUDGET)
//            SORT.EXE    7.07916 h  104000 keys   (OPS/BUDGET, 104k: rounded)
// DOS prompt D 10:15 0.00833 h 17 keys; D 17:20 blank: unknown (OPS/BUDGET)
// All hours: 0.03055 + 8.35 = 8.38055 -> 8.38; all keys: 12 + 108000 = 108012.
// (no account): 0.03055 / 8.38055 = 0.36 % -> 0.4; 12 / 108012 = 0.011 % -> 0.0;
//   12 / 0.03055 = 392.8 keys/hour -> 393.
// OPS/BUDGET: 8.35 / 8.38055 = 99.64 % -> 99.6; 108000 / 108012 = 99.989 % ->
//   100.0; 108000 / 8.35 = 12934.1 -> 12934.
// Its programs, as shares of its 8.35 hours and 108000 keys:
//   LEDGER.EXE 1.25 / 8.35 = 14.97 % -> 15.0; 4321 / 108000 = 4.001 % -> 4.0;
//     4321 / 1.25 = 3456.8 -> 3457.
//   SORT.EXE 7.07916 -> 7.08; 7.07916 / 8.35 = 84.78 % -> 84.8; 104000 / 108000
//     = 96.30 % -> 96.3; 104000 / 7.07916 = 14691.0 -> 14691.
//   DOS prompt: 2 returns, 1 unknown; 0.00833 -> 0.01; 0.00833 / 8.35 =
//     0.0998 % -> 0.1; 17 / 108000 = 0.016 % -> 0.0; 17 / 0.00833 = 2040.8 -> 2041.
// Total: 108012 / 8.38055 = 12888.4 -> 12888; 1 interval unknown (OPS/PAYROLL).
TEST_F(ReportFixture, SummaryOfTheExampleLog) {
  Load(kExampleDump);
  EXPECT_EQ(SummaryText(),
            std::string("Tavix usage report: summary\n") + kHeading +
                "User or account        Runs     Hours     % Keystrokes      % Keys/hour Unknown\n"
                "  Program\n"
                "------------------------------------------------------------------------------\n"
                "(no account)                     0.03   0.4         12    0.0       393\n"
                "OPS/BUDGET                       8.35  99.6     108000* 100.0     12934\n"
                "  LEDGER.EXE              1      1.25  15.0       4321    4.0      3457\n"
                "  SORT.EXE                1      7.08  84.8     104000*  96.3     14691\n"
                "  (DOS prompt)            2      0.01   0.1         17    0.0      2041       1\n"
                "OPS/PAYROLL                                                                   1\n"
                "------------------------------------------------------------------------------\n"
                "Total                            8.38 100.0     108012* 100.0     12888       1\n"
                "\n"
                "Users: % of all hours and keystrokes; programs and the DOS prompt: % of the\n"
                "user's or account's.\n"
                "* includes keystroke counts that the dump gave in thousands (108k as 108000).\n"
                "Unknown: intervals, runs or returns to the DOS prompt whose elapsed time the\n"
                "dump left blank; they are not in the hours, keystrokes or %.\n");
}

// Runs of OPS/BUDGET in time order: LEDGER.EXE 09:00, SORT.EXE 10:16.
// Subtotal and total: 1.25 + 7.07916 = 8.32916 -> 8.33 hours; 4321 + 104000 =
// 108321 keys; 108321 / 8.32916 = 13005.0 -> 13005 keys/hour.
TEST_F(ReportFixture, DetailedReportOfTheExampleLog) {
  Load(kExampleDump);
  EXPECT_EQ(DetailedText(),
            std::string("Tavix usage report: detailed\n") + kHeading +
                "  Date        Start  Program                      Hours  Keystrokes  Keys/hour\n"
                "------------------------------------------------------------------------------\n"
                "OPS/BUDGET\n"
                "  1988-03-14  09:00  LEDGER.EXE                    1.25        4321       3457\n"
                "  1988-03-14  10:16  SORT.EXE                      7.08      104000*     14691\n"
                "  Subtotal, 2 runs                                 8.33      108321*     13005\n"
                "\n"
                "------------------------------------------------------------------------------\n"
                "Total, 2 runs                                      8.33      108321*     13005\n"
                "* includes keystroke counts that the dump gave in thousands (108k as 108000).\n");
}

TEST_F(ReportFixture, QuickDumpOfTheExampleLogIsItsDumpLines) {
  Load(kExampleDump);
  EXPECT_EQ(DumpText(), std::string("Tavix usage report: quick dump\n") + kHeading +
                            "1988 03 14  08 58 S>    12  0.03055 START\n"
                            "1988 03 14  09 00 I>   108k 8.35000 OPS/BUDGET\n"
                            "1988 03 14  09 00 P>  4321  1.25000 LEDGER.EXE\n"
                            "1988 03 14  10 15 D>    17  0.00833\n"
                            "1988 03 14  10 16 P>   104k 7.07916 SORT.EXE\n"
                            "1988 03 14  17 20 D>                ^C\n"
                            "1988 03 14  17 21 I>                OPS/PAYROLL\n"
                            "\n"
                            "7 lines\n");
}

TEST_F(ReportFixture, UnknownRunIsListedAndCountedApart) {
  // The P line closed by an S line: its run has no elapsed time.
  Load("1988 03 15  08 00 S>    23  0.61666 START\r\n"
       "1988 03 15  08 06 P>                MENU.EXE\r\n"
       "1988 03 15  08 07 P>    20  0.50000 MENU.EXE\r\n"
       "1988 03 15  08 37 D>               \r\n"
       "1988 03 15  09 30 S>                \r\n");
  std::string detailed = DetailedText();
  EXPECT_NE(detailed.find("  1988-03-15  08:06  MENU.EXE                   unknown\n"),
            std::string::npos) << detailed;
  EXPECT_NE(detailed.find("  Subtotal, 2 runs, 1 unknown                      0.50          20"
                          "         40\n"),
            std::string::npos) << detailed;
  std::string summary = SummaryText();
  // 2 runs, 1 unknown; the D line's blank figures are unknown too.
  // 0.5 / 0.61666 = 81.08 % -> 81.1; 20 / 23 = 86.96 % -> 87.0.
  EXPECT_NE(summary.find("  MENU.EXE                2      0.50  81.1         20   87.0        40"
                         "       1\n"),
            std::string::npos) << summary;
}

namespace {

// Two days: the example day, then a day of OPS/BUDGET and ADMIN.
const char* const kSecondDay =
    "1988 03 15  08 00 S>     5  0.50000 START\r\n"
    "1988 03 15  08 30 I>  1000  2.00000 OPS/BUDGET\r\n"
    "1988 03 15  08 31 P>   600  1.00000 LEDGER.EXE\r\n"
    "1988 03 15  09 31 D>    50  0.50000\r\n"
    "1988 03 15  10 30 I>   200  1.00000 ADMIN\r\n"
    "1988 03 15  10 31 P>   150  0.25000 ledger.exe\r\n"
    "1988 03 15  10 46 D>               \r\n"
    "1988 03 15  11 30 S>                START\r\n";

// One line per user: name, hours, keys, unknown; then its programs; then the
// total.
std::string Describe(const Summary& s) {
  auto figures = [](const Figures& f) {
    char text[96];
    std::snprintf(text, sizeof text, " %lld/%lld %.5fh %lldk", static_cast<long long>(f.count),
                  static_cast<long long>(f.unknown), f.hours, static_cast<long long>(f.keys));
    return std::string(text);
  };
  std::string out;
  for (const UserSummary& user : s.users) {
    if (!out.empty()) out += " ";
    out += (user.account ? *user.account : "-") + figures(user.figures) + ";";
    for (const ProgramFigures& p : user.programs) out += " " + p.program + figures(p.figures) + ";";
    if (user.dos_prompt.count) out += " D" + figures(user.dos_prompt) + ";";
  }
  return out + " total" + figures(s.total);
}

}  // namespace

TEST_F(ReportFixture, DateRangeAndSelectionChooseTheFacts) {
  Load(std::string(kExampleDump) + kSecondDay);
  struct Case {
    Selection selection;
    const char* summary;
    size_t runs;        // in the detailed report
    size_t dump_lines;  // in the quick dump
  } cases[] = {
      {{"1988-03-15", "", "", ""},
       "- 2/1 0.50000h 5k; ADMIN 1/0 1.00000h 200k; ledger.exe 1/0 0.25000h 150k;"
       " D 1/1 0.00000h 0k; OPS/BUDGET 1/0 2.00000h 1000k; LEDGER.EXE 1/0 1.00000h 600k;"
       " D 1/0 0.50000h 50k; total 4/1 3.50000h 1205k",
       2, 8},
      {{"", "1988-03-14", "", ""},
       "- 1/0 0.03055h 12k; OPS/BUDGET 1/0 8.35000h 108000k; LEDGER.EXE 1/0 1.25000h 4321k;"
       " SORT.EXE 1/0 7.07916h 104000k; D 2/1 0.00833h 17k; OPS/PAYROLL 1/1 0.00000h 0k;"
       " total 3/1 8.38055h 108012k",
       2, 7},
      {{"1988-03-15", "1988-03-15", "ops/budget", ""},
       "OPS/BUDGET 1/0 2.00000h 1000k; LEDGER.EXE 1/0 1.00000h 600k; D 1/0 0.50000h 50k;"
       " total 1/0 2.00000h 1000k",
       1, 3},
      // A program selects its runs under every user, in any case of letters.
      {{"", "", "", "Ledger.Exe"},
       "ADMIN 1/0 0.25000h 150k; ledger.exe 1/0 0.25000h 150k;"
       " OPS/BUDGET 2/0 2.25000h 4921k; LEDGER.EXE 2/0 2.25000h 4921k;"
       " total 3/0 2.50000h 5071k",
       3, 6},
      {{"1988-03-15", "", "OPS/BUDGET", "LEDGER.EXE"},
       "OPS/BUDGET 1/0 1.00000h 600k; LEDGER.EXE 1/0 1.00000h 600k; total 1/0 1.00000h 600k", 1,
       2},
      {{"1988-03-16", "", "", ""}, " total 0/0 0.00000h 0k", 0, 0},
      {{"1988-03-15", "1988-03-14", "", ""}, " total 0/0 0.00000h 0k", 0, 0},
      {{"", "", "NOBODY", ""}, " total 0/0 0.00000h 0k", 0, 0},
  };
  for (const Case& c : cases) {
    const Selection& s = c.selection;
    std::string label = s.from + "|" + s.to + "|" + s.user + "|" + s.program;
    Summary summary;
    ASSERT_TRUE(QuerySummary(db, s, summary)) << db.error;
    EXPECT_EQ(Describe(summary), c.summary) << label;
    Detailed detailed;
    ASSERT_TRUE(QueryDetailed(db, s, detailed)) << db.error;
    size_t runs = 0;
    for (const UserRuns& user : detailed.users) runs += user.runs.size();
    EXPECT_EQ(runs, c.runs) << label;
    EXPECT_EQ(static_cast<size_t>(detailed.total.count), c.runs) << label;
    std::vector<DumpRow> rows;
    ASSERT_TRUE(QueryDumpRows(db, s, rows)) << db.error;
    EXPECT_EQ(rows.size(), c.dump_lines) << label;
  }
}

TEST(FormatColumns, NumbersRightAlignedBlankWhenUndefined) {
  EXPECT_EQ(FormatHoursColumn(7.07916, 8), "    7.08");
  EXPECT_EQ(FormatHoursColumn(0.004, 6), "  0.00");
  EXPECT_EQ(FormatHoursColumn(1234.5, 8), " 1234.50");
  EXPECT_EQ(FormatKeysColumn(108000, true, 9), "  108000*");
  EXPECT_EQ(FormatKeysColumn(0, false, 4), "  0 ");
  EXPECT_EQ(FormatPercentColumn(1, 3, 6), "  33.3");
  EXPECT_EQ(FormatPercentColumn(1, 0, 6), "      ");
  EXPECT_EQ(FormatKeysPerHourColumn(17, 0.00833, 6), "  2041");
  EXPECT_EQ(FormatKeysPerHourColumn(17, 0, 6), "      ");
}
