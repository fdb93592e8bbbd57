#include "serve/served_report.h"

#include <vector>

#include "cli/report_driver.h"
#include "cli/report_formats.h"
#include "cli/tavixrpt.h"
#include "query/report_queries.h"
#include "serve/page_links.h"
#include "store/log_store.h"

namespace {

// The detailed report's rows of one page of runs: its window of runs, each
// user's heading and subtotal with the runs of it shown, the total on the
// last page. The runs before the window are read and passed over; at most
// a page's rows are held. more_after: runs follow the window.
bool ReadRunsWindow(Db& db, const PageRequest& r, const Selection& selection,
                    std::vector<DetailedRow>& rows, bool& more_after, std::string& error) {
  const int64_t first = (r.page - 1) * kRunsPerPage, end = first + kRunsPerPage;
  DetailedCursor cursor;
  if (!OpenDetailedRows(db, selection, cursor)) {
    error = cursor.error;
    return false;
  }
  int64_t seen = 0;  // runs read
  bool user_shown = false;
  more_after = false;
  DetailedRow row, user;
  // A run is stepped when every run before it has come out: the next one
  // stepped is run number seen.
  while ((cursor.pass_over = seen < first, NextDetailedRow(cursor, row))) {
    if (row.kind == DetailedRowKind::kUser) {
      user = row;
      user_shown = false;
    } else if (row.kind == DetailedRowKind::kRun) {
      if (seen++ < first) continue;
      if (seen > end) {
        more_after = true;
        break;
      }
      if (!user_shown) rows.push_back(user);
      user_shown = true;
      rows.push_back(row);
    } else if (row.kind != DetailedRowKind::kSubtotal || user_shown) {
      rows.push_back(row);
    }
  }
  error = cursor.error;
  return error.empty();
}

// The runs of one page through the renderer of its format, with the pager
// first in the html's body.
bool RunsPage(Db& db, const PageRequest& r, Settings s, const HtmlLinks& links,
              ReportHeading& heading, Sink& sink, std::string& error) {
  std::vector<DetailedRow> rows;
  bool more_after = false;
  if (!ReadRunsWindow(db, r, s.selection, rows, more_after, error)) {
    error = kQueryFailed + error;
    return false;
  }
  HtmlLinks with_pager = links;
  with_pager.top += RunsPager(r, more_after);
  if (r.format == PageFormat::kHtml) s.links = &with_pager;
  std::unique_ptr<Renderer> renderer = FormatEntryOf(s.format).make();
  RenderStart start;
  heading.kind = ReportKind::kDetailed;
  heading.title = "detailed";
  start.heading = heading;
  start.settings = FormatSettingsOf(s);
  start.by_program = !s.selection.program.empty();
  start.db = &db;
  if (!renderer->Begin(start, sink)) {
    error = renderer->error;
    return false;
  }
  RenderEnd end;
  for (const DetailedRow& row : rows) {
    renderer->Row(row, sink);
    end.matched = end.matched || row.kind == DetailedRowKind::kRun;
  }
  if (!renderer->End(end, sink)) {
    error = renderer->error;
    return false;
  }
  return true;
}

}  // namespace

bool MakeServedPage(Db& db, const PageRequest& r, const HtmlLinks& links, Sink& sink,
                    std::string& error) {
  Settings s = r.settings;
  s.selection.code_page = s.code_page;
  if (r.format == PageFormat::kHtml) s.links = &links;
  ReportHeading heading;
  if (!ExecSql(db, "BEGIN") || !ChooseAllLogs(db) || !KeepSelectedPcs(db, s.selection) ||
      !FillAllLogsHeading(db, s, heading)) {
    error = db.error;
    ExecSql(db, "ROLLBACK");
    return false;
  }
  bool ok = false;
  if (r.kind == PageKind::kRuns) {
    ok = RunsPage(db, r, s, links, heading, sink, error);
  } else {
    bool matched = false;
    ok = WriteReport(db, s, heading, sink, matched, error);
  }
  ExecSql(db, ok ? "COMMIT" : "ROLLBACK");
  return ok;
}
