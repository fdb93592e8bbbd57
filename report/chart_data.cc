/*
 * Turns a Summary into chart bars, largest hours first, and folds what passes a chart's limit into
 * one last bar labelled kOther. FillSummaryCharts builds the bars for users, programs and keys per
 * hour; ChooseStackedSeries picks the series of the chart over time and must run before hours are
 * added, as SeriesOfAccount looks accounts up in that list and the rows follow its order.
 */
#include "chart_data.h"

#include <algorithm>
#include <map>

#include "name_fold.h"

namespace {

std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

ChartBar UserBar(const UserSummary& user) {
  ChartBar bar;
  if (user.account) {
    bar.name = *user.account;
  } else {
    bar.label = ChartLabel::kNoAccount;
  }
  bar.hours = user.figures.hours;
  bar.keys = user.figures.keys;
  bar.keys_rounded = user.figures.keys_rounded;
  return bar;
}

bool MoreHours(const ChartBar& a, const ChartBar& b) { return a.hours > b.hours; }

}  // namespace

void FillSummaryCharts(const Summary& summary, CodePage page, ChartSet& charts) {
  charts.total = summary.total;
  charts.users_count = 0;
  // Adds 1 for a group with an account and 0 for one without, which still gets a bar below.
  for (const UserSummary& user : summary.users) charts.users_count += user.account.has_value();
  charts.users = BarChart{};
  charts.users.total_hours = summary.total.hours;
  for (const UserSummary& user : summary.users) charts.users.bars.push_back(UserBar(user));
  // Stable, so users with equal hours keep the summary's order.
  std::stable_sort(charts.users.bars.begin(), charts.users.bars.end(), MoreHours);

  // Programs over all users; the spelling seen first names the group.
  std::map<std::string, ChartBar> by_name;
  double all_hours = 0;
  for (const UserSummary& user : summary.users) {
    for (const ProgramFigures& p : user.programs) {
      ChartBar& bar = by_name[FoldCodePageName(p.program, page)];
      if (bar.name.empty()) bar.name = p.program;
      bar.path = true;
      bar.hours += p.figures.hours;
      bar.keys += p.figures.keys;
      bar.keys_rounded = bar.keys_rounded || p.figures.keys_rounded;
      all_hours += p.figures.hours;
    }
  }
  std::vector<ChartBar> programs;
  // The map hands them over in order of folded name, which is then the order among programs of
  // equal hours.
  for (auto& [key, bar] : by_name) programs.push_back(bar);
  std::stable_sort(programs.begin(), programs.end(), MoreHours);
  charts.programs = BarChart{};
  charts.programs.total_hours = all_hours;
  charts.keys_per_hour = BarChart{};
  // The hours of all programs, also of those that get no bar here: the folded rest goes into the
  // programs chart alone.
  charts.keys_per_hour.total_hours = all_hours;
  ChartBar other;
  other.label = ChartLabel::kOther;
  for (size_t i = 0; i < programs.size(); ++i) {
    if (i < static_cast<size_t>(kTopPrograms)) {
      charts.programs.bars.push_back(programs[i]);
      charts.keys_per_hour.bars.push_back(programs[i]);
    } else {
      other.hours += programs[i].hours;
      other.keys += programs[i].keys;
      other.keys_rounded = other.keys_rounded || programs[i].keys_rounded;
      ++other.folded;
    }
  }
  if (other.folded > 0) charts.programs.bars.push_back(other);
}

void ChooseStackedSeries(const Summary& summary, StackedChart& chart) {
  std::vector<ChartBar> users;
  for (const UserSummary& user : summary.users) users.push_back(UserBar(user));
  std::stable_sort(users.begin(), users.end(), MoreHours);
  chart.series.clear();
  ChartBar other;
  other.label = ChartLabel::kOther;
  for (size_t i = 0; i < users.size(); ++i) {
    // One user over the limit gets a series too, as an other of one would take the same room: with
    // a limit of 5, 6 users give 6 series, while 7 give 5 and an other of 2.
    if (i < static_cast<size_t>(kStackedSeries) || users.size() == kStackedSeries + 1) {
      chart.series.push_back(users[i]);
    } else {
      other.hours += users[i].hours;
      other.keys += users[i].keys;
      ++other.folded;
    }
  }
  if (other.folded > 0) chart.series.push_back(other);
}

// An empty chart gives 0 too, which is no valid index then, so callers check chart.series first.
size_t SeriesOfAccount(const StackedChart& chart, const std::optional<std::string>& account) {
  std::string lower = account ? LowerAscii(*account) : "";
  for (size_t i = 0; i < chart.series.size(); ++i) {
    const ChartBar& s = chart.series[i];
    if (account ? s.label == ChartLabel::kName && LowerAscii(s.name) == lower
                : s.label == ChartLabel::kNoAccount) {
      return i;
    }
  }
  // Not one of the chosen: the other series, which is last.
  return chart.series.empty() ? 0 : chart.series.size() - 1;
}
