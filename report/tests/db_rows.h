// Reads whole query results as text rows ("a|b|NULL"), so that a test can
// compare a table with what it should hold in one expectation.

#ifndef REPORT_TESTS_DB_ROWS_H_
#define REPORT_TESTS_DB_ROWS_H_

#include <string>
#include <vector>

#include "store/sqlite_db.h"
#include <sqlite3.h>

inline std::vector<std::string> Rows(Db& db, const char* sql) {
  std::vector<std::string> rows;
  Statement st;
  if (!PrepareSql(db, sql, st)) return {"prepare failed: " + db.error};
  int columns = sqlite3_column_count(st.handle);
  while (StepRow(db, st)) {
    std::string row;
    for (int c = 0; c < columns; ++c) {
      if (c) row += '|';
      row += ColumnIsNull(st, c) ? "NULL" : ColumnText(st, c);
    }
    rows.push_back(row);
  }
  return rows;
}

#endif  // REPORT_TESTS_DB_ROWS_H_
