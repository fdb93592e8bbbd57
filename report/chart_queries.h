// The queries behind the html report's charts and the summary by period.
// SQL with bound parameters only; they fill the chart and summary structs
// and know nothing of any format. An interval counts on the date it starts
// and a run on the date of its own line, as in the summary.

#ifndef REPORT_CHART_QUERIES_H_
#define REPORT_CHART_QUERIES_H_

#include <string>
#include <vector>

#include "chart_data.h"
#include "report_queries.h"
#include "sqlite_db.h"
#include "summary_view.h"

// The first and last date with figures within the selection; both "" when
// there are none.
bool QueryDateSpan(Db& db, const Selection& selection, std::string& first, std::string& last);

// Hours per period and series; the series are chosen beforehand
// (ChooseStackedSeries). With a program selected, its runs' hours.
bool QueryHoursOverTime(Db& db, const Selection& selection, PeriodLevel level,
                        StackedChart& chart);

// The weekday by hour-of-day grid of the intervals (of the runs, with a
// program selected) whose elapsed time is known.
bool QueryUsageGrid(Db& db, const Selection& selection, UsageGrid& grid);

// The summary of each period (--by) that holds figures: the same summary
// query over the period's dates within the selection's range, so that every
// period follows the counting rule of the date range and the periods add up
// to the whole.
bool QueryPeriodSummaries(Db& db, const Selection& selection, PeriodLevel level,
                          std::vector<PeriodSummary>& periods);

#endif  // REPORT_CHART_QUERIES_H_
