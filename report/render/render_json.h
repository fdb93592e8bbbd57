// The reports as JSON: one document
//   {"report": KIND, "settings": {...}, "logs": [...], "notes": [...], "rows": [...]}
// whose rows are objects with the csv columns as keys (numbers as numbers,
// an unknown figure null); or, as jsonl, the same rows one object a line.
// Names are decoded from the code page to UTF-8; control characters 00h-1Fh
// in them are kept, escaped by the writer (\n, \u001b), so a script gets
// the name back exactly (DEL shows as its picture, as in the text). The detailed and dump reports are written a row at a time.

#ifndef REPORT_RENDER_RENDER_JSON_H_
#define REPORT_RENDER_RENDER_JSON_H_

#include <string>
#include <vector>

#include "render/format_names.h"
#include "render/format_rows.h"

struct JsonWriter {
  bool lines = false;  // jsonl: rows only, one a line
  CodePage codepage = CodePage::k437;
  bool any_row = false;
  NameTexts names;     // a log's names as dumped strings
};

// The document up to its rows (nothing for jsonl).
void BeginJson(JsonWriter& writer, const ReportHeading& heading, const FormatSettings& settings,
               std::string& out);
void AddJsonSummaryRow(JsonWriter& writer, const SummaryRecord& row, std::string& out);
void AddJsonRunRow(JsonWriter& writer, const DetailedRow& run, std::string& out);
void AddJsonDumpRow(JsonWriter& writer, const DumpRow& line, std::string& out);
// The overlaps report's rows, the csv's columns as keys.
void AddJsonOverlapRow(JsonWriter& writer, const OverlapRow& row, std::string& out);
// Closes the rows and the document.
void EndJson(JsonWriter& writer, std::string& out);

#endif  // REPORT_RENDER_RENDER_JSON_H_
