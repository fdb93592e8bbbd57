// tavixrpt: runs the dumper over each log whose content the database does not
// hold yet, imports its dump as it comes into the lasting SQLite database and
// makes the summary, detailed or quick-dump report of the logs named.

#ifndef REPORT_CLI_TAVIXRPT_H_
#define REPORT_CLI_TAVIXRPT_H_

#include <cstdio>
#include <string>
#include <vector>

#include "cli/settings.h"
#include "store/sqlite_db.h"

constexpr int kExitReportMade = 0;
constexpr int kExitBadSettings = 1;
constexpr int kExitNoReport = 2;

struct RptIo {
  FILE* in = stdin;
  FILE* out = stdout;  // the screen: reports and the menu
  FILE* err = stderr;  // messages
  bool in_is_terminal = false;
  // Standard output was closed when the run began (>&-): whatever would go
  // there (the report, the menu, the usage) cannot be delivered.
  bool out_closed = false;
  std::string dumper;  // path of tavixdmp; "" when none was found
};

// The heading of a report over every log the database holds (--all), as a
// run fills it: the logs and their notes. False on a database failure.
bool FillAllLogsHeading(Db& db, const Settings& settings, ReportHeading& heading);

// One report with these settings, delivered; an exit code.
int MakeReport(const Settings& settings, const RptIo& io);

// The whole program: command line, menu or not, reports. An exit code.
int RunTavixRpt(const std::vector<std::string>& args, const RptIo& io);

#endif  // REPORT_CLI_TAVIXRPT_H_
