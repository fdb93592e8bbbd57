// The csv, json, jsonl and html reports: the queries that fill the model
// (summary, periods, charts, runs, dump lines), the transforms (sorting,
// top N) and the renderer of the chosen format, one after the other.

#ifndef REPORT_FORMAT_REPORT_H_
#define REPORT_FORMAT_REPORT_H_

#include <string>

#include "render_text.h"
#include "report_output.h"
#include "settings.h"
#include "sqlite_db.h"

// Writes the report to sink as it goes; matched is false when it had no
// row. False on a database failure (db.error says which).
bool MakeFormattedReport(Db& db, const Settings& settings, ReportHeading& heading, Sink& sink,
                         bool& matched);

// The text summary with --by, --sort or --top: one summary per period (each
// with its heading, titled by its period), then the whole range's.
bool MakeTextSummaryLayout(Db& db, const Settings& settings, ReportHeading& heading, Sink& sink,
                           bool& matched);

#endif  // REPORT_FORMAT_REPORT_H_
