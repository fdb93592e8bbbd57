#include "render/render_xlsx.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <xlsxwriter.h>

#include "render/format_names.h"
#include "render/render_csv.h"
#include "render/format_rows.h"
#include "render/record_renderer.h"
#include "query/report_periods.h"

const char* const kXlsxFailed = "cannot make the workbook: ";

namespace {

// The About sheet's header; its log rows use every column.
const char* const kAboutHeader = "field,value,records,first_date,last_date,pc\r\n";

// A column's width is its widest text and this much room.
constexpr size_t kColumnPadding = 2;

void Fail(XlsxWriter& w, lxw_error error, const char* what) {
  if (error == LXW_NO_ERROR || w.failure != 0) return;
  w.failure = error;
  w.failed = what;
}

void Measure(XlsxSheet& sheet, lxw_col_t col, size_t width) {
  if (sheet.widths.size() <= col) sheet.widths.resize(col + 1, 0);
  sheet.widths[col] = std::max(sheet.widths[col], width);
}

// XML 1.0 has no U+FFFE or U+FFFF, which valid UTF-8 (a file name) can
// hold: a spreadsheet would refuse the whole sheet. Shown as U+FFFD.
std::string XmlSafe(std::string text) {
  for (size_t at = 0; (at = text.find("\xEF\xBF", at)) != std::string::npos; at += 3) {
    if (at + 2 < text.size() && (text[at + 2] == '\xBE' || text[at + 2] == '\xBF')) {
      text[at + 2] = '\xBD';
    }
  }
  return text;
}

// A shown text; an empty one leaves its cell empty, as the csv's "" reads.
void PutText(XlsxWriter& w, XlsxSheet& s, lxw_col_t col, const std::string& shown,
             lxw_format* format = nullptr) {
  if (shown.empty() || s.sheet == nullptr) return;
  std::string text = XmlSafe(shown);
  Fail(w, worksheet_write_string(s.sheet, s.rows, col, text.c_str(), format), "a text");
  Measure(s, col, ShownWidth(text));
}

// The characters of a number as its format shows it: the digits of
// DecimalText, with a separator between each three whole digits.
size_t NumberWidth(double value, int decimals, bool thousands) {
  std::string text = DecimalText(value, decimals);
  size_t point = text.find('.');
  size_t whole = (point == std::string::npos ? text.size() : point) - (text[0] == '-');
  return text.size() + (thousands && whole > 0 ? (whole - 1) / 3 : 0);
}

void PutNumber(XlsxWriter& w, XlsxSheet& s, lxw_col_t col, std::optional<double> value,
               lxw_format* format, int decimals, bool thousands) {
  if (!value || s.sheet == nullptr) return;
  Fail(w, worksheet_write_number(s.sheet, s.rows, col, *value, format), "a number");
  Measure(s, col, NumberWidth(*value, decimals, thousands));
}

void PutCount(XlsxWriter& w, XlsxSheet& s, lxw_col_t col, std::optional<int64_t> value) {
  if (!value) return;
  PutNumber(w, s, col, static_cast<double>(*value), w.formats.count, 0, true);
}

// A yes or no as the csv has it: 1 or 0.
void PutFlag(XlsxWriter& w, XlsxSheet& s, lxw_col_t col, bool value) {
  PutNumber(w, s, col, value ? 1.0 : 0.0, nullptr, 0, false);
}

bool Digits(const std::string& text, size_t at, size_t count, int& value) {
  value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// A date of the calendar as a date cell; anything else (a period that is
// no day) as its text. Spreadsheets' dates begin in 1900.
void PutDate(XlsxWriter& w, XlsxSheet& s, lxw_col_t col, const std::string& date) {
  lxw_datetime when = {};
  if (!IsValidDate(date) || !Digits(date, 0, 4, when.year) || when.year < 1900) {
    PutText(w, s, col, ShownLocalText(date));
    return;
  }
  if (s.sheet == nullptr) return;
  Digits(date, 5, 2, when.month);
  Digits(date, 8, 2, when.day);
  Fail(w, worksheet_write_datetime(s.sheet, s.rows, col, &when, w.formats.date), "a date");
  Measure(s, col, date.size());
}

// HH:MM as a time of day; anything else as its text.
void PutTime(XlsxWriter& w, XlsxSheet& s, lxw_col_t col, const std::string& time) {
  lxw_datetime when = {};
  if (time.size() != 5 || time[2] != ':' || !Digits(time, 0, 2, when.hour) ||
      !Digits(time, 3, 2, when.min) || when.hour > 23 || when.min > 59) {
    PutText(w, s, col, ShownLocalText(time));
    return;
  }
  if (s.sheet == nullptr) return;
  Fail(w, worksheet_write_datetime(s.sheet, s.rows, col, &when, w.formats.time), "a time");
  Measure(s, col, time.size());
}

std::string Name(const std::optional<std::string>& raw, CodePage codepage) {
  return raw ? VisibleName(*raw, codepage) : "";
}

std::string FoldedLabel(int64_t folded) {
  return "(" + std::to_string(folded) + (folded == 1 ? " other)" : " others)");
}

// The column names of a csv header line.
std::vector<std::string> HeaderNames(const char* header) {
  std::vector<std::string> names;
  std::string line = header;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  size_t at = 0;
  for (size_t comma; (comma = line.find(',', at)) != std::string::npos; at = comma + 1) {
    names.push_back(line.substr(at, comma - at));
  }
  names.push_back(line.substr(at));
  return names;
}

// A new sheet with its header row written, frozen under it.
XlsxSheet NewSheet(XlsxWriter& w, const std::string& name, const char* header) {
  XlsxSheet s;
  s.name = name;
  s.sheet = workbook_add_worksheet(w.workbook, name.c_str());
  if (s.sheet == nullptr) {
    Fail(w, LXW_ERROR_MEMORY_MALLOC_FAILED, "a sheet");
    return s;
  }
  worksheet_freeze_panes(s.sheet, 1, 0);
  std::vector<std::string> names = HeaderNames(header);
  for (size_t col = 0; col < names.size(); ++col) {
    // Bold is about a character wider than the plain digits the width counts.
    PutText(w, s, static_cast<lxw_col_t>(col), names[col], w.formats.header);
    Measure(s, static_cast<lxw_col_t>(col), ShownWidth(names[col]) + 1);
  }
  s.rows = 1;
  return s;
}

// The widths measured, and a filter on the header over every row.
void FinishSheet(XlsxWriter& w, XlsxSheet& s) {
  if (s.sheet == nullptr) return;
  for (size_t col = 0; col < s.widths.size(); ++col) {
    size_t width = std::min(s.widths[col] + kColumnPadding, kXlsxMostColumnWidth);
    Fail(w, worksheet_set_column(s.sheet, static_cast<lxw_col_t>(col), static_cast<lxw_col_t>(col),
                                 static_cast<double>(width), nullptr),
         "a column's width");
  }
  if (s.rows > 0 && !s.widths.empty()) {
    Fail(w, worksheet_autofilter(s.sheet, 0, 0, s.rows - 1, static_cast<lxw_col_t>(s.widths.size() - 1)),
         "a filter");
  }
  s.sheet = nullptr;
}

// The sheet of periods, runs or dump lines for the next row: a full one goes
// on in a new sheet of the same name and number.
XlsxSheet& PartFor(XlsxWriter& w) {
  if (w.part.sheet == nullptr || w.part.rows < w.most_rows) return w.part;
  FinishSheet(w, w.part);
  ++w.parts;
  w.part = NewSheet(w, w.part_name + " (" + std::to_string(w.parts) + ")", w.header);
  return w.part;
}

void PutSummaryRow(XlsxWriter& w, XlsxSheet& s, const SummaryRecord& r) {
  bool other = r.folded > 0;
  PutText(w, s, 0, r.row);
  // The label stands in the column of what it folds, as in the csv.
  PutText(w, s, 1, other && !r.folds_programs ? FoldedLabel(r.folded) : Name(r.user, w.codepage));
  PutText(w, s, 2, other && r.folds_programs ? FoldedLabel(r.folded) : Name(r.program, w.codepage));
  if (r.by_pc) {
    PutText(w, s, 3, ShownLocalText(r.period));
  } else {
    PutDate(w, s, 3, r.period);
  }
  PutCount(w, s, 4, r.runs);
  PutNumber(w, s, 5, r.hours, w.formats.hours, 2, true);
  PutNumber(w, s, 6, r.hours_pct, w.formats.percent, kPercentDecimals, false);
  PutCount(w, s, 7, r.keys);
  PutNumber(w, s, 8, r.keys_pct, w.formats.percent, kPercentDecimals, false);
  PutCount(w, s, 9, r.keys_per_hour);
  PutCount(w, s, 10, r.unknown);
  PutFlag(w, s, 11, r.keys_rounded);
  PutCount(w, s, 12, r.keys_unknown);
  PutCount(w, s, 13, r.keys_at_least);
  if (r.by_pc) PutText(w, s, 14, ShownLocalText(r.pc));
  ++s.rows;
}

void AddAboutRow(XlsxWriter& w, XlsxSheet& s, const char* field, const std::string& value) {
  PutText(w, s, 0, field);
  PutText(w, s, 1, value);
  ++s.rows;
}

// The report, its settings (as the json heading has them), its logs and notes.
void AddAboutSheet(XlsxWriter& w) {
  XlsxSheet s = NewSheet(w, "About", kAboutHeader);
  if (s.sheet == nullptr) return;
  const Selection& sel = w.heading.selection;
  const FormatSettings& f = w.settings;
  AddAboutRow(w, s, "report", f.report);
  for (const auto& [field, date] : {std::pair<const char*, const std::string&>{"from", sel.from},
                                    {"to", sel.to}}) {
    PutText(w, s, 0, field);
    if (!date.empty()) PutDate(w, s, 1, date);
    ++s.rows;
  }
  AddAboutRow(w, s, "user", ShownLocalText(sel.user));
  AddAboutRow(w, s, "program", ShownLocalText(sel.program));
  AddAboutRow(w, s, "pc", ShownLocalText(sel.pc));
  // The slot of the week of the detailed report's runs, when chosen.
  if (sel.weekday >= 0) AddAboutRow(w, s, "weekday", WeekdayKey(sel.weekday));
  if (sel.hour >= 0) AddAboutRow(w, s, "hour", std::to_string(sel.hour));
  AddAboutRow(w, s, "by", SplitName(f.by, f.by_pc));
  AddAboutRow(w, s, "sort", SortKeyName(f.sort));
  PutText(w, s, 0, "top");
  PutCount(w, s, 1, f.top > 0 ? std::optional<int64_t>(f.top) : std::nullopt);
  ++s.rows;
  AddAboutRow(w, s, "codepage", CodePageName(f.codepage));
  PutText(w, s, 0, "all_logs");
  PutFlag(w, s, 1, w.heading.all_logs);
  ++s.rows;
  for (const LogCovered& log : w.heading.logs) {
    PutText(w, s, 0, "log");
    PutText(w, s, 1, ShownLocalText(log.name));
    PutCount(w, s, 2, log.records);
    if (!log.first_date.empty()) PutDate(w, s, 3, log.first_date);
    if (!log.last_date.empty()) PutDate(w, s, 4, log.last_date);
    PutText(w, s, 5, ShownLocalText(log.pc));
    ++s.rows;
  }
  for (const std::string& note : w.heading.notes) AddAboutRow(w, s, "note", ShownLocalText(note));
  FinishSheet(w, s);
}

// Removes the private folder with whatever the library left in it.
void RemoveFolder(XlsxWriter& w) {
  if (w.folder.empty()) return;
  if (DIR* dir = opendir(w.folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
        unlinkat(dirfd(dir), entry->d_name, 0);
      }
    }
    closedir(dir);
  }
  rmdir(w.folder.c_str());
  w.folder.clear();
}

lxw_format* NumberFormat(lxw_workbook* workbook, const char* format) {
  lxw_format* f = workbook_add_format(workbook);
  if (f != nullptr) format_set_num_format(f, format);
  return f;
}

}  // namespace

XlsxWriter::~XlsxWriter() {
  if (workbook != nullptr) lxw_workbook_free(workbook);
  RemoveFolder(*this);
}

bool BeginXlsx(XlsxWriter& w, const ReportHeading& heading, const FormatSettings& settings,
               int64_t periods, std::string& error) {
  w.codepage = settings.codepage;
  w.heading = heading;
  w.settings = settings;
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                       "/tavixrpt-xlsx-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) {
    error = kXlsxFailed + ("no private folder in " + folder.substr(0, folder.rfind('/'))) + ": " +
            std::strerror(errno);
    return false;
  }
  w.folder = folder;
  w.path = folder + "/report.xlsx";
  lxw_workbook_options options = {};
  options.constant_memory = LXW_TRUE;
  options.tmpdir = w.folder.data();
  w.workbook = workbook_new_opt(w.path.c_str(), &options);
  if (w.workbook == nullptr) {
    error = kXlsxFailed + std::string(std::strerror(ENOMEM));
    return false;
  }
  w.formats.header = workbook_add_format(w.workbook);
  if (w.formats.header != nullptr) format_set_bold(w.formats.header);
  w.formats.count = NumberFormat(w.workbook, "#,##0");
  w.formats.hours = NumberFormat(w.workbook, "#,##0.00");
  w.formats.dump_hours = NumberFormat(w.workbook, "0.00000");
  w.formats.percent = NumberFormat(w.workbook, "0.00");
  w.formats.date = NumberFormat(w.workbook, "yyyy-mm-dd");
  w.formats.time = NumberFormat(w.workbook, "hh:mm");
  std::string title = "Tavix usage report: " + settings.report;
  lxw_doc_properties properties = {};
  properties.title = title.data();
  Fail(w, workbook_set_properties(w.workbook, &properties), "the properties");
  if (heading.kind == ReportKind::kSummary) {
    w.header = settings.by_pc ? kCsvSummaryByPcHeader : kCsvSummaryHeader;
    w.whole = NewSheet(w, "Summary", w.header);
    if (settings.by != PeriodLevel::kNone || settings.by_pc) {
      // A PC's name may be no sheet's: the periods of PCs on one sheet.
      w.period_sheets = !settings.by_pc && periods <= w.most_period_sheets;
      if (!w.period_sheets) w.part_name = "Periods";
    }
  } else {
    bool detailed = heading.kind == ReportKind::kDetailed;
    bool overlaps = heading.kind == ReportKind::kOverlaps;
    w.header = detailed ? kCsvDetailedHeader : overlaps ? kCsvOverlapsHeader : kCsvDumpHeader;
    w.part_name = detailed ? "Runs" : overlaps ? "Overlaps" : "Dump";
  }
  if (!w.part_name.empty()) {
    w.parts = 1;
    w.part = NewSheet(w, w.part_name, w.header);
  }
  return true;
}

void AddXlsxSummaryRow(XlsxWriter& w, const SummaryRecord& r) {
  if (r.period.empty()) {
    PutSummaryRow(w, w.whole, r);
    return;
  }
  if (w.period_sheets && r.period != w.part_name) {
    // A sheet per period, named by its key (digits, '-' and 'W').
    FinishSheet(w, w.part);
    w.part_name = r.period;
    w.parts = 1;
    w.part = NewSheet(w, ShownLocalText(r.period), w.header);
  }
  PutSummaryRow(w, PartFor(w), r);
}

void AddXlsxSummaryRows(XlsxWriter& w, const std::vector<SummaryRecord>& rows) {
  for (const SummaryRecord& r : rows) AddXlsxSummaryRow(w, r);
}

void AddXlsxRunRow(XlsxWriter& w, const DetailedRow& run) {
  if (run.kind != DetailedRowKind::kRun) return;
  XlsxSheet& s = PartFor(w);
  PutText(w, s, 0, ShownLocalText(run.log));
  PutDate(w, s, 1, run.date);
  PutTime(w, s, 2, run.time);
  PutText(w, s, 3, Name(run.account, w.codepage));
  PutText(w, s, 4, VisibleName(run.program, w.codepage));
  PutNumber(w, s, 5, run.hours, w.formats.hours, 2, true);
  PutCount(w, s, 6, run.keys);
  PutCount(w, s, 7, KeysPerHour(run.keys, run.hours));
  PutFlag(w, s, 8, run.keys_rounded);
  PutCount(w, s, 9, LeastKeys(run.keys_unknown, run.keys));
  PutText(w, s, 10, ShownLocalText(run.pc));
  ++s.rows;
}

void AddXlsxDumpRow(XlsxWriter& w, const DumpRow& line) {
  XlsxSheet& s = PartFor(w);
  PutText(w, s, 0, ShownLocalText(line.log));
  PutDate(w, s, 1, line.date);
  PutTime(w, s, 2, line.time);
  PutText(w, s, 3, std::string(1, line.kind));
  PutCount(w, s, 4, line.keys);
  PutFlag(w, s, 5, line.keys_rounded);
  PutNumber(w, s, 6, line.hours, w.formats.dump_hours, kHoursDecimals, false);
  PutText(w, s, 7, VisibleName(line.text, w.codepage));
  PutFlag(w, s, 8, line.control_c);
  PutCount(w, s, 9, LeastKeys(line.keys_unknown, line.keys));
  PutText(w, s, 10, ShownLocalText(line.pc));
  ++s.rows;
}

namespace {

void PutSide(XlsxWriter& w, XlsxSheet& s, int first, const OverlapSide& side) {
  auto col = [&](int i) { return static_cast<lxw_col_t>(first + i); };
  PutText(w, s, col(0), ShownLocalText(side.pc));
  PutDate(w, s, col(1), side.start_date);
  PutTime(w, s, col(2), side.start_time);
  PutDate(w, s, col(3), side.end_date);
  PutTime(w, s, col(4), side.end_time);
  PutFlag(w, s, col(5), side.end_unknown);
}

}  // namespace

void AddXlsxOverlapRow(XlsxWriter& w, const OverlapRow& row) {
  XlsxSheet& s = PartFor(w);
  bool pair = row.kind == OverlapRowKind::kOverlap || row.kind == OverlapRowKind::kNote;
  PutText(w, s, 0, OverlapRowName(row.kind));
  if (row.kind != OverlapRowKind::kTotal) PutText(w, s, 1, VisibleName(row.account, w.codepage));
  if (pair) {
    PutSide(w, s, 2, row.first);
    PutSide(w, s, 8, row.second);
    PutCount(w, s, 14, row.minutes);
    PutFlag(w, s, 15, row.at_least);
  } else {
    PutCount(w, s, 14, row.overlap_minutes);
    PutCount(w, s, 16, row.overlaps);
    PutCount(w, s, 17, row.notes);
  }
  ++s.rows;
}

bool EndXlsx(XlsxWriter& w, Sink& sink, std::string& error) {
  FinishSheet(w, w.whole);
  FinishSheet(w, w.part);
  AddAboutSheet(w);
  if (w.failure != 0) {
    error = kXlsxFailed + w.failed + ": " + lxw_strerror(static_cast<lxw_error>(w.failure));
    return false;
  }
  // The library opens the file by name; the folder is this run's alone.
  errno = 0;
  lxw_error closed = workbook_close(w.workbook);
  w.workbook = nullptr;
  if (closed != LXW_NO_ERROR) {
    error = kXlsxFailed + std::string(lxw_strerror(closed)) +
            (errno != 0 ? std::string(" (") + std::strerror(errno) + ")" : "");
    return false;
  }
  int fd = open(w.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = kXlsxFailed + std::string("cannot read it back: ") + std::strerror(errno);
    return false;
  }
  RemoveFolder(w);
  std::string chunk(kSinkBufferSize, '\0');
  bool ok = true;
  while (!SinkFailed(sink)) {
    ssize_t got = read(fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = kXlsxFailed + std::string("cannot read it back: ") + std::strerror(errno);
      ok = false;
    }
    if (got <= 0) break;
    WriteSink(sink, std::string_view(chunk.data(), static_cast<size_t>(got)));
  }
  close(fd);
  return ok;
}

namespace {

// The workbook: its rows as they come into the writer, which makes the
// file at the end and copies it to the sink; a stopped run delivers nothing
// (the writer throws its folder away).
class XlsxReport : public RecordRenderer {
 public:
  RenderNeeds Needs(ReportKind kind) const override {
    return {false, kind == ReportKind::kSummary};
  }
  bool Begin(const RenderStart& start, Sink&) override {
    // Every period's rows, then the whole range's on the Summary sheet.
    BeginRecords(start, true);
    return BeginXlsx(w_, start.heading, start.settings, start.most_periods, error);
  }
  bool End(const RenderEnd& end, Sink& sink) override {
    if (kind_ == ReportKind::kSummary) EndRecords(end.total, sink);
    if (end.stopped) return true;
    if (!end.matched) w_.heading.notes.push_back(kNothingMatched);
    return EndXlsx(w_, sink, error);
  }

 private:
  void AddRecord(const SummaryRecord& row) override { AddXlsxSummaryRow(w_, row); }
  void AddRun(const DetailedRow& row) override { AddXlsxRunRow(w_, row); }
  void AddLine(const DumpRow& row) override { AddXlsxDumpRow(w_, row); }
  void AddOverlap(const OverlapRow& row) override { AddXlsxOverlapRow(w_, row); }

  XlsxWriter w_;
};

}  // namespace

std::unique_ptr<Renderer> MakeXlsxRenderer() { return std::make_unique<XlsxReport>(); }
