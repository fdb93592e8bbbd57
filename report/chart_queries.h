// The queries behind the html report's charts and the summary by period.
// SQL with bound parameters only, over the logs chosen for the report; they
// fill the chart and summary structs and know nothing of any format. The
// counting rule is the summary's: a line counts on the date its interval
// starts.

#ifndef REPORT_CHART_QUERIES_H_
#define REPORT_CHART_QUERIES_H_

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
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
// Periods come one at a time, in calendar order, so memory holds one
// period's summary whatever the number of periods (--by day over years).
struct PeriodNameBook {
  CodePage page = CodePage::k437;  // the fold's
  std::unordered_map<int64_t, std::pair<std::string, std::string>> by_id;  // spelling, fold
  Statement find;
};

struct PeriodCursor {
  Db* db = nullptr;
  Statement statement;
  PeriodLevel level = PeriodLevel::kNone;
  bool by_program = false;
  PeriodNameBook names;
  bool stepped = false;  // a row of the next period is in the statement, not yet added
  bool done = false;
  int64_t saved_cache = 0;  // the database's cache size, put back at the end
  std::string error;
};

bool OpenPeriodSummaries(Db& db, const Selection& selection, PeriodLevel level,
                         PeriodCursor& cursor);
// False at the end, or on a failure with cursor.error set.
bool NextPeriodSummary(PeriodCursor& cursor, PeriodSummary& period);

#endif  // REPORT_CHART_QUERIES_H_
