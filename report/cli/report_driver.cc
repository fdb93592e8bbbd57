#include "cli/report_driver.h"

#include <memory>

#include "base/child_process.h"
#include "cli/report_formats.h"
#include "query/chart_queries.h"
#include "query/overlap_queries.h"
#include "query/report_queries.h"
#include "query/summary_groups.h"
#include "query/summary_view.h"
#include "render/renderer.h"

namespace {

std::unique_ptr<Renderer> MakeRenderer(ReportFormat format) {
  return FormatEntryOf(format).make();
}

const char* TitleOf(ReportKind kind) {
  switch (kind) {
    case ReportKind::kSummary:
      return "summary";
    case ReportKind::kDetailed:
      return "detailed";
    case ReportKind::kDump:
      return "quick dump";
    case ReportKind::kOverlaps:
      return "overlaps";
  }
  return "";
}

bool Interrupted(Sink& sink) { return SinkFailed(sink) || StopSignal() != 0; }

// The days from first to last; false when either is no date.
bool SpanDays(const std::string& first, const std::string& last, int64_t& days) {
  int64_t first_day = 0, last_day = 0;
  if (!DayNumberOfDate(first, first_day) || !DayNumberOfDate(last, last_day)) return false;
  days = last_day - first_day + 1;
  return true;
}

// With more than one PC, the charts of each PC's: its hours stacked by the
// series of the hours over time, and its grid.
bool FillPcCharts(Db& db, const Settings& s, ChartSet& charts) {
  int64_t pcs = 0;
  if (!CountChosenPcs(db, pcs)) return false;
  if (pcs < 2) return true;
  charts.by_pc.series = charts.over_time.series;
  if (!QueryHoursByPc(db, s.selection, charts.by_pc)) return false;
  size_t drawn = charts.by_pc.periods.size();
  if (drawn < 2) charts.by_pc = StackedChart{};
  if (drawn < 2 || drawn > kMostPcGrids) return true;
  return QueryPcGrids(db, s.selection, charts.by_pc.periods, charts.pc_grids);
}

// The charts of the whole range, from its gathered groups and its lines.
bool FillCharts(Db& db, const Settings& s, SummaryGroups& groups, const GroupedPeriod& whole,
                ChartSet& charts) {
  LineTimes times;
  if (!QuerySummaryCharts(db, groups, whole, charts) || !QueryLineTimes(db, s.selection, times)) {
    return false;
  }
  charts.grid = times.grid;
  charts.first_date = times.first_date;
  charts.last_date = times.last_date;
  int64_t days = 0;
  PeriodLevel level = ChartLevel(s.by, SpanDays(charts.first_date, charts.last_date, days) ? days : 1);
  return HoursOverTimeOf(times, groups.series_of_account, level, charts.over_time, db.error) &&
         FillPcCharts(db, s, charts);
}

// The charts and the count of periods, as far as the renderer needs them.
bool FillStart(Db& db, const Settings& s, const RenderNeeds& needs, SummaryGroups& groups,
               const GroupedPeriod& whole, ChartSet& charts, RenderStart& start) {
  bool count = needs.period_count && s.by != PeriodLevel::kNone;
  std::string first, last;
  if (needs.charts) {
    if (!FillCharts(db, s, groups, whole, charts)) return false;
    start.charts = &charts;
    first = charts.first_date;
    last = charts.last_date;
  } else if (count && !QueryDateSpan(db, s.selection, first, last)) {
    return false;
  }
  int64_t days = 0;
  if (count && SpanDays(first, last, days)) start.most_periods = MostPeriods(s.by, days);
  return true;
}

bool GatherGroups(Db& db, const Selection& selection, PeriodLevel by, bool in_tables,
                  bool charts, SummaryGroups& groups, GroupedPeriod& whole, bool by_pc = false) {
  return GatherSummaryGroups(db, selection, by, in_tables, groups, by_pc, charts) &&
         ReadGroupedPeriod(db, 0, whole);
}

bool EndReport(Renderer& r, const Figures& total, bool matched, Sink& sink, std::string& error) {
  RenderEnd end;
  end.total = total;
  end.matched = matched;
  end.stopped = StopSignal() != 0;
  if (r.End(end, sink)) return true;
  error = r.error;
  return false;
}

// The summary's rows of one gathered period (0: the whole range), a user at
// a time as the view hands them out.
bool DrivePeriod(Db& db, SummaryGroups& groups, const Settings& s, int64_t period, Renderer& r,
                 Sink& sink, std::string& error) {
  SummaryViewCursor view;
  if (!OpenSummaryView(db, groups, period, s.sort, s.top, view)) {
    error = kQueryFailed + view.error;
    return false;
  }
  if (!r.BeginPeriod(view.period, sink)) return true;
  UserLine user;
  ProgramLine program;
  while (!Interrupted(sink) && NextViewUser(view, user)) {
    if (r.User(user, sink)) {
      while (NextViewProgram(view, program)) r.Program(user, program, sink);
    }
    r.EndUser(user, sink);
  }
  if (!view.error.empty()) {
    error = kQueryFailed + view.error;
    return false;
  }
  if (r.EndPeriod(sink)) return true;
  error = r.error;
  return false;
}

// The groups gathered once; with --by the periods one after the other,
// each written before the next is read; then the whole range.
bool DriveSummary(Db& db, const Settings& s, Renderer& r, RenderStart& start, Sink& sink,
                  bool& matched, std::string& error) {
  RenderNeeds needs = r.Needs(ReportKind::kSummary);
  SummaryGroups groups;
  GroupedPeriod whole;
  ChartSet charts;
  // In tables as well when they are sorted by a figure; with their bars
  // when drawn.
  bool in_tables = s.sort != SortKey::kName;
  if (!GatherGroups(db, s.selection, s.by, in_tables, needs.charts, groups, whole, s.by_pc) ||
      !FillStart(db, s, needs, groups, whole, charts, start)) {
    error = kQueryFailed + db.error;
    return false;
  }
  matched = whole.users > 0;
  start.empty = !matched;
  if (!r.Begin(start, sink)) {
    error = r.error;
    return false;
  }
  for (int64_t period = 1; period <= groups.periods && !Interrupted(sink); ++period) {
    if (!DrivePeriod(db, groups, s, period, r, sink, error)) return false;
  }
  return DrivePeriod(db, groups, s, 0, r, sink, error) &&
         EndReport(r, whole.total, matched, sink, error);
}

bool OpenRows(Db& db, const Selection& selection, DetailedCursor& cursor) {
  return OpenDetailedRows(db, selection, cursor);
}
bool OpenRows(Db& db, const Selection& selection, DumpCursor& cursor) {
  return OpenDumpRows(db, selection, cursor);
}

bool OpenRows(Db& db, const Selection& selection, OverlapCursor& cursor) {
  return OpenOverlapRows(db, selection, cursor);
}

bool NextRow(DetailedCursor& cursor, DetailedRow& row) { return NextDetailedRow(cursor, row); }
bool NextRow(DumpCursor& cursor, DumpRow& row) { return NextDumpRow(cursor, row); }
bool NextRow(OverlapCursor& cursor, OverlapRow& row) { return NextOverlapRow(cursor, row); }

// The rows a report counts: of the detailed report its runs.
int64_t Counted(const DetailedRow& row) { return row.kind == DetailedRowKind::kRun; }
int64_t Counted(const DumpRow&) { return 1; }
int64_t Counted(const OverlapRow&) { return 0; }

// Whether the report matched: it had a row counted; the overlaps report,
// an interval (no overlap among them is a finding it says).
template <typename Cursor>
bool Matched(const Cursor&, int64_t rows) {
  return rows > 0;
}
bool Matched(const OverlapCursor& cursor, int64_t) { return cursor.intervals > 0; }

// The detailed and dump reports: their rows one at a time from the cursor.
template <typename Cursor, typename Row>
bool DriveRows(Db& db, const Settings& s, Renderer& r, const RenderStart& start, Sink& sink,
               bool& matched, std::string& error) {
  Cursor cursor;
  if (!OpenRows(db, s.selection, cursor)) {
    error = kQueryFailed + cursor.error;
    return false;
  }
  if (!r.Begin(start, sink)) {
    error = r.error;
    return false;
  }
  int64_t rows = 0;
  Row row;
  while (!Interrupted(sink) && NextRow(cursor, row)) {
    rows += Counted(row);
    r.Row(row, sink);
  }
  if (!cursor.error.empty()) {
    error = kQueryFailed + cursor.error;
    return false;
  }
  matched = Matched(cursor, rows);
  return EndReport(r, Figures{}, matched, sink, error);
}

bool DriveDetailed(Db& db, const Settings& s, Renderer& r, RenderStart& start, Sink& sink,
                   bool& matched, std::string& error) {
  RenderNeeds needs = r.Needs(ReportKind::kDetailed);
  ChartSet charts;
  if (needs.charts) {
    // The charts need the whole range's groups only.
    SummaryGroups groups;
    GroupedPeriod whole;
    if (!GatherGroups(db, s.selection, PeriodLevel::kNone, false, true, groups, whole) ||
        !FillStart(db, s, needs, groups, whole, charts, start)) {
      error = kQueryFailed + db.error;
      return false;
    }
  }
  return DriveRows<DetailedCursor, DetailedRow>(db, s, r, start, sink, matched, error);
}

}  // namespace

FormatSettings FormatSettingsOf(const Settings& s) {
  FormatSettings f;
  f.report = ReportKindName(s.report);
  f.by = s.by;
  f.by_pc = s.by_pc;
  f.sort = s.sort;
  f.top = s.top;
  f.codepage = s.code_page;
  f.links = s.links;
  return f;
}

bool WriteReport(Db& db, const Settings& s, ReportHeading& heading, Sink& sink, bool& matched,
                 std::string& error) {
  // A stop signal ends the report's queries where they are (a detailed
  // report sorts every line before its first row), not after them.
  struct StopGuard {
    Db& db;
    explicit StopGuard(Db& d) : db(d) { StopOnSignal(db, true); }
    ~StopGuard() { StopOnSignal(db, false); }
  } stop_guard(db);
  heading.kind = s.report;
  heading.title = TitleOf(s.report);
  std::unique_ptr<Renderer> r = MakeRenderer(s.format);
  RenderStart start;
  start.heading = heading;
  start.settings = FormatSettingsOf(s);
  start.by_program = !s.selection.program.empty();
  start.db = &db;
  switch (s.report) {
    case ReportKind::kSummary:
      return DriveSummary(db, s, *r, start, sink, matched, error);
    case ReportKind::kDetailed:
      return DriveDetailed(db, s, *r, start, sink, matched, error);
    case ReportKind::kDump:
      return DriveRows<DumpCursor, DumpRow>(db, s, *r, start, sink, matched, error);
    case ReportKind::kOverlaps:
      return DriveRows<OverlapCursor, OverlapRow>(db, s, *r, start, sink, matched, error);
  }
  return false;
}
