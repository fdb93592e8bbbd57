// The xlsx report: the same queries as the csv report, a row at a time into
// the workbook writer, which is copied to the sink when whole.

#ifndef REPORT_CLI_FORMAT_XLSX_H_
#define REPORT_CLI_FORMAT_XLSX_H_

#include <string>

#include "base/report_model.h"
#include "cli/report_output.h"
#include "cli/settings.h"
#include "store/sqlite_db.h"

// As MakeFormattedReport; error is the whole message ("cannot query the
// database: ..." or "cannot make the workbook: ..."). Nothing reaches sink
// when the run is stopped by a signal or fails.
bool MakeXlsxReport(Db& db, const Settings& settings, ReportHeading& heading, Sink& sink,
                    bool& matched, std::string& error);

#endif  // REPORT_CLI_FORMAT_XLSX_H_
