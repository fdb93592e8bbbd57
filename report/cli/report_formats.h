// The report formats, each on one line: its name (--format), the ending of
// an output file's name that asks for it (--file with no --format) and its
// renderer. The one place a format is named: adding one is its renderer's
// file in render/, its value of ReportFormat and its line here.

#ifndef REPORT_CLI_REPORT_FORMATS_H_
#define REPORT_CLI_REPORT_FORMATS_H_

#include <memory>

#include "cli/settings.h"
#include "render/renderer.h"

struct FormatEntry {
  ReportFormat format;
  const char* name;
  const char* ending;  // in lower case
  std::unique_ptr<Renderer> (*make)();
};

inline constexpr FormatEntry kReportFormats[] = {
    {ReportFormat::kText, "text", ".txt", MakeTextRenderer},
    {ReportFormat::kCsv, "csv", ".csv", MakeCsvRenderer},
    {ReportFormat::kJson, "json", ".json", MakeJsonRenderer},
    {ReportFormat::kJsonl, "jsonl", ".jsonl", MakeJsonlRenderer},
    {ReportFormat::kHtml, "html", ".html", MakeHtmlRenderer},
    {ReportFormat::kXlsx, "xlsx", ".xlsx", MakeXlsxRenderer},
};

// The entry of a format (the text's for a value with none).
inline const FormatEntry& FormatEntryOf(ReportFormat format) {
  for (const FormatEntry& f : kReportFormats) {
    if (f.format == format) return f;
  }
  return kReportFormats[0];
}

#endif  // REPORT_CLI_REPORT_FORMATS_H_
