#include "render/render_json.h"

#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/fixed_text.h"
#include "query/report_periods.h"
#include "render/format_names.h"
#include "render/record_renderer.h"

// Keys keep the order they are written in: the csv columns' order.
using json = nlohmann::ordered_json;

namespace {

// The number the csv's text reads as, so both give the same figures, as
// json's dump writes it (its shortest text that reads back the same).
std::string Decimal(std::optional<double> value, int decimals) {
  if (!value) return "null";
  double read = RoundedToDecimals(*value, decimals);
  if (!std::isfinite(read)) return "null";
  char text[64];
  char* end = nlohmann::detail::to_chars(text, text + sizeof text, read);
  return std::string(text, end);
}

json Number(std::optional<int64_t> value) { return value ? json(*value) : json(nullptr); }

json Text(const std::string& raw, CodePage codepage) { return json(DecodedName(raw, codepage)); }

// A text of this machine (a name as given, a note): json escapes its C0
// controls but would write DEL and the C1 controls (U+0080..U+009F, C2 80
// ..C2 9F; a CSI is one) raw, so DEL shows as its picture, as in the log's
// names, and a C1 control as U+FFFD, as in the other formats; bytes that are
// not UTF-8 are replaced when dumped.
json LocalText(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0x7F) {
      out += "\u2421";
    } else if (c == 0xC2 && i + 1 < text.size() &&
               (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80) {
      out += "\uFFFD";
      ++i;
    } else {
      out += text[i];
    }
  }
  return json(out);
}

json Name(const std::optional<std::string>& raw, CodePage codepage) {
  return raw ? Text(*raw, codepage) : json(nullptr);
}

// Every string put into a document is valid UTF-8 (decoded by iconv); the
// replace handler keeps the writer from throwing should one not be.
std::string Dumped(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A row as the dump of an object of its fields in the order added would be
// (a summary of 100k users writes 300k rows: no object is made for one).
struct RowText {
  std::string text;
  RowText() {
    text.reserve(320);
    text = "{";
  }
};

void AddText(RowText& row, const char* key, const std::string& dumped) {
  if (row.text.size() > 1) row.text += ',';
  row.text += '"';
  row.text += key;
  row.text += "\":";
  row.text += dumped;
}

void AddField(RowText& row, const char* key, const json& value) {
  AddText(row, key, Dumped(value));
}

void AddField(RowText& row, const char* key, const std::string& dumped) {
  AddText(row, key, dumped);
}

void AddField(RowText& row, const char* key, int64_t value) {
  AddText(row, key, std::to_string(value));
}

void AddField(RowText& row, const char* key, std::optional<int64_t> value) {
  AddText(row, key, value ? std::to_string(*value) : "null");
}

// A text of the program's own (a row's kind, a period's key, a date): ASCII
// letters, digits, '-' and ':', which json writes as they are.
void AddPlainText(RowText& row, const char* key, const std::string& text) {
  AddText(row, key, text.empty() ? "null" : '"' + text + '"');
}

void AddRow(JsonWriter& w, RowText& row, std::string& out) {
  row.text += '}';
  if (w.lines) {
    out += row.text + "\n";
  } else {
    out += (w.any_row ? ",\n" : "\n") + row.text;
  }
  w.any_row = true;
}

}  // namespace

void BeginJson(JsonWriter& w, const ReportHeading& heading, const FormatSettings& settings,
               std::string& out) {
  w.codepage = settings.codepage;
  w.any_row = false;
  w.names.held.clear();
  if (w.lines) return;
  json head = json::object();
  head["report"] = settings.report;
  const Selection& sel = heading.selection;
  json s = json::object();
  s["from"] = sel.from.empty() ? json(nullptr) : json(sel.from);
  s["to"] = sel.to.empty() ? json(nullptr) : json(sel.to);
  // The selection as the person typed it (not bytes of the log).
  s["user"] = sel.user.empty() ? json(nullptr) : LocalText(sel.user);
  s["program"] = sel.program.empty() ? json(nullptr) : LocalText(sel.program);
  s["pc"] = sel.pc.empty() ? json(nullptr) : LocalText(sel.pc);
  // The slot of the week of the detailed report's runs, when chosen.
  if (sel.weekday >= 0) s["weekday"] = WeekdayKey(sel.weekday);
  if (sel.hour >= 0) s["hour"] = sel.hour;
  std::string by = SplitName(settings.by, settings.by_pc);
  s["by"] = by.empty() ? json(nullptr) : json(by);
  s["sort"] = SortKeyName(settings.sort);
  s["top"] = settings.top > 0 ? json(settings.top) : json(nullptr);
  s["codepage"] = CodePageName(settings.codepage);
  s["all_logs"] = heading.all_logs;
  head["settings"] = s;
  json logs = json::array();
  for (const LogCovered& log : heading.logs) {
    json entry = json::object();
    entry["name"] = LocalText(log.name);
    entry["records"] = log.records;
    entry["first_date"] = log.first_date.empty() ? json(nullptr) : json(log.first_date);
    entry["last_date"] = log.last_date.empty() ? json(nullptr) : json(log.last_date);
    entry["pc"] = LocalText(log.pc);
    logs.push_back(entry);
  }
  head["logs"] = logs;
  json notes = json::array();
  for (const std::string& note : heading.notes) notes.push_back(LocalText(note));
  head["notes"] = notes;
  // The document's text up to the rows' array, left open for the rows.
  std::string text = Dumped(head);
  text.pop_back();  // the closing brace
  out += text + ",\"rows\":[";
}

namespace {

// A name of the log as a dumped string (null: none), kept for the rows
// after.
const std::string& DumpedName(JsonWriter& w, const std::optional<std::string>& raw) {
  static const std::string kNull = "null";
  if (!raw) return kNull;
  return NameText(w.names, *raw,
                  [&w](const std::string& name) { return Dumped(Text(name, w.codepage)); });
}

}  // namespace

void AddJsonSummaryRow(JsonWriter& w, const SummaryRecord& r, std::string& out) {
  RowText row;
  AddPlainText(row, "row", r.row);
  AddText(row, "user", DumpedName(w, r.user));
  AddText(row, "program", DumpedName(w, r.program));
  if (r.by_pc && !r.period.empty()) {
    AddField(row, "period", LocalText(r.period));
  } else {
    AddPlainText(row, "period", r.period);
  }
  if (r.folded > 0) {
    AddField(row, "folded", r.folded);
    // user null is no account too
    AddPlainText(row, "folds", r.folds_programs ? "programs" : "users");
  }
  AddField(row, "runs", r.runs);
  AddField(row, "hours", Decimal(r.hours, kHoursDecimals));
  AddField(row, "hours_pct", Decimal(r.hours_pct, kPercentDecimals));
  AddField(row, "keystrokes", r.keys);
  AddField(row, "keystrokes_pct", Decimal(r.keys_pct, kPercentDecimals));
  AddField(row, "keys_per_hour", r.keys_per_hour);
  AddField(row, "unknown", r.unknown);
  AddField(row, "keystrokes_rounded", int64_t{r.keys_rounded ? 1 : 0});
  AddField(row, "keystrokes_unknown", r.keys_unknown);
  AddField(row, "keystrokes_at_least", r.keys_at_least);
  if (r.by_pc) AddField(row, "pc", r.pc.empty() ? json(nullptr) : LocalText(r.pc));
  AddRow(w, row, out);
}

void AddJsonRunRow(JsonWriter& w, const DetailedRow& run, std::string& out) {
  if (run.kind != DetailedRowKind::kRun) return;
  RowText row;
  AddField(row, "log", LocalText(run.log));
  AddField(row, "date", json(run.date));
  AddField(row, "time", json(run.time));
  AddField(row, "user", Name(run.account, w.codepage));
  AddField(row, "program", Text(run.program, w.codepage));
  AddField(row, "hours", Decimal(run.hours, kHoursDecimals));
  AddField(row, "keystrokes", Number(run.keys));
  AddField(row, "keys_per_hour", Number(KeysPerHour(run.keys, run.hours)));
  AddField(row, "keystrokes_rounded", int64_t{run.keys_rounded ? 1 : 0});
  AddField(row, "keystrokes_at_least", Number(LeastKeys(run.keys_unknown, run.keys)));
  AddField(row, "pc", LocalText(run.pc));
  AddRow(w, row, out);
}

void AddJsonDumpRow(JsonWriter& w, const DumpRow& f, std::string& out) {
  RowText row;
  AddField(row, "log", LocalText(f.log));
  AddField(row, "date", json(f.date));
  AddField(row, "time", json(f.time));
  AddField(row, "kind", json(std::string(1, f.kind)));
  AddField(row, "keystrokes", Number(f.keys));
  AddField(row, "keystrokes_rounded", int64_t{f.keys_rounded ? 1 : 0});
  AddField(row, "hours", Decimal(f.hours, kHoursDecimals));
  AddField(row, "text", Text(f.text, w.codepage));
  AddField(row, "control_c", int64_t{f.control_c ? 1 : 0});
  AddField(row, "keystrokes_at_least", Number(LeastKeys(f.keys_unknown, f.keys)));
  AddField(row, "pc", LocalText(f.pc));
  AddRow(w, row, out);
}

namespace {

// An interval's fields under the csv's names (prefix "" or "other_"); of a
// row of totals, nulls.
void AddSide(RowText& row, const std::string& prefix, const OverlapSide* side) {
  auto key = [&](const char* name) { return prefix + name; };
  AddField(row, key("pc").c_str(), side ? LocalText(side->pc) : json(nullptr));
  AddPlainText(row, key("start_date").c_str(), side ? side->start_date : "");
  AddPlainText(row, key("start_time").c_str(), side ? side->start_time : "");
  AddPlainText(row, key("end_date").c_str(), side ? side->end_date : "");
  AddPlainText(row, key("end_time").c_str(), side ? side->end_time : "");
  AddField(row, key("end_unknown").c_str(),
           side ? std::optional<int64_t>(side->end_unknown ? 1 : 0) : std::nullopt);
}

}  // namespace

void AddJsonOverlapRow(JsonWriter& w, const OverlapRow& r, std::string& out) {
  RowText row;
  bool pair = r.kind == OverlapRowKind::kOverlap || r.kind == OverlapRowKind::kNote;
  AddPlainText(row, "row", OverlapRowName(r.kind));
  AddField(row, "user",
           r.kind == OverlapRowKind::kTotal ? json(nullptr) : Text(r.account, w.codepage));
  AddSide(row, "", pair ? &r.first : nullptr);
  AddSide(row, "other_", pair ? &r.second : nullptr);
  AddField(row, "minutes", pair ? r.minutes : r.overlap_minutes);
  AddField(row, "minutes_at_least",
           pair ? std::optional<int64_t>(r.at_least ? 1 : 0) : std::nullopt);
  AddField(row, "overlaps", pair ? std::nullopt : std::optional<int64_t>(r.overlaps));
  AddField(row, "notes", pair ? std::nullopt : std::optional<int64_t>(r.notes));
  AddRow(w, row, out);
}

void EndJson(JsonWriter& w, std::string& out) {
  if (!w.lines) out += "\n]}\n";
}

namespace {

// The json document (or the jsonl lines): its heading, then a row at a
// time as the rows come, the document closed at the end.
class JsonReport : public RecordRenderer {
 public:
  explicit JsonReport(bool lines) { w_.lines = lines; }

  bool Begin(const RenderStart& start, Sink& sink) override {
    BeginRecords(start, false);
    ReportHeading said = start.heading;
    if (start.empty) said.notes.push_back(kNothingMatched);
    BeginJson(w_, said, start.settings, out_);
    Flush(sink);
    return true;
  }
  bool End(const RenderEnd& end, Sink& sink) override {
    if (kind_ == ReportKind::kSummary) EndRecords(end.total, sink);
    EndJson(w_, out_);
    Flush(sink);
    return true;
  }

 private:
  void AddRecord(const SummaryRecord& row) override { AddJsonSummaryRow(w_, row, out_); }
  void AddRun(const DetailedRow& row) override { AddJsonRunRow(w_, row, out_); }
  void AddLine(const DumpRow& row) override { AddJsonDumpRow(w_, row, out_); }
  void AddOverlap(const OverlapRow& row) override { AddJsonOverlapRow(w_, row, out_); }
  JsonWriter w_;
};

}  // namespace

std::unique_ptr<Renderer> MakeJsonRenderer() { return std::make_unique<JsonReport>(false); }
std::unique_ptr<Renderer> MakeJsonlRenderer() { return std::make_unique<JsonReport>(true); }
