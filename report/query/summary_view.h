// The summary as the renderers lay it out: split into periods (--by),
// sorted (--sort) and cut to the first N rows with the rest folded into one
// "other" row (--top). A report reads it a row at a time from the groups
// gathered in SQL (summary_groups.h); a summary held whole (tests, small
// checks) is laid out the same way in memory. No format here.

#ifndef REPORT_QUERY_SUMMARY_VIEW_H_
#define REPORT_QUERY_SUMMARY_VIEW_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "query/report_periods.h"
#include "base/report_model.h"
#include "store/sqlite_db.h"
#include "query/summary_groups.h"

enum class SortKey { kName, kHours, kKeys, kRuns };

bool ParseSortKey(const std::string& text, SortKey& key);  // name|hours|keys|runs
const char* SortKeyName(SortKey key);

// One period's summary; period is "" for the whole range.
struct PeriodSummary {
  std::string period;
  Summary summary;
};

struct ProgramLine {
  std::string program;   // raw bytes of the log; "" on an other row
  Figures figures;
  int64_t folded = 0;    // > 0: the other row, standing for this many programs
};

struct UserLine {
  std::optional<std::string> account;  // nullopt: no account (or an other row)
  Figures figures;
  std::vector<ProgramLine> programs;
  Figures dos_prompt;    // none on an other row
  int64_t folded = 0;    // > 0: the other row, standing for this many users
};

struct PeriodLines {
  std::string period;
  std::vector<UserLine> users;
  Figures total;
};

struct SummaryView {
  PeriodLevel by = PeriodLevel::kNone;
  bool by_program = false;  // a program was selected: user rows count its runs
  std::vector<PeriodLines> periods;  // one with period "" without --by
  Figures total;                     // of the whole range
};

// One period's summary sorted and cut (see MakeSummaryView).
void MakePeriodLines(const PeriodSummary& period, SortKey sort, CodePage page, int top,
                     PeriodLines& lines);

// top 0 keeps every row. Users and, within each user, programs are sorted
// and cut alike (an other row stands for two rows or more: a single row
// left over stays itself); the DOS prompt stays last under its user and is never cut.
// Names sort case-blind in the code page (page), as the queries group them;
// figures sort largest first, ties
// by name; no account comes first when sorting by name.
void MakeSummaryView(const std::vector<PeriodSummary>& periods, const Figures& total,
                     bool by_program, PeriodLevel by, SortKey sort, CodePage page, int top,
                     SummaryView& view);

// Whether a list of so many rows is cut to top rows and an other row: the
// other row stands for two rows or more, a single row left over stays
// itself. top 0 keeps every row.
inline bool CutsRows(int64_t rows, int top) { return top > 0 && rows > top + 1; }

// One period of the view as a plain summary, for the text renderer: an
// other row becomes a user or program named "(N other users)" or
// "(N other programs)".
void SummaryOfPeriod(const PeriodLines& period, Summary& summary);
// The same a row at a time; the other users' row has no DOS prompt.
UserSummary TextUserOf(const UserLine& line);
ProgramFigures TextProgramOf(const ProgramLine& line);

// A period of the gathered groups as the view shows it, a row at a time:
// its users in order, and under the user in hand its programs. Memory holds
// the row in hand whatever the number of users and programs. Names sort as
// the groups were gathered, by their fold in the code page (no account
// first); figures largest first, ties in that order.
struct SummaryViewCursor {
  Db* db = nullptr;
  SummaryGroups* groups = nullptr;
  SortKey sort = SortKey::kName;
  int top = 0;
  GroupedPeriod period;
  bool from_file = false;        // by name: the file's order; else kit_users'
  Statement users, programs;
  int64_t users_read = 0, users_handed = 0;
  bool done = false;
  // The user in hand: by a figure, its place in the file and its programs
  // sorted, held (at most kMostHeldPrograms) or read from kit_programs.
  int64_t user_seq = 0, user_programs = 0, programs_read = 0, programs_handed = 0;
  int64_t user_offset = 0, user_size = 0, programs_size = 0;
  bool programs_open = false;
  std::vector<KeptProgram> held;
  std::string error;
};

// By name the rows are read from the groups' file, by a figure from their
// tables (gathered in_tables).
bool OpenSummaryView(Db& db, SummaryGroups& groups, int64_t period, SortKey sort, int top,
                     SummaryViewCursor& cursor);
// The next user row (or the other users' row); its programs stay empty:
// NextViewProgram hands them out. False at the end, or on a failure with
// cursor.error set.
bool NextViewUser(SummaryViewCursor& cursor, UserLine& user);
// The next program row of the user in hand; false after its last.
bool NextViewProgram(SummaryViewCursor& cursor, ProgramLine& program);
// The rest of the view's rows held whole as a summary, for tests and
// checks; false on a failure, with cursor.error set.
bool ReadViewSummary(SummaryViewCursor& cursor, Summary& summary);

// Whether any of hours and keystrokes is established (text shows blanks
// otherwise); an interval the dump left blank still holds what its runs add
// up to.
inline bool AnyEstablished(const Figures& f) {
  return f.count > f.unknown || f.hours > 0 || f.keys > 0 || f.keys_unknown > 0;
}

#endif  // REPORT_QUERY_SUMMARY_VIEW_H_
