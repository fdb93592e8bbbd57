// The three reports as text for 80 columns: a heading with the title, the
// logs, the date range and the selection; then the figures, numbers
// right-aligned, hours with two decimals. Lines end with LF.

#ifndef REPORT_REPORT_LAYOUT_H_
#define REPORT_REPORT_LAYOUT_H_

#include <string>
#include <vector>

#include "report_model.h"

std::string LayOutSummary(const ReportHeading& heading, const Summary& summary);

// The detailed and dump reports come row by row: a heading, one piece per
// row, an end; the state carries what the end needs.
struct StreamLayout {
  bool several_logs = false;
  bool rounded = false, unknown = false, keys_unknown = false;
  int64_t rows = 0;
  std::string log;  // of the last dump row
};
std::string BeginDetailedText(StreamLayout& layout, const ReportHeading& heading);
std::string DetailedRowText(StreamLayout& layout, const DetailedRow& row);
std::string EndDetailedText(StreamLayout& layout);
std::string BeginDumpText(StreamLayout& layout, const ReportHeading& heading);
std::string DumpRowText(StreamLayout& layout, const DumpRow& row);
std::string EndDumpText(StreamLayout& layout);

// --logs: the logs the database holds.
std::string LayOutStoredLogs(const std::vector<StoredLog>& logs);

// Pieces, right-aligned in width: hours with two decimals; a keystroke count
// followed by '*' when some of it was shown in thousands, else a blank; a
// percentage with one decimal (blank when whole is 0); keys per hour
// (blank when hours is 0).
std::string FormatHoursColumn(double hours, int width);
std::string FormatKeysColumn(int64_t keys, bool rounded, int width);
std::string FormatPercentColumn(double part, double whole, int width);
std::string FormatKeysPerHourColumn(int64_t keys, double hours, int width);

#endif  // REPORT_REPORT_LAYOUT_H_
