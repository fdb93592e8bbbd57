// The queries behind the html report's charts and the summary by period.
// SQL with bound parameters only, over the logs chosen for the report; they
// fill the chart and summary structs and know nothing of any format. The
// counting rule is the summary's: a line counts on the date its interval
// starts.

#ifndef REPORT_CHART_QUERIES_H_
#define REPORT_CHART_QUERIES_H_

#include <string>
#include <vector>

#include "chart_data.h"
#include "report_model.h"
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

// The summary of each period (--by) that holds figures, in one pass over the
// lines grouped by the date they count on: each period is the summary of
// its dates (names grouped and spelled as there), so the periods add up to
// the whole.
bool QueryPeriodSummaries(Db& db, const Selection& selection, PeriodLevel level,
                          std::vector<PeriodSummary>& periods);

#endif  // REPORT_CHART_QUERIES_H_
