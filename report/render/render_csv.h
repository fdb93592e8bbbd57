// The reports as CSV (RFC 4180): UTF-8, a header row, CR LF after every
// record, text fields quoted, numbers unformatted ('.' as the decimal point,
// hours to 5 decimals, percentages to 2), an unknown figure an empty cell.
// Names are shown as a person sees them (no control character, decoded from
// the code page); a name with commas, quotes or line ends stays one field,
// and one that a spreadsheet would run as a formula begins with "'".

#ifndef REPORT_RENDER_RENDER_CSV_H_
#define REPORT_RENDER_RENDER_CSV_H_

#include <string>
#include <string_view>
#include <vector>

#include "render/format_rows.h"

// One text field, quoted, inner quotes doubled.
std::string CsvField(std::string_view text);
// A text from a log (user, program, record text, log name) as a field: a
// spreadsheet takes a cell that begins with = + - @, TAB or CR for a
// formula, so such a text gets a leading apostrophe (which the spreadsheet
// shows as text and does not keep). Numbers and dates never pass here.
std::string CsvTextField(std::string_view text);

extern const char* const kCsvSummaryHeader;
// With --by pc, a last column: pc.
extern const char* const kCsvSummaryByPcHeader;
extern const char* const kCsvDetailedHeader;
extern const char* const kCsvDumpHeader;
// The overlaps: a row per overlap or note (row "overlap", "note": the
// interval that began first, then the other, and their minutes in common),
// then per account its totals (row "user": overlaps, their minutes, notes)
// and the whole total (row "total").
extern const char* const kCsvOverlapsHeader;

// Appends the whole summary: header and every row; or, a period at a time,
// the header, then rows.
void RenderCsvSummary(const std::vector<SummaryRecord>& rows, CodePage codepage, std::string& out);
void AddCsvSummaryRow(const SummaryRecord& row, CodePage codepage, std::string& out);
void AddCsvSummaryRows(const std::vector<SummaryRecord>& rows, CodePage codepage,
                       std::string& out);
// Detailed and dump reports are written a row at a time after their header;
// of the detailed rows only the runs (kRun) make records.
void AddCsvRunRow(const DetailedRow& run, CodePage codepage, std::string& out);
void AddCsvDumpRow(const DumpRow& line, CodePage codepage, std::string& out);
void AddCsvOverlapRow(const OverlapRow& row, CodePage codepage, std::string& out);

#endif  // REPORT_RENDER_RENDER_CSV_H_
