// The one place where tavixrpt serve asks the report pipeline for a page:
// the summary pages are the report the command line makes with --all and
// the page's selection (cli/report_driver.h), the runs a window of its
// detailed report's rows through the renderer of the format
// (render/renderer.h). A change of that pipeline's entry is a change here.

#ifndef REPORT_SERVE_SERVED_REPORT_H_
#define REPORT_SERVE_SERVED_REPORT_H_

#include <string>

#include "base/sink.h"
#include "render/render_html.h"
#include "serve/page_request.h"
#include "store/sqlite_db.h"

// Writes the page of request to sink, in one read transaction of db (open
// on the database, read-only); links are the html's. False on a failure of
// the database (error: SQLite's words; the caller tells damage apart).
bool MakeServedPage(Db& db, const PageRequest& request, const HtmlLinks& links, Sink& sink,
                    std::string& error);

#endif  // REPORT_SERVE_SERVED_REPORT_H_
