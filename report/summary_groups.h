// The summary's groups: its users (and no account) and, under each user,
// its programs. A user or program groups every spelling that folds alike in
// the code page and shows the one seen most.
//
// They are gathered once per report into temporary tables, one user or
// program at a time, so that memory holds a single group (its figures and
// its spellings) whatever the number of accounts, programs or periods:
// SQL hands out the lines' rows sorted by the fold of the user, and of the
// program, and within a group in the order the summary's own queries give
// them; each sum is added up in that order, so that a figure is the same to
// its last bit in every report and format. The whole range is period 0;
// with --by, the periods follow from 1 on, in calendar order.
//
//   temp.kit_periods   one row a period: its key, its users' and programs'
//                      rows and its total
//   temp.kit_users     one row a user, numbered (seq) in fold order within
//                      its period, the periods one after the other
//   temp.kit_programs  one row a program of a user, numbered in the order
//                      of their users and, within a user, in fold order
//
// summary_view.h reads them in the order a report shows them.

#ifndef REPORT_SUMMARY_GROUPS_H_
#define REPORT_SUMMARY_GROUPS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "report_model.h"
#include "report_periods.h"
#include "sqlite_db.h"

struct SpellingVotes {
  std::map<std::string, int64_t> votes;
};

void Vote(SpellingVotes& v, const std::string& spelling, int64_t count);
// The spelling with the most votes; on a tie the first in byte order.
std::string Winner(const SpellingVotes& v);

// Six columns from `first` on: count, unknown, hours, keys, keys_rounded,
// keys_unknown.
Figures ReadFigures(Statement& st, int first);

// One period's place in the tables and its figures.
struct GroupedPeriod {
  int64_t period = 0;             // 0: the whole range
  std::string key;                // "" for the whole range (report_periods.h)
  int64_t first_user = 0;         // seq of its first user
  int64_t users = 0;              // no account counts as one
  int64_t named_users = 0;        // no account not counted
  int64_t first_program = 0, programs = 0;
  Figures total;                  // of its users, in fold order
  double program_hours = 0;       // of every program row, in their order
};

struct SummaryGroups {
  bool by_program = false;  // a program was selected: user rows count its runs
  CodePage page = CodePage::k437;
  int64_t periods = 0;      // after the whole range (--by); 0 without --by
};

// Fills the tables for the selection: the whole range and, unless by is
// kNone, each period of that level that holds figures (a date that is no
// day of the calendar is a period of its own, so that the periods add up to
// the whole). False on a database failure, with db.error set.
bool GatherSummaryGroups(Db& db, const Selection& selection, PeriodLevel by,
                         SummaryGroups& groups);
bool ReadGroupedPeriod(Db& db, int64_t period, GroupedPeriod& grouped);

// SQLite sizes a sorter by the page cache, and its buffer can grow to twice
// that: over millions of lines the sorts of the summary and the charts
// would hold tens of MiB. They run with a small cache (sorted runs spill to
// temporary files) and the cache the database had is put back when they end.
bool ShrinkCacheForSorting(Db& db, int64_t& saved);
bool RestoreCache(Db& db, int64_t saved);

#endif  // REPORT_SUMMARY_GROUPS_H_
