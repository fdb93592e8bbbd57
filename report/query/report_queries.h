// The figures of the three reports, read by SQL from the lasting database
// over the logs in temp.chosen (log_store.h) and within a selection; they
// fill the report model and know no output format. Hours and keystrokes are
// sums over what the dump established; what it left blank is counted apart
// (unknown), never as zero. SQL does the grouping; names that differ only
// in case, in the code page (name_fold.h), are one group, shown in the
// spelling seen most.
//
// The detailed and dump reports are streamed: a cursor hands out one row at
// a time, so their memory stays flat whatever the size of the logs or the
// number of accounts.

#ifndef REPORT_QUERY_REPORT_QUERIES_H_
#define REPORT_QUERY_REPORT_QUERIES_H_

#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/report_model.h"
#include "store/sqlite_db.h"

// The GLOB pattern a user or program name of the selection matches by: the
// person's UTF-8 text encoded into the code page and folded as the names
// are (cp_fold), `*` and `?` wildcards, every other character itself. A text
// the code page cannot hold gives kNoNamePattern, which matches no name.
std::string NamePattern(const std::string& name, CodePage page);
// A lower-case ASCII letter: no folded name holds one.
inline constexpr const char* kNoNamePattern = "a";

// The GLOB pattern a PC name matches by, its ASCII letters in capitals
// (upper(pc) GLOB it): a PC name is local text, from a file name or a
// person, and matches ASCII case aside as UniquePcName tells names apart.
std::string PcPattern(const std::string& pc);
// Leaves in temp.chosen only the logs of the PCs the selection names
// (every log when it names none): every report then covers those alone.
bool KeepSelectedPcs(Db& db, const Selection& selection);
// The PC names of the logs in temp.chosen, as stored: a log is covered when
// its PC is one of them (the selection chooses by PC, never a log of a PC).
bool QueryChosenPcs(Db& db, std::set<std::string>& pcs);

// The yyyymmdd of the day after a YYYY-MM-DD day of the calendar: where a
// range up to that day ends (a stored date is in it when less), so that a
// logged date that is no calendar day (Feb 30, month 13, day 0) falls in
// exactly one of two ranges that meet. Empty for "".
std::optional<int64_t> DayAfterKey(const std::string& date);

// A stored yyyymmdd and hours * 100 + minutes as text, the parts between
// `between` (YYYY-MM-DD, HH:MM with '-' and ':').
std::string DayText(int64_t day, char between);
std::string TimeText(int64_t hhmm, char between);

// Prepares a statement made of line_sql.h and binds the selection to it.
bool PrepareForSelection(Db& db, const char* sql, const Selection& selection, Statement& st);

// The summary over the whole range held whole, by name: for tests and
// checks. A report reads it a row at a time (summary_view.h).
bool QuerySummary(Db& db, const Selection& selection, Summary& summary);

struct DetailedCursor {
  Db* db = nullptr;
  Statement statement;
  Statement spellings;                 // per fold, the spelling seen most first
  std::string error;
  bool started = false, done = false;
  bool have_group = false;
  bool have_spelling = false;          // a row of spellings stepped, not yet passed
  std::string group;                   // fold of the account in hand
  std::optional<std::string> account;  // its spelling shown
  Figures subtotal, total;
  std::deque<DetailedRow> pending;     // at most a subtotal, a heading and a run
  int weekday = -1, hour = -1;         // the selection's slot of the week (-1: any)
  // The next runs stepped are passed over (a page of runs far from the
  // first): their figures count in the subtotals and the total, and their
  // rows come without their texts.
  bool pass_over = false;
};

// Per user a kUser row, its runs, a kSubtotal row; then one kTotal row.
// Runs come by date and time; runs of one time by their log (the name it is
// shown under, then its content) and their place in it. With a slot of
// the week selected, only the runs that put time into it as the usage
// grid spreads them (chart_data.h): a run of known hours whose time, from
// its start, falls partly in that weekday and hour of day; the headings
// and totals are of those runs.
bool OpenDetailedRows(Db& db, const Selection& selection, DetailedCursor& cursor);
// False at the end, or on a failure with cursor.error set.
bool NextDetailedRow(DetailedCursor& cursor, DetailedRow& row);

struct DumpCursor {
  Db* db = nullptr;
  Statement statement;
  std::string error;
};

// The dump lines within the selection, log by log in the order the logs were
// named (temp.chosen's place), each in its order: a user selects the
// lines of that user's intervals; a program selects its P lines and the D
// lines that ended its runs.
bool OpenDumpRows(Db& db, const Selection& selection, DumpCursor& cursor);
bool NextDumpRow(DumpCursor& cursor, DumpRow& row);

#endif  // REPORT_QUERY_REPORT_QUERIES_H_
