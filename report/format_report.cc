/*
 * Runs a report's queries and passes the rows to the renderer of the chosen format.
 * MakeFormattedReport picks the summary, detailed or dump function, hands xlsx over whole, and
 * owns the text that the renderers append to; Drain moves that text to the sink as it grows.
 * MakeTextSummaryLayout is a separate path that renders text straight to the sink. The row loops
 * also end when the sink fails or a stop signal has come, and that is no error here: true does not
 * prove the report complete. On false, error holds the message.
 */
#include "format_report.h"

#include "chart_queries.h"
#include "child_process.h"
#include "format_rows.h"
#include "format_xlsx.h"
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
  // Below the threshold the text stays in out, so the last piece needs a call with at_end;
  // MakeFormattedReport makes it.
  if (at_end || out.size() >= kSinkBufferSize) {
    WriteSink(sink, out);
    out.clear();
  }
}

bool IsJson(const Settings& s) {
  return s.format == ReportFormat::kJson || s.format == ReportFormat::kJsonl;
}

bool FillCharts(Db& db, const Settings& s, const Summary& summary, ChartSet& charts) {
  FillSummaryCharts(summary, s.code_page, charts);
  std::string first, last;
  if (!QueryDateSpan(db, s.selection, first, last)) return false;
  charts.first_date = first;
  charts.last_date = last;
  int64_t first_day = 0, last_day = 0;
  bool span = DayNumberOfDate(first, first_day) && DayNumberOfDate(last, last_day);
  // Both end days count: 2024-01-01 to 2024-01-31 is 30 + 1 = 31 days. Without two readable dates
  // the level is chosen as for one day.
  PeriodLevel level = ChartLevel(s.by, span ? last_day - first_day + 1 : 1);
  // Comes before the query below, which gets the chosen series in the same over_time.
  ChooseStackedSeries(summary, charts.over_time);
  return QueryHoursOverTime(db, s.selection, level, charts.over_time) &&
         QueryUsageGrid(db, s.selection, charts.grid);
}

// The summary's rows of one period, in the chosen format.
void AddPeriod(const Settings& s, const FormatSettings& f, const PeriodLines& lines,
               JsonWriter& json, HtmlWriter& html, std::string& out) {
  bool by = s.by != PeriodLevel::kNone;
  bool by_program = !s.selection.program.empty();
  // The html writer works from the period lines themselves; csv and json share the flat records
  // made below.
  if (s.format == ReportFormat::kHtml) {
    AddHtmlSummaryPeriod(html, lines, by, by_program, out);
    return;
  }
  std::vector<SummaryRecord> rows;
  AddPeriodRecords(lines, by, by_program, rows);
  if (s.format == ReportFormat::kCsv) AddCsvSummaryRows(rows, f.codepage, out);
  if (IsJson(s)) {
    for (const SummaryRecord& row : rows) AddJsonSummaryRow(json, row, out);
  }
}

// Without --by one period of the whole range; with it, the periods as the
// cursor hands them out, each written before the next is read.
bool SummaryReport(Db& db, const Settings& s, const ReportHeading& heading, std::string& out,
                   Sink& sink, bool& matched, std::string& error) {
  // Read before anything is written: the whole range decides matched, feeds the html charts and
  // supplies the closing total.
  Summary whole;
  if (!QuerySummary(db, s.selection, whole)) {
    error = db.error;
    return false;
  }
  matched = !whole.users.empty();
  // A copy, so the note that nothing matched goes into this output without changing the caller's
  // heading.
  ReportHeading said = heading;
  if (!matched) said.notes.push_back(kNothingMatched);
  bool by_program = !s.selection.program.empty();
  FormatSettings f = FormatSettingsOf(s);
  JsonWriter json;
  // jsonl shares the json writer; this flag is what tells them apart.
  json.lines = s.format == ReportFormat::kJsonl;
  HtmlWriter html;
  if (s.format == ReportFormat::kCsv) out += kCsvSummaryHeader;
  if (IsJson(s)) BeginJson(json, said, f, out);
  if (s.format == ReportFormat::kHtml) {
    ChartSet charts;
    if (!FillCharts(db, s, whole, charts)) {
      error = db.error;
      return false;
    }
    BeginHtml(html, said, f, out);
    AddHtmlCharts(html, charts, out);
    if (s.by == PeriodLevel::kNone) {
      BeginHtmlSummary(html, out);
    } else {
      int64_t first_day = 0, last_day = 0;
      bool span = DayNumberOfDate(charts.first_date, first_day) &&
                  DayNumberOfDate(charts.last_date, last_day);
      // Per period: a row for it, one per user (and no account), its total.
      int64_t periods = span ? MostPeriods(s.by, last_day - first_day + 1) : 1;
      // An upper estimate of the table's rows: at most 12 periods and 4 users give 12 * (4 + 3) =
      // 84.
      BeginHtmlPeriods(html, s.by, periods * (static_cast<int64_t>(charts.users_count) + 3), out);
    }
  }
  PeriodLines lines;
  if (s.by == PeriodLevel::kNone) {
    MakePeriodLines({"", whole}, s.sort, s.code_page, s.top, lines);
    AddPeriod(s, f, lines, json, html, out);
  } else {
    PeriodCursor cursor;
    if (!OpenPeriodSummaries(db, s.selection, s.by, cursor)) {
      error = cursor.error;
      return false;
    }
    PeriodSummary period;
    // The sink and the signal are tested first, so no further period is read once its output is
    // unwanted. Draining after each period keeps out small.
    while (!SinkFailed(sink) && StopSignal() == 0 && NextPeriodSummary(cursor, period)) {
      MakePeriodLines(period, s.sort, s.code_page, s.top, lines);
      AddPeriod(s, f, lines, json, html, out);
      Drain(out, sink);
    }
    // NextPeriodSummary returns false at the end and on a failure alike; the error text tells
    // which.
    if (!cursor.error.empty()) {
      error = cursor.error;
      return false;
    }
  }
  if (s.format == ReportFormat::kHtml) {
    if (s.by != PeriodLevel::kNone) {
      // The periods' table, then the whole range's with its programs.
      EndHtmlPeriods(html, out);
      BeginHtmlSummary(html, out);
      MakePeriodLines({"", whole}, s.sort, s.code_page, s.top, lines);
      // by is false here, as these rows stand under no period.
      AddHtmlSummaryPeriod(html, lines, false, by_program, out);
    }
    // The total comes from whole, not from lines, which s.top may have cut.
    EndHtmlSummary(html, whole.total, by_program, out);
    EndHtml(html, out);
    return true;
  }
  std::vector<SummaryRecord> total = {TotalRecord(whole.total, by_program)};
  if (s.format == ReportFormat::kCsv) AddCsvSummaryRows(total, f.codepage, out);
  if (IsJson(s)) {
    AddJsonSummaryRow(json, total[0], out);
    EndJson(json, out);
  }
  return true;
}

// html reads the data more than once, for the summary and charts and then for the runs; the other
// formats read just the runs.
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
    // Adds 1 for a run and 0 for a subtotal or total, so a report of nothing but a total counts as
    // unmatched.
    runs += row.kind == DetailedRowKind::kRun;
    if (s.format == ReportFormat::kCsv) AddCsvRunRow(row, f.codepage, out);
    if (IsJson(s)) AddJsonRunRow(json, row, out);
    if (s.format == ReportFormat::kHtml) {
      // csv and json above take rows of every kind, whereas html has a function for each.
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

// Opens the cursor before any heading is rendered. Each row counts towards matched, as there are
// no subtotals or totals among them to leave out.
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

namespace {

// One period's text summary, with its heading titled by its period and
// dated by the dates it covers.
void RenderTextPeriod(const Settings& s, const ReportHeading& heading, const PeriodLines& lines,
                      Sink& sink) {
  ReportHeading part = heading;
  part.title = "summary";
  std::string first, last;
  // An empty period with --by set is the closing whole range; without --by the title stays
  // "summary".
  if (s.by != PeriodLevel::kNone && lines.period.empty()) part.title += ", all periods";
  if (!lines.period.empty()) {
    part.title += std::string(", ") + PeriodLevelName(s.by) + " " + lines.period;
    if (PeriodBounds(lines.period, s.by, first, last)) {
      // Narrows the dates to the period but keeps a tighter limit: a period of 2024-03-01 to
      // 2024-03-31 with from at 2024-03-10 is headed 2024-03-10 to 2024-03-31. Comparing as text
      // works since YYYY-MM-DD sorts by date.
      if (part.selection.from.empty() || part.selection.from < first) part.selection.from = first;
      if (part.selection.to.empty() || part.selection.to > last) part.selection.to = last;
    }
  }
  Summary summary;
  // RenderTextSummary takes a Summary, so the sorted and cut lines are turned back into one.
  SummaryOfPeriod(lines, summary);
  RenderTextSummary(part, summary, sink);
}

}  // namespace

bool MakeTextSummaryLayout(Db& db, const Settings& s, ReportHeading& heading, Sink& sink,
                           bool& matched, std::string& error) {
  heading.title = "summary";
  Summary whole;
  // The whole range is queried first to set matched, though its summary is written last.
  if (!QuerySummary(db, s.selection, whole)) {
    error = db.error;
    return false;
  }
  matched = !whole.users.empty();
  PeriodLines lines;
  if (s.by != PeriodLevel::kNone) {
    PeriodCursor cursor;
    if (!OpenPeriodSummaries(db, s.selection, s.by, cursor)) {
      error = cursor.error;
      return false;
    }
    PeriodSummary period;
    while (!SinkFailed(sink) && StopSignal() == 0 && NextPeriodSummary(cursor, period)) {
      MakePeriodLines(period, s.sort, s.code_page, s.top, lines);
      RenderTextPeriod(s, heading, lines, sink);
      WriteSink(sink, "\n");
    }
    if (!cursor.error.empty()) {
      error = cursor.error;
      return false;
    }
  }
  // Runs with or without --by: without it this is the sole summary, with it the last one.
  MakePeriodLines({"", whole}, s.sort, s.code_page, s.top, lines);
  RenderTextPeriod(s, heading, lines, sink);
  return true;
}

bool MakeFormattedReport(Db& db, const Settings& settings, ReportHeading& heading, Sink& sink,
                         bool& matched, std::string& error) {
  // xlsx leaves before out exists: MakeXlsxReport gets the sink itself.
  if (settings.format == ReportFormat::kXlsx) {
    return MakeXlsxReport(db, settings, heading, sink, matched, error);
  }
  std::string out;
  bool ok = false;
  switch (settings.report) {
    case ReportKind::kSummary:
      heading.title = "summary";
      ok = SummaryReport(db, settings, heading, out, sink, matched, error);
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
  // On a failure the rest in out is dropped, but pieces drained earlier have already gone to the
  // sink.
  if (ok) Drain(out, sink, true);
  return ok;
}
