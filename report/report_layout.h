// The three reports as text for 80 columns: a heading with the title, the
// logs, the date range and the selection; then the figures, numbers
// right-aligned, hours with two decimals. Lines end with LF.

#ifndef REPORT_REPORT_LAYOUT_H_
#define REPORT_REPORT_LAYOUT_H_

#include <string>
#include <vector>

#include "report_queries.h"

struct ReportHeading {
  std::string title;              // e.g. "summary"
  std::vector<std::string> logs;
  Selection selection;
  std::vector<std::string> notes;  // what went wrong on the way, one per line
};

std::string LayOutSummary(const ReportHeading& heading, const Summary& summary);
std::string LayOutDetailed(const ReportHeading& heading, const Detailed& detailed);
std::string LayOutDump(const ReportHeading& heading, const std::vector<DumpRow>& rows);

// Pieces, right-aligned in width: hours with two decimals; a keystroke count
// followed by '*' when some of it was shown in thousands, else a blank; a
// percentage with one decimal (blank when whole is 0); keys per hour
// (blank when hours is 0).
std::string FormatHoursColumn(double hours, int width);
std::string FormatKeysColumn(int64_t keys, bool rounded, int width);
std::string FormatPercentColumn(double part, double whole, int width);
std::string FormatKeysPerHourColumn(int64_t keys, double hours, int width);

#endif  // REPORT_REPORT_LAYOUT_H_
