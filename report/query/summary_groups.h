// The summary's groups: its users (and no account) and, under each user,
// its programs. A user or program groups every spelling that folds alike in
// the code page and shows the one seen most.
//
// They are gathered once per report into an unnamed temporary file (and,
// to be sorted by a figure or drawn, into temporary tables as well), one
// user at a time, so that memory holds a single user (its figures, its
// spellings and its programs, at most kMostHeldPrograms of them: a user
// with more has them gathered one at a time) whatever the number of
// accounts, programs or periods. The lines' rows come sorted by the fold
// of the user (and for such a user of the program too), and within a group
// in the order the summary's own queries give them: held and sorted in
// memory for a period of at most kMostHeldPrograms / 2 rows, by SQL for one
// of more (and for one log over all dates, whose rows come from the sums
// made at import); each sum is added up in that order, so that a figure is
// the same to its last bit in every report and format. The whole range is
// period 0; with --by, the periods follow from 1 on, in calendar order.
//
//   temp.kit_periods   one row a period: its key, its users' and programs'
//                      rows, where its users begin in the file, its total
//   the file           each user (numbered, seq, in fold order within its
//                      period, the periods one after the other) followed
//                      by its programs in fold order
//   temp.kit_users     the users' figures to sort by and their places in
//                      the file; temp.kit_programs the programs of a user
//                      with more than kMostHeldPrograms; temp.kit_program_bars
//                      the whole range's programs across users, for the
//                      charts
//
// summary_view.h reads them in the order a report shows them.

#ifndef REPORT_QUERY_SUMMARY_GROUPS_H_
#define REPORT_QUERY_SUMMARY_GROUPS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/report_model.h"
#include "query/report_periods.h"
#include "store/sqlite_db.h"
#include "base/record_sort.h"
#include "base/temp_file.h"

struct SpellingVotes {
  std::map<std::string, int64_t> votes;
};

void Vote(SpellingVotes& v, const std::string& spelling, int64_t count);
// The spelling with the most votes; on a tie the first in byte order.
std::string Winner(const SpellingVotes& v);

// Six columns from `first` on: count, unknown, hours, keys, keys_rounded,
// keys_unknown.
Figures ReadFigures(Statement& st, int first);
// Two columns from `first` on into f: parts, parts_unknown (of the users'
// and periods' tables).
void ReadParts(Statement& st, int first, Figures& f);

// Figures as the tables keep them, packed in one column; an unpacked
// column of another size gives zeros.
std::string PackedFigures(const Figures& f);
Figures UnpackedFigures(const std::string& bytes);

// One period's place in the tables and its figures.
struct GroupedPeriod {
  int64_t period = 0;             // 0: the whole range
  std::string key;                // "" for the whole range (report_periods.h);
                                  // by PC, PeriodSplitKey's
  std::string pc;                 // by PC, its name; else ""
  int64_t first_user = 0;         // seq of its first user
  int64_t users = 0;              // no account counts as one
  int64_t named_users = 0;        // no account not counted
  int64_t first_program = 0, programs = 0;
  int64_t offset = 0;             // of its first user in the file
  Figures total;                  // of its users, in fold order
  double program_hours = 0;       // of every program row, in their order
};

// The programs (and their spellings) held in memory for a user at a time.
constexpr size_t kMostHeldPrograms = size_t{1} << 12;

// A stacked chart's series by the id of an account (names.id); an account
// not in it is in the series of the rest.
using AccountSeries = std::unordered_map<int64_t, size_t>;

struct SummaryGroups {
  bool by_program = false;  // a program was selected: user rows count its runs
  CodePage page = CodePage::k437;
  int64_t periods = 0;      // after the whole range (--by); 0 without --by
  bool in_tables = false;   // kit_users and kit_programs were filled
  bool charted = false;     // the bars below and kit_program_bars were filled
  // The whole range's users for the chart of users, most hours first (ties
  // in fold order): key the hours (8 bytes that compare as the figures do,
  // greatest first) and the user's number (8 bytes, most significant
  // first); value its place in the file and size, hours, keys, rounded and
  // how many accounts it is made of, then their ids (8 bytes each, as this
  // machine holds them). Read once, by QuerySummaryCharts.
  RecordSort users_by_hours;
  // The stacked series that each account of a user drawn as a series of its
  // own is in, by the account's id; filled by QuerySummaryCharts.
  AccountSeries series_of_account;
  TempFile kept;            // the file
  Statement read_period;    // of ReadGroupedPeriod, kept from period to period
};

// Gathers the groups of the selection: the whole range and, unless by is
// kNone, each period of that level that holds figures (a date that is no
// day of the calendar is a period of its own, so that the periods add up to
// the whole); with in_tables, into kit_users and kit_programs as well.
// False on a failure, with db.error set.
// With by_pc, the periods are each PC's (in the byte order of their
// names), and with a level each period of each PC's.
// With charts (or in_tables), the bars of the charts too.
bool GatherSummaryGroups(Db& db, const Selection& selection, PeriodLevel by, bool in_tables,
                         SummaryGroups& groups, bool by_pc = false, bool charts = false);

// Said of kept groups or sorted rows that do not read back whole.
extern const char* const kGroupsOutOfOrder;

// The key users_by_hours sorts a user by.
std::string UserByHoursKey(double hours, int64_t seq);
// The key of a period by PC: the PC's name, then a blank and the key of
// its period of the calendar when there is one; calendar alone without
// by_pc. CalendarKey gives the calendar's part back.
std::string PeriodSplitKey(const std::string& pc, const std::string& calendar, bool by_pc);
std::string CalendarKey(const GroupedPeriod& period);
bool ReadGroupedPeriod(Db& db, int64_t period, GroupedPeriod& grouped);
// The same through the groups' statement, prepared once for every period.
bool ReadGroupedPeriod(Db& db, SummaryGroups& groups, int64_t period, GroupedPeriod& grouped);

// The file's records: a user and, after it, its programs.
struct KeptUser {
  int64_t seq = 0;
  std::optional<std::string> account;  // nullopt: no account
  Figures figures, dos_prompt;
  int64_t runs = 0, programs = 0;
};

struct KeptProgram {
  int64_t user_seq = 0;
  std::string fold, program;
  Figures figures;
};

// Reads the file from a period's first user on; then its records one at a
// time, each of the kind asked for. False at the end or on a failure
// (error set).
bool ReadKeptFrom(SummaryGroups& groups, const GroupedPeriod& period, std::string& error);
bool ReadKeptUser(SummaryGroups& groups, KeptUser& user, std::string& error);
bool ReadKeptProgram(SummaryGroups& groups, KeptProgram& program, std::string& error);
// The same from bytes of the file read at a place kit_users gives.
bool TakeKeptUser(const std::string& bytes, size_t& at, KeptUser& user, std::string& error);
bool TakeKeptProgram(const std::string& bytes, size_t& at, KeptProgram& program,
                     std::string& error);

// SQLite sizes a sorter by the page cache, and its buffer can grow to twice
// that: over millions of lines the sorts of the summary and the charts
// would hold tens of MiB. They run with a small cache (sorted runs spill to
// temporary files) and the cache the database had is put back when they end.
bool ShrinkCacheForSorting(Db& db, int64_t& saved);
bool RestoreCache(Db& db, int64_t saved);

#endif  // REPORT_QUERY_SUMMARY_GROUPS_H_
