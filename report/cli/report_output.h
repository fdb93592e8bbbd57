// Where a report goes: standard output, a file, or the system's print
// spooler (lp, else lpr, on PATH).
//
// The output file is never written in place: the report goes into a file
// without a name in the file's folder (else under a fresh name made with
// O_EXCL) and is renamed over the output file only when it is complete. So
// the output file never follows a symbolic link, never writes into a file
// another name shares (an input log, the database), and an interrupted run
// leaves the old file as it was. A printed report is collected the same way
// in a private unnamed file and handed to the spooler whole.

#ifndef REPORT_CLI_REPORT_OUTPUT_H_
#define REPORT_CLI_REPORT_OUTPUT_H_

#include <string>
#include <string_view>
#include <vector>
#include <sys/types.h>

#include "base/sink.h"
#include "cli/settings.h"

struct ReportTarget {
  OutputKind kind = OutputKind::kScreen;
  Sink sink;
  std::string file;       // the output file (kFile)
  std::string temp_path;  // a named temporary file to remove on failure, if any
  bool unnamed = false;   // sink.fd is an O_TMPFILE file not yet linked
  bool in_place = false;  // the file is a device, written where it is
  bool allow_unnamed = true;  // false: always the named temporary file (tests)
  // The refusal of OpenReportTarget is the system's (no handle, no memory,
  // no space left), not the settings': the run failed, exit 2 rather than 1.
  bool run_failed = false;
};

// Errors that are a lack of the system's resources (EMFILE, ENFILE, ENOMEM,
// ENOSPC, EDQUOT) or its failure (EIO), whatever the settings are.
bool IsSystemFailure(int error);

// The xlsx format to a terminal, refused: a workbook is no text to show.
extern const char* const kXlsxOnTerminal;

// Checks where settings send the report and opens it there, writing to
// screen_fd for the screen. Returns "" or why the output file cannot be
// used: it is a symbolic link, a folder or other non-file, one of the logs
// named, of stored_logs (the real paths of the stored logs the report
// covers) or the database (by name or by device and inode), or cannot be
// created.
std::string OpenReportTarget(const Settings& settings, const std::vector<std::string>& stored_logs,
                             int screen_fd, ReportTarget& target);
// The same checks against the logs named and the database alone, opening
// nothing: a wrong output is refused before the database is opened.
std::string CheckReportTarget(const Settings& settings, int screen_fd);

// "" or what standard error (message_fd) is when it is redirected into a
// log named, one of stored_logs, a file of the database or the output file
// (2>> LOG): messages appended there would change what the run reads or
// makes. Compared by device and inode of the open handle.
std::string CheckMessageTarget(const Settings& settings,
                               const std::vector<std::string>& stored_logs, int message_fd);

// "" or why --keep-dump cannot name its file: the copy is a new file, and
// never the output file, a log named or a file of the database.
std::string CheckDumpCopy(const Settings& settings);

// Ends the report: with complete, it is put in place (renamed over the
// output file, or handed to the spooler); else it is thrown away, leaving
// any older output file untouched. False with error when it did not get there
// whole.
bool CloseReportTarget(ReportTarget& target, bool complete, std::string& error);

// True when the report went to the screen and the reader went away (a pipe
// into head): a filter ends quietly then, with success.
bool ReaderWentAway(const ReportTarget& target);

#endif  // REPORT_CLI_REPORT_OUTPUT_H_
