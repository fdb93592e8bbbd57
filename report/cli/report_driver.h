// The driver of a report: runs its queries once and feeds the rows, as the
// cursors hand them out, to the renderer of the format the settings name
// (render/renderer.h), which cli/report_formats.h names.
//
// It keeps no state between calls and writes nothing but to the sink, so a
// caller (the run, the web view) passes a database, settings and a sink and
// gets one report.

#ifndef REPORT_CLI_REPORT_DRIVER_H_
#define REPORT_CLI_REPORT_DRIVER_H_

#include <string>

#include "base/report_model.h"
#include "base/sink.h"
#include "cli/settings.h"
#include "render/format_rows.h"
#include "store/sqlite_db.h"

// What the json settings and the html and xlsx headings tell of settings.
FormatSettings FormatSettingsOf(const Settings& settings);

// Writes the report of settings (its kind, format, selection, --by, --sort,
// --top) over the logs in temp.chosen to sink, within the caller's read
// transaction; heading's kind and title are set here. matched is false when
// it had no row. False with error, the whole message ("cannot query the
// database: ..." or the renderer's own, such as "cannot make the workbook:
// ..."), when the report could not be made.
bool WriteReport(Db& db, const Settings& settings, ReportHeading& heading, Sink& sink,
                 bool& matched, std::string& error);

#endif  // REPORT_CLI_REPORT_DRIVER_H_
