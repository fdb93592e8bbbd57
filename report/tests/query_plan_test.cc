// The queries over the lines of the chosen logs read each log's lines by
// their id range. None may lead SQLite to build an automatic index: one on
// the kind of line, built at every run and searched whole for each log's
// range, made the detailed report of 200 logs of 50,000 records take 144 s
// where reading the ranges takes 9 s.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "import_fixture.h"
#include "query/overlap_queries.h"
#include "store/log_store.h"

namespace {

int AutomaticIndexRows(Statement& st) {
  return sqlite3_stmt_status(st.handle, SQLITE_STMTSTATUS_AUTOINDEX, 0);
}

// Whether SQLite's plan of the statement names that way of reading.
bool UsesIndex(Db& db, Statement& st, const std::string& way) {
  Statement plan;
  std::string sql = std::string("EXPLAIN QUERY PLAN ") + sqlite3_sql(st.handle);
  if (!PrepareSql(db, sql.c_str(), plan)) return false;
  for (int i = 1; i <= sqlite3_bind_parameter_count(plan.handle); ++i) {
    sqlite3_bind_null(plan.handle, i);
  }
  bool found = false;
  while (StepRow(db, plan)) found = found || ColumnText(plan, 3).find(way) != std::string::npos;
  return found;
}

using QueryPlanFixture = StoreFixture;

}  // namespace

TEST_F(QueryPlanFixture, NoQueryOfTheLinesBuildsAnAutomaticIndex) {
  for (const char* name : {"A", "B"}) {
    // Two contents (the keystrokes of the S record differ), two logs.
    ASSERT_EQ(LoadLog(LogBuilder()
                          .S("08:00:00", name[0] == 'A' ? 1 : 2, "START")
                          .I("09:00:00", 5, "SHARED")
                          .P("09:10:00", 5, "EDIT.EXE")
                          .D("09:40:00", 50)
                          .I("10:00:00", 5, "OTHER")
                          .S("11:00:00", 0, "START"),
                      name),
              "");
  }
  for (const char* program : {"", "EDIT.EXE"}) {
    SCOPED_TRACE(program);
    Selection selection;
    selection.program = program;
    DetailedCursor detailed;
    ASSERT_TRUE(OpenDetailedRows(run.db, selection, detailed)) << detailed.error;
    DetailedRow row;
    int rows = 0;
    while (NextDetailedRow(detailed, row)) ++rows;
    EXPECT_EQ(detailed.error, "");
    EXPECT_GT(rows, 1);
    EXPECT_EQ(AutomaticIndexRows(detailed.statement), 0);
    EXPECT_EQ(AutomaticIndexRows(detailed.spellings), 0);

    OverlapCursor overlaps;
    ASSERT_TRUE(OpenOverlapRows(run.db, selection, overlaps)) << overlaps.error;
    OverlapRow overlap;
    rows = 0;
    while (NextOverlapRow(overlaps, overlap)) ++rows;
    EXPECT_EQ(overlaps.error, "");
    EXPECT_EQ(rows, 3);  // the overlap, the account's totals, the total
    EXPECT_EQ(AutomaticIndexRows(overlaps.statement), 0);
    // The intervals come from their index alone; a program's runs from the
    // lines' id ranges.
    EXPECT_EQ(UsesIndex(run.db, overlaps.statement, "COVERING INDEX " KIT_INTERVALS_INDEX),
              *program == '\0');
  }
}
