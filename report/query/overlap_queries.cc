#include "query/overlap_queries.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "log_reader.h"
#include "query/line_sql.h"
#include "query/report_periods.h"
#include "query/report_queries.h"
#include "query/summary_groups.h"
#include "store/log_store.h"  // KIT_INTERVALS_INDEX

namespace {

// The PC a chosen log (c, its row g of logs) was on: a key the same for
// the logs of one PC, and the PC's name: the log's PC (logs.pc), which
// --name-pc may have given to several logs, whose intervals are then one
// PC's (at once, a note).
#define KIT_OVERLAP_PC " g.pc AS pc_key, g.pc AS name"

// The chosen logs in the order their intervals of one time come: by PC
// (its name) and by log (its content's hash), the logs' own, so that the
// report is the same in whatever order they were imported; each with its
// PC's number and name. Read into memory (a few words a log): the rows of
// the intervals name only a log's place here.
const char* const kPcsTable =
    "CREATE TEMP TABLE IF NOT EXISTS kit_overlap_pcs (log_id INTEGER PRIMARY KEY,"
    " place INTEGER NOT NULL, pc INTEGER NOT NULL, name TEXT NOT NULL);"
    "DELETE FROM temp.kit_overlap_pcs;"
    "INSERT INTO temp.kit_overlap_pcs SELECT log_id, row_number() OVER (ORDER BY name, hash),"
    " dense_rank() OVER (ORDER BY pc_key), name"
    " FROM (SELECT c.log_id AS log_id, g.hash AS hash," KIT_OVERLAP_PC
    " FROM temp.chosen c JOIN logs g ON g.id = c.log_id)";
const char* const kReadPcs = "SELECT pc, name FROM temp.kit_overlap_pcs ORDER BY place";

// The intervals of the selection (I lines; with a program, its runs: P
// lines) under an account, ordered by the fold of their account and their
// start in minutes, then by their log's place and their own. The I lines
// are read from their index, each log's id range of it (a few pages, not
// every line); a program's runs by a scan of every line of the chosen
// logs, where the kind is no index's term (+): SQLite would build an index
// on it for every log's range, and search all of it for each.
#define KIT_INTERVALS(lines, place, kind)                                                 \
  " cp_fold(a.spelling, ?5) AS fold, l.account_id AS account, " place " AS place,"       \
  " l.id AS id, l.day AS day, l.hhmm AS hhmm, l.hours AS hours, l.flags AS flags,"        \
  KIT_DAY_NUMBER("l.day") " * 1440 + l.hhmm / 100 * 60 + l.hhmm % 100 AS start"           \
  lines " JOIN names a ON a.id = l.account_id" KIT_WHERE " AND " kind
// The intervals' log's place is joined once a log; the runs' looked up a
// line, as the scan meets them.
#define KIT_OF_INTERVALS                                                                  \
  KIT_INTERVALS(" FROM temp.chosen c CROSS JOIN temp.kit_overlap_pcs p ON p.log_id = c.log_id" \
                " CROSS JOIN logs g ON g.id = c.log_id"                                   \
                " CROSS JOIN lines l INDEXED BY " KIT_INTERVALS_INDEX                     \
                " ON l.id BETWEEN g.first_line AND g.last_line",                          \
                "p.place", "l.kind = " KIT_SQL(KIT_KIND_I))
#define KIT_OF_RUNS                                                                       \
  KIT_INTERVALS(KIT_LINES, "(SELECT place FROM temp.kit_overlap_pcs p WHERE p.log_id = c.log_id)", \
                "+l.kind = " KIT_SQL(KIT_KIND_P) " AND" KIT_PROGRAM)
// Each fold shows, of its spellings, the one of most intervals (on a tie
// the first in byte order), as the summary shows its users. Over all dates
// the sums made at import count them (as the summary's do): the spellings
// come from there in fold order, the winner first, beside the intervals.
#define KIT_SORTED(intervals)                                                   \
  "SELECT fold, NULL, place, day, hhmm, hours, flags, start FROM (SELECT" intervals ")" \
  " ORDER BY fold, start, place, id"
const char* const kSortedIntervals[] = {KIT_SORTED(KIT_OF_INTERVALS), KIT_SORTED(KIT_OF_RUNS)};
const char* const kSpellingsFromSums =
    "SELECT cp_fold(a.spelling, ?5) AS fold, a.spelling, SUM(s.count) AS n"
    " FROM temp.chosen c CROSS JOIN sums s ON s.log_id = c.log_id JOIN names a ON a.id = s.account_id"
    " WHERE s.kind = CASE WHEN ?4 IS NULL THEN " KIT_SQL(KIT_KIND_I) " ELSE " KIT_SQL(KIT_KIND_P) " END AND" KIT_SUMS_WHERE
    " GROUP BY s.account_id ORDER BY fold, n DESC, a.spelling";
// Within a date range the intervals go into a temporary table, which the
// votes and the sort read; each row carries its fold's spelling.
#define KIT_VOTED(intervals)                                                                \
  "WITH iv AS MATERIALIZED (SELECT" intervals "),"                                          \
  " votes AS (SELECT fold, account, COUNT(*) AS n FROM iv GROUP BY account),"               \
  " shown AS (SELECT fold, spelling FROM (SELECT v.fold AS fold, a.spelling AS spelling,"   \
  " row_number() OVER (PARTITION BY v.fold ORDER BY v.n DESC, a.spelling) AS place"         \
  " FROM votes v JOIN names a ON a.id = v.account) WHERE place = 1)"                        \
  " SELECT iv.fold, s.spelling, place, day, hhmm, hours, flags, start"                      \
  " FROM iv JOIN shown s ON s.fold = iv.fold ORDER BY iv.fold, start, place, id"
const char* const kVotedIntervals[] = {KIT_VOTED(KIT_OF_INTERVALS), KIT_VOTED(KIT_OF_RUNS)};
#undef KIT_SORTED
#undef KIT_VOTED
#undef KIT_OF_INTERVALS
#undef KIT_OF_RUNS
#undef KIT_INTERVALS
enum IntervalColumn { kFold, kShown, kPlace, kDay, kHhmm, kHours, kFlags, kStart };

// The kAccount rows wait here, in the order of the accounts, until the
// sweep has passed them all.
const char* const kTotalsTable =
    "CREATE TEMP TABLE IF NOT EXISTS kit_overlap_totals (seq INTEGER PRIMARY KEY,"
    " account TEXT NOT NULL, overlaps INTEGER NOT NULL, minutes INTEGER NOT NULL,"
    " notes INTEGER NOT NULL);"
    "DELETE FROM temp.kit_overlap_totals";
const char* const kAddTotal =
    "INSERT INTO temp.kit_overlap_totals (account, overlaps, minutes, notes)"
    " VALUES (?1, ?2, ?3, ?4)";
const char* const kReadTotals =
    "SELECT account, overlaps, minutes, notes FROM temp.kit_overlap_totals ORDER BY seq";

// An I line's flag: its blank hours were raised to what its runs and
// returns add up to; it lasted at least that long.
constexpr int64_t kFlagLeast = 16;
// The longest elapsed time the dumper gives (2^31 seconds), in hours: a
// stored figure beyond it (a planted database) is taken as that.
constexpr double kMostHours = 596524.0;
constexpr int64_t kMinutesPerDay = 1440;
// Minutes far beyond any the logs' dates give; a planted start is held in.
constexpr int64_t kMostMinutes = int64_t{1} << 40;

// The day number of 1980-01-01.
const int64_t kDayNumberOf1980 = ToDayNumber(0, 1, 1);

// The seconds an elapsed figure stands for: the dumper cuts the fraction
// of an hour after a few digits, never rounding up, so they are the whole
// number at or just above it (and what adding up cut figures gives).
int64_t SecondsOfHours(double hours) {
  return static_cast<int64_t>(std::ceil(hours * 3600 - 1e-6));
}

// The day a minute on the day numbers falls on.
int64_t DayOfMinute(int64_t minute) {
  return minute >= 0 ? minute / kMinutesPerDay
                     : -((-minute + kMinutesPerDay - 1) / kMinutesPerDay);
}

// False when the row names no place of the chosen logs.
bool ReadInterval(const OverlapCursor& c, Statement& st, OpenInterval& interval) {
  int64_t place = ColumnInt(st, kPlace);
  if (place < 1 || place > static_cast<int64_t>(c.pcs.size())) return false;
  const auto& [pc, pc_name] = c.pcs[static_cast<size_t>(place - 1)];
  interval = OpenInterval{};
  interval.pc = pc;
  interval.start = std::clamp(ColumnInt(st, kStart), -kMostMinutes, kMostMinutes);
  int64_t seconds = 0;
  if (!ColumnIsNull(st, kHours)) {
    double hours = ColumnReal(st, kHours);
    // NaN and negative figures (a planted database) are none.
    if (hours > 0) seconds = SecondsOfHours(std::min(hours, kMostHours));
  }
  // Its start is the minute shown, at or before the record's second; so
  // its end, in whole minutes, is at or before the minute of the record
  // that closed it: an interval never overlaps the next one of its log.
  interval.end = interval.start + seconds / 60;
  OverlapSide& side = interval.side;
  side.pc = pc_name;
  side.start_date = DayText(ColumnInt(st, kDay), '-');
  side.start_time = TimeText(ColumnInt(st, kHhmm), ':');
  int64_t day = DayOfMinute(interval.end), of_day = interval.end - day * kMinutesPerDay;
  side.end_date = DateOfDayNumber(DaysOfLogDayNumber(day));
  side.end_time = TimeText(of_day / 60 * 100 + of_day % 60, ':');
  side.end_unknown = ColumnIsNull(st, kHours) || (ColumnInt(st, kFlags) & kFlagLeast) != 0;
  return true;
}

// The account in hand is done: its totals wait for the end.
bool KeepAccountTotal(OverlapCursor& c) {
  const OverlapRow& t = c.account_total;
  if (t.overlaps == 0 && t.notes == 0) return true;
  BindText(c.add_total, 1, c.account);
  BindInt(c.add_total, 2, t.overlaps);
  BindInt(c.add_total, 3, t.overlap_minutes);
  BindInt(c.add_total, 4, t.notes);
  return StepDone(*c.db, c.add_total);
}

// The spelling the fold of the statement's row shows: its own column, or
// the first of its fold's rows in the spellings from the sums, which come
// in fold order as the intervals do.
bool ShownSpelling(OverlapCursor& c, Statement& st, std::string& spelling) {
  if (!c.from_sums) {
    spelling = ColumnText(st, kShown);
    return true;
  }
  for (;;) {
    if (!c.have_spelling) {
      if (!StepRow(*c.db, c.spellings)) break;
      c.have_spelling = true;
    }
    std::string at = ColumnText(c.spellings, 0);
    if (at == c.fold) {
      spelling = ColumnText(c.spellings, 1);
      return true;
    }
    if (at > c.fold) break;
    c.have_spelling = false;
  }
  if (c.db->error.empty()) c.db->error = "the overlaps' intervals name an account the sums lack";
  return false;
}

// The interval at the statement's row becomes the one in hand, against
// the account's intervals not ended yet (NextPair).
bool SweepInterval(OverlapCursor& c) {
  Statement& st = c.statement;
  std::string fold = ColumnText(st, kFold);
  if (!c.started || fold != c.fold) {
    if (c.started && !KeepAccountTotal(c)) return false;
    c.started = true;
    c.fold = std::move(fold);
    if (!ShownSpelling(c, st, c.account)) return false;
    c.open.clear();
    c.account_total = OverlapRow{};
  }
  ++c.intervals;
  OpenInterval& interval = c.hand;
  if (!ReadInterval(c, st, interval)) {
    c.db->error = "the overlaps' intervals name a log that is not chosen";
    return false;
  }
  // Those that ended by its start end before every later one's too.
  std::erase_if(c.open, [&](const OpenInterval& o) { return o.end <= interval.start; });
  c.in_hand = true;
  c.next_open = 0;
  return true;
}

// The next overlap or note of the interval in hand, made in row; false
// when it has no more, and it has joined the open ones.
bool NextPair(OverlapCursor& c, OverlapRow& row) {
  const OpenInterval& interval = c.hand;
  while (c.next_open < c.open.size()) {
    const OpenInterval& o = c.open[c.next_open++];
    int64_t minutes = std::min(o.end, interval.end) - interval.start;
    if (minutes <= 0) continue;
    bool one_pc = o.pc == interval.pc;
    row.kind = one_pc ? OverlapRowKind::kNote : OverlapRowKind::kOverlap;
    row.account = c.account;
    row.first = o.side;
    row.second = interval.side;
    row.minutes = minutes;
    row.at_least = o.side.end_unknown || interval.side.end_unknown;
    row.overlaps = row.overlap_minutes = row.notes = 0;
    for (OverlapRow* t : {&c.account_total, &c.total}) {
      if (one_pc) {
        ++t->notes;
      } else {
        ++t->overlaps;
        t->overlap_minutes += minutes;
      }
    }
    return true;
  }
  c.in_hand = false;
  // One known to last no minute overlaps nothing.
  if (interval.end > interval.start) c.open.push_back(std::move(c.hand));
  return false;
}

bool Fail(OverlapCursor& c) {
  c.error = c.db->error.empty() ? "the overlaps could not be read" : c.db->error;
  c.done = c.swept = true;
  return false;
}

}  // namespace

int64_t DaysOfLogDayNumber(int64_t day_number) {
  return day_number - kDayNumberOf1980 + DayNumber(1980, 1, 1);
}

bool OpenOverlapRows(Db& db, const Selection& selection, OverlapCursor& c) {
  c.db = &db;
  c.error.clear();
  c.started = c.sorted = c.swept = c.done = false;
  c.fold.clear();
  c.account.clear();
  c.open.clear();
  c.in_hand = false;
  c.next_open = 0;
  c.intervals = 0;
  c.from_sums = selection.from.empty() && selection.to.empty();
  // With a program its runs, the second statement of each pair.
  size_t of_runs = selection.program.empty() ? 0 : 1;
  c.have_spelling = false;
  c.account_total = c.total = OverlapRow{};
  c.account_total.kind = OverlapRowKind::kAccount;
  c.total.kind = OverlapRowKind::kTotal;
  db.error.clear();
  c.pcs.clear();
  Statement pcs;
  if (!ExecSql(db, kTotalsTable) || !ExecSql(db, kPcsTable) || !PrepareSql(db, kReadPcs, pcs)) {
    c.error = db.error;
    c.done = c.swept = true;
    return false;
  }
  while (StepRow(db, pcs)) c.pcs.emplace_back(ColumnInt(pcs, 0), ColumnText(pcs, 1));
  if (!db.error.empty() || !PrepareSql(db, kAddTotal, c.add_total) ||
      !PrepareForSelection(db, (c.from_sums ? kSortedIntervals : kVotedIntervals)[of_runs],
                           selection, c.statement) ||
      (c.from_sums && !PrepareForSelection(db, kSpellingsFromSums, selection, c.spellings))) {
    c.error = db.error;
    c.done = c.swept = true;
    return false;
  }
  return true;
}

bool NextOverlapRow(OverlapCursor& c, OverlapRow& row) {
  if (c.db == nullptr) return false;
  for (;;) {
    if (c.in_hand) {
      if (NextPair(c, row)) return true;
      continue;
    }
    if (c.done) return false;
    if (!c.swept) {
      // The first step sorts: with a small cache, so that the sort spills
      // to a temporary file rather than grow.
      bool first = !c.sorted;
      c.sorted = true;
      int64_t saved_cache = 0;
      if (first && !ShrinkCacheForSorting(*c.db, saved_cache)) return Fail(c);
      bool stepped = StepRow(*c.db, c.statement);
      std::string error = c.db->error;
      if (first && !RestoreCache(*c.db, saved_cache) && error.empty()) return Fail(c);
      c.db->error = error;
      if (stepped) {
        if (!SweepInterval(c)) return Fail(c);
        continue;
      }
      if (!c.db->error.empty()) return Fail(c);
      if (c.started && !KeepAccountTotal(c)) return Fail(c);
      c.swept = true;
      if (!PrepareSql(*c.db, kReadTotals, c.totals)) return Fail(c);
      continue;
    }
    if (StepRow(*c.db, c.totals)) {
      row = OverlapRow{};
      row.kind = OverlapRowKind::kAccount;
      row.account = ColumnText(c.totals, 0);
      row.overlaps = ColumnInt(c.totals, 1);
      row.overlap_minutes = ColumnInt(c.totals, 2);
      row.notes = ColumnInt(c.totals, 3);
      return true;
    }
    if (!c.db->error.empty()) return Fail(c);
    c.done = true;
    row = c.total;
    return true;
  }
}
