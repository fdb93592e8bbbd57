// The aggregates that the html report's charts draw: a few hundred numbers
// at most, whatever the size of the log. Filled from the summary (hours per
// user, programs, keystrokes per hour) and by chart_queries (hours over time,
// the weekday by hour-of-day grid). No format knowledge here.

#ifndef REPORT_QUERY_CHART_DATA_H_
#define REPORT_QUERY_CHART_DATA_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "query/report_periods.h"
#include "base/report_model.h"

// What a bar or a series stands for: a name from the log (raw bytes), no
// account, or the rest folded into one.
enum class ChartLabel { kName, kNoAccount, kOther };

struct ChartBar {
  ChartLabel label = ChartLabel::kName;
  std::string name;     // with kName
  int64_t folded = 0;   // with kOther: how many names it stands for
  // A program's path, shortened to its end (the file name); an account is
  // shortened to its start: the end of a forged one could read as anything.
  bool path = false;
  double hours = 0;
  int64_t keys = 0;
  bool keys_rounded = false;
};

struct BarChart {
  std::vector<ChartBar> bars;
  double total_hours = 0;  // the whole the shares are of
};

// Hours per period, stacked by series (users or accounts).
struct StackedChart {
  PeriodLevel level = PeriodLevel::kDay;
  bool by_pc = false;                        // the columns are PCs, not periods
  std::vector<std::string> periods;          // keys, in calendar order (PCs' names:
                                             // any byte, in their byte order)
  std::vector<ChartBar> series;              // the stacked users; figures: their totals
  std::vector<std::vector<double>> hours;    // [period][series]
};

// When the PC was used: hours and keystrokes per weekday (0 Monday) and
// hour of day, each interval spread over the hours of day it covers.
struct UsageGrid {
  double hours[7][24] = {};
  double keys[7][24] = {};
  // Whether a program run puts time in the slot (of the program selected,
  // if any; its time is in hours as part of its session's): a slot with
  // runs leads to them on a served page, and a session's hour at the DOS
  // prompt has none.
  bool runs[7][24] = {};
};

// Seconds into the day of a stored time, hours * 100 + minutes; -1 when
// it is no time of day.
int SecondsOfHhmm(int64_t hhmm);
// Spreads an interval that starts start seconds into day (a day number)
// and lasts hours over the grid's slots, keystrokes in proportion to the
// time in each slot; no more than a week of it (the grid repeats after one).
void SpreadInterval(int64_t day, int start, double hours, double keys, UsageGrid& grid);
// Marks the slots a run puts time into, as SpreadInterval spreads it.
void MarkRunSlots(int64_t day, int start, double hours, UsageGrid& grid);
// Whether that interval puts time into the slot of weekday (0 Monday) and
// hour of day as SpreadInterval spreads it; -1 for any weekday or hour.
bool IntervalInSlot(int64_t day, int start, double hours, int weekday, int hour);

constexpr int kTopUsers = 15;      // bars of the users of most hours; the rest as other
constexpr int kTopPrograms = 15;
constexpr int kStackedSeries = 7;  // the users of most hours; the rest as other

struct ChartSet {
  std::string first_date, last_date;  // of the figures; "" when none
  Figures total;                      // of the summary
  size_t users_count = 0;             // named ones: no account is not counted
  BarChart users;          // top kTopUsers by hours, most first, then other
  BarChart programs;       // top kTopPrograms by hours, then other
  BarChart keys_per_hour;  // the same programs, without other
  StackedChart over_time;
  UsageGrid grid;
  // With more than one PC: hours per PC stacked by over_time's series, and
  // each PC's grid (pc_grids[i] of by_pc.periods[i]; none with more than
  // kMostPcGrids PCs).
  StackedChart by_pc;
  std::vector<UsageGrid> pc_grids;
};

constexpr size_t kMostPcGrids = 24;

// Fills users, programs and keys_per_hour from a summary over the whole
// range; programs of the same name are added up, case-blind in the code
// page as the summary groups them (M\x81LLER.EXE is M\x9ALLER.EXE in 437).
// (A report draws them from the gathered groups: QuerySummaryCharts.)
void FillSummaryCharts(const Summary& summary, CodePage page, ChartSet& charts);

// The series of over_time: the kStackedSeries users of most hours in the
// summary, then one other series when there are more.
void ChooseStackedSeries(const Summary& summary, StackedChart& chart);

// The pieces both are made of, fed in order of hours, most first (ties in
// the summary's order). A user's bar; a bar of a list that keeps its first
// `keep` bars and adds the rest into `other` (pushed at the end when it
// stands for any); how many series a chart of so many users keeps before
// its other series (all of them when there is just one more).
ChartBar UserChartBar(const std::optional<std::string>& account, const Figures& figures);
void AddRankedBar(std::vector<ChartBar>& bars, ChartBar& other, const ChartBar& bar, size_t rank,
                  size_t keep);
void EndRankedBars(std::vector<ChartBar>& bars, const ChartBar& other);
size_t StackedSeriesKept(size_t users);
// The series an account falls into (by ASCII case-blind name).
size_t SeriesOfAccount(const StackedChart& chart, const std::optional<std::string>& account);

#endif  // REPORT_QUERY_CHART_DATA_H_
