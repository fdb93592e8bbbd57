#include "format_report.h"

#include "chart_queries.h"
#include "child_process.h"
#include "format_rows.h"
#include "render_csv.h"
#include "render_html.h"
#include "render_json.h"
#include "render_text.h"
#include "report_queries.h"

namespace {

FormatSettings FormatSettingsOf(const Settings& s) {
  FormatSettings f;
  f.report = ReportKindName(s.report);
  f.by = s.by;
  f.sort = s.sort;
  f.top = s.top;
  f.codepage = s.code_page;
  return f;
}

// Renderers append to a piece of text; it goes to the sink whenever it has
// grown, so a long detailed or dump report is never held whole.
void Drain(std::string& out, Sink& sink, bool at_end = false) {
  if (at_end || out.size() >= kSinkBufferSize) {
    WriteSink(sink, out);
    out.clear();
  }
}

bool IsJson(const Settings& s) {
  return s.format == ReportFormat::kJson || s.format == ReportFormat::kJsonl;
}

bool FillCharts(Db& db, const Settings& s, const Summary& summary, ChartSet& charts) {
  FillSummaryCharts(summary, charts);
  std::string first, last;
  if (!QueryDateSpan(db, s.selection, first, last)) return false;
  charts.first_date = first;
  charts.last_date = last;
  int64_t first_day = 0, last_day = 0;
  PeriodLevel level = s.by;
  if (level == PeriodLevel::kNone) {
    bool span = DayNumberOfDate(first, first_day) && DayNumberOfDate(last, last_day);
    level = ChartLevelForDays(span ? last_day - first_day + 1 : 1);
  }
  ChooseStackedSeries(summary, charts.over_time);
  return QueryHoursOverTime(db, s.selection, level, charts.over_time) &&
         QueryUsageGrid(db, s.selection, charts.grid);
}

bool SummaryReport(Db& db, const Settings& s, const ReportHeading& heading, std::string& out,
                   bool& matched) {
  Summary whole;
  if (!QuerySummary(db, s.selection, whole)) return false;
  matched = !whole.users.empty();
  std::vector<PeriodSummary> periods;
  if (s.by == PeriodLevel::kNone) {
    periods.push_back({"", whole});
  } else if (!QueryPeriodSummaries(db, s.selection, s.by, periods)) {
    return false;
  }
  SummaryView view;
  bool by_program = !s.selection.program.empty();
  MakeSummaryView(periods, whole.total, by_program, s.by, s.sort, s.top, view);
  FormatSettings f = FormatSettingsOf(s);
  switch (s.format) {
    case ReportFormat::kCsv:
      RenderCsvSummary(SummaryRecords(view), f.codepage, out);
      return true;
    case ReportFormat::kJson:
    case ReportFormat::kJsonl: {
      JsonWriter w;
      w.lines = s.format == ReportFormat::kJsonl;
      BeginJson(w, heading, f, out);
      for (const SummaryRecord& row : SummaryRecords(view)) AddJsonSummaryRow(w, row, out);
      EndJson(w, out);
      return true;
    }
    case ReportFormat::kHtml: {
      ChartSet charts;
      if (!FillCharts(db, s, whole, charts)) return false;
      HtmlWriter w;
      BeginHtml(w, heading, f, out);
      AddHtmlCharts(w, charts, out);
      AddHtmlSummary(w, view, out);
      EndHtml(w, out);
      return true;
    }
    case ReportFormat::kText:
      break;
  }
  return false;
}

bool DetailedReport(Db& db, const Settings& s, const ReportHeading& heading, std::string& out,
                    Sink& sink, bool& matched, std::string& error) {
  FormatSettings f = FormatSettingsOf(s);
  JsonWriter json;
  json.lines = s.format == ReportFormat::kJsonl;
  HtmlWriter html;
  if (s.format == ReportFormat::kHtml) {
    Summary summary;
    ChartSet charts;
    if (!QuerySummary(db, s.selection, summary) || !FillCharts(db, s, summary, charts)) {
      error = db.error;
      return false;
    }
    BeginHtml(html, heading, f, out);
    AddHtmlCharts(html, charts, out);
  }
  DetailedCursor cursor;
  if (!OpenDetailedRows(db, s.selection, cursor)) {
    error = cursor.error;
    return false;
  }
  if (s.format == ReportFormat::kCsv) out += kCsvDetailedHeader;
  if (IsJson(s)) BeginJson(json, heading, f, out);
  int64_t runs = 0;
  DetailedRow row;
  while (!SinkFailed(sink) && StopSignal() == 0 && NextDetailedRow(cursor, row)) {
    runs += row.kind == DetailedRowKind::kRun;
    if (s.format == ReportFormat::kCsv) AddCsvRunRow(row, f.codepage, out);
    if (IsJson(s)) AddJsonRunRow(json, row, out);
    if (s.format == ReportFormat::kHtml) {
      if (row.kind == DetailedRowKind::kRun) AddHtmlRunRow(html, row, out);
      if (row.kind == DetailedRowKind::kSubtotal) AddHtmlRunsSubtotal(html, row.figures, out);
      if (row.kind == DetailedRowKind::kTotal) AddHtmlRunsTotal(html, row.figures, out);
    }
    Drain(out, sink);
  }
  if (!cursor.error.empty()) {
    error = cursor.error;
    return false;
  }
  if (IsJson(s)) EndJson(json, out);
  if (s.format == ReportFormat::kHtml) EndHtml(html, out);
  matched = runs > 0;
  return true;
}

bool DumpReport(Db& db, const Settings& s, const ReportHeading& heading, std::string& out,
                Sink& sink, bool& matched, std::string& error) {
  DumpCursor cursor;
  if (!OpenDumpRows(db, s.selection, cursor)) {
    error = cursor.error;
    return false;
  }
  FormatSettings f = FormatSettingsOf(s);
  JsonWriter json;
  json.lines = s.format == ReportFormat::kJsonl;
  HtmlWriter html;
  if (s.format == ReportFormat::kCsv) out += kCsvDumpHeader;
  if (IsJson(s)) BeginJson(json, heading, f, out);
  if (s.format == ReportFormat::kHtml) BeginHtml(html, heading, f, out);
  int64_t lines = 0;
  DumpRow row;
  while (!SinkFailed(sink) && StopSignal() == 0 && NextDumpRow(cursor, row)) {
    ++lines;
    if (s.format == ReportFormat::kCsv) AddCsvDumpRow(row, f.codepage, out);
    if (IsJson(s)) AddJsonDumpRow(json, row, out);
    if (s.format == ReportFormat::kHtml) AddHtmlDumpRow(html, row, out);
    Drain(out, sink);
  }
  if (!cursor.error.empty()) {
    error = cursor.error;
    return false;
  }
  if (IsJson(s)) EndJson(json, out);
  if (s.format == ReportFormat::kHtml) EndHtml(html, out);
  matched = lines > 0;
  return true;
}

}  // namespace

bool MakeTextSummaryLayout(Db& db, const Settings& s, ReportHeading& heading, Sink& sink,
                           bool& matched, std::string& error) {
  Summary whole;
  std::vector<PeriodSummary> periods;
  if (!QuerySummary(db, s.selection, whole) ||
      (s.by != PeriodLevel::kNone && !QueryPeriodSummaries(db, s.selection, s.by, periods))) {
    error = db.error;
    return false;
  }
  matched = !whole.users.empty();
  periods.push_back({"", whole});
  SummaryView view;
  MakeSummaryView(periods, whole.total, !s.selection.program.empty(), s.by, s.sort, s.top, view);
  for (const PeriodLines& period : view.periods) {
    ReportHeading part = heading;
    part.title = "summary";
    std::string first, last;
    if (s.by != PeriodLevel::kNone && period.period.empty()) part.title += ", all periods";
    if (!period.period.empty() && PeriodBounds(period.period, s.by, first, last)) {
      part.title += std::string(", ") + PeriodLevelName(s.by) + " " + period.period;
      // The heading's dates are those the period's figures cover.
      if (part.selection.from.empty() || part.selection.from < first) part.selection.from = first;
      if (part.selection.to.empty() || part.selection.to > last) part.selection.to = last;
    }
    Summary summary;
    SummaryOfPeriod(period, summary);
    RenderTextSummary(part, summary, sink);
    if (!period.period.empty()) WriteSink(sink, "\n");
  }
  return true;
}

bool MakeFormattedReport(Db& db, const Settings& settings, ReportHeading& heading, Sink& sink,
                         bool& matched, std::string& error) {
  std::string out;
  bool ok = false;
  switch (settings.report) {
    case ReportKind::kSummary:
      heading.title = "summary";
      ok = SummaryReport(db, settings, heading, out, matched);
      if (!ok) error = db.error;
      break;
    case ReportKind::kDetailed:
      heading.title = "detailed";
      ok = DetailedReport(db, settings, heading, out, sink, matched, error);
      break;
    case ReportKind::kDump:
      heading.title = "quick dump";
      ok = DumpReport(db, settings, heading, out, sink, matched, error);
      break;
  }
  if (ok) Drain(out, sink, true);
  return ok;
}
