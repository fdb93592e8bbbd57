#include "serve/served_report.h"

#include "cli/format_report.h"
#include "cli/tavixrpt.h"
#include "query/report_queries.h"
#include "render/render_csv.h"
#include "render/render_json.h"
#include "serve/page_links.h"
#include "store/log_store.h"

namespace {

// Where the pager goes in the runs' page, once it is known whether more
// runs follow.
const char* const kPagerMark = "<!--pager-->";

// The runs of one page: the detailed report's rows of its window of runs,
// each user's heading and subtotal with the runs of it shown, the total on
// the last page. The runs before the window are read and passed over.
bool RunsPage(Db& db, const PageRequest& r, const HtmlLinks& links, ReportHeading& heading,
              Sink& sink, std::string& error) {
  const Settings& s = r.settings;
  heading.kind = ReportKind::kDetailed;
  heading.title = "detailed";
  FormatSettings f;
  f.report = "detailed";
  f.codepage = s.code_page;
  HtmlLinks with_pager = links;
  with_pager.top += kPagerMark;
  f.links = &with_pager;
  const int64_t first = (r.page - 1) * kRunsPerPage, end = first + kRunsPerPage;
  DetailedCursor cursor;
  if (!OpenDetailedRows(db, s.selection, cursor)) {
    error = cursor.error;
    return false;
  }
  std::string out;
  JsonWriter json;
  HtmlWriter html;
  switch (r.format) {
    case PageFormat::kHtml: BeginHtml(html, heading, f, out); break;
    case PageFormat::kCsv: out += kCsvDetailedHeader; break;
    case PageFormat::kJson: BeginJson(json, heading, f, out); break;
    case PageFormat::kXlsx: return false;
  }
  auto add = [&](const DetailedRow& row) {
    if (r.format == PageFormat::kCsv) AddCsvRunRow(row, s.code_page, out);
    if (r.format == PageFormat::kJson) AddJsonRunRow(json, row, out);
    if (r.format != PageFormat::kHtml) return;
    if (row.kind == DetailedRowKind::kRun) AddHtmlRunRow(html, row, out);
    if (row.kind == DetailedRowKind::kSubtotal) AddHtmlRunsSubtotal(html, row.figures, out);
    if (row.kind == DetailedRowKind::kTotal) AddHtmlRunsTotal(html, row.figures, out);
  };
  int64_t seen = 0;  // runs read
  bool more_after = false, user_shown = false;
  DetailedRow row, user;
  while (NextDetailedRow(cursor, row)) {
    if (row.kind == DetailedRowKind::kUser) {
      user = row;
      user_shown = false;
    } else if (row.kind == DetailedRowKind::kRun) {
      if (seen++ < first) continue;
      if (seen > end) {
        more_after = true;
        break;
      }
      // The html's user rows come with its runs; csv and json have their own.
      if (!user_shown && r.format != PageFormat::kHtml) add(user);
      user_shown = true;
      add(row);
    } else if (row.kind == DetailedRowKind::kSubtotal) {
      if (user_shown) add(row);
    } else {
      add(row);
    }
    if (SinkFailed(sink)) break;
  }
  if (!cursor.error.empty()) {
    error = cursor.error;
    return false;
  }
  if (r.format == PageFormat::kJson) EndJson(json, out);
  if (r.format == PageFormat::kHtml) {
    std::string pager = RunsPager(r, more_after);
    out.replace(out.find(kPagerMark), std::string_view(kPagerMark).size(), pager);
    EndHtml(html, out);
  }
  WriteSink(sink, out);
  return true;
}

}  // namespace

bool MakeServedPage(Db& db, const PageRequest& r, const HtmlLinks& links, Sink& sink,
                    std::string& error) {
  Settings s = r.settings;
  s.selection.code_page = s.code_page;
  if (r.format == PageFormat::kHtml) s.links = &links;
  ReportHeading heading;
  if (!ExecSql(db, "BEGIN") || !ChooseAllLogs(db) || !FillAllLogsHeading(db, s, heading)) {
    error = db.error;
    ExecSql(db, "ROLLBACK");
    return false;
  }
  bool ok = false;
  if (r.kind == PageKind::kRuns) {
    ok = RunsPage(db, r, links, heading, sink, error);
  } else {
    bool matched = false;
    heading.kind = s.report;
    ok = MakeFormattedReport(db, s, heading, sink, matched, error);
  }
  ExecSql(db, ok ? "COMMIT" : "ROLLBACK");
  return ok;
}
