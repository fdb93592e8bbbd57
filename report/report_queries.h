// The figures of the three reports, each read by SQL from the imported
// tables within a selection. Hours and keystrokes are sums over what the dump
// established; what it left blank is counted apart (unknown), never as zero.

#ifndef REPORT_REPORT_QUERIES_H_
#define REPORT_REPORT_QUERIES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sqlite_db.h"

// Empty fields are open: no lower or upper date, every user, every program.
// Dates are YYYY-MM-DD; a fact counts on the date of its own line (where an
// interval or run starts). Names match without regard to ASCII case.
struct Selection {
  std::string from;
  std::string to;
  std::string user;
  std::string program;
};

struct Figures {
  int64_t count = 0;    // intervals, runs or D lines
  int64_t unknown = 0;  // of them, those whose elapsed time is not established
  double hours = 0;     // sum over the established ones
  int64_t keys = 0;     // sum over the established ones
  bool keys_rounded = false;  // some count was shown in thousands
};

struct ProgramFigures {
  std::string program;
  Figures figures;
};

// An account of nullopt stands for no account: the intervals opened by S
// lines, and what comes before the first S or I line.
struct UserSummary {
  std::optional<std::string> account;
  Figures figures;  // its intervals; with a program selected, its runs of it
  std::vector<ProgramFigures> programs;
  Figures dos_prompt;  // its D lines; left empty with a program selected
};

struct Summary {
  std::vector<UserSummary> users;
  Figures total;
};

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

struct DumpRow {
  std::string log;
  std::string raw;  // the dump line as the dumper wrote it
};

bool QuerySummary(Db& db, const Selection& selection, Summary& summary);
bool QueryDetailed(Db& db, const Selection& selection, Detailed& detailed);
// The dump lines within the selection: a user selects the lines of that
// user's intervals; a program selects its P lines and the D lines that ended
// its runs.
bool QueryDumpRows(Db& db, const Selection& selection, std::vector<DumpRow>& rows);

#endif  // REPORT_REPORT_QUERIES_H_
