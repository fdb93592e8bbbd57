#include "query/chart_queries.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "store/dump_fields.h"
#include "query/line_sql.h"
#include "store/name_fold.h"
#include "query/report_queries.h"

namespace {

// The statements are made of line_sql.h, and read the chosen logs' lines.
// The lines whose figures a summary's user rows add up: intervals (S 0,
// I 1; and runs and returns before a log's first S or I record, flag 32),
// or with a program selected its runs (P 2).
#define KIT_IS_COUNTED \
  " (CASE WHEN ?4 IS NULL THEN l.kind <= " KIT_SQL(KIT_KIND_I) " OR (l.flags & " KIT_SQL(KIT_FLAG_OWN_INTERVAL) ") <> 0 ELSE l.kind = " KIT_SQL(KIT_KIND_P) " AND" KIT_PROGRAM " END)"
#define KIT_COUNTED " AND" KIT_IS_COUNTED
// The first and last date with figures: a line with an elapsed time or a
// count, not one the dump left wholly blank (an unknown interval holding no
// run's time), which would add an empty column to the chart.
const char* const kDateSpan =
    "SELECT MIN(l.iday), MAX(l.iday)" KIT_LINES KIT_WHERE KIT_COUNTED
    " AND (l.hours > 0 OR l.keys > 0 OR (l.hours IS NOT NULL AND (l.flags & " KIT_SQL(KIT_FLAG_LEAST) ") = 0))";
const char* const kHoursByPc =
    "SELECT 0, cp_fold(a.spelling, ?5), TOTAL(l.hours), g.pc" KIT_LINES
    " LEFT JOIN names a ON a.id = l.account_id" KIT_WHERE KIT_COUNTED
    " GROUP BY g.pc, l.account_id";
// The counted lines, and the program runs the detailed report lists (the
// same lines with a program selected), for the slots that hold runs; those
// of no elapsed time are there only for the date span (a count, no hours).
// Columns: day, hhmm, hours, keys, pc, kind, flags, iday, and for the hours
// over time the account's id (NULL: none). Which of the two a line is,
// ReadTimesRow tells from its kind and flags: every line with a program
// selected is both, and so KIT_IS_COUNTED's SQL is worked out once a line,
// not once for each column.
const char* const kTimes =
    "SELECT l.day, l.hhmm, l.hours, l.keys, g.pc, l.kind, l.flags, l.iday, l.account_id"
    KIT_LINES KIT_WHERE " AND (l.hours IS NOT NULL OR l.keys > 0) AND"
    " (CASE WHEN ?4 IS NULL THEN l.kind <= " KIT_SQL(KIT_KIND_P) " OR (l.flags & "
    KIT_SQL(KIT_FLAG_OWN_INTERVAL) ") <> 0 ELSE l.kind = " KIT_SQL(KIT_KIND_P) " AND"
    KIT_PROGRAM " END)";
#undef KIT_COUNTED
#undef KIT_IS_COUNTED

}  // namespace

bool QueryDateSpan(Db& db, const Selection& selection, std::string& first, std::string& last) {
  db.error.clear();
  first.clear();
  last.clear();
  Statement st;
  if (!PrepareForSelection(db, kDateSpan, selection, st)) return false;
  if (!StepRow(db, st)) return db.error.empty();
  if (!ColumnIsNull(st, 0)) first = DateOfDayKey(ColumnInt(st, 0));
  if (!ColumnIsNull(st, 1)) last = DateOfDayKey(ColumnInt(st, 1));
  return true;
}

namespace {

// Hours per column and series, added up from groups of (column, account)
// in the order they come: each group's hours to its account's series.
struct StackedRows {
  std::map<std::string, std::vector<double>> by_period;
  // Of the hours by PC: the series of a named account by its fold in the
  // code page, as the summary grouped it (the groups' accounts come folded
  // the same way).
  std::map<std::string, size_t> series_of_fold;
};

void StartStackedRows(StackedChart& chart, PeriodLevel level, bool by_pc) {
  chart.level = level;
  chart.by_pc = by_pc;
  chart.periods.clear();
  chart.hours.clear();
}

std::map<std::string, size_t> SeriesOfFolds(const StackedChart& chart, CodePage page) {
  std::map<std::string, size_t> series;
  for (size_t i = 0; i < chart.series.size(); ++i) {
    if (chart.series[i].label == ChartLabel::kName) {
      series.emplace(FoldCodePageName(chart.series[i].name, page), i);
    }
  }
  return series;
}

void AddStackedHours(const StackedChart& chart, const std::string& period, size_t series,
                     double hours, StackedRows& rows) {
  // A day of no known hours draws nothing: no column of its own.
  if (period.empty() || chart.series.empty() || hours <= 0) return;
  std::vector<double>& row = rows.by_period[period];
  row.resize(chart.series.size());
  row[series] += hours;
}

void AddStackedGroup(const StackedChart& chart, const std::string& period,
                     const std::optional<std::string>& fold, double hours, StackedRows& rows) {
  auto named = fold ? rows.series_of_fold.find(*fold) : rows.series_of_fold.end();
  AddStackedHours(chart, period,
                  named != rows.series_of_fold.end() ? named->second : SeriesOfAccount(chart, fold),
                  hours, rows);
}

void EndStackedRows(StackedRows& rows, StackedChart& chart) {
  for (auto& [key, row] : rows.by_period) {
    chart.periods.push_back(key);
    chart.hours.push_back(row);
  }
}

}  // namespace

bool QueryHoursByPc(Db& db, const Selection& selection, StackedChart& chart) {
  db.error.clear();
  StackedRows rows;
  StartStackedRows(chart, PeriodLevel::kNone, true);
  rows.series_of_fold = SeriesOfFolds(chart, selection.code_page);
  int64_t saved_cache = 0;
  if (!ShrinkCacheForSorting(db, saved_cache)) return false;
  Statement st;
  if (!PrepareForSelection(db, kHoursByPc, selection, st)) return false;
  while (StepRow(db, st)) {
    std::optional<std::string> fold;
    if (!ColumnIsNull(st, 1)) fold = ColumnText(st, 1);
    AddStackedGroup(chart, ColumnText(st, 3), fold, ColumnReal(st, 2), rows);
  }
  ResetStatement(st);
  if (!db.error.empty() || !RestoreCache(db, saved_cache)) return false;
  EndStackedRows(rows, chart);
  return true;
}

namespace {

// A counted line's hours as LineTimes sorts them. Key: the date it counts
// on, then its account (a 0 for none, which sorts first as NULL does in
// SQL; else a 1 and the id), each number as PutKeyInt puts it. Value: the
// hours' 8 bytes as this machine holds them.
constexpr size_t kDayBytes = sizeof(int64_t), kDayAccountBytes = kDayBytes + 1 + sizeof(int64_t);

// A counted line of known hours, from a row of kTimes.
void AddLineHours(Statement& st, double h, RecordSort& hours, std::string& key,
                  std::string& value) {
  key.clear();
  PutKeyInt(key, ColumnInt(st, 7));
  if (ColumnIsNull(st, 8)) {
    key.push_back('\0');
  } else {
    key.push_back('\1');
    PutKeyInt(key, ColumnInt(st, 8));
  }
  value.assign(reinterpret_cast<const char*>(&h), sizeof h);
  AddSortRecord(hours, key, value);
}

// The first and last date a counted line with figures counts on, as
// kDateSpan gives them, from the rows of kTimes.
struct DaySpan {
  bool any = false;
  int64_t first = 0, last = 0;
};

// The columns of a row of kTimes the grid and the span use, each read once.
struct TimesRow {
  int64_t day = 0, hhmm = 0, keys = 0, iday = 0, flags = 0;
  bool has_hours = false, has_keys = false, counted = false, run = false;
  double hours = 0;
};

// With no program selected, what KIT_IS_COUNTED says of a line.
bool CountsForItsUser(int64_t kind, int64_t flags) {
  return kind <= KIT_KIND_I || (flags & KIT_FLAG_OWN_INTERVAL) != 0;
}

void ReadTimesRow(Statement& st, bool by_program, TimesRow& row) {
  row.day = ColumnInt(st, 0);
  row.hhmm = ColumnInt(st, 1);
  row.has_hours = !ColumnIsNull(st, 2);
  row.hours = row.has_hours ? ColumnReal(st, 2) : 0;
  row.has_keys = !ColumnIsNull(st, 3);
  row.keys = row.has_keys ? ColumnInt(st, 3) : 0;
  int64_t kind = ColumnInt(st, 5);
  row.flags = ColumnInt(st, 6);
  row.counted = by_program || CountsForItsUser(kind, row.flags);
  row.run = by_program || kind == KIT_KIND_P;
  row.iday = ColumnInt(st, 7);
}

void AddToDaySpan(const TimesRow& row, DaySpan& span) {
  if (!row.counted) return;
  bool figures = (row.has_hours && row.hours > 0) || (row.has_keys && row.keys > 0) ||
                 (row.has_hours && (row.flags & KIT_FLAG_LEAST) == 0);
  if (!figures) return;
  span.first = span.any ? std::min(span.first, row.iday) : row.iday;
  span.last = span.any ? std::max(span.last, row.iday) : row.iday;
  span.any = true;
}

// Spreads the intervals over the grid grid_of gives for each line (none:
// the line is left out), and marks the slots its runs put time in; with a
// span, the dates' span as well, and with line_hours the counted lines'
// hours for the hours over time.
template <typename GridOf>
bool SpreadTimes(Db& db, const Selection& selection, GridOf grid_of, DaySpan* span = nullptr,
                 RecordSort* line_hours = nullptr) {
  db.error.clear();
  Statement st;
  if (!PrepareForSelection(db, kTimes, selection, st)) return false;
  bool by_program = !selection.program.empty();
  // Lines of one date one after another: its day number worked out once.
  int64_t date = -1, day = 0;
  bool is_day = false;
  std::string key, value;
  TimesRow row;
  while (StepRow(db, st)) {
    ReadTimesRow(st, by_program, row);
    if (span != nullptr) AddToDaySpan(row, *span);
    if (!row.has_hours) continue;
    if (line_hours != nullptr && row.counted) AddLineHours(st, row.hours, *line_hours, key, value);
    int start = SecondsOfHhmm(row.hhmm);
    if (row.day != date) {
      date = row.day;
      is_day = DayNumberOfDate(DateOfDayKey(date), day);
    }
    UsageGrid* grid = grid_of(st);
    if (!is_day || start < 0 || grid == nullptr) continue;
    if (row.counted) SpreadInterval(day, start, row.hours, static_cast<double>(row.keys), *grid);
    if (row.run) MarkRunSlots(day, start, row.hours, *grid);
  }
  return db.error.empty();
}

// The accounts of the chosen lines by the series their spelling, folded,
// names; for series chosen from a summary held whole (ChooseStackedSeries).
const char* const kAccountsOfLines =
    "SELECT a.id, a.spelling FROM names a WHERE a.id IN"
    " (SELECT l.account_id" KIT_LINES KIT_WHERE ")";

bool QueryAccountSeries(Db& db, const Selection& selection, const StackedChart& chart,
                        AccountSeries& series) {
  series.clear();
  std::map<std::string, size_t> named = SeriesOfFolds(chart, selection.code_page);
  Statement st;
  if (!PrepareForSelection(db, kAccountsOfLines, selection, st)) return false;
  while (StepRow(db, st)) {
    auto at = named.find(FoldCodePageName(ColumnText(st, 1), selection.code_page));
    if (at != named.end()) series.emplace(ColumnInt(st, 0), at->second);
  }
  return db.error.empty();
}

}  // namespace

bool QueryHoursOverTime(Db& db, const Selection& selection, PeriodLevel level,
                        StackedChart& chart) {
  LineTimes times;
  AccountSeries series;
  return QueryAccountSeries(db, selection, chart, series) &&
         QueryLineTimes(db, selection, times) &&
         HoursOverTimeOf(times, series, level, chart, db.error);
}

bool HoursOverTimeOf(LineTimes& times, const AccountSeries& series_of_account, PeriodLevel level,
                     StackedChart& chart, std::string& error) {
  StackedRows rows;
  StartStackedRows(chart, level, false);
  // Lines of no account, and accounts not drawn as series of their own.
  size_t no_account = SeriesOfAccount(chart, std::nullopt);
  size_t others = chart.series.empty() ? 0 : chart.series.size() - 1;
  // The groups of (date, account) in order, each the sum of its lines'
  // hours in the order they were read, as SQL's TOTAL of a GROUP BY adds
  // them; a date's period worked out once.
  std::string_view key, value;
  std::string group, period;
  int64_t day = -1;
  bool more = NextSortedRecord(times.hours, key, value, error);
  while (more) {
    if (key.size() != kDayBytes + 1 && key.size() != kDayAccountBytes) {
      error = kGroupsOutOfOrder;
      return false;
    }
    group.assign(key);
    double hours = 0.0;
    do {
      double h = 0;
      if (value.size() != sizeof h) {
        error = kGroupsOutOfOrder;
        return false;
      }
      std::memcpy(&h, value.data(), sizeof h);
      hours += h;
      more = NextSortedRecord(times.hours, key, value, error);
    } while (more && key == group);
    if (!error.empty()) return false;
    if (int64_t at = TakeKeyInt(group); at != day) {
      day = at;
      period = PeriodKey(DateOfDayKey(day), level);
    }
    size_t series = no_account;
    if (group.size() == kDayAccountBytes) {
      int64_t account = TakeKeyInt(std::string_view(group).substr(kDayBytes + 1));
      auto named = series_of_account.find(account);
      series = named != series_of_account.end() ? named->second : others;
    }
    AddStackedHours(chart, period, series, hours, rows);
  }
  if (!error.empty()) return false;
  EndStackedRows(rows, chart);
  return true;
}

bool CountChosenPcs(Db& db, int64_t& pcs) {
  Statement st;
  if (!PrepareSql(db,
                  "SELECT COUNT(DISTINCT g.pc) FROM temp.chosen c JOIN logs g ON g.id = c.log_id",
                  st) ||
      !StepRow(db, st)) {
    return false;
  }
  pcs = ColumnInt(st, 0);
  return true;
}

bool QueryLineTimes(Db& db, const Selection& selection, LineTimes& times) {
  times.grid = UsageGrid{};
  times.first_date.clear();
  times.last_date.clear();
  ClearRecordSort(times.hours);
  UsageGrid& grid = times.grid;
  DaySpan span;
  if (!SpreadTimes(db, selection, [&grid](Statement&) { return &grid; }, &span, &times.hours)) {
    return false;
  }
  FinishRecordSort(times.hours);
  if (span.any) {
    times.first_date = DateOfDayKey(span.first);
    times.last_date = DateOfDayKey(span.last);
  }
  return true;
}

bool QueryPcGrids(Db& db, const Selection& selection, const std::vector<std::string>& pcs,
                  std::vector<UsageGrid>& grids) {
  grids.assign(pcs.size(), UsageGrid{});
  std::map<std::string, size_t> index;
  for (size_t i = 0; i < pcs.size(); ++i) index.emplace(pcs[i], i);
  return SpreadTimes(db, selection, [&](Statement& st) -> UsageGrid* {
    auto at = index.find(ColumnText(st, 4));
    return at == index.end() ? nullptr : &grids[at->second];
  });
}

namespace {

// The whole range's programs across users by hours, ties in fold order
// (summary_groups.h); its users come so from the groups' users_by_hours.
const char* const kProgramBarsByHours =
    "SELECT name, hours, keys, rounded FROM temp.kit_program_bars ORDER BY hours DESC, fold";

bool QueryUserBars(Db& db, SummaryGroups& groups, const GroupedPeriod& whole, ChartSet& charts) {
  charts.users = BarChart{};
  charts.users.total_hours = whole.total.hours;
  charts.over_time.series.clear();
  groups.series_of_account.clear();
  if (!groups.charted) {
    db.error = "the summary's groups were gathered without their charts";
    return false;
  }
  if (!ReadKeptFrom(groups, whole, db.error)) return false;
  size_t rank = 0, series = StackedSeriesKept(static_cast<size_t>(whole.users));
  size_t named = std::max(series, static_cast<size_t>(kTopUsers));
  ChartBar other_bar, other_series;
  std::string bytes;
  KeptUser user;
  std::string_view key, value;
  while (NextSortedRecord(groups.users_by_hours, key, value, db.error)) {
    // Its place and size in the file, hours, keys, rounded, and how many
    // accounts it is made of.
    int64_t fields[6];
    size_t read = 0;
    for (int64_t& field : fields) {
      if (!TakeRecordInt(value, read, field)) {
        db.error = kGroupsOutOfOrder;
        return false;
      }
    }
    size_t rest = value.size() - read;
    if (fields[5] < 0 || rest % sizeof(int64_t) != 0 ||
        static_cast<uint64_t>(fields[5]) != rest / sizeof(int64_t)) {
      db.error = kGroupsOutOfOrder;
      return false;
    }
    // A user drawn as a series of its own: the series of its accounts.
    for (int64_t i = 0; rank < series && i < fields[5]; ++i) {
      int64_t account = 0;
      TakeRecordInt(value, read, account);
      groups.series_of_account.emplace(account, rank);
    }
    Figures f;
    std::memcpy(&f.hours, &fields[2], sizeof f.hours);
    f.keys = fields[3];
    f.keys_rounded = fields[4] != 0;
    // Only the bars that stand for one user need its name.
    std::optional<std::string> account;
    if (rank < named) {
      size_t at = 0;
      if (!ReadTempBytesAt(groups.kept, fields[0], fields[1], bytes, db.error) ||
          !TakeKeptUser(bytes, at, user, db.error)) {
        return false;
      }
      account = user.account;
    }
    ChartBar bar = UserChartBar(account, f);
    AddRankedBar(charts.users.bars, other_bar, bar, rank, kTopUsers);
    AddRankedBar(charts.over_time.series, other_series, bar, rank, series);
    ++rank;
  }
  EndRankedBars(charts.users.bars, other_bar);
  EndRankedBars(charts.over_time.series, other_series);
  return db.error.empty();
}

bool QueryProgramBars(Db& db, const GroupedPeriod& whole, ChartSet& charts) {
  charts.programs = BarChart{};
  charts.programs.total_hours = whole.program_hours;
  charts.keys_per_hour = BarChart{};
  charts.keys_per_hour.total_hours = whole.program_hours;
  Statement st;
  if (!PrepareSql(db, kProgramBarsByHours, st)) return false;
  size_t rank = 0;
  ChartBar other;
  while (StepRow(db, st)) {
    ChartBar ranked;
    ranked.name = ColumnText(st, 0);
    ranked.path = true;
    ranked.hours = ColumnReal(st, 1);
    ranked.keys = ColumnInt(st, 2);
    ranked.keys_rounded = ColumnInt(st, 3) != 0;
    AddRankedBar(charts.programs.bars, other, ranked, rank, kTopPrograms);
    if (rank < static_cast<size_t>(kTopPrograms)) charts.keys_per_hour.bars.push_back(ranked);
    ++rank;
  }
  EndRankedBars(charts.programs.bars, other);
  return db.error.empty();
}

}  // namespace

bool QuerySummaryCharts(Db& db, SummaryGroups& groups, const GroupedPeriod& whole,
                        ChartSet& charts) {
  db.error.clear();
  charts.total = whole.total;
  charts.users_count = static_cast<size_t>(whole.named_users);
  int64_t saved_cache = 0;
  if (!ShrinkCacheForSorting(db, saved_cache)) return false;
  bool ok = QueryUserBars(db, groups, whole, charts) && QueryProgramBars(db, whole, charts);
  std::string error = db.error;
  bool restored = RestoreCache(db, saved_cache);
  if (!ok) db.error = error;
  return ok && restored;
}

bool OpenPeriodSummaries(Db& db, const Selection& selection, PeriodLevel level,
                         PeriodCursor& c) {
  c.db = &db;
  c.next = 1;
  c.error.clear();
  if (!GatherSummaryGroups(db, selection, level, false, c.groups)) {
    c.error = db.error;
    return false;
  }
  return true;
}

bool NextPeriodSummary(PeriodCursor& c, PeriodSummary& period) {
  if (c.db == nullptr || c.next > c.groups.periods) return false;
  SummaryViewCursor view;
  if (!OpenSummaryView(*c.db, c.groups, c.next++, SortKey::kName, 0, view)) {
    c.error = view.error;
    return false;
  }
  period = PeriodSummary{};
  period.period = view.period.key;
  ReadViewSummary(view, period.summary);
  c.error = view.error;
  return c.error.empty();
}
