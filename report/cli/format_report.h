// The csv, json, jsonl and html reports: the queries that fill the model
// (summary, periods, charts, runs, dump lines), the transforms (sorting,
// top N) and the renderer of the chosen format, one after the other.

#ifndef REPORT_CLI_FORMAT_REPORT_H_
#define REPORT_CLI_FORMAT_REPORT_H_

#include <string>

#include "base/report_model.h"
#include "cli/report_output.h"
#include "cli/settings.h"
#include "store/sqlite_db.h"

// Writes the report to sink as it goes, the detailed and dump rows one at a
// time from their cursors; matched is false when it had no row. False on a
// database failure, with error set.
bool MakeFormattedReport(Db& db, const Settings& settings, ReportHeading& heading, Sink& sink,
                         bool& matched, std::string& error);

// The text summary: with --by one summary per period (each with its
// heading, titled by its period), then the whole range's; sorted and cut
// as --sort and --top say.
bool MakeTextSummaryLayout(Db& db, const Settings& settings, ReportHeading& heading, Sink& sink,
                           bool& matched, std::string& error);

#endif  // REPORT_CLI_FORMAT_REPORT_H_
