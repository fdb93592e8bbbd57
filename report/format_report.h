// The csv, json, jsonl and html reports: the queries that fill the model
// (summary, periods, charts, runs, dump lines), the transforms (sorting,
// top N) and the renderer of the chosen format, one after the other.

#ifndef REPORT_FORMAT_REPORT_H_
#define REPORT_FORMAT_REPORT_H_

#include <string>

#include "report_layout.h"
#include "settings.h"
#include "sqlite_db.h"

// False on a database failure (db.error says which).
bool MakeFormattedReport(Db& db, const Settings& settings, const ReportHeading& heading,
                         std::string& text);

#endif  // REPORT_FORMAT_REPORT_H_
