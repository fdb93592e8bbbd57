// The three reports of the 105-byte example log, against figures worked out
// by hand from its dump, and the date range and selection on a dump of two
// days.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "query/chart_queries.h"
#include "render/format_rows.h"
#include "import_fixture.h"
#include "query/summary_view.h"

namespace {

const std::string kRule =
    "Each interval counts on the date it starts; its program runs and returns to\n"
    "the DOS prompt count with it, and it counts at least what they add up to.\n"
    "Those before a log's first S or I record are intervals of their own.\n";

const char* const kHeading =
    "Log:      LOG.DAT\n"
    "Dates:    all dates\n"
    "User:     all users and accounts\n"
    "Program:  all programs\n"
    "\n";

using ReportFixture = StoreFixture;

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
// Total: 108012 / 8.38055 = 12888.4 -> 12888; unknown: the interval of
//   OPS/PAYROLL and the return of OPS/BUDGET, each counted by its user too.
TEST_F(ReportFixture, SummaryOfTheExampleLog) {
  LoadDump(kExampleDump);
  EXPECT_EQ(SummaryText(),
            std::string("Tavix usage report: summary\n") + kHeading +
                "User or account        Runs     Hours     % Keystrokes      % Keys/hour Unknown\n"
                "  Program\n"
                "------------------------------------------------------------------------------\n"
                "(no account)                     0.03   0.4         12    0.0       393\n"
                "OPS/BUDGET                       8.35  99.6     108338* 100.0     12975       1\n"
                "  LEDGER.EXE              1      1.25  15.0       4321    4.0      3457\n"
                "  SORT.EXE                1      7.08  84.8     104000*  96.0     14691\n"
                "  (DOS prompt)            2      0.01   0.1         17    0.0      2041       1\n"
                "OPS/PAYROLL                                                                   1\n"
                "------------------------------------------------------------------------------\n"
                "Total                            8.38 100.0     108350* 100.0     12929       2\n"
                "\n"
                "Users: % of all hours and keystrokes; programs and the DOS prompt: % of the\n"
                "user's or account's.\n"
                "* includes keystroke counts that the dump gave in thousands (108k as 108000).\n"
                "Unknown: intervals, runs or returns to the DOS prompt whose elapsed time the\n"
                "dump left blank; a user's or account's counts its own and its programs' and\n"
                "DOS prompt's, the total every user's. They are not in the hours, keystrokes\n"
                "or %, but for the runs and returns of such an interval.\n" + kRule);
}

// Runs of OPS/BUDGET in time order: LEDGER.EXE 09:00, SORT.EXE 10:16.
// Subtotal and total: 1.25 + 7.07916 = 8.32916 -> 8.33 hours; 4321 + 104000 =
// 108321 keys; 108321 / 8.32916 = 13005.0 -> 13005 keys/hour.
TEST_F(ReportFixture, DetailedReportOfTheExampleLog) {
  LoadDump(kExampleDump);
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
                "* includes keystroke counts that the dump gave in thousands (108k as 108000).\n" +
                kRule);
}

TEST_F(ReportFixture, QuickDumpOfTheExampleLogIsItsDumpLines) {
  LoadDump(kExampleDump);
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
  LoadDump("1988 03 15  08 00 S>    23  0.61666 START\r\n"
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

// OPS/BUDGET's return at 09:31 runs past ADMIN's I line: only its part
// before that line counts, with the counts of the made-up log (all 0).
TEST_F(ReportFixture, DateRangeAndSelectionChooseTheFacts) {
  LoadDump(std::string(kExampleDump) + kSecondDay);
  struct Case {
    Selection selection;
    const char* summary;
    size_t runs;        // in the detailed report
    size_t dump_lines;  // in the quick dump
  } cases[] = {
      {{"1988-03-15", "", "", ""},
       "- 2/1 0.50000h 5k; ADMIN 1/0 1.00000h 200k; ledger.exe 1/0 0.25000h 150k;"
       " D 1/1 0.00000h 0k; OPS/BUDGET 1/0 2.00000h 1000k; LEDGER.EXE 1/0 1.00000h 600k;"
       " D 1/0 0.50000h 0k; total 4/1 3.50000h 1205k",
       2, 8},
      {{"", "1988-03-14", "", ""},
       "- 1/0 0.03055h 12k; OPS/BUDGET 1/0 8.35000h 108338k; LEDGER.EXE 1/0 1.25000h 4321k;"
       " SORT.EXE 1/0 7.07916h 104000k; D 2/1 0.00833h 17k; OPS/PAYROLL 1/1 0.00000h 0k;"
       " total 3/1 8.38055h 108350k",
       2, 7},
      {{"1988-03-15", "1988-03-15", "ops/budget", ""},
       "OPS/BUDGET 1/0 2.00000h 1000k; LEDGER.EXE 1/0 1.00000h 600k; D 1/0 0.50000h 0k;"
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
    ASSERT_TRUE(QuerySummary(run.db, s, summary)) << run.db.error;
    EXPECT_EQ(Describe(summary), c.summary) << label;
    size_t runs = 0;
    std::vector<DetailedRow> rows = DetailedRows(s);
    for (const DetailedRow& row : rows) runs += row.kind == DetailedRowKind::kRun;
    EXPECT_EQ(runs, c.runs) << label;
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().kind, DetailedRowKind::kTotal);
    EXPECT_EQ(static_cast<size_t>(rows.back().figures.count), c.runs) << label;
    EXPECT_EQ(DumpRows(s).size(), c.dump_lines) << label;
  }
}

// A log may hold dates that are no days (the dumper prints them as stored):
// each counts in exactly one of two ranges that meet, so they add up to the
// whole log.
TEST_F(ReportFixture, RangesThatMeetCoverDatesThatAreNoDays) {
  LogBuilder log;
  int dates[][3] = {{1988, 2, 28}, {1988, 2, 30}, {1988, 2, 31}, {1988, 3, 0},
                    {1988, 3, 1},  {1988, 13, 5}, {1989, 1, 1}};
  for (auto& d : dates) log.Date(d[0], d[1], d[2]).S("08:00:00", 1, "S").I("08:30:00", 2, "ANN");
  LoadLog(log);
  Summary whole;
  ASSERT_TRUE(QuerySummary(run.db, {}, whole)) << run.db.error;
  ASSERT_EQ(whole.total.count, 14);
  for (const char* to : {"1988-02-28", "1988-02-29", "1988-12-31"}) {
    const char* from = std::string(to) == "1988-02-28"   ? "1988-02-29"
                       : std::string(to) == "1988-02-29" ? "1988-03-01"
                                                         : "1989-01-01";
    Summary before, after;
    ASSERT_TRUE(QuerySummary(run.db, {"", to, "", ""}, before)) << run.db.error;
    ASSERT_TRUE(QuerySummary(run.db, {from, "", "", ""}, after)) << run.db.error;
    EXPECT_EQ(before.total.count + after.total.count, 14) << to;
    EXPECT_DOUBLE_EQ(before.total.hours + after.total.hours, whole.total.hours) << to;
    EXPECT_EQ(before.total.keys + after.total.keys, whole.total.keys) << to;
  }
  // Up to Feb 29 takes Feb 30, Feb 31 and Mar 0 as well; the dump report too.
  Summary february;
  ASSERT_TRUE(QuerySummary(run.db, {"1988-02-01", "1988-02-29", "", ""}, february));
  EXPECT_EQ(february.total.count, 8);
  EXPECT_EQ(DumpRows({"1988-02-01", "1988-02-29", "", ""}).size(), 8u);
  // By period the same: the periods add up to the whole, and to the range
  // up to Feb 29.
  for (PeriodLevel level : {PeriodLevel::kDay, PeriodLevel::kWeek, PeriodLevel::kMonth,
                            PeriodLevel::kYear}) {
    for (const Selection& s : {Selection{}, Selection{"1988-02-01", "1988-02-29", "", ""}}) {
      PeriodCursor cursor;
      ASSERT_TRUE(OpenPeriodSummaries(run.db, s, level, cursor)) << cursor.error;
      int64_t count = 0;
      PeriodSummary period;
      while (NextPeriodSummary(cursor, period)) count += period.summary.total.count;
      EXPECT_EQ(cursor.error, "");
      EXPECT_EQ(count, s.to.empty() ? 14 : 8) << PeriodLevelName(level) << " " << s.to;
    }
  }
}

// Found by the report fuzzer: an interval the dump left blank lasts at least
// its runs, and the total holds that; its row shows it too, so that the
// users add up to the total in the text and in every format.
TEST_F(ReportFixture, ABlankIntervalShowsTheLeastItsRunsMakeIt) {
  LoadLog(LogBuilder()
              .S("08:00:00", 5, "START")
              .I("08:01:00", 0, "CUT")
              .P("08:05:00", 0, "X.EXE")
              .D("09:00:00", 0));
  Summary summary;
  ASSERT_TRUE(QuerySummary(run.db, {}, summary)) << run.db.error;
  ASSERT_EQ(summary.users.size(), 2u);
  ASSERT_EQ(summary.users[1].figures.unknown, 1);
  std::string text = SummaryText();
  size_t row = text.find("\nCUT ");
  ASSERT_NE(row, std::string::npos) << text;
  std::string line = text.substr(row + 1, text.find('\n', row + 1) - row - 1);
  EXPECT_NE(line.find(" 0.92 "), std::string::npos) << text;
  EXPECT_NE(text.find("\nTotal                            0.93"), std::string::npos) << text;
  SummaryView view;
  MakeSummaryView({{"", summary}}, summary.total, false, PeriodLevel::kNone,
                  SortKey::kName, CodePage::k437, 0,
                  view);
  double users = 0, total = 0;
  for (const SummaryRecord& r : SummaryRecords(view)) {
    if (std::string(r.row) == "user") users += r.hours.value_or(0);
    if (std::string(r.row) == "total") total = r.hours.value_or(-1);
  }
  EXPECT_NEAR(users, total, 1e-9);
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

// An interval that starts before midnight and runs on: its runs and returns
// to the DOS prompt count on the interval's date, so that in every date
// range a user's programs and DOS prompt stay parts of the user's figures.
TEST_F(ReportFixture, ProgramsAndTheDosPromptNeverExceedTheirUser) {
  LogBuilder log;
  log.Date(1988, 3, 14).I("22:00:00", 0, "NIGHT").P("23:30:00", 5, "BACKUP.EXE");
  log.Date(1988, 3, 15).D("01:30:00", 700).P("02:00:00", 9, "CHKDSK.EXE").D("03:00:00", 80);
  log.I("08:00:00", 4, "DAY").P("08:30:00", 1, "WP.EXE").D("09:30:00", 300);
  log.Date(1988, 3, 16).I("08:00:00", 20, "NIGHT").P("08:10:00", 0, "WP.EXE");
  log.D("08:40:00", 50).I("09:00:00", 6, "END");
  LoadLog(log);
  const char* const kDays[] = {"", "1988-03-14", "1988-03-15", "1988-03-16"};
  for (const char* from : kDays) {
    for (const char* to : kDays) {
      Selection selection{from, to, "", ""};
      Summary summary;
      ASSERT_TRUE(QuerySummary(run.db, selection, summary)) << run.db.error;
      for (const UserSummary& user : summary.users) {
        Figures parts = user.dos_prompt;
        for (const ProgramFigures& program : user.programs) AddFigures(parts, program.figures);
        std::string label = std::string(from) + ".." + to + " " + user.account.value_or("-");
        EXPECT_LE(parts.hours, user.figures.hours + 1e-9) << label;
        EXPECT_LE(parts.keys, user.figures.keys) << label;
      }
    }
  }
  // From the 15th: the night's runs went with their interval, on the 14th.
  Summary summary;
  ASSERT_TRUE(QuerySummary(run.db, {"1988-03-15", "1988-03-15", "", ""}, summary));
  ASSERT_EQ(summary.users.size(), 1u);
  EXPECT_EQ(*summary.users[0].account, "DAY");
  std::vector<DetailedRow> rows = DetailedRows({"1988-03-14", "1988-03-14", "", ""});
  ASSERT_EQ(rows.size(), 5u);  // NIGHT, BACKUP.EXE, CHKDSK.EXE (on the 15th), subtotal, total
  EXPECT_EQ(rows[2].program, "CHKDSK.EXE");
  EXPECT_EQ(rows[2].date, "1988-03-15");
  EXPECT_EQ(DumpRows({"1988-03-14", "1988-03-14", "", ""}).size(), 5u);
  EXPECT_NE(SummaryText().find("Each interval counts on the date it starts"), std::string::npos);
}

namespace {

// Fails where a user's programs and DOS prompt add up to more than the
// user, or the users to more or less than the total.
void ExpectPartsWithinUsers(const Summary& summary, const std::string& label) {
  Figures users;
  for (const UserSummary& user : summary.users) {
    AddFigures(users, user.figures);
    Figures parts = user.dos_prompt;
    for (const ProgramFigures& program : user.programs) AddFigures(parts, program.figures);
    std::string who = label + " " + user.account.value_or("-");
    EXPECT_LE(parts.hours, user.figures.hours + 1e-9) << who;
    EXPECT_LE(parts.keys, user.figures.keys) << who;
    EXPECT_LE(parts.keys_unknown, user.figures.keys_unknown) << who;
  }
  EXPECT_EQ(users.count, summary.total.count) << label;
  EXPECT_EQ(users.unknown, summary.total.unknown) << label;
  EXPECT_NEAR(users.hours, summary.total.hours, 1e-9) << label;
  EXPECT_EQ(users.keys, summary.total.keys) << label;
}

// Every summary of the chosen logs: all dates, every range of the given
// dates, and by day, whose periods add up to the whole.
void ExpectEveryReportAddsUp(Db& db, const std::vector<std::string>& days,
                             const std::string& label) {
  Summary whole;
  ASSERT_TRUE(QuerySummary(db, {}, whole)) << db.error;
  ExpectPartsWithinUsers(whole, label);
  for (const std::string& from : days) {
    for (const std::string& to : days) {
      Summary summary;
      ASSERT_TRUE(QuerySummary(db, {from, to, "", ""}, summary)) << db.error;
      ExpectPartsWithinUsers(summary, label + " " + from + ".." + to);
    }
  }
  PeriodCursor cursor;
  ASSERT_TRUE(OpenPeriodSummaries(db, {}, PeriodLevel::kDay, cursor)) << cursor.error;
  Figures sum;
  PeriodSummary period;
  while (NextPeriodSummary(cursor, period)) {
    ExpectPartsWithinUsers(period.summary, label + " by day " + period.period);
    AddFigures(sum, period.summary.total);
  }
  ASSERT_TRUE(cursor.error.empty()) << cursor.error;
  EXPECT_EQ(sum.count, whole.total.count) << label;
  EXPECT_EQ(sum.unknown, whole.total.unknown) << label;
  EXPECT_NEAR(sum.hours, whole.total.hours, 1e-9) << label;
  EXPECT_EQ(sum.keys, whole.total.keys) << label;
}

}  // namespace

// The last run or return to the DOS prompt of an interval lasts, in the
// dump, until its own D or the next P, which may lie behind the next S or I
// record; runs before the first S or I record have no interval at all; an
// interval the dump left blank (the log's last) still has runs with times.
// In every report the programs and the DOS prompt stay parts of their user.
TEST_F(ReportFixture, RunsAndReturnsAcrossTheNextIntervalStayPartsOfTheirUser) {
  struct Case {
    const char* what;
    LogBuilder log;
  } cases[] = {
      {"a run across the next I", LogBuilder()
                                      .S("08:00:00", 1, "START")
                                      .P("08:10:00", 2, "X.EXE")
                                      .I("08:20:00", 3, "LATE")
                                      .D("09:00:00", 4)},
      {"a return across the next I", LogBuilder()
                                         .S("08:00:00", 1, "START")
                                         .P("08:05:00", 2, "A.EXE")
                                         .D("08:10:00", 3)
                                         .I("08:20:00", 4, "X")
                                         .P("08:30:00", 5, "B.EXE")
                                         .D("08:40:00", 6)
                                         .S("09:00:00", 7, "START")},
      {"runs before any interval", LogBuilder()
                                       .P("16:00:00", 2, "X.EXE")
                                       .ControlC("17:00:00", 2)
                                       .I("18:00:00", 3, "AFTER")},
      {"runs before any interval, over two days",
       LogBuilder()
           .Date(1988, 3, 14).P("23:00:00", 0, "X.EXE").D("23:30:00", 9)
           .Date(1988, 3, 15).P("00:30:00", 4, "Y.EXE").D("01:00:00", 5)
           .S("02:00:00", 6, "START").P("02:10:00", 0, "Z.EXE").D("02:20:00", 7)},
      {"the last interval, left blank", LogBuilder()
                                            .I("08:00:00", 0, "ANN")
                                            .P("08:10:00", 1, "WP.EXE")
                                            .D("08:40:00", 5)
                                            .P("08:50:00", 2, "WP.EXE")
                                            .D("09:00:00", 3)},
      {"an S with no D before it", LogBuilder()
                                       .S("08:00:00", 0, "START")
                                       .P("08:10:00", 1, "WP.EXE")
                                       .D("08:40:00", 5)
                                       .P("08:50:00", 2, "WP.EXE")
                                       .S("09:00:00", 3, "START")
                                       .I("09:10:00", 0, "END")},
      {"times that go backwards", LogBuilder()
                                      .I("10:00:00", 0, "ANN")
                                      .P("09:00:00", 1, "WP.EXE")
                                      .D("09:30:00", 5)
                                      .I("10:10:00", 2, "END")},
      {"a run dated before its interval", LogBuilder()
                                              .Date(1988, 3, 14)
                                              .I("08:00:00", 1, "ANN")
                                              .Date(1988, 3, 1)
                                              .P("08:05:00", 2, "X.EXE")
                                              .Date(1988, 3, 14)
                                              .D("09:00:00", 3)
                                              .S("10:00:00", 4, "START")},
      {"a return clipped to the second", LogBuilder()
                                             .I("09:00:00", 0, "ANN")
                                             .D("09:00:00", 0)
                                             .I("09:00:07", 0, "BOB")
                                             .P("09:10:00", 0, "X.EXE")
                                             .D("09:20:00", 0)
                                             .I("09:30:00", 0, "END")},
  };
  for (const Case& c : cases) {
    TempDir folder;
    RunState fresh;
    std::string error;
    ASSERT_TRUE(OpenLogStore(fresh.db, folder.File("t.db"), error)) << error;
    folder.Write("LOG.DAT", c.log.str());
    ASSERT_TRUE(TakeLog(fresh, folder.File("LOG.DAT"), TAVIXDMP_PATH, error)) << c.what << error;
    ExpectEveryReportAddsUp(fresh.db, {"", "1988-03-14", "1988-03-15"}, c.what);
  }
}

// Where the dump's own figures of an interval fall short of its runs and
// returns, the interval counts their sum: a blank elapsed time (it stays
// unknown: how much longer it lasted is not known), a total in thousands,
// times that go backwards. A lone-k interval whose runs have counts takes
// the exact sum of the log's counts. Each run or return before the first S
// or I record is an interval of no account of its own. The dump report
// still shows the dumper's lines.
TEST_F(ReportFixture, AnIntervalCountsAtLeastItsRunsAndReturns) {
  struct Want {
    const char* account;  // "" for no account
    int64_t count, unknown;
    double hours;
    int64_t keys, keys_unknown;
  };
  struct Case {
    const char* what;
    LogBuilder log;
    Want want;
  } cases[] = {
      // P 1 h 2 keys; the return passes the I record to the log's end: blank.
      {"before any interval",
       LogBuilder().P("16:00:00", 2, "X.EXE").ControlC("17:00:00", 2).I("18:00:00", 3, "AFTER"),
       {"", 2, 1, 1.0, 2, 0}},
      // Runs 0.5 h + 1/6 h, a return 1/6 h (5 keys + 2 + 3), as the dump gives
      // them (0.16666); the last return is blank.
      {"the last interval, left blank",
       LogBuilder().I("08:00:00", 0, "ANN").P("08:10:00", 1, "WP.EXE").D("08:40:00", 5)
           .P("08:50:00", 2, "WP.EXE").D("09:00:00", 3),
       {"ANN", 1, 1, 50.0 / 60, 10, 0}},
      // The interval lasts 10 minutes by the dump, its run 30.
      {"times that go backwards",
       LogBuilder().I("10:00:00", 0, "ANN").P("09:00:00", 1, "WP.EXE").D("09:30:00", 5)
           .I("10:10:00", 2, "END"),
       {"ANN", 1, 0, 0.5, 8, 0}},
      // 7 x 16777215 in runs of 16777k each, the interval a lone k.
      {"a lone k over runs with counts",
       [] {
         LogBuilder log;
         log.I("08:00:00", 0, "HEAVY");
         for (int i = 0; i < 7; ++i) {
           log.P("08:0" + std::to_string(i) + ":00", 16777215, "X.EXE")
               .D("08:0" + std::to_string(i) + ":30", 16777215);
         }
         return log.I("09:00:00", 16777215, "END");
       }(),
       {"HEAVY", 1, 0, 1.0, 15 * 16777215LL, 0}},
  };
  for (const Case& c : cases) {
    TempDir folder;
    RunState fresh;
    std::string error;
    ASSERT_TRUE(OpenLogStore(fresh.db, folder.File("t.db"), error)) << error;
    folder.Write("LOG.DAT", c.log.str());
    ASSERT_TRUE(TakeLog(fresh, folder.File("LOG.DAT"), TAVIXDMP_PATH, error)) << c.what << error;
    for (Selection selection : {Selection{}, Selection{"1988-03-14", "1988-03-14", "", ""}}) {
      Summary summary;
      ASSERT_TRUE(QuerySummary(fresh.db, selection, summary)) << fresh.db.error;
      const UserSummary* user = nullptr;
      for (const UserSummary& u : summary.users) {
        if (u.account.value_or("") == c.want.account) user = &u;
      }
      ASSERT_NE(user, nullptr) << c.what;
      const Figures& f = user->figures;
      EXPECT_EQ(f.count, c.want.count) << c.what;
      EXPECT_EQ(f.unknown, c.want.unknown) << c.what;
      EXPECT_NEAR(f.hours, c.want.hours, 1e-4) << c.what;
      EXPECT_EQ(f.keys, c.want.keys) << c.what;
      EXPECT_EQ(f.keys_unknown, c.want.keys_unknown) << c.what;
    }
    ToolResult dump = RunTool({TAVIXDMP_PATH, {"LOG.DAT"}, folder.path(), "", ""});
    EXPECT_EQ(StoredDumpLines(fresh.db), dump.out) << c.what;
  }
}

// An interval the dump left blank shows what its runs and returns add up
// to, with its unknown: the user rows add up to the total as shown.
TEST_F(ReportFixture, ABlankIntervalShowsItsRunsAndItsUnknown) {
  LoadLog(LogBuilder()
              .S("07:50:00", 0, "START")
              .I("08:00:00", 9, "ANN")
              .P("08:10:00", 1, "WP.EXE")
              .D("08:40:00", 5)
              .P("08:50:00", 2, "WP.EXE")
              .D("09:00:00", 3));
  std::string text = SummaryText();
  // 0.5 + 0.16666 + 0.16666 hours, 5 + 2 + 3 keys; of all 0.16666 + 0.83332.
  // Unknown: ANN's interval and its last return, the total ANN's.
  EXPECT_NE(text.find("ANN                              0.83  83.3         10   52.6        12"
                      "       2\n"),
            std::string::npos) << text;
  EXPECT_NE(text.find("  (DOS prompt)            2      0.17  20.0          2   20.0        12"
                      "       1\n"),
            std::string::npos) << text;
  EXPECT_NE(text.find("Total                            1.00 100.0         19  100.0        19"
                      "       2\n"),
            std::string::npos) << text;
}

// DOS names are case-blind: grouped as they are matched, shown in the
// spelling seen most. A program is found by its path or its file name, and
// * and ? are wildcards; every other character, [ too, is itself.
TEST_F(ReportFixture, NamesGroupAsTheyMatchAndTakeWildcards) {
  LogBuilder log;
  log.I("08:00:00", 0, "ops/payroll")
      .P("08:00:00", 0, "LOWER.EXE").D("08:10:00", 1)
      .P("08:20:00", 0, "lower.exe").D("08:30:00", 2)
      .P("08:40:00", 0, "LOWER.EXE").D("08:50:00", 4)
      .P("09:00:00", 0, "C:\\ACCOUNTS\\PAYROLL\\PAYRUN.EXE").D("09:10:00", 8)
      .P("09:20:00", 0, "C:\\ACCOUNTS\\PAYROLL\\PRINTCHK.EXE").D("09:30:00", 16)
      .P("09:40:00", 0, "[ODD].COM").D("09:50:00", 32)
      .I("10:00:00", 0, "OPS/PAYROLL")
      .I("11:00:00", 0, "OPS/PAYROLL")
      .I("12:00:00", 0, "SALES/NORTH")
      .I("13:00:00", 0, "END");
  LoadLog(log);
  Summary summary;
  ASSERT_TRUE(QuerySummary(run.db, {}, summary));
  ASSERT_EQ(summary.users.size(), 3u);
  const UserSummary& payroll = summary.users[1];
  EXPECT_EQ(*payroll.account, "OPS/PAYROLL");
  EXPECT_EQ(payroll.figures.count, 3);
  ASSERT_EQ(payroll.programs.size(), 4u);
  EXPECT_EQ(payroll.programs[2].program, "LOWER.EXE");
  EXPECT_EQ(payroll.programs[2].figures.count, 3);
  EXPECT_EQ(payroll.programs[2].figures.keys, 7);
  struct Case {
    const char* user;
    const char* program;
    int64_t runs;
    int64_t keys;
  } cases[] = {
      {"", "payrun.exe", 1, 8},
      {"", "C:\\ACCOUNTS\\PAYROLL\\PAYRUN.EXE", 1, 8},
      {"", "PAYROLL\\PAYRUN.EXE", 0, 0},
      {"", "P*.EXE", 2, 24},
      {"", "*", 6, 63},
      {"", "?OWER.EXE", 3, 7},
      {"", "LOWER.EX", 0, 0},
      {"", "[ODD].COM", 1, 32},
      {"", "[O]DD].COM", 0, 0},
      {"OPS/*", "", 6, 63},
      {"ops/p?yroll", "lower.exe", 3, 7},
      {"*NORTH", "", 0, 0},
      {"%", "", 0, 0},
  };
  for (const Case& c : cases) {
    Selection s{"", "", c.user, c.program};
    int64_t runs = 0, keys = 0;
    for (const DetailedRow& row : DetailedRows(s)) {
      if (row.kind != DetailedRowKind::kTotal) continue;
      runs = row.figures.count;
      keys = row.figures.keys;
    }
    EXPECT_EQ(runs, c.runs) << c.user << " | " << c.program;
    EXPECT_EQ(keys, c.keys) << c.user << " | " << c.program;
    Summary selected;
    ASSERT_TRUE(QuerySummary(run.db, s, selected));
    if (!c.program[0]) continue;
    EXPECT_EQ(selected.total.count, c.runs) << c.user << " | " << c.program;
  }
}

// A return to the DOS prompt (or a run) whose period goes on past an I
// record counts with its interval only up to that record: its time from the
// records' own times, its keystrokes the counts up to that I record. The
// dump report still shows the dumper's line.
TEST_F(ReportFixture, APeriodPastItsIntervalsEndCountsOnlyItsPartInIt) {
  LogBuilder log;
  log.I("08:00:00", 0, "ANN")
      .P("08:10:00", 1, "WP.EXE")
      .D("08:40:00", 2)
      .I("08:50:00", 7, "BOB")
      .P("09:10:00", 11, "CAD.EXE")
      .I("09:20:00", 13, "CAROL")
      .D("09:40:00", 17)
      .I("10:00:00", 19, "END");
  LoadLog(log);
  Summary summary;
  ASSERT_TRUE(QuerySummary(run.db, {}, summary));
  ASSERT_EQ(summary.users.size(), 4u);
  const UserSummary& ann = summary.users[0];
  EXPECT_NEAR(ann.figures.hours, 50.0 / 60, 1e-5);
  EXPECT_EQ(ann.figures.keys, 1 + 2 + 7);
  EXPECT_NEAR(ann.dos_prompt.hours, 10.0 / 60, 1e-9);  // the dump: 30 minutes
  EXPECT_EQ(ann.dos_prompt.keys, 7);                     // the dump: 7 + 11
  const UserSummary& bob = summary.users[1];
  ASSERT_EQ(bob.programs.size(), 1u);
  EXPECT_NEAR(bob.programs[0].figures.hours, 10.0 / 60, 1e-9);  // the dump: 30 minutes
  EXPECT_EQ(bob.programs[0].figures.keys, 13);                   // the dump: 13 + 17
  for (const UserSummary& user : summary.users) {
    Figures parts = user.dos_prompt;
    for (const ProgramFigures& program : user.programs) AddFigures(parts, program.figures);
    EXPECT_LE(parts.hours, user.figures.hours + 1e-9) << user.account.value_or("-");
    EXPECT_LE(parts.keys, user.figures.keys) << user.account.value_or("-");
  }
  std::vector<DumpRow> rows = DumpRows();
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[2].raw, "1988 03 14  08 40 D>    18  0.50000");
  EXPECT_EQ(*rows[2].keys, 18);
  EXPECT_EQ(rows[4].raw, "1988 03 14  09 10 P>    30  0.50000 CAD.EXE");
  ToolResult dump = RunTool({TAVIXDMP_PATH, {"LOG.DAT"}, dir.path(), "", ""});
  std::string lines;
  for (const DumpRow& row : rows) lines += row.raw + "\r\n";
  EXPECT_EQ(lines, dump.out);
}

// The chart of hours over time puts both spellings of a user, one in the
// code page's case (MüLLER, MÜLLER), in that user's series.
TEST_F(ReportFixture, HoursOverTimeGroupUsersCaseBlindInTheCodePage) {
  LoadLog(LogBuilder()
              .I("08:00:00", 0, "M\x81LLER")
              .I("09:00:00", 0, "M\x9ALLER")
              .I("11:00:00", 0, "X")
              .I("12:00:00", 0, "Y"));
  Summary summary;
  ASSERT_TRUE(QuerySummary(run.db, {}, summary)) << run.db.error;
  StackedChart chart;
  ChooseStackedSeries(summary, chart);
  ASSERT_TRUE(QueryHoursOverTime(run.db, {}, PeriodLevel::kDay, chart)) << run.db.error;
  ASSERT_EQ(chart.hours.size(), 1u);
  std::map<std::string, double> hours;
  for (size_t i = 0; i < chart.series.size(); ++i) hours[chart.series[i].name] = chart.hours[0][i];
  EXPECT_EQ(hours, (std::map<std::string, double>{{"M\x81LLER", 3.0}, {"X", 1.0}, {"Y", 0.0}}));
}

// The charts' one pass over the lines gives the span of dates that the
// date span's own statement gives (a count of periods without charts
// reads that one), with a program selected or not: over the odd logs of
// the fuzzers' corpus (dates that go back, unknown intervals, bad records)
// and a log whose last figures are not on its last date.
TEST(LineTimes, SpanTheDatesTheDateSpanStatementGives) {
  // A's half hour on the 20th; B, on the 14th after it, counts its run.
  std::vector<std::string> logs = {LogBuilder()
                                       .Date(1988, 3, 20)
                                       .I("08:00:00", 5, "A")
                                       .P("08:10:00", 3, "WP.EXE")
                                       .D("08:20:00", 9)
                                       .I("08:30:00", 1, "X")
                                       .Date(1988, 3, 14)
                                       .I("10:00:00", 7, "B")
                                       .P("10:10:00", 3, "WP.EXE")
                                       .D("10:20:00", 9)
                                       .str()};
  for (const auto& entry : std::filesystem::directory_iterator(KIT_SOURCE_DIR "/fuzz/corpus")) {
    std::ifstream in(entry.path(), std::ios::binary);
    logs.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  for (size_t i = 0; i < logs.size(); ++i) {
    TempDir dir;
    RunState run;
    std::string error;
    ASSERT_TRUE(OpenLogStore(run.db, dir.File("test.db"), error)) << error;
    dir.Write("LOG.DAT", logs[i]);
    ASSERT_TRUE(TakeLog(run, dir.File("LOG.DAT"), TAVIXDMP_PATH, error)) << i << ": " << error;
    for (const Selection& selection : {Selection{}, Selection{"", "", "", "*.EXE"}}) {
      SCOPED_TRACE("log " + std::to_string(i) + " program " + selection.program);
      LineTimes times;
      ASSERT_TRUE(QueryLineTimes(run.db, selection, times)) << run.db.error;
      std::string first, last;
      ASSERT_TRUE(QueryDateSpan(run.db, selection, first, last)) << run.db.error;
      EXPECT_EQ(times.first_date, first);
      EXPECT_EQ(times.last_date, last);
    }
  }
}

// The hours over time add each user's intervals of a day up in the order
// of the log, then the days' sums into their series in the order of day
// and account, as SQL's TOTAL of a GROUP BY does: with tenths of an hour
// the order shows in the last bits (0.1 + 0.2 + 0.3 is not 0.3 + 0.2 +
// 0.1), and the chart must give exactly the figures of that order.
TEST_F(ReportFixture, HoursOverTimeAddUpInTheOrderOfTheLog) {
  LogBuilder log;
  const char* const kUsers[] = {"A", "B", "C", "D", "E", "F", "G", "H", "J", "K", "L", "M"};
  for (int day = 14; day <= 15; ++day) {
    log.Date(1988, 3, day);
    int minute = 0;
    // Each user three intervals of 6, 12 and 18 minutes (the last of a day
    // to a record of no account), in a different order each day.
    for (int round = 0; round < 3; ++round) {
      for (int u = 0; u < 12; ++u) {
        char hms[16];
        std::snprintf(hms, sizeof hms, "%02d:%02d:00", 8 + minute / 60, minute % 60);
        log.I(hms, 0, kUsers[day == 14 ? u : 11 - u]);
        minute += 6 * (1 + (round + u + day) % 3);
      }
    }
    char end[16];
    std::snprintf(end, sizeof end, "%02d:%02d:00", 8 + minute / 60, minute % 60);
    log.S(end, 0, "");
  }
  LoadLog(log);
  Summary summary;
  ASSERT_TRUE(QuerySummary(run.db, {}, summary)) << run.db.error;
  StackedChart chart;
  ChooseStackedSeries(summary, chart);
  ASSERT_TRUE(QueryHoursOverTime(run.db, {}, PeriodLevel::kDay, chart)) << run.db.error;

  // The same from SQL, grouped and added up there.
  StackedChart expected = chart;
  expected.hours.assign(chart.periods.size(), std::vector<double>(chart.series.size()));
  Statement st;
  ASSERT_TRUE(PrepareSql(run.db,
                         "SELECT l.iday, a.spelling, TOTAL(l.hours) FROM lines l"
                         " LEFT JOIN names a ON a.id = l.account_id WHERE l.kind <= 1"
                         " GROUP BY l.iday, l.account_id",
                         st));
  while (StepRow(run.db, st)) {
    size_t period = static_cast<size_t>(ColumnInt(st, 0) - 19880314);
    std::optional<std::string> account;
    if (!ColumnIsNull(st, 1)) account = ColumnText(st, 1);
    if (ColumnReal(st, 2) > 0) {
      expected.hours.at(period).at(SeriesOfAccount(chart, account)) += ColumnReal(st, 2);
    }
  }
  ASSERT_EQ(chart.periods.size(), 2u);
  for (size_t p = 0; p < chart.hours.size(); ++p) {
    for (size_t i = 0; i < chart.series.size(); ++i) {
      SCOPED_TRACE(chart.periods[p] + " " + chart.series[i].name);
      EXPECT_EQ(std::memcmp(&chart.hours[p][i], &expected.hours[p][i], sizeof(double)), 0)
          << chart.hours[p][i] << " against " << expected.hours[p][i];
    }
  }
}
