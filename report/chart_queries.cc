#include "chart_queries.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <unordered_map>

#include "dump_import.h"
#include "name_fold.h"
#include "report_queries.h"
#include "summary_groups.h"

namespace {

// Every statement takes ?1 from and ?2 the day after to (yyyymmdd of the
// date a line counts on, its interval's; NULL when open), ?3 the user's and ?4 the
// program's GLOB pattern (NULL: all), ?5 the code page names are folded in,
// as the report's own queries do, and
// reads the lines of the chosen logs through their id ranges.
#define KIT_LINES                                                               \
  " FROM temp.chosen c CROSS JOIN logs g ON g.id = c.log_id"                   \
  " CROSS JOIN lines l ON l.id BETWEEN g.first_line AND g.last_line"
#define KIT_WHERE                                                               \
  " WHERE (?1 IS NULL OR l.iday >= ?1) AND (?2 IS NULL OR l.iday < ?2)"        \
  " AND (?3 IS NULL OR l.account_id IN"                                       \
  " (SELECT id FROM names WHERE cp_fold(spelling, ?5) GLOB ?3))"
#define KIT_PROGRAM                                                             \
  " (?4 IS NULL OR l.name_id IN (SELECT id FROM names"                          \
  " WHERE cp_fold(spelling, ?5) GLOB ?4 OR cp_fold_base(spelling, ?5) GLOB ?4))"
// The lines whose figures a summary's user rows add up: intervals (S 0,
// I 1; and runs and returns before a log's first S or I record, flag 32),
// or with a program selected its runs (P 2).
#define KIT_COUNTED \
  " AND (CASE WHEN ?4 IS NULL THEN l.kind <= 1 OR (l.flags & 32) <> 0 ELSE l.kind = 2 AND" KIT_PROGRAM " END)"
#define KIT_FIGURES                                                             \
  " COUNT(*), IFNULL(SUM(l.hours IS NULL OR (l.flags & 16) <> 0), 0), TOTAL(l.hours)," \
  " IFNULL(SUM(l.keys), 0),"                                                   \
  " IFNULL(MAX(l.flags & 1), 0), IFNULL(SUM((l.flags & 2) <> 0), 0)"

// The first and last date with figures: a line with an elapsed time or a
// count, not one the dump left wholly blank (an unknown interval holding no
// run's time), which would add an empty column to the chart.
const char* const kDateSpan =
    "SELECT MIN(l.iday), MAX(l.iday)" KIT_LINES KIT_WHERE KIT_COUNTED
    " AND (l.hours > 0 OR l.keys > 0 OR (l.hours IS NOT NULL AND (l.flags & 16) = 0))";
const char* const kHoursByDay =
    "SELECT l.iday, cp_fold(a.spelling, ?5), TOTAL(l.hours)" KIT_LINES
    " LEFT JOIN names a ON a.id = l.account_id" KIT_WHERE KIT_COUNTED
    " GROUP BY l.iday, l.account_id";
const char* const kTimes =
    "SELECT l.day, l.hhmm, l.hours, IFNULL(l.keys, 0)" KIT_LINES KIT_WHERE KIT_COUNTED
    " AND l.hours IS NOT NULL";
// The summary's rows of kind, account and program, per date counted on.
const char* const kSummaryByDay =
    "SELECT l.iday, l.kind, l.account_id, CASE WHEN l.kind = 2 THEN l.name_id ELSE 0 END AS program,"
    KIT_FIGURES ", (l.flags & 32) <> 0 AS own" KIT_LINES KIT_WHERE
    " AND (?4 IS NULL OR (l.kind = 2 AND" KIT_PROGRAM "))"
    " GROUP BY l.iday, l.kind, l.account_id, program, own ORDER BY l.iday";

#undef KIT_LINES
#undef KIT_WHERE
#undef KIT_PROGRAM
#undef KIT_COUNTED
#undef KIT_FIGURES

std::optional<int64_t> DateKey(const std::string& date) {
  int64_t days = 0;
  if (!DayNumberOfDate(date, days)) return std::nullopt;
  return std::stoll(date.substr(0, 4)) * 10000 + std::stoll(date.substr(5, 2)) * 100 +
         std::stoll(date.substr(8, 2));
}

std::string DateOfKey(int64_t key) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", static_cast<int>(key / 10000),
                static_cast<int>(key / 100 % 100), static_cast<int>(key % 100));
  return text;
}

bool Prepare(Db& db, const char* sql, const Selection& selection, Statement& st) {
  if (!PrepareSql(db, sql, st)) return false;
  BindInt(st, 1, DateKey(selection.from));
  BindInt(st, 2, DayAfterKey(selection.to));
  if (selection.user.empty()) {
    BindInt(st, 3, std::nullopt);
  } else {
    BindText(st, 3, NamePattern(selection.user, selection.code_page));
  }
  if (selection.program.empty()) {
    BindInt(st, 4, std::nullopt);
  } else {
    BindText(st, 4, NamePattern(selection.program, selection.code_page));
  }
  BindInt(st, 5, CodePageNumber(selection.code_page));
  return true;
}

// SQLite sizes a GROUP BY's sorter by the page cache, and its buffer can
// grow to twice that: over millions of lines the sorts below would hold
// tens of MiB. They run with a small cache (sorted runs spill to temporary
// files) and the cache the database had is put back when they end.
constexpr int64_t kSortCacheKiB = 4096;

bool SetCacheKiB(Db& db, int64_t kib) {
  char sql[64];
  std::snprintf(sql, sizeof sql, "PRAGMA main.cache_size = %lld", static_cast<long long>(-kib));
  return ExecSql(db, sql);
}

// The cache's size as PRAGMA cache_size gives it (negative: KiB; else pages).
bool ShrinkCacheForSorting(Db& db, int64_t& saved) {
  Statement st;
  if (!PrepareSql(db, "PRAGMA main.cache_size", st) || !StepRow(db, st)) return false;
  saved = ColumnInt(st, 0);
  return SetCacheKiB(db, kSortCacheKiB);
}

bool RestoreCache(Db& db, int64_t saved) {
  char sql[64];
  std::snprintf(sql, sizeof sql, "PRAGMA main.cache_size = %lld", static_cast<long long>(saved));
  return ExecSql(db, sql);
}

// Seconds of day of a time hours * 100 + minutes; -1 when it is not one.
int SecondsOfHhmm(int64_t hhmm) {
  int64_t h = hhmm / 100, m = hhmm % 100;
  if (hhmm < 0 || h > 23 || m > 59) return -1;
  return static_cast<int>(h * 3600 + m * 60);
}

// Spreads one interval over the hours of day (and the days) it covers;
// keystrokes in proportion to the time in each hour.
void SpreadInterval(int64_t day, int start, double hours, double keys, UsageGrid& grid) {
  double total = hours * 3600.0;
  if (total <= 0) return;
  // The grid repeats after a week: no more than that is spread.
  double left = std::min(total, 7.0 * 86400.0);
  double at = start;
  while (left > 0) {
    int hour = static_cast<int>(at / 3600.0);
    double part = std::min(left, (hour + 1) * 3600.0 - at);
    int weekday = WeekdayOfDayNumber(day + hour / 24);
    grid.hours[weekday][hour % 24] += part / 3600.0;
    grid.keys[weekday][hour % 24] += keys * part / total;
    left -= part;
    at += part;
  }
}

// Names by id, read once each: their spelling and the fold they group by.
bool LookUpName(Db& db, PeriodNameBook& names, int64_t id, const std::pair<std::string, std::string>*& name) {
  auto found = names.by_id.find(id);
  if (found == names.by_id.end()) {
    if (names.find.handle == nullptr &&
        !PrepareSql(db, "SELECT spelling, cp_fold(spelling, ?2) FROM names WHERE id = ?1", names.find)) {
      return false;
    }
    BindInt(names.find, 1, id);
    BindInt(names.find, 2, CodePageNumber(names.page));
    std::pair<std::string, std::string> entry;
    if (StepRow(db, names.find)) entry = {ColumnText(names.find, 0), ColumnText(names.find, 1)};
    ResetStatement(names.find);
    if (!db.error.empty()) return false;
    found = names.by_id.emplace(id, std::move(entry)).first;
  }
  name = &found->second;
  return true;
}

}  // namespace

bool QueryDateSpan(Db& db, const Selection& selection, std::string& first, std::string& last) {
  db.error.clear();
  first.clear();
  last.clear();
  Statement st;
  if (!Prepare(db, kDateSpan, selection, st)) return false;
  if (!StepRow(db, st)) return db.error.empty();
  if (!ColumnIsNull(st, 0)) first = DateOfKey(ColumnInt(st, 0));
  if (!ColumnIsNull(st, 1)) last = DateOfKey(ColumnInt(st, 1));
  return true;
}

bool QueryHoursOverTime(Db& db, const Selection& selection, PeriodLevel level,
                        StackedChart& chart) {
  db.error.clear();
  chart.level = level;
  chart.periods.clear();
  chart.hours.clear();
  std::map<std::string, std::vector<double>> by_period;
  int64_t saved_cache = 0;
  if (!ShrinkCacheForSorting(db, saved_cache)) return false;
  // The series of a named account by its fold in the code page, as the
  // summary grouped it (the rows come folded the same way).
  std::map<std::string, size_t> series_of_fold;
  for (size_t i = 0; i < chart.series.size(); ++i) {
    if (chart.series[i].label == ChartLabel::kName) {
      series_of_fold.emplace(FoldCodePageName(chart.series[i].name, selection.code_page), i);
    }
  }
  Statement st;
  if (!Prepare(db, kHoursByDay, selection, st)) return false;
  while (StepRow(db, st)) {
    std::optional<std::string> fold;
    if (!ColumnIsNull(st, 1)) fold = ColumnText(st, 1);
    std::string key = PeriodKey(DateOfKey(ColumnInt(st, 0)), level);
    // A day of no known hours draws nothing: no column of its own.
    if (key.empty() || chart.series.empty() || ColumnReal(st, 2) <= 0) continue;
    std::vector<double>& row = by_period[key];
    row.resize(chart.series.size());
    auto named = fold ? series_of_fold.find(*fold) : series_of_fold.end();
    row[named != series_of_fold.end() ? named->second : SeriesOfAccount(chart, fold)] +=
        ColumnReal(st, 2);
  }
  ResetStatement(st);
  if (!db.error.empty() || !RestoreCache(db, saved_cache)) return false;
  for (auto& [key, row] : by_period) {
    chart.periods.push_back(key);
    chart.hours.push_back(row);
  }
  return true;
}

bool QueryUsageGrid(Db& db, const Selection& selection, UsageGrid& grid) {
  db.error.clear();
  grid = UsageGrid{};
  Statement st;
  if (!Prepare(db, kTimes, selection, st)) return false;
  while (StepRow(db, st)) {
    int64_t day = 0;
    int start = SecondsOfHhmm(ColumnInt(st, 1));
    if (!DayNumberOfDate(DateOfKey(ColumnInt(st, 0)), day) || start < 0) continue;
    SpreadInterval(day, start, ColumnReal(st, 2), static_cast<double>(ColumnInt(st, 3)), grid);
  }
  return db.error.empty();
}

bool OpenPeriodSummaries(Db& db, const Selection& selection, PeriodLevel level,
                         PeriodCursor& c) {
  c.db = &db;
  c.level = level;
  c.by_program = !selection.program.empty();
  c.names.page = selection.code_page;
  c.stepped = c.done = false;
  c.error.clear();
  db.error.clear();
  if (!ShrinkCacheForSorting(db, c.saved_cache) ||
      !Prepare(db, kSummaryByDay, selection, c.statement)) {
    c.error = db.error;
    return false;
  }
  return true;
}

bool NextPeriodSummary(PeriodCursor& c, PeriodSummary& period) {
  if (c.done || c.db == nullptr) return false;
  Db& db = *c.db;
  Statement& st = c.statement;
  UserGroups users;
  std::string current;
  for (;;) {
    if (!c.stepped && !StepRow(db, st)) {
      c.done = true;
      if (db.error.empty()) {
        ResetStatement(st);
        RestoreCache(db, c.saved_cache);
      }
      if (!db.error.empty()) {
        c.error = db.error;
        return false;
      }
      break;
    }
    c.stepped = false;
    // A date that is not in the calendar (a month 13 as stored) is a period
    // of its own, so that the periods still add up to the whole.
    std::string key = PeriodKey(DateOfKey(ColumnInt(st, 0)), c.level);
    if (key.empty()) key = DateOfKey(ColumnInt(st, 0));
    if (!current.empty() && key != current) {
      c.stepped = true;  // the first row of the next period waits in the statement
      break;
    }
    current = key;
    int64_t kind = ColumnInt(st, 1);
    Figures f = ReadFigures(st, 4);
    // The no-account group is made only by a line of no account: a period
    // lists only the users that have something in it.
    UserGroup* group = nullptr;
    if (ColumnIsNull(st, 2)) {
      group = &users[std::nullopt];
    } else {
      const std::pair<std::string, std::string>* name = nullptr;
      if (!LookUpName(db, c.names, ColumnInt(st, 2), name)) {
        c.error = db.error;
        return false;
      }
      group = &users[name->second];
      group->has_account = true;
      bool counts_spelling = kind <= 1 || (c.by_program && kind == 2);
      Vote(group->spelling, name->first, counts_spelling ? f.count : 0);
    }
    ProgramGroup* program = nullptr;
    if (kind == 2) {
      const std::pair<std::string, std::string>* name = nullptr;
      if (!LookUpName(db, c.names, ColumnInt(st, 3), name)) {
        c.error = db.error;
        return false;
      }
      program = &group->programs[name->second];
      Vote(program->spelling, name->first, f.count);
    }
    AddLineFigures(*group, kind, ColumnInt(st, 10) != 0, f, program);
  }
  if (current.empty()) return false;
  period.period = current;
  SummaryOfGroups(users, c.by_program, period.summary);
  return true;
}
