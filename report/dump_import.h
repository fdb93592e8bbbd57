// Import of the dumper's text output into three tables: every dump line
// (lines), the intervals of users or accounts opened by S and I lines
// (intervals), and the program runs opened by P lines (runs).
//
// The dump has the dumper's default layout, cut by columns (1-based):
//   1-10 date "YYYY MM DD", 11-12 blanks, 13-17 time "HH MM",
//   18-21 marker " S> ", " I> ", " P> " or " D> ",
//   22-27 keystrokes: right-justified digits, then a blank or "k" (thousands),
//   28-35 elapsed hours, e.g. " 8.35000", or 8 blanks when not established,
//   36 a blank and from 37 the text (S, I, P lines); " ^C" on D lines that
//   ended with Control-C.
// Every line ends with CR LF.

#ifndef REPORT_DUMP_IMPORT_H_
#define REPORT_DUMP_IMPORT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sqlite_db.h"

struct DumpFields {
  std::string date;  // YYYY-MM-DD
  std::string time;  // HH:MM
  char kind = ' ';   // S, I, P or D
  std::optional<int64_t> keys;   // empty: not established
  bool keys_rounded = false;     // shown in thousands ("108k" is 108000)
  std::optional<double> hours;   // empty: not established
  std::string text;
  bool control_c = false;
};

// Cuts one dump line (without its CR LF) into its fields. Returns "" for a
// dump line, else what is wrong with it.
std::string ParseDumpLine(std::string_view line, DumpFields& fields);

struct BadLine {
  int64_t line_no = 0;
  std::string reason;
};

// Ids run on across the logs of one run, so that every log's lines, intervals
// and runs go into the same tables.
struct ImportState {
  int64_t next_line_id = 1;
  int64_t next_interval_id = 1;
};

struct ImportResult {
  int64_t lines = 0;              // dump lines imported
  std::vector<BadLine> bad_lines;  // lines not imported, with the reason
};

// Drops and creates the three tables.
bool CreateTables(Db& db);

// Imports the text of one dump, in one transaction; each row is tagged with
// log_name. False on a database failure (db.error says which).
bool ImportDump(Db& db, ImportState& state, const std::string& log_name,
                std::string_view dump, ImportResult& result);

#endif  // REPORT_DUMP_IMPORT_H_
