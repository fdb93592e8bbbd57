// Shared accounts: three hand-made logs of three PCs (A, B, C) run through
// the real dumper, with overlaps worked out by hand from their records.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "import_fixture.h"
#include "log_reader.h"
#include "query/overlap_queries.h"
#include "query/report_periods.h"
#include "render/render_csv.h"

namespace {

// 1988-03-14, the intervals of SHARED (spelled "shared" once, on B: one
// account), each I interval closed by the next I record:
//   A 09:00-10:00   B 10:00-10:30  touching: no overlap
//   A 11:00-12:00   B 11:30-12:15  30 minutes
//   B 13:00-?       its end unknown (S without a D before it): known as far
//                   as its established run and return add up: EDIT.EXE
//                   13:05-13:35, 30 minutes, and the DOS prompt 13:35-13:40
//                   (MENU.EXE has no end): 13:00-13:35 at least
//   A 13:20-14:00   with B's: 13:20-13:35, 15 minutes at least
//   C 13:30-?       no figure at all (an S follows at once): overlaps nothing,
//                   though it lies inside A's 13:20-14:00
//   A 15:00-16:00, B 15:10-15:50, C 15:20-16:30: three PCs at once, three
//                   pairs: A-B 15:10-15:50 40, A-C 15:20-16:00 40,
//                   B-C 15:20-15:50 30
// 1988-03-15, A's clock set back: SHARED 09:00-10:00 and then, after OTHER
// at 10:00, SHARED 09:30-10:30: on one PC twice at once, 30 minutes: a note.
// C 1988-03-15 23:30 - 03-16 00:45 and B 03-16 00:15-01:00: 30 minutes over
// midnight.
// With the program EDIT.EXE: B's run 13:05-13:35 meets nothing; C's run
// 15:25-15:45 and A's 15:30-15:40: 10 minutes.
// Totals: SHARED 6 overlaps, 30 + 15 + 40 + 40 + 30 + 30 = 185 minutes, 1 note.
LogBuilder LogA() {
  return LogBuilder()
      .S("08:00:00", 0, "START")
      .I("09:00:00", 5, "SHARED")
      .I("10:00:00", 5, "OTHER")
      .I("11:00:00", 5, "SHARED")
      .I("12:00:00", 5, "OTHER")
      .I("13:20:00", 5, "SHARED")
      .I("14:00:00", 5, "OTHER")
      .I("15:00:00", 5, "SHARED")
      .P("15:30:00", 5, "EDIT.EXE")
      .D("15:40:00", 50)
      .I("16:00:00", 5, "OTHER")
      .Date(1988, 3, 15)
      .I("09:00:00", 5, "SHARED")
      .I("10:00:00", 5, "OTHER")
      .I("09:30:00", 5, "SHARED")
      .I("10:30:00", 5, "OTHER")
      .S("11:00:00", 0, "START");
}

LogBuilder LogB() {
  return LogBuilder()
      .S("08:00:00", 0, "START")
      .I("10:00:00", 5, "SHARED")
      .I("10:30:00", 5, "BEE")
      .I("11:30:00", 5, "shared")
      .I("12:15:00", 5, "BEE")
      .I("13:00:00", 5, "SHARED")
      .P("13:05:00", 5, "EDIT.EXE")
      .D("13:35:00", 50)
      .P("13:40:00", 5, "MENU.EXE")
      .S("14:00:00", 0, "START")
      .I("15:10:00", 5, "SHARED")
      .I("15:50:00", 5, "BEE")
      .S("17:00:00", 0, "START")
      .Date(1988, 3, 16)
      .I("00:15:00", 5, "SHARED")
      .I("01:00:00", 5, "BEE")
      .S("02:00:00", 0, "START");
}

LogBuilder LogC() {
  return LogBuilder()
      .S("08:00:00", 0, "START")
      .I("13:30:00", 5, "SHARED")
      .S("13:31:00", 0, "START")
      .I("15:20:00", 5, "SHARED")
      .P("15:25:00", 5, "EDIT.EXE")
      .D("15:45:00", 50)
      .I("16:30:00", 5, "SEE")
      .S("17:00:00", 0, "START")
      .Date(1988, 3, 15)
      .I("23:30:00", 5, "SHARED")
      .Date(1988, 3, 16)
      .I("00:45:00", 5, "SEE")
      .S("01:00:00", 0, "START");
}

std::string SideText(const OverlapSide& s) {
  return s.pc + " " + s.start_date + " " + s.start_time + " - " + s.end_date + " " + s.end_time +
         (s.end_unknown ? "?" : "");
}

// A row as one line: its kind, account, the two intervals, the minutes
// (+: at least); totals as their three figures.
std::string RowText(const OverlapRow& row) {
  switch (row.kind) {
    case OverlapRowKind::kOverlap:
    case OverlapRowKind::kNote:
      return std::string(row.kind == OverlapRowKind::kNote ? "note " : "") + row.account + ": " +
             SideText(row.first) + " | " + SideText(row.second) + " | " +
             std::to_string(row.minutes) + (row.at_least ? "+" : "");
    case OverlapRowKind::kAccount:
    case OverlapRowKind::kTotal:
      return (row.kind == OverlapRowKind::kTotal ? std::string("total") : "account " + row.account) +
             ": " + std::to_string(row.overlaps) + " overlaps, " +
             std::to_string(row.overlap_minutes) + " minutes, " + std::to_string(row.notes) +
             " notes";
  }
  return "";
}

struct OverlapFixture : StoreFixture {
  // The logs under the names of their PCs, in this order.
  void LoadPcs(const std::string& order) {
    for (char pc : order) {
      LogBuilder log = pc == 'A' ? LogA() : pc == 'B' ? LogB() : LogC();
      ASSERT_EQ(LoadLog(log, std::string(1, pc)), "");
    }
    Statement st;
    ASSERT_TRUE(PrepareSql(run.db, "UPDATE temp.chosen SET name = substr(name, ?1)", st));
    BindInt(st, 1, static_cast<int64_t>(dir.path().size()) + 2);
    ASSERT_TRUE(StepDone(run.db, st)) << run.db.error;
  }
  std::vector<std::string> Rows(const Selection& selection = {}) {
    OverlapCursor cursor;
    EXPECT_TRUE(OpenOverlapRows(run.db, selection, cursor)) << cursor.error;
    std::vector<std::string> rows;
    OverlapRow row;
    while (NextOverlapRow(cursor, row)) rows.push_back(RowText(row));
    EXPECT_EQ(cursor.error, "");
    return rows;
  }
};

const std::vector<std::string> kAllRows = {
    "SHARED: A 1988-03-14 11:00 - 1988-03-14 12:00 | B 1988-03-14 11:30 - 1988-03-14 12:15 | 30",
    "SHARED: B 1988-03-14 13:00 - 1988-03-14 13:35? | A 1988-03-14 13:20 - 1988-03-14 14:00 | 15+",
    "SHARED: A 1988-03-14 15:00 - 1988-03-14 16:00 | B 1988-03-14 15:10 - 1988-03-14 15:50 | 40",
    "SHARED: A 1988-03-14 15:00 - 1988-03-14 16:00 | C 1988-03-14 15:20 - 1988-03-14 16:30 | 40",
    "SHARED: B 1988-03-14 15:10 - 1988-03-14 15:50 | C 1988-03-14 15:20 - 1988-03-14 16:30 | 30",
    "note SHARED: A 1988-03-15 09:00 - 1988-03-15 10:00 | A 1988-03-15 09:30 - 1988-03-15 10:30 | 30",
    "SHARED: C 1988-03-15 23:30 - 1988-03-16 00:45 | B 1988-03-16 00:15 - 1988-03-16 01:00 | 30",
    "account SHARED: 6 overlaps, 185 minutes, 1 notes",
    "total: 6 overlaps, 185 minutes, 1 notes",
};

}  // namespace

struct OverlapOrder : OverlapFixture, ::testing::WithParamInterface<const char*> {};

// The same rows in whatever order the logs were imported: PCs and logs are
// ordered by their names, not by their place in the database.
TEST_P(OverlapOrder, EveryOverlapOfTheThreePcsFigureByFigure) {
  LoadPcs(GetParam());
  EXPECT_EQ(Rows(), kAllRows);
}
INSTANTIATE_TEST_SUITE_P(ImportOrders, OverlapOrder, ::testing::Values("ABC", "CBA", "BCA"));

TEST_F(OverlapFixture, TheSelectionNarrowsTheIntervals) {
  LoadPcs("ABC");
  struct Case {
    const char* what;
    Selection selection;
    std::vector<std::string> rows;
  };
  Selection march15;
  march15.from = march15.to = "1988-03-15";
  Selection from15;
  from15.from = "1988-03-15";
  Selection to14;
  to14.to = "1988-03-14";
  Selection shared;
  shared.user = "sh*";
  Selection bee;
  bee.user = "BEE";
  Selection edit;
  edit.program = "edit.exe";
  const Case cases[] = {
      // B's interval past midnight counts on the 16th: out of the range.
      {"one day", march15, {kAllRows[5], "account SHARED: 0 overlaps, 0 minutes, 1 notes",
                            "total: 0 overlaps, 0 minutes, 1 notes"}},
      {"from a day", from15, {kAllRows[5], kAllRows[6],
                              "account SHARED: 1 overlaps, 30 minutes, 1 notes",
                              "total: 1 overlaps, 30 minutes, 1 notes"}},
      {"up to a day", to14, {kAllRows[0], kAllRows[1], kAllRows[2], kAllRows[3], kAllRows[4],
                             "account SHARED: 5 overlaps, 155 minutes, 0 notes",
                             "total: 5 overlaps, 155 minutes, 0 notes"}},
      {"the account by a pattern", shared, kAllRows},
      {"an account on one PC only", bee, {"total: 0 overlaps, 0 minutes, 0 notes"}},
      // The program's runs under one account: C's 15:25-15:45 and A's
      // 15:30-15:40; B's 13:05-13:35 meets no other.
      {"a program",
       edit,
       {"SHARED: C 1988-03-14 15:25 - 1988-03-14 15:45 | A 1988-03-14 15:30 - 1988-03-14 15:40 | 10",
        "account SHARED: 1 overlaps, 10 minutes, 0 notes", "total: 1 overlaps, 10 minutes, 0 notes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Rows(c.selection), c.rows);
  }
}

// One PC alone, or PCs whose accounts never meet: no overlap, the totals 0.
TEST_F(OverlapFixture, NothingOverlapsOnOnePcOrWithoutSharedAccounts) {
  LoadPcs("C");
  EXPECT_EQ(Rows(), std::vector<std::string>{"total: 0 overlaps, 0 minutes, 0 notes"});
}

// An account shows in the spelling of most of its intervals, as in the
// summary, whether the sums count them (all dates) or its lines do.
TEST_F(OverlapFixture, AnAccountShowsItsSpellingSeenMost) {
  ASSERT_EQ(LoadLog(LogBuilder()
                        .I("09:00:00", 5, "Shared")
                        .I("10:00:00", 5, "Shared")
                        .I("11:00:00", 5, "OTHER")
                        .S("12:00:00", 0, "START"),
                    "A"),
            "");
  ASSERT_EQ(LoadLog(LogBuilder()
                        .I("09:30:00", 5, "SHARED")
                        .I("10:30:00", 5, "BEE")
                        .S("11:00:00", 0, "START"),
                    "B"),
            "");
  Selection day;
  day.from = day.to = "1988-03-14";
  for (const Selection& selection : {Selection{}, day}) {
    SCOPED_TRACE(selection.from);
    std::vector<std::string> rows = Rows(selection);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].substr(0, 7), "Shared:");
    EXPECT_EQ(rows[1].substr(0, 7), "Shared:");
    EXPECT_EQ(rows[2], "account Shared: 2 overlaps, 60 minutes, 0 notes");
  }
  Summary summary;
  ASSERT_TRUE(QuerySummary(run.db, {}, summary));
  ASSERT_EQ(summary.users.size(), 4u);  // no account, BEE, OTHER, Shared
  EXPECT_EQ(summary.users[3].account, "Shared");
}

// An interval's end is taken in whole minutes at or before the minute of
// the record that closed it, never past it: 10:00:10 to 10:59:55 (0.99583
// hours) ends at 10:59, where the same account begins again, and is no
// note; rounded, it would end at 11:00.
TEST_F(OverlapFixture, OneAccountTwiceInARowOnOnePcIsNoNote) {
  ASSERT_EQ(LoadLog(LogBuilder()
                        .I("10:00:10", 5, "SHARED")
                        .I("10:59:55", 5, "SHARED")
                        .I("12:00:00", 5, "OTHER")
                        .S("12:10:00", 0, "START"),
                    "A"),
            "");
  EXPECT_EQ(Rows(), std::vector<std::string>{"total: 0 overlaps, 0 minutes, 0 notes"});
}

// The day numbers the intervals are ordered by are the log reader's, in
// SQL as in C++, and go back to the date they stand for; a date that is no
// day of the calendar runs into the next month.
TEST_F(OverlapFixture, DayNumbersAreTheLogReadersBothWays) {
  Statement st;
  ASSERT_TRUE(PrepareSql(run.db, "SELECT" KIT_DAY_NUMBER("?1"), st));
  auto sql_number = [&](int64_t day) {
    BindInt(st, 1, day);
    EXPECT_TRUE(StepRow(run.db, st));
    int64_t number = ColumnInt(st, 0);
    ResetStatement(st);
    return number;
  };
  int checked = 0;
  for (int year = 1980; year <= 2043; ++year) {
    for (int month = 1; month <= 12; ++month) {
      int days = month == 2 ? (year % 4 == 0 ? 29 : 28)
                            : (month == 4 || month == 6 || month == 9 || month == 11 ? 30 : 31);
      for (int day = 1; day <= days; ++day) {
        int64_t number = ToDayNumber(static_cast<uint16_t>(year - 1980),
                                     static_cast<uint16_t>(month), static_cast<uint16_t>(day));
        ASSERT_EQ(sql_number(year * 10000 + month * 100 + day), number) << year << month << day;
        char text[16];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
        ASSERT_EQ(DateOfDayNumber(DaysOfLogDayNumber(number)), text);
        ++checked;
      }
    }
  }
  EXPECT_EQ(checked, 23376);
  EXPECT_EQ(DateOfDayNumber(DaysOfLogDayNumber(sql_number(19890230))), "1989-03-02");
  EXPECT_EQ(sql_number(19890230), ToDayNumber(9, 2, 30));
  EXPECT_EQ(sql_number(19881300), ToDayNumber(8, 13, 0));
}

// The text shows the pairs under their account, an end not known with "+"
// and its minutes as at least, a note in parentheses under its words.
TEST_F(OverlapFixture, TheTextMarksUnknownEndsAndNotes) {
  LoadPcs("ABC");
  OverlapCursor cursor;
  ASSERT_TRUE(OpenOverlapRows(run.db, {}, cursor)) << cursor.error;
  SinkText out;
  TextRenderer renderer;
  BeginTextOverlaps(renderer, Heading("overlaps", {}), out.sink);
  OverlapRow row;
  while (NextOverlapRow(cursor, row)) AddTextOverlapRow(renderer, row, out.sink);
  ASSERT_EQ(cursor.error, "");
  std::string text = out.Text();
  for (const char* part : {
           "------------------------------------------------------------------------------\n"
           "SHARED\n"
           "  A                 1988-03-14 11:00   1988-03-14 12:00\n"
           "  B                 1988-03-14 11:30   1988-03-14 12:15        30\n"
           "\n"
           "  B                 1988-03-14 13:00   1988-03-14 13:35+\n"
           "  A                 1988-03-14 13:20   1988-03-14 14:00       \u226515\n",
           "  Note: on one PC twice at once, which a sound log cannot hold: its clock set back?\n"
           "  A                 1988-03-15 09:00   1988-03-15 10:00\n"
           "  A                 1988-03-15 09:30   1988-03-15 10:30      (30)\n",
           "SHARED                                               6       185         1\n"
           "------------------------------------------------------------------------------\n"
           "Total                                                6       185         1\n"
           "+ an interval whose end is not known",
       }) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
}

// The csv marks the same: a note by its row, an end not known and the
// minutes at least by their flags.
TEST_F(OverlapFixture, TheCsvMarksUnknownEndsAndNotes) {
  LoadPcs("ABC");
  OverlapCursor cursor;
  ASSERT_TRUE(OpenOverlapRows(run.db, {}, cursor)) << cursor.error;
  std::string csv;
  OverlapRow row;
  while (NextOverlapRow(cursor, row)) AddCsvOverlapRow(row, CodePage::k437, csv);
  ASSERT_EQ(cursor.error, "");
  for (const char* line : {
           "overlap,\"SHARED\",\"B\",1988-03-14,13:00,1988-03-14,13:35,1,"
           "\"A\",1988-03-14,13:20,1988-03-14,14:00,0,15,1,,\r\n",
           "note,\"SHARED\",\"A\",1988-03-15,09:00,1988-03-15,10:00,0,"
           "\"A\",1988-03-15,09:30,1988-03-15,10:30,0,30,0,,\r\n",
           "user,\"SHARED\",,,,,,,,,,,,,185,,6,1\r\ntotal,,,,,,,,,,,,,,185,,6,1\r\n",
       }) {
    EXPECT_NE(csv.find(line), std::string::npos) << line << "\n" << csv;
  }
}
