#include "chart_queries.h"

#include <algorithm>
#include <map>

namespace {

// Parameters: ?1 from, ?2 to, ?3 user, ?4 program (NULL when open).
#define KIT_IN_RANGE " (?1 IS NULL OR date >= ?1) AND (?2 IS NULL OR date <= ?2)"
#define KIT_USER " (?3 IS NULL OR account = ?3 COLLATE NOCASE)"
#define KIT_PROGRAM " (?4 IS NULL OR program = ?4 COLLATE NOCASE)"

const char* const kIntervalSpan =
    "SELECT MIN(date), MAX(date) FROM intervals WHERE" KIT_IN_RANGE " AND" KIT_USER;
const char* const kRunSpan =
    "SELECT MIN(date), MAX(date) FROM runs WHERE" KIT_IN_RANGE " AND" KIT_USER " AND" KIT_PROGRAM;
const char* const kIntervalDates =
    "SELECT DISTINCT date FROM intervals WHERE" KIT_IN_RANGE " AND" KIT_USER
    " UNION SELECT DISTINCT date FROM runs WHERE" KIT_IN_RANGE " AND" KIT_USER " ORDER BY 1";
const char* const kRunDates =
    "SELECT DISTINCT date FROM runs WHERE" KIT_IN_RANGE " AND" KIT_USER " AND" KIT_PROGRAM
    " ORDER BY 1";
const char* const kIntervalHoursByDate =
    "SELECT account, date, TOTAL(hours) FROM intervals WHERE" KIT_IN_RANGE " AND" KIT_USER
    " GROUP BY account, date";
const char* const kRunHoursByDate =
    "SELECT account, date, TOTAL(hours) FROM runs WHERE" KIT_IN_RANGE " AND" KIT_USER
    " AND" KIT_PROGRAM " GROUP BY account, date";
const char* const kIntervalTimes =
    "SELECT date, time, hours, IFNULL(keys, 0) FROM intervals WHERE" KIT_IN_RANGE " AND" KIT_USER
    " AND hours IS NOT NULL";
const char* const kRunTimes =
    "SELECT date, time, hours, IFNULL(keys, 0) FROM runs WHERE" KIT_IN_RANGE " AND" KIT_USER
    " AND" KIT_PROGRAM " AND hours IS NOT NULL";

#undef KIT_IN_RANGE
#undef KIT_USER
#undef KIT_PROGRAM

bool Prepare(Db& db, const char* sql, const Selection& selection, Statement& st) {
  if (!PrepareSql(db, sql, st)) return false;
  BindOptionalText(st, 1, selection.from);
  BindOptionalText(st, 2, selection.to);
  BindOptionalText(st, 3, selection.user);
  BindOptionalText(st, 4, selection.program);
  return true;
}

bool ByProgram(const Selection& selection) { return !selection.program.empty(); }

// Seconds of day of an "HH:MM" or "HH:MM:SS" text; -1 when it is not one.
int SecondsOfDay(const std::string& time) {
  if (time.size() < 5 || time[2] != ':') return -1;
  int h = (time[0] - '0') * 10 + (time[1] - '0');
  int m = (time[3] - '0') * 10 + (time[4] - '0');
  int s = time.size() >= 8 ? (time[6] - '0') * 10 + (time[7] - '0') : 0;
  if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) return -1;
  return h * 3600 + m * 60 + s;
}

// Spreads one interval over the hours of day (and the days) it covers;
// keystrokes in proportion to the time in each hour.
void SpreadInterval(int64_t day, int start, double hours, double keys, UsageGrid& grid) {
  double left = hours * 3600.0;
  if (left <= 0) return;
  double total = left;
  double at = start;
  // A log's interval can run over midnight: at most a week is spread, the
  // grid repeats after that anyway.
  left = std::min(left, 7.0 * 86400.0);
  while (left > 0) {
    int hour = static_cast<int>(at / 3600.0);
    double slot_end = (hour + 1) * 3600.0;
    double part = std::min(left, slot_end - at);
    int weekday = WeekdayOfDayNumber(day + hour / 24);
    grid.hours[weekday][hour % 24] += part / 3600.0;
    grid.keys[weekday][hour % 24] += keys * part / total;
    left -= part;
    at += part;
  }
}

}  // namespace

bool QueryDateSpan(Db& db, const Selection& selection, std::string& first, std::string& last) {
  db.error.clear();
  Statement st;
  if (!Prepare(db, ByProgram(selection) ? kRunSpan : kIntervalSpan, selection, st)) return false;
  if (!StepRow(db, st)) return db.error.empty();
  first = ColumnText(st, 0);
  last = ColumnText(st, 1);
  return true;
}

bool QueryHoursOverTime(Db& db, const Selection& selection, PeriodLevel level,
                        StackedChart& chart) {
  db.error.clear();
  chart.level = level;
  chart.periods.clear();
  chart.hours.clear();
  std::map<std::string, std::vector<double>> by_period;
  Statement st;
  if (!Prepare(db, ByProgram(selection) ? kRunHoursByDate : kIntervalHoursByDate, selection, st)) {
    return false;
  }
  while (StepRow(db, st)) {
    std::optional<std::string> account;
    if (!ColumnIsNull(st, 0)) account = ColumnText(st, 0);
    std::string key = PeriodKey(ColumnText(st, 1), level);
    if (key.empty()) continue;
    std::vector<double>& row = by_period[key];
    row.resize(chart.series.size());
    if (row.empty()) continue;
    row[SeriesOfAccount(chart, account)] += ColumnReal(st, 2);
  }
  if (!db.error.empty()) return false;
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
  if (!Prepare(db, ByProgram(selection) ? kRunTimes : kIntervalTimes, selection, st)) return false;
  while (StepRow(db, st)) {
    int64_t day = 0;
    int start = SecondsOfDay(ColumnText(st, 1));
    if (!DayNumberOfDate(ColumnText(st, 0), day) || start < 0) continue;
    SpreadInterval(day, start, ColumnReal(st, 2), static_cast<double>(ColumnInt(st, 3)), grid);
  }
  return db.error.empty();
}

bool QueryPeriodSummaries(Db& db, const Selection& selection, PeriodLevel level,
                          std::vector<PeriodSummary>& periods) {
  db.error.clear();
  periods.clear();
  std::vector<std::string> keys;
  {
    Statement st;
    if (!Prepare(db, ByProgram(selection) ? kRunDates : kIntervalDates, selection, st)) {
      return false;
    }
    while (StepRow(db, st)) {
      std::string key = PeriodKey(ColumnText(st, 0), level);
      if (!key.empty() && (keys.empty() || keys.back() != key)) keys.push_back(key);
    }
    if (!db.error.empty()) return false;
  }
  // ISO weeks of dates in order are in order too; the keys are unique after
  // this in any case.
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  for (const std::string& key : keys) {
    PeriodSummary period;
    period.period = key;
    Selection part = selection;
    std::string first, last;
    if (!PeriodBounds(key, level, first, last)) continue;
    if (part.from.empty() || part.from < first) part.from = first;
    if (part.to.empty() || part.to > last) part.to = last;
    if (!QuerySummary(db, part, period.summary)) return false;
    periods.push_back(std::move(period));
  }
  return true;
}
