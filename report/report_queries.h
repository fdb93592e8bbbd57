// The figures of the three reports, each read by SQL from the imported
// tables within a selection. Hours and keystrokes are sums over what the dump
// established; what it left blank is counted apart (unknown), never as zero.

#ifndef REPORT_REPORT_QUERIES_H_
#define REPORT_REPORT_QUERIES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report_model.h"
#include "sqlite_db.h"

struct RunRow {
  std::string log, date, time, program;
  std::optional<double> hours;
  std::optional<int64_t> keys;
  bool keys_rounded = false;
};

struct UserRuns {
  std::optional<std::string> account;
  std::vector<RunRow> runs;  // by date and time
  Figures subtotal;
};

struct Detailed {
  std::vector<UserRuns> users;
  Figures total;
};


// The detailed report as the row stream that renderers take.
std::vector<DetailedRow> DetailedRows(const Detailed& detailed);

bool QuerySummary(Db& db, const Selection& selection, Summary& summary);
bool QueryDetailed(Db& db, const Selection& selection, Detailed& detailed);
// The dump lines within the selection: a user selects the lines of that
// user's intervals; a program selects its P lines and the D lines that ended
// its runs.
bool QueryDumpRows(Db& db, const Selection& selection, std::vector<DumpRow>& rows);

#endif  // REPORT_REPORT_QUERIES_H_
