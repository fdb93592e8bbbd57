/*
 * Appends summary records, program runs and dump lines to a caller's string as CSV, one CRLF-ended
 * row per record. Names and log labels pass through CsvField for quoting, while numbers, dates and
 * periods go out bare. An absent value becomes an empty field, so the later columns stay in place
 * under the header. RenderCsvSummary writes its header and rows in one go; the other row functions
 * write no header, so the caller has to put out the matching constant first.
 */
#include "render_csv.h"

#include <csv.h>

#include <cstdio>

#include "format_names.h"

const char* const kCsvSummaryHeader =
    "row,user,program,period,runs,hours,hours_pct,keystrokes,keystrokes_pct,keys_per_hour,"
    "unknown,keystrokes_rounded\r\n";
const char* const kCsvDetailedHeader =
    "log,date,time,user,program,hours,keystrokes,keys_per_hour,keystrokes_rounded\r\n";
const char* const kCsvDumpHeader =
    "log,date,time,kind,keystrokes,keystrokes_rounded,hours,text,control_c\r\n";

namespace {

std::string Number(std::optional<int64_t> value) {
  return value ? std::to_string(*value) : "";
}

std::string Decimal(std::optional<double> value, int decimals) {
  if (!value) return "";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, *value);
  return text;
}

std::string Name(const std::optional<std::string>& raw, CodePage codepage) {
  return raw ? CsvField(VisibleName(*raw, codepage)) : "";
}

std::string FoldedLabel(int64_t folded) {
  return CsvField("(" + std::to_string(folded) + (folded == 1 ? " other)" : " others)"));
}

}  // namespace

std::string CsvField(std::string_view text) {
  // At worst every byte is a quote, doubled, inside the two outer quotes.
  std::string out(2 * text.size() + 2, '\0');
  // csv_write returns the length of the quoted text without a terminating NUL, so the resize cuts
  // the unused room: a"b gets 8 bytes and keeps the 6 of "a""b".
  size_t size = csv_write(out.data(), out.size(), text.data(), text.size());
  out.resize(size);
  return out;
}

void RenderCsvSummary(const std::vector<SummaryRecord>& rows, CodePage codepage, std::string& out) {
  out += kCsvSummaryHeader;
  AddCsvSummaryRows(rows, codepage, out);
}

void AddCsvSummaryRows(const std::vector<SummaryRecord>& rows, CodePage codepage,
                       std::string& out) {
  for (const SummaryRecord& r : rows) {
    // Folded rows put their label in one of the two name columns; the other still shows the
    // record's own value, or stays empty.
    bool other = r.folded > 0;
    out += r.row;
    out += ',';
    // The label stands in the column of what it folds: users, or the
    // programs of its user (of no account, too).
    out += other && !r.folds_programs ? FoldedLabel(r.folded) : Name(r.user, codepage);
    out += ',';
    out += other && r.folds_programs ? FoldedLabel(r.folded) : Name(r.program, codepage);
    out += ',' + r.period;
    out += ',' + Number(r.runs);
    out += ',' + Decimal(r.hours, 5);
    out += ',' + Decimal(r.hours_pct, 2);
    out += ',' + Number(r.keys);
    out += ',' + Decimal(r.keys_pct, 2);
    out += ',' + Number(r.keys_per_hour);
    out += ',' + std::to_string(r.unknown);
    out += r.keys_rounded ? ",1\r\n" : ",0\r\n";
  }
}

void AddCsvRunRow(const DetailedRow& run, CodePage codepage, std::string& out) {
  // Rows of another kind are dropped without output, so a caller may pass a mixed sequence of
  // detailed rows.
  if (run.kind != DetailedRowKind::kRun) return;
  out += CsvField(ShownLocalText(run.log)) + ',' + run.date + ',' + run.time + ',' + Name(run.account, codepage) +
         ',' + CsvField(VisibleName(run.program, codepage)) + ',' + Decimal(run.hours, 5) + ',' +
         Number(run.keys) + ',' + Number(KeysPerHour(run.keys, run.hours)) +
         (run.keys_rounded ? ",1\r\n" : ",0\r\n");
}

void AddCsvDumpRow(const DumpRow& f, CodePage codepage, std::string& out) {
  out += CsvField(ShownLocalText(f.log)) + ',' + f.date + ',' + f.time + ',' + std::string(1, f.kind) + ',' +
         Number(f.keys) + (f.keys_rounded ? ",1," : ",0,") + Decimal(f.hours, 5) + ',' +
         CsvField(VisibleName(f.text, codepage)) + (f.control_c ? ",1\r\n" : ",0\r\n");
}
