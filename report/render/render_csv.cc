/*
 * Writes report rows as comma-separated text appended to a string. CsvReport sends the header for
 * the report's kind in Begin; after that each row reaches one of its Add methods, which calls the
 * free function for that kind of row on out_. Names and other free text are quoted on the way,
 * while numbers and dates are appended bare. Each row function must keep its cells in the order of
 * its header constant, as nothing compares the two.
 */
#include "render/render_csv.h"

#include <csv.h>

#include "render/format_names.h"
#include "render/record_renderer.h"

const char* const kCsvSummaryHeader =
    "row,user,program,period,runs,hours,hours_pct,keystrokes,keystrokes_pct,keys_per_hour,"
    "unknown,keystrokes_rounded,keystrokes_unknown,keystrokes_at_least\r\n";
// The same columns with pc added at the end, so the others keep their positions. AddCsvSummaryRow
// writes that last cell just for records with by_pc set.
const char* const kCsvSummaryByPcHeader =
    "row,user,program,period,runs,hours,hours_pct,keystrokes,keystrokes_pct,keys_per_hour,"
    "unknown,keystrokes_rounded,keystrokes_unknown,keystrokes_at_least,pc\r\n";
const char* const kCsvDetailedHeader =
    "log,date,time,user,program,hours,keystrokes,keys_per_hour,keystrokes_rounded,"
    "keystrokes_at_least,pc\r\n";
const char* const kCsvDumpHeader =
    "log,date,time,kind,keystrokes,keystrokes_rounded,hours,text,control_c,"
    "keystrokes_at_least,pc\r\n";
const char* const kCsvOverlapsHeader =
    "row,user,pc,start_date,start_time,end_date,end_time,end_unknown,other_pc,other_start_date,"
    "other_start_time,other_end_date,other_end_time,other_end_unknown,minutes,minutes_at_least,"
    "overlaps,notes\r\n";

namespace {

std::string Number(std::optional<int64_t> value) {
  return value ? std::to_string(*value) : "";
}

std::string Decimal(std::optional<double> value, int decimals) {
  return value ? DecimalText(*value, decimals) : "";
}

// No name gives a bare empty cell, while a name that is present but empty gives a quoted empty
// field, so the two stay distinct.
std::string Name(const std::optional<std::string>& raw, CodePage codepage) {
  return raw ? CsvTextField(VisibleName(*raw, codepage)) : "";
}

// One folded entry gives "(1 other)", three give "(3 others)".
std::string FoldedLabel(int64_t folded) {
  return CsvField("(" + std::to_string(folded) + (folded == 1 ? " other)" : " others)"));
}

}  // namespace

std::string CsvField(std::string_view text) {
  // At worst every byte is a quote, doubled, inside the two outer quotes.
  std::string out(2 * text.size() + 2, '\0');
  // csv_write returns the length of the quoted field, and the buffer is cut to that. A text of 3
  // bytes gets 8 bytes; a"b uses 6 of them, as "a""b".
  size_t size = csv_write(out.data(), out.size(), text.data(), text.size());
  out.resize(size);
  return out;
}

std::string CsvTextField(std::string_view text) {
  bool formula = !text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos;
  // The apostrophe is added before quoting, so it lands inside the quotes: =1+1 becomes "'=1+1".
  return formula ? CsvField("'" + std::string(text)) : CsvField(text);
}

void RenderCsvSummary(const std::vector<SummaryRecord>& rows, CodePage codepage, std::string& out) {
  out += kCsvSummaryHeader;
  AddCsvSummaryRows(rows, codepage, out);
}

void AddCsvSummaryRow(const SummaryRecord& r, CodePage codepage, std::string& out) {
  bool other = r.folded > 0;
  out += r.row;
  out += ',';
  // The label stands in the column of what it folds: users, or the
  // programs of its user (of no account, too).
  out += other && !r.folds_programs ? FoldedLabel(r.folded) : Name(r.user, codepage);
  out += ',';
  out += other && r.folds_programs ? FoldedLabel(r.folded) : Name(r.program, codepage);
  // By PC the key holds a PC's name and so is quoted as text; a plain calendar key, or the empty
  // key of the whole range, goes out bare.
  out += ',' + (r.by_pc && !r.period.empty() ? CsvTextField(ShownLocalText(r.period)) : r.period);
  out += ',' + Number(r.runs);
  out += ',' + Decimal(r.hours, kHoursDecimals);
  out += ',' + Decimal(r.hours_pct, kPercentDecimals);
  out += ',' + Number(r.keys);
  out += ',' + Decimal(r.keys_pct, kPercentDecimals);
  out += ',' + Number(r.keys_per_hour);
  out += ',' + std::to_string(r.unknown);
  out += r.keys_rounded ? ",1," : ",0,";
  out += std::to_string(r.keys_unknown) + ',' + Number(r.keys_at_least);
  if (r.by_pc) out += ',' + (r.pc.empty() ? "" : CsvTextField(ShownLocalText(r.pc)));
  out += "\r\n";
}

void AddCsvSummaryRows(const std::vector<SummaryRecord>& rows, CodePage codepage,
                       std::string& out) {
  for (const SummaryRecord& r : rows) AddCsvSummaryRow(r, codepage, out);
}

void AddCsvRunRow(const DetailedRow& run, CodePage codepage, std::string& out) {
  // Subtotal and total rows of the detailed report are dropped here, as the header has no row
  // column to tell them from runs.
  if (run.kind != DetailedRowKind::kRun) return;
  out += CsvTextField(ShownLocalText(run.log)) + ',' + run.date + ',' + run.time + ',' +
         Name(run.account, codepage) + ',' + CsvTextField(VisibleName(run.program, codepage)) +
         ',' + Decimal(run.hours, kHoursDecimals) + ',' + Number(run.keys) + ',' +
         Number(KeysPerHour(run.keys, run.hours)) + (run.keys_rounded ? ",1," : ",0,") +
         Number(LeastKeys(run.keys_unknown, run.keys)) + ',' +
         CsvTextField(ShownLocalText(run.pc)) + "\r\n";
}

void AddCsvDumpRow(const DumpRow& f, CodePage codepage, std::string& out) {
  out += CsvTextField(ShownLocalText(f.log)) + ',' + f.date + ',' + f.time + ',' +
         std::string(1, f.kind) + ',' + Number(f.keys) + (f.keys_rounded ? ",1," : ",0,") +
         Decimal(f.hours, kHoursDecimals) + ',' + CsvTextField(VisibleName(f.text, codepage)) +
         (f.control_c ? ",1," : ",0,") + Number(LeastKeys(f.keys_unknown, f.keys)) + ',' +
         CsvTextField(ShownLocalText(f.pc)) + "\r\n";
}

namespace {

// Writes six cells and a comma after the last, so that a second side, or the minutes, can follow
// directly.
void AddCsvSide(const OverlapSide& side, std::string& out) {
  out += CsvTextField(ShownLocalText(side.pc)) + ',' + side.start_date + ',' + side.start_time +
         ',' + side.end_date + ',' + side.end_time + (side.end_unknown ? ",1," : ",0,");
}

}  // namespace

void AddCsvOverlapRow(const OverlapRow& row, CodePage codepage, std::string& out) {
  bool pair = row.kind == OverlapRowKind::kOverlap || row.kind == OverlapRowKind::kNote;
  out += OverlapRowName(row.kind);
  out += ',';
  if (row.kind != OverlapRowKind::kTotal) out += CsvTextField(VisibleName(row.account, codepage));
  out += ',';
  if (pair) {
    AddCsvSide(row.first, out);
    AddCsvSide(row.second, out);
    // The two commas after the flag leave overlaps and notes empty, which belong to the totals
    // rows.
    out += std::to_string(row.minutes) + (row.at_least ? ",1,," : ",0,,") + "\r\n";
    return;
  }
  // Passes over the interval columns, two sides of six cells each, so that the minutes fall under
  // their own heading.
  out += ",,,,,,,,,,,,";
  out += std::to_string(row.overlap_minutes) + ",," + std::to_string(row.overlaps) + ',' +
         std::to_string(row.notes) + "\r\n";
}

namespace {

// The csv report: its header, then a record a row as the rows come.
class CsvReport : public RecordRenderer {
 public:
  bool Begin(const RenderStart& start, Sink& sink) override {
    // With false, a report split by --by leaves out the whole range's user and program rows; its
    // total still comes from End.
    BeginRecords(start, false);
    // The by-PC header depends on the same setting that makes Record mark each record with by_pc,
    // so header and rows have the same number of columns.
    WriteSink(sink, kind_ == ReportKind::kSummary
                        ? (start.settings.by_pc ? kCsvSummaryByPcHeader : kCsvSummaryHeader)
                    : kind_ == ReportKind::kDetailed ? kCsvDetailedHeader
                    : kind_ == ReportKind::kOverlaps ? kCsvOverlapsHeader
                                                     : kCsvDumpHeader);
    return true;
  }
  bool End(const RenderEnd& end, Sink& sink) override {
    // The whole total is a record of its own in a summary; the other kinds end with the last row
    // they were given.
    if (kind_ == ReportKind::kSummary) EndRecords(end.total, sink);
    return true;
  }

 private:
  void AddRecord(const SummaryRecord& row) override { AddCsvSummaryRow(row, codepage_, out_); }
  void AddRun(const DetailedRow& row) override { AddCsvRunRow(row, codepage_, out_); }
  void AddLine(const DumpRow& row) override { AddCsvDumpRow(row, codepage_, out_); }
  void AddOverlap(const OverlapRow& row) override { AddCsvOverlapRow(row, codepage_, out_); }
};

}  // namespace

std::unique_ptr<Renderer> MakeCsvRenderer() { return std::make_unique<CsvReport>(); }
