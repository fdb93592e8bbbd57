#include "render_json.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "format_names.h"

// Keys keep the order they are written in: the csv columns' order.
using json = nlohmann::ordered_json;

namespace {

// The number the csv's text reads as, so both give the same figures.
json Decimal(std::optional<double> value, int decimals) {
  return value ? json(std::strtod(DecimalText(*value, decimals).c_str(), nullptr))
               : json(nullptr);
}

json LeastKeys(bool keys_unknown, std::optional<int64_t> keys) {
  return keys_unknown ? json(keys.value_or(0) + kLeastLoneK) : json(nullptr);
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

void AddRow(JsonWriter& w, const json& row, std::string& out) {
  if (w.lines) {
    out += Dumped(row) + "\n";
  } else {
    out += (w.any_row ? ",\n" : "\n") + Dumped(row);
  }
  w.any_row = true;
}

}  // namespace

void BeginJson(JsonWriter& w, const ReportHeading& heading, const FormatSettings& settings,
               std::string& out) {
  w.codepage = settings.codepage;
  w.any_row = false;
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
  s["by"] = settings.by == PeriodLevel::kNone ? json(nullptr) : json(PeriodLevelName(settings.by));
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

void AddJsonSummaryRow(JsonWriter& w, const SummaryRecord& r, std::string& out) {
  json row = json::object();
  row["row"] = r.row;
  row["user"] = Name(r.user, w.codepage);
  row["program"] = Name(r.program, w.codepage);
  row["period"] = r.period.empty() ? json(nullptr) : json(r.period);
  if (r.folded > 0) {
    row["folded"] = r.folded;
    row["folds"] = r.folds_programs ? "programs" : "users";  // user null is no account too
  }
  row["runs"] = Number(r.runs);
  row["hours"] = Decimal(r.hours, kHoursDecimals);
  row["hours_pct"] = Decimal(r.hours_pct, kPercentDecimals);
  row["keystrokes"] = Number(r.keys);
  row["keystrokes_pct"] = Decimal(r.keys_pct, kPercentDecimals);
  row["keys_per_hour"] = Number(r.keys_per_hour);
  row["unknown"] = r.unknown;
  row["keystrokes_rounded"] = r.keys_rounded ? 1 : 0;
  row["keystrokes_unknown"] = r.keys_unknown;
  row["keystrokes_at_least"] = Number(r.keys_at_least);
  AddRow(w, row, out);
}

void AddJsonRunRow(JsonWriter& w, const DetailedRow& run, std::string& out) {
  if (run.kind != DetailedRowKind::kRun) return;
  json row = json::object();
  row["log"] = LocalText(run.log);
  row["date"] = run.date;
  row["time"] = run.time;
  row["user"] = Name(run.account, w.codepage);
  row["program"] = Text(run.program, w.codepage);
  row["hours"] = Decimal(run.hours, kHoursDecimals);
  row["keystrokes"] = Number(run.keys);
  row["keys_per_hour"] = Number(KeysPerHour(run.keys, run.hours));
  row["keystrokes_rounded"] = run.keys_rounded ? 1 : 0;
  row["keystrokes_at_least"] = LeastKeys(run.keys_unknown, run.keys);
  AddRow(w, row, out);
}

void AddJsonDumpRow(JsonWriter& w, const DumpRow& f, std::string& out) {
  json row = json::object();
  row["log"] = LocalText(f.log);
  row["date"] = f.date;
  row["time"] = f.time;
  row["kind"] = std::string(1, f.kind);
  row["keystrokes"] = Number(f.keys);
  row["keystrokes_rounded"] = f.keys_rounded ? 1 : 0;
  row["hours"] = Decimal(f.hours, kHoursDecimals);
  row["text"] = Text(f.text, w.codepage);
  row["control_c"] = f.control_c ? 1 : 0;
  row["keystrokes_at_least"] = LeastKeys(f.keys_unknown, f.keys);
  AddRow(w, row, out);
}

void EndJson(JsonWriter& w, std::string& out) {
  if (!w.lines) out += "\n]}\n";
}
