// The reports as an xlsx workbook (libxlsxwriter): the same columns as the
// csv report, under the csv's header, as real cells. Numbers are numbers
// (counts and keystrokes with thousands separators, hours to 2 places, the
// dump's hours to 5, percentages to 2; the cell holds the exact figure),
// dates are dates (yyyy-mm-dd), times are times (hh:mm), an unknown figure
// is an empty cell. Names are shown as the csv shows them (decoded from the
// code page, each control character as its picture); they are written as
// strings, which a spreadsheet never runs as formulas, so they keep no
// leading apostrophe. Every sheet has its header row frozen, a filter on
// it, and columns as wide as their widest text (capped).
//
// Sheets: a summary has "Summary" (the whole range's rows, as the csv
// without --by), and with --by one sheet per period, named by it ("1989-W05"),
// or, when the dates span more periods than a row of tabs can show, one
// "Periods" sheet with every period's rows (the csv's --by rows). A detailed
// report has "Runs", a dump "Dump", the overlaps "Overlaps"; past the rows a sheet can hold they go
// on in "Runs (2)", "Dump (2)" and so on. "About" comes last: the report, the
// settings, the logs and the notes, as the json report's heading has them.
//
// Memory stays bounded: the workbook is written in libxlsxwriter's constant
// memory mode (each row goes to a temporary file as the next begins) inside
// a private folder (mode 0700) under TMPDIR, and the finished file is copied
// to the report's Sink, so where the report goes is the same as for every
// other format.

#ifndef REPORT_RENDER_RENDER_XLSX_H_
#define REPORT_RENDER_RENDER_XLSX_H_

#include <cstdint>
#include <string>
#include <vector>

#include "render/format_rows.h"
#include "base/report_model.h"
#include "base/sink.h"

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

// The rows of a sheet, its header row included: the most a spreadsheet opens.
constexpr uint32_t kXlsxMostRows = 1048576;
// A --by summary gets a sheet per period up to this many periods (a month
// by day, a quarter by week, two years and a half by month); past it one
// Periods sheet, which a filter on its period column cuts as well.
constexpr int64_t kXlsxMostPeriodSheets = 31;
// A column's width in characters at most; a longer text is cut in its cell.
constexpr size_t kXlsxMostColumnWidth = 60;

// The sheet being written: its next row and the widest text of each column.
struct XlsxSheet {
  lxw_worksheet* sheet = nullptr;
  std::string name;
  uint32_t rows = 0;            // written, header included
  std::vector<size_t> widths;   // characters, per column
};

struct XlsxFormats {
  lxw_format* header = nullptr;
  lxw_format* count = nullptr;       // #,##0
  lxw_format* hours = nullptr;       // #,##0.00
  lxw_format* dump_hours = nullptr;  // 0.00000, as the dumper shows them
  lxw_format* percent = nullptr;     // 0.00
  lxw_format* date = nullptr;        // yyyy-mm-dd
  lxw_format* time = nullptr;        // hh:mm
};

struct XlsxWriter {
  // Set before BeginXlsx (tests make them small).
  uint32_t most_rows = kXlsxMostRows;
  int64_t most_period_sheets = kXlsxMostPeriodSheets;

  CodePage codepage = CodePage::k437;
  ReportHeading heading;      // for the About sheet
  FormatSettings settings;
  std::string folder;         // the private folder; "" once removed
  std::string path;           // the workbook's file in it
  lxw_workbook* workbook = nullptr;
  XlsxFormats formats;
  const char* header = nullptr;  // the csv header whose columns the sheets have
  bool period_sheets = false;    // --by: a sheet per period (else one Periods sheet)
  XlsxSheet whole;               // the summary's Summary sheet
  XlsxSheet part;                // the sheet of a period, of periods, runs or dump lines
  std::string part_name;         // its part's first sheet: "Runs", "Dump", "Periods", a
                                 // period; a full one goes on in "NAME (2)" and so on
  int parts = 0;                 // sheets of that part so far
  int failure = 0;            // libxlsxwriter's first error (lxw_error)
  std::string failed;         // what failed, for the message

  XlsxWriter() = default;
  ~XlsxWriter();  // frees an unfinished workbook and removes the folder
  XlsxWriter(const XlsxWriter&) = delete;
  XlsxWriter& operator=(const XlsxWriter&) = delete;
};

// The message of a workbook that could not be made: "cannot make the
// workbook: ..." and why.
extern const char* const kXlsxFailed;

// Makes the private folder and the workbook and its first sheet. periods:
// with --by, the most periods the report's dates can touch (MostPeriods),
// which chooses a sheet per period or one Periods sheet. False with error
// when the folder or the workbook cannot be made.
bool BeginXlsx(XlsxWriter& writer, const ReportHeading& heading, const FormatSettings& settings,
               int64_t periods, std::string& error);
// Summary rows: a row with a period goes to that period's sheet (or the
// Periods sheet), one without to the Summary sheet, in the order given.
void AddXlsxSummaryRow(XlsxWriter& writer, const SummaryRecord& row);
void AddXlsxSummaryRows(XlsxWriter& writer, const std::vector<SummaryRecord>& rows);
// Of the detailed rows only the runs (kRun) make rows, as in the csv.
void AddXlsxRunRow(XlsxWriter& writer, const DetailedRow& run);
void AddXlsxDumpRow(XlsxWriter& writer, const DumpRow& line);
void AddXlsxOverlapRow(XlsxWriter& writer, const OverlapRow& row);
// Finishes the sheets, writes the About sheet, closes the workbook and
// copies it to sink; the folder is removed. False with error when the
// workbook could not be made (a write to sink that fails is the sink's).
bool EndXlsx(XlsxWriter& writer, Sink& sink, std::string& error);

#endif  // REPORT_RENDER_RENDER_XLSX_H_
