/*
 * Turns usage intervals and a summary's figures into the numbers the charts draw. Intervals go
 * through one slot walker, which cuts time at hour boundaries and hands each piece to a callback,
 * so that filling the grid, marking runs and testing a slot agree on where time falls. Ranked
 * lists are made by sorting on hours, feeding each bar with its rank to AddRankedBar, then calling
 * EndRankedBars once to append what was folded. Nothing is kept between calls; results go to the
 * caller.
 */
#include "query/chart_data.h"

#include <algorithm>
#include <map>

#include "store/name_fold.h"

namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether a and b are alike but for the case of ASCII letters (a chart over
// time asks for each of its lines).
bool SameLowerAscii(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// Strictly more, so users or programs of equal hours compare as equal and stable_sort leaves them
// in the order they came.
bool MoreHours(const ChartBar& a, const ChartBar& b) { return a.hours > b.hours; }

// Hands each slot an interval puts time into, in order, to take(weekday,
// hour, seconds); stops early when take returns false.
template <typename Take>
void ForEachSlotPart(int64_t day, int start, double hours, Take take) {
  double total = hours * 3600.0;
  if (total <= 0) return;
  double left = std::min(total, 7.0 * 86400.0);
  double at = start;
  while (left > 0) {
    // Counts on past 24, so hour / 24 is the days gone by. One hour from 23:30 (84600) puts 1800
    // seconds into hour 23, up to 86400, then 1800 into hour 24, which is slot 0 of the next day.
    int hour = static_cast<int>(at / 3600.0);
    double part = std::min(left, (hour + 1) * 3600.0 - at);
    if (!take(WeekdayOfDayNumber(day + hour / 24), hour % 24, part)) return;
    left -= part;
    at += part;
  }
}

}  // namespace

int SecondsOfHhmm(int64_t hhmm) {
  int64_t h = hhmm / 100, m = hhmm % 100;
  // 2359 passes and gives 23 * 3600 + 59 * 60 = 86340; 1260 splits into 12 and 60 and is refused.
  if (hhmm < 0 || h > 23 || m > 59) return -1;
  return static_cast<int>(h * 3600 + m * 60);
}

void SpreadInterval(int64_t day, int start, double hours, double keys, UsageGrid& grid) {
  double total = hours * 3600.0;
  ForEachSlotPart(day, start, hours, [&](int weekday, int hour, double part) {
    grid.hours[weekday][hour] += part / 3600.0;
    // Divides by the whole length, not the week at most that is walked: 336 hours with 1000 keys
    // add 168 hours and 500 keys. A total of 0 never gets here, as the walker returns before its
    // first call.
    grid.keys[weekday][hour] += keys * part / total;
    return true;
  });
}

void MarkRunSlots(int64_t day, int start, double hours, UsageGrid& grid) {
  ForEachSlotPart(day, start, hours, [&](int weekday, int hour, double) {
    grid.runs[weekday][hour] = true;
    return true;
  });
}

bool IntervalInSlot(int64_t day, int start, double hours, int weekday, int hour) {
  bool in = false;
  ForEachSlotPart(day, start, hours, [&](int d, int h, double) {
    in = (weekday < 0 || d == weekday) && (hour < 0 || h == hour);
    // Stopping at the first match also keeps it: a further part would overwrite in.
    return !in;
  });
  return in;
}

ChartBar UserChartBar(const std::optional<std::string>& account, const Figures& figures) {
  ChartBar bar;
  if (account) {
    bar.name = *account;
  } else {
    bar.label = ChartLabel::kNoAccount;
  }
  bar.hours = figures.hours;
  bar.keys = figures.keys;
  bar.keys_rounded = figures.keys_rounded;
  return bar;
}

void AddRankedBar(std::vector<ChartBar>& bars, ChartBar& other, const ChartBar& bar, size_t rank,
                  size_t keep) {
  if (rank < keep) {
    bars.push_back(bar);
    return;
  }
  // Set only once a bar is folded, together with the count that EndRankedBars tests.
  other.label = ChartLabel::kOther;
  other.hours += bar.hours;
  other.keys += bar.keys;
  other.keys_rounded = other.keys_rounded || bar.keys_rounded;
  ++other.folded;
}

void EndRankedBars(std::vector<ChartBar>& bars, const ChartBar& other) {
  if (other.folded > 0) bars.push_back(other);
}

size_t StackedSeriesKept(size_t users) {
  // With 7 kept, 8 users all get a series, since an other series for one user would save nothing;
  // 9 users give 7 and an other of 2.
  return users == kStackedSeries + 1 ? users : static_cast<size_t>(kStackedSeries);
}

void FillSummaryCharts(const Summary& summary, CodePage page, ChartSet& charts) {
  charts.total = summary.total;
  charts.users_count = 0;
  for (const UserSummary& user : summary.users) charts.users_count += user.account.has_value();
  charts.users = BarChart{};
  charts.users.total_hours = summary.total.hours;
  std::vector<ChartBar> users;
  for (const UserSummary& user : summary.users) {
    users.push_back(UserChartBar(user.account, user.figures));
  }
  std::stable_sort(users.begin(), users.end(), MoreHours);
  ChartBar other_user;
  for (size_t i = 0; i < users.size(); ++i) {
    AddRankedBar(charts.users.bars, other_user, users[i], i, kTopUsers);
  }
  EndRankedBars(charts.users.bars, other_user);

  // Programs over all users; the spelling seen first names the group.
  std::map<std::string, ChartBar> by_name;
  double all_hours = 0;
  for (const UserSummary& user : summary.users) {
    for (const ProgramFigures& p : user.programs) {
      // The map's order is that of the folded names, so programs of equal hours end up in that
      // order after the stable sort.
      ChartBar& bar = by_name[FoldCodePageName(p.program, page)];
      if (bar.name.empty()) bar.name = p.program;
      bar.path = true;
      bar.hours += p.figures.hours;
      bar.keys += p.figures.keys;
      bar.keys_rounded = bar.keys_rounded || p.figures.keys_rounded;
      // The programs' shares are of the time spent in programs, which need not equal the summary's
      // total hours.
      all_hours += p.figures.hours;
    }
  }
  std::vector<ChartBar> programs;
  for (auto& [key, bar] : by_name) programs.push_back(bar);
  std::stable_sort(programs.begin(), programs.end(), MoreHours);
  charts.programs = BarChart{};
  charts.programs.total_hours = all_hours;
  charts.keys_per_hour = BarChart{};
  charts.keys_per_hour.total_hours = all_hours;
  ChartBar other;
  for (size_t i = 0; i < programs.size(); ++i) {
    AddRankedBar(charts.programs.bars, other, programs[i], i, kTopPrograms);
    if (i < static_cast<size_t>(kTopPrograms)) charts.keys_per_hour.bars.push_back(programs[i]);
  }
  EndRankedBars(charts.programs.bars, other);
}

void ChooseStackedSeries(const Summary& summary, StackedChart& chart) {
  std::vector<ChartBar> users;
  for (const UserSummary& user : summary.users) {
    users.push_back(UserChartBar(user.account, user.figures));
  }
  std::stable_sort(users.begin(), users.end(), MoreHours);
  chart.series.clear();
  ChartBar other;
  for (size_t i = 0; i < users.size(); ++i) {
    AddRankedBar(chart.series, other, users[i], i, StackedSeriesKept(users.size()));
  }
  EndRankedBars(chart.series, other);
}

size_t SeriesOfAccount(const StackedChart& chart, const std::optional<std::string>& account) {
  for (size_t i = 0; i < chart.series.size(); ++i) {
    const ChartBar& s = chart.series[i];
    if (account ? s.label == ChartLabel::kName && SameLowerAscii(s.name, *account)
                : s.label == ChartLabel::kNoAccount) {
      return i;
    }
  }
  // Not one of the chosen: the other series, which is last.
  return chart.series.empty() ? 0 : chart.series.size() - 1;
}
