#include "cli/format_report.h"

#include "query/chart_queries.h"
#include "base/child_process.h"
#include "render/format_rows.h"
#include "cli/format_xlsx.h"
#include "render/render_csv.h"
#include "render/render_html.h"
#include "render/render_json.h"
#include "render/render_text.h"
#include "query/report_queries.h"
#include "query/summary_groups.h"
#include "query/summary_view.h"

namespace {

FormatSettings FormatSettingsOf(const Settings& s) {
  FormatSettings f;
  f.report = ReportKindName(s.report);
  f.by = s.by;
  f.sort = s.sort;
  f.top = s.top;
  f.codepage = s.code_page;
  f.links = s.links;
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

// The charts of the whole range, from its gathered groups and its lines.
bool FillCharts(Db& db, const Settings& s, SummaryGroups& groups, const GroupedPeriod& whole,
                ChartSet& charts) {
  if (!QuerySummaryCharts(db, groups, whole, charts)) return false;
  std::string first, last;
  if (!QueryDateSpan(db, s.selection, first, last)) return false;
  charts.first_date = first;
  charts.last_date = last;
  int64_t first_day = 0, last_day = 0;
  bool span = DayNumberOfDate(first, first_day) && DayNumberOfDate(last, last_day);
  PeriodLevel level = ChartLevel(s.by, span ? last_day - first_day + 1 : 1);
  return QueryHoursOverTime(db, s.selection, level, charts.over_time) &&
         QueryUsageGrid(db, s.selection, charts.grid);
}

// The groups of the report: in tables as well when they are sorted by a
// figure, or drawn.
bool GatherWhole(Db& db, const Settings& s, SummaryGroups& groups, GroupedPeriod& whole) {
  bool in_tables = s.sort != SortKey::kName || s.format == ReportFormat::kHtml;
  return GatherSummaryGroups(db, s.selection, s.by, in_tables, groups) &&
         ReadGroupedPeriod(db, 0, whole);
}

bool Interrupted(Sink& sink) { return SinkFailed(sink) || StopSignal() != 0; }

void AddSummaryRecord(const Settings& s, const FormatSettings& f, const SummaryRecord& row,
                      JsonWriter& json, std::string& out) {
  if (s.format == ReportFormat::kCsv) AddCsvSummaryRows({row}, f.codepage, out);
  if (IsJson(s)) AddJsonSummaryRow(json, row, out);
}

// The summary's rows of one gathered period (0: the whole range), in the
// chosen format, a user at a time as the view hands them out.
bool AddPeriod(Db& db, SummaryGroups& groups, const Settings& s, const FormatSettings& f,
               int64_t period, bool by_period, JsonWriter& json, HtmlWriter& html,
               std::string& out, Sink& sink, std::string& error) {
  SummaryViewCursor view;
  if (!OpenSummaryView(db, groups, period, s.sort, s.top, view)) {
    error = view.error;
    return false;
  }
  const GroupedPeriod& p = view.period;
  bool by_program = !s.selection.program.empty();
  bool is_html = s.format == ReportFormat::kHtml;
  if (is_html && !BeginHtmlSummaryPeriod(html, p.key, p.total, by_period, by_program, out)) {
    return true;
  }
  UserLine user;
  ProgramLine program;
  SummaryRecord dos;
  while (!Interrupted(sink) && NextViewUser(view, user)) {
    if (is_html) {
      AddHtmlSummaryUser(html, user, p.total, by_period, by_program, out);
      // A period's programs: in the whole range's table, and csv.
      if (!by_period) {
        while (NextViewProgram(view, program)) AddHtmlSummaryProgram(html, user, program, out);
        AddHtmlSummaryDosPrompt(html, user, by_program, out);
      }
    } else {
      AddSummaryRecord(s, f, UserRecord(user, p.key, p.total, by_program), json, out);
      while (NextViewProgram(view, program)) {
        AddSummaryRecord(s, f, ProgramRecord(user, program, p.key), json, out);
      }
      if (DosPromptRecord(user, p.key, by_program, dos)) AddSummaryRecord(s, f, dos, json, out);
    }
    Drain(out, sink);
  }
  if (!view.error.empty()) {
    error = view.error;
    return false;
  }
  if (is_html) {
    EndHtmlSummaryPeriod(html, p.key, p.total, by_period, by_program, out);
  } else if (by_period) {
    AddSummaryRecord(s, f, PeriodTotalRecord(p.total, p.key, by_program), json, out);
  }
  return true;
}

// Without --by one period of the whole range; with it, the periods one
// after the other, each written before the next is read.
bool SummaryReport(Db& db, const Settings& s, const ReportHeading& heading, std::string& out,
                   Sink& sink, bool& matched, std::string& error) {
  SummaryGroups groups;
  GroupedPeriod whole;
  if (!GatherWhole(db, s, groups, whole)) {
    error = db.error;
    return false;
  }
  matched = whole.users > 0;
  ReportHeading said = heading;
  if (!matched) said.notes.push_back(kNothingMatched);
  bool by_program = !s.selection.program.empty();
  FormatSettings f = FormatSettingsOf(s);
  JsonWriter json;
  json.lines = s.format == ReportFormat::kJsonl;
  HtmlWriter html;
  if (s.format == ReportFormat::kCsv) out += kCsvSummaryHeader;
  if (IsJson(s)) BeginJson(json, said, f, out);
  if (s.format == ReportFormat::kHtml) {
    ChartSet charts;
    if (!FillCharts(db, s, groups, whole, charts)) {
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
      BeginHtmlPeriods(html, s.by, periods * (static_cast<int64_t>(charts.users_count) + 3), out);
    }
  }
  if (s.by == PeriodLevel::kNone) {
    if (!AddPeriod(db, groups, s, f, 0, false, json, html, out, sink, error)) return false;
  } else {
    for (int64_t period = 1; period <= groups.periods && !Interrupted(sink); ++period) {
      if (!AddPeriod(db, groups, s, f, period, true, json, html, out, sink, error)) return false;
      Drain(out, sink);
    }
  }
  if (s.format == ReportFormat::kHtml) {
    if (s.by != PeriodLevel::kNone) {
      // The periods' table, then the whole range's with its programs.
      EndHtmlPeriods(html, out);
      BeginHtmlSummary(html, out);
      if (!AddPeriod(db, groups, s, f, 0, false, json, html, out, sink, error)) return false;
    }
    EndHtmlSummary(html, whole.total, by_program, out);
    EndHtml(html, out);
    return true;
  }
  SummaryRecord total = TotalRecord(whole.total, by_program);
  AddSummaryRecord(s, f, total, json, out);
  if (IsJson(s)) EndJson(json, out);
  return true;
}

bool DetailedReport(Db& db, const Settings& s, const ReportHeading& heading, std::string& out,
                    Sink& sink, bool& matched, std::string& error) {
  FormatSettings f = FormatSettingsOf(s);
  JsonWriter json;
  json.lines = s.format == ReportFormat::kJsonl;
  HtmlWriter html;
  if (s.format == ReportFormat::kHtml) {
    SummaryGroups groups;
    GroupedPeriod whole;
    ChartSet charts;
    Settings whole_range = s;
    whole_range.by = PeriodLevel::kNone;  // the charts need the whole range's groups only
    if (!GatherWhole(db, whole_range, groups, whole) || !FillCharts(db, s, groups, whole, charts)) {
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

namespace {

// The program names that show the same tail, once cut to their column,
// as SQL finds them: (tail, name) once each.
// Each cut name with both its tails and its runs count's width; a row
// shows the narrow one when its runs count is at least ?2 wide.
// Each cut name with both its tails and its runs count's width; then, once
// the runs column's width is known, the tail each shows (the narrow one
// beside a runs count at least ?1 wide), once a name.
const char* const kTailsTables =
    "CREATE TEMP TABLE IF NOT EXISTS kit_tails (wide TEXT NOT NULL, narrow TEXT NOT NULL,"
    " runs_width INTEGER NOT NULL, name TEXT NOT NULL);"
    "CREATE TEMP TABLE IF NOT EXISTS kit_shown_tails (tail TEXT NOT NULL, name TEXT NOT NULL,"
    " PRIMARY KEY (tail, name)) WITHOUT ROWID;"
    "DELETE FROM temp.kit_tails; DELETE FROM temp.kit_shown_tails";
const char* const kAddTail = "INSERT INTO temp.kit_tails VALUES (?1, ?2, ?3, ?4)";
const char* const kShowTails =
    "INSERT OR IGNORE INTO temp.kit_shown_tails"
    " SELECT CASE WHEN runs_width >= ?1 THEN narrow ELSE wide END, name FROM temp.kit_tails";
const char* const kTailShared =
    "SELECT COUNT(*) FROM (SELECT 1 FROM temp.kit_shown_tails WHERE tail = ?1 LIMIT 2)";

// One gathered period's text summary, with its heading titled by its
// period and dated by the dates it covers: its rows read once from its
// view, measured and kept, the programs' cut tails told to SQL; written.
bool RenderTextPeriod(Db& db, SummaryGroups& groups, const Settings& s,
                      const ReportHeading& heading, int64_t period, Sink& sink,
                      std::string& error) {
  SummaryViewCursor view;
  if (!OpenSummaryView(db, groups, period, s.sort, s.top, view)) {
    error = view.error;
    return false;
  }
  const std::string key = view.period.key;
  ReportHeading part = heading;
  part.title = "summary";
  std::string first, last;
  if (s.by != PeriodLevel::kNone && key.empty()) part.title += ", all periods";
  if (!key.empty()) {
    part.title += std::string(", ") + PeriodLevelName(s.by) + " " + key;
    if (PeriodBounds(key, s.by, first, last)) {
      if (part.selection.from.empty() || part.selection.from < first) part.selection.from = first;
      if (part.selection.to.empty() || part.selection.to > last) part.selection.to = last;
    }
  }
  TextSummary t;
  if (!BeginTextSummary(t, part, view.period.total)) {
    error = t.error;
    return false;
  }
  Statement add, show, shared;
  if (!ExecSql(db, kTailsTables) || !PrepareSql(db, kAddTail, add)) {
    error = db.error;
    return false;
  }
  UserLine user;
  ProgramLine program;
  TextSummaryTails tails;
  while (NextViewUser(view, user)) {
    MeasureTextSummaryUser(t, TextUserOf(user));
    while (NextViewProgram(view, program)) {
      MeasureTextSummaryProgram(t, TextProgramOf(program), tails);
      if (!tails.cut) continue;
      BindText(add, 1, tails.wide);
      BindText(add, 2, tails.narrow);
      BindInt(add, 3, static_cast<int64_t>(tails.runs_width));
      BindText(add, 4, tails.name);
      if (!StepDone(db, add)) {
        error = db.error;
        return false;
      }
    }
  }
  if (!view.error.empty()) {
    error = view.error;
    return false;
  }
  // The tail each row shows, now that the runs column's width is known.
  if (!PrepareSql(db, kShowTails, show)) {
    error = db.error;
    return false;
  }
  BindInt(show, 1, static_cast<int64_t>(TextSummaryNarrowFrom(t)));
  if (!StepDone(db, show) || !PrepareSql(db, kTailShared, shared)) {
    error = db.error;
    return false;
  }
  auto is_shared = [&](const std::string& tail, bool& more_than_one) {
    BindText(shared, 1, tail);
    if (!StepRow(db, shared)) return false;
    more_than_one = ColumnInt(shared, 0) > 1;
    ResetStatement(shared);
    return true;
  };
  bool written = WriteTextSummary(t, is_shared, sink);
  if (!written) error = t.error.empty() ? db.error : t.error;
  return written;
}

}  // namespace

bool MakeTextSummaryLayout(Db& db, const Settings& s, ReportHeading& heading, Sink& sink,
                           bool& matched, std::string& error) {
  heading.title = "summary";
  SummaryGroups groups;
  GroupedPeriod whole;
  if (!GatherWhole(db, s, groups, whole)) {
    error = db.error;
    return false;
  }
  matched = whole.users > 0;
  for (int64_t period = 1; period <= groups.periods && !Interrupted(sink); ++period) {
    if (!RenderTextPeriod(db, groups, s, heading, period, sink, error)) return false;
    WriteSink(sink, "\n");
  }
  return RenderTextPeriod(db, groups, s, heading, 0, sink, error);
}

bool MakeFormattedReport(Db& db, const Settings& settings, ReportHeading& heading, Sink& sink,
                         bool& matched, std::string& error) {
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
  if (ok) Drain(out, sink, true);
  return ok;
}
