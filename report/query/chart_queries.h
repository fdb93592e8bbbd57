// The queries behind the html report's charts and the summary by period.
// SQL with bound parameters only, over the logs chosen for the report; they
// fill the chart and summary structs and know nothing of any format. The
// counting rule is the summary's: a line counts on the date its interval
// starts.

#ifndef REPORT_QUERY_CHART_QUERIES_H_
#define REPORT_QUERY_CHART_QUERIES_H_

#include <string>

#include "base/record_sort.h"
#include "query/chart_data.h"
#include "base/report_model.h"
#include "store/sqlite_db.h"
#include "query/summary_groups.h"
#include "query/summary_view.h"

// The first and last date with figures within the selection; both "" when
// there are none.
bool QueryDateSpan(Db& db, const Selection& selection, std::string& first, std::string& last);

// Hours per period and series; the series are chosen beforehand
// (ChooseStackedSeries), and an account is drawn in the series its
// spelling, folded, names. With a program selected, its runs' hours.
bool QueryHoursOverTime(Db& db, const Selection& selection, PeriodLevel level,
                        StackedChart& chart);

// How many PCs the chosen logs are of.
bool CountChosenPcs(Db& db, int64_t& pcs);
// Hours per PC and series (chart.by_pc set, its periods the PCs' names).
bool QueryHoursByPc(Db& db, const Selection& selection, StackedChart& chart);
// The grid of each PC of pcs (by their names, in that order).
bool QueryPcGrids(Db& db, const Selection& selection, const std::vector<std::string>& pcs,
                  std::vector<UsageGrid>& grids);
// What one pass over the chosen lines gives the charts: the weekday by
// hour-of-day grid of the intervals (of the runs, with a program selected)
// whose elapsed time is known; the first and last date as QueryDateSpan
// gives them; and the counted lines' hours sorted by date and account, for
// HoursOverTimeOf.
struct LineTimes {
  UsageGrid grid;
  std::string first_date, last_date;
  RecordSort hours;
};
bool QueryLineTimes(Db& db, const Selection& selection, LineTimes& times);
// The hours over time of those lines, at level (the series chosen
// beforehand); reads times.hours once. A counted line's account is drawn
// in the series series_of_account gives it (QuerySummaryCharts fills the
// groups'), else in the series of the rest; a line of no account in the
// series of none.
bool HoursOverTimeOf(LineTimes& times, const AccountSeries& series_of_account, PeriodLevel level,
                     StackedChart& chart, std::string& error);

// The charts drawn from the summary, from the gathered groups of the whole
// range (period 0 of summary_groups.h), as FillSummaryCharts and
// ChooseStackedSeries draw them from a summary held whole: the users of most
// hours and the stacked series, the programs of most hours across users
// (grouped by their fold), each with one bar for the rest.
// The groups were gathered in_tables.
bool QuerySummaryCharts(Db& db, SummaryGroups& groups, const GroupedPeriod& whole,
                        ChartSet& charts);

// The summary of each period (--by) that holds figures, held whole one
// period at a time, by name: for tests and checks; a report reads the
// periods of the gathered groups a row at a time (summary_view.h). Each
// period is the summary of its dates (names grouped and spelled as there),
// so the periods add up to the whole.
struct PeriodCursor {
  Db* db = nullptr;
  SummaryGroups groups;
  int64_t next = 1;
  std::string error;
};

bool OpenPeriodSummaries(Db& db, const Selection& selection, PeriodLevel level,
                         PeriodCursor& cursor);
// False at the end, or on a failure with cursor.error set.
bool NextPeriodSummary(PeriodCursor& cursor, PeriodSummary& period);

#endif  // REPORT_QUERY_CHART_QUERIES_H_
