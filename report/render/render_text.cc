#include "render/render_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "query/report_periods.h"
#include "render/figure_text.h"
#include "render/footnotes.h"
#include "render/renderer.h"

namespace {

constexpr int kRuleWidth = 78;

// Summary columns: name, runs, hours, %, keystrokes (with its mark), %,
// keys per hour, unknown. These are the narrowest; a column widens to hold
// its widest figure behind a blank.
constexpr int kNameWidth = 22;
constexpr int kIndent = 2;  // programs under their user
enum SummaryColumn { kRuns, kHours, kHoursShare, kKeys, kKeysShare, kPerHour, kUnknown, kColumns };
constexpr int kSummaryWidths[kColumns] = {5, 10, 6, 12, 6, 10, 8};
static_assert(kColumns == kTextSummaryColumns);
constexpr int kSummaryLineWidth = kNameWidth + 5 + 10 + 6 + 12 + 6 + 10 + 8;

// Shown text padded to width characters; text as long or longer comes
// whole. A right-aligned field always keeps a blank before it, so that two
// figures never run together.
std::string Left(const std::string& shown, int width) {
  size_t have = ShownWidth(shown), size = static_cast<size_t>(width);
  return have >= size ? shown : shown + std::string(size - have, ' ');
}

void AppendLeft(std::string& out, std::string_view shown, int width) {
  size_t have = ShownWidth(shown), size = static_cast<size_t>(width);
  out += shown;
  if (have < size) out.append(size - have, ' ');
}

std::string Right(const std::string& text, int width) {
  size_t have = ShownWidth(text), size = static_cast<size_t>(width);
  return have >= size ? " " + text : std::string(size - have, ' ') + text;
}

std::string CountText(int64_t n) { return n ? std::to_string(n) : ""; }

// The rows that stand for no name of the log.
const char* const kNoAccount = "(no account)";
const char* const kDosPrompt = "(DOS prompt)";

// A name from the log as shown, its blanks at the ends visible (ShownName).
// One that reads like a row of our own comes in curly quotes, which neither
// code page holds, so it never shows as one.
std::string LogName(std::string_view raw, CodePage page) {
  std::string shown = ShownName(raw, page);
  if (shown == kNoAccount || shown == kDosPrompt) return "\u201C" + shown + "\u201D";
  return shown;
}

std::string AccountName(const std::optional<std::string>& account, CodePage page) {
  return account ? LogName(*account, page) : kNoAccount;
}

std::string TrimmedLine(std::string line) {
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line + "\n";
}

std::string Rule(int width) { return std::string(static_cast<size_t>(width), '-') + "\n"; }

std::string DateRange(const Selection& s) {
  if (s.from.empty() && s.to.empty()) return "all dates";
  if (s.to.empty()) return "from " + s.from;
  if (s.from.empty()) return "up to " + s.to;
  return s.from + " to " + s.to;
}

std::string Heading(const ReportHeading& h) {
  std::string out = "Tavix usage report: " + h.title + "\n";
  if (h.all_logs) out += "Logs:     every log in the database\n";
  // With several logs, each says its PC, the name its rows are shown under.
  bool several = h.logs.size() > 1 || h.all_logs;
  for (const LogCovered& log : h.logs) {
    out += "Log:      " + ShownLocalText(log.name);
    if (several && !log.pc.empty()) out += " (PC " + ShownLocalText(log.pc) + ")";
    out += "\n";
  }
  out += "Dates:    " + DateRange(h.selection) + "\n";
  out += "User:     " +
         (h.selection.user.empty() ? "all users and accounts" : ShownLocalText(h.selection.user)) +
         "\n";
  out += "Program:  " +
         (h.selection.program.empty() ? "all programs" : ShownLocalText(h.selection.program)) +
         "\n";
  if (!h.selection.pc.empty()) out += "PC:       " + ShownLocalText(h.selection.pc) + "\n";
  std::string slot = SlotText(h.selection.weekday, h.selection.hour);
  if (!slot.empty()) out += "Slot:     runs with time on " + slot + "\n";
  if (h.code_page != CodePage::k437) {
    out += std::string("Texts:    code page ") + CodePageName(h.code_page) + "\n";
  }
  for (const std::string& note : h.notes) out += "Note:     " + ShownLocalText(note) + "\n";
  return out + "\n";
}


// Which figures a row's percentages are shares of.
// A sum that holds an unknown keystroke count has no known share.
struct Shares {
  double hours = 0;
  double keys = 0;
  bool keys_known = true;
};

Shares SharesOf(const Figures& f) {
  return {f.hours, static_cast<double>(f.keys), f.keys_unknown == 0};
}


// The mark after a keystroke sum: '*' some count was given in thousands.
const char* KeysMark(bool rounded) { return rounded ? "*" : " "; }

// The one counting rule of every report, so that programs and the DOS
// prompt never add up to more than their user.
const char* const kCountingRule =
    "Each interval counts on the date it starts; its program runs and returns to\n"
    "the DOS prompt count with it, and it counts at least what they add up to.\n"
    "Those before a log's first S or I record are intervals of their own.\n";

const char* const kBlanksFootnote =
    "\u2420 a blank at the start or end of a name, \u237D a no-break blank (FFh) there;\n"
    "\u201C\u201D a name with no characters.\n";

const char* const kControlsFootnote =
    "\u241B and the like: a control character in a log's text, shown as its picture:\n"
    "\u2400 to \u241F for 00h to 1Fh (\u241B is ESC), \u2421 for 7Fh; \uFFFD a character that "
    "would not print.\n";

std::string FootnoteText(const Footnotes& notes, const char* unknown_text) {
  std::string out;
  if (notes.rounded) {
    out += "* includes keystroke counts that the dump gave in thousands (108k as 108000).\n";
  }
  if (notes.keys_unknown) {
    out += "\u2265 the least a keystroke figure can be: it holds counts that the dump gave\n"
           "as a lone k, each at least 100,000,000 and not known; it has no % or keys/hour.\n";
  }
  if (notes.unknown) out += unknown_text;
  if (notes.controls) out += kControlsFootnote;
  if (notes.blanks) out += kBlanksFootnote;
  out += kCountingRule;
  return out;
}

// One row of the summary: its name and its figures as texts, one per column.
struct SummaryLine {
  std::string name;    // shown
  bool keeps_end = false;  // a program path: shortened to "…" and its end
  int indent = 0;
  std::string cells[kColumns];
  bool established = true;
};

SummaryLine MakeSummaryLine(std::string name, int indent, const Figures& f, const Shares& of,
                            bool show_count) {
  SummaryLine line;
  line.name = std::move(name);
  line.indent = indent;
  line.established = AnyEstablished(f);
  if (show_count) line.cells[kRuns] = CountText(f.count);
  if (line.established) {
    line.cells[kHours] = HoursText(f.hours);
    line.cells[kHoursShare] = PercentText(f.hours, of.hours);
    bool keys_known = f.keys_unknown == 0;
    line.cells[kKeys] = KeysText(f.keys, false, f.keys_unknown) + KeysMark(f.keys_rounded);
    if (keys_known && of.keys_known) {
      line.cells[kKeysShare] = PercentText(static_cast<double>(f.keys), of.keys);
    }
    if (keys_known) line.cells[kPerHour] = PerHourText(f.keys, f.hours);
  }
  line.cells[kUnknown] = CountText(UnknownCount(f));
  return line;
}

// A row as it is written: its texts seen where they are held (a row made,
// or one read back from the kept rows).
struct ShownLine {
  std::string_view name;
  bool keeps_end = false;
  int indent = 0;
  std::string_view cells[kColumns];
};

ShownLine ShownLineOf(const SummaryLine& line) {
  ShownLine shown;
  shown.name = line.name;
  shown.keeps_end = line.keeps_end;
  shown.indent = line.indent;
  for (int c = 0; c < kColumns; ++c) shown.cells[c] = line.cells[c];
  return shown;
}

// The run count is only padded: its column is as wide as the widest count,
// and the name before a full one keeps a blank.
void AppendSummaryFigures(std::string& out, const ShownLine& line,
                          const int (&widths)[kColumns]) {
  // As Right and TrimmedLine, into one string: a summary has a row a user,
  // so the row's length is worked out first and its bytes put in place.
  // Only the blanks put here are trimmed: a name's padding stays.
  size_t start = out.size();
  size_t pads[kColumns], size = 0;
  for (int c = 0; c < kColumns; ++c) {
    size_t have = ShownWidth(line.cells[c]), width = static_cast<size_t>(widths[c]);
    pads[c] = c == kRuns ? width - have : (have >= width ? 1 : width - have);
    size += pads[c] + line.cells[c].size();
  }
  out.resize(start + size);
  char* put = out.data() + start;
  for (int c = 0; c < kColumns; ++c) {
    std::memset(put, ' ', pads[c]);
    put += pads[c];
    std::memcpy(put, line.cells[c].data(), line.cells[c].size());
    put += line.cells[c].size();
  }
  size_t end = out.size();
  while (end > start && out[end - 1] == ' ') --end;
  out.resize(end);
  out += '\n';
}

std::string SummaryFigures(const SummaryLine& line, const int (&widths)[kColumns]) {
  std::string out;
  out.reserve(128);
  AppendSummaryFigures(out, ShownLineOf(line), widths);
  return out;
}

// Detailed columns: date and start (21 with the indent), program, hours,
// keystrokes, keys per hour.
constexpr int kProgramWidth = 24;
constexpr int kRunWidth = 21 + kProgramWidth;
constexpr int kHoursWidth = 10;
constexpr int kKeysWidth = 12;
constexpr int kPerHourWidth = 10;

std::string RunsTotalLine(const std::string& label, const Figures& f) {
  std::string runs = ", " + std::to_string(f.count) + (f.count == 1 ? " run" : " runs");
  if (f.unknown) runs += ", " + std::to_string(f.unknown) + " unknown";
  std::string line = Left(label + runs, kRunWidth);
  // No runs at all is a known 0, not a blank.
  if (AnyEstablished(f) || f.count == 0) {
    line += FormatHoursColumn(f.hours, kHoursWidth) + " " +
            Right(KeysText(f.keys, false, f.keys_unknown), kKeysWidth - 1) + KeysMark(f.keys_rounded);
    if (!f.keys_unknown) line += FormatKeysPerHourColumn(f.keys, f.hours, kPerHourWidth);
  }
  return TrimmedLine(line);
}

}  // namespace

std::string FormatHoursColumn(double hours, int width) { return Right(HoursText(hours), width); }

std::string FormatKeysColumn(int64_t keys, bool rounded, int width) {
  return Right(std::to_string(keys), width - 1) + (rounded ? "*" : " ");
}

std::string FormatPercentColumn(double part, double whole, int width) {
  std::string text = PercentText(part, whole);
  return text.empty() ? std::string(static_cast<size_t>(width), ' ') : Right(text, width);
}

std::string FormatKeysPerHourColumn(int64_t keys, double hours, int width) {
  std::string text = PerHourText(keys, hours);
  return text.empty() ? std::string(static_cast<size_t>(width), ' ') : Right(text, width);
}

namespace {

// A summary row's texts, as RenderTextSummary lays them out.
SummaryLine UserRow(const TextSummary& t, const UserSummary& user) {
  return MakeSummaryLine(AccountName(user.account, t.heading.code_page), 0, user.figures,
                         SharesOf(t.total), t.by_program);
}

SummaryLine ProgramRow(TextSummary& t, const ProgramFigures& program) {
  CodePage page = t.heading.code_page;
  const std::string& name = NameText(t.programs, program.program,
                                     [page](const std::string& raw) { return LogName(raw, page); });
  SummaryLine line = MakeSummaryLine(name, kIndent, program.figures, SharesOf(t.user), true);
  line.keeps_end = true;
  return line;
}

SummaryLine DosPromptRow(const TextSummary& t, const Figures& dos_prompt) {
  return MakeSummaryLine(kDosPrompt, kIndent, dos_prompt, SharesOf(t.user), true);
}

SummaryLine TotalRow(const TextSummary& t) {
  SummaryLine total = MakeSummaryLine("Total", 0, t.total, SharesOf(t.total), t.by_program);
  if (t.total.count == 0) {
    // Nothing matched: the whole is known to be nothing, as csv and json say.
    total.cells[kHours] = HoursText(0);
    total.cells[kKeys] = KeysText(0, false, 0) + " ";
  }
  return total;
}

// Each column as wide as its widest figure and a blank; the keystroke
// column's mark comes after its digits. The run count may fill its column:
// the name before it then leaves the blank (below).
void Measure(TextSummary& t, const SummaryLine& line) {
  for (int c = 0; c < kColumns; ++c) {
    int blank = c == kRuns ? 0 : 1;
    t.widths[c] = std::max(t.widths[c], static_cast<int>(ShownWidth(line.cells[c])) + blank);
  }
}

// The narrower of a program's name columns: beside a runs count that fills
// its column.
constexpr size_t kNarrowProgramName = kNameWidth - kIndent - 1;

int RuleWidth(const TextSummary& t) {
  int line_width = kNameWidth;
  for (int w : t.widths) line_width += w;
  return kRuleWidth + std::max(0, line_width - kSummaryLineWidth);
}

int NameWidth(const TextSummary& t, const ShownLine& line) {
  bool runs_full = ShownWidth(line.cells[kRuns]) >= static_cast<size_t>(t.widths[kRuns]);
  return kNameWidth - line.indent - (runs_full ? 1 : 0);
}

std::string Tail(const TextSummary& t, const ShownLine& line) {
  return ShownTail(line.name, static_cast<size_t>(NameWidth(t, line)));
}

const char* const kTailMark = "\u2026";

bool IsCutTail(const std::string& tail) {
  return tail.compare(0, std::string(kTailMark).size(), kTailMark) == 0;
}

// A program path too long for its column shows its end (the file name),
// unless another would then show the same: that one goes whole on a line
// of its own. An account too long always goes whole on a line of its own:
// the end of a text can be forged to read like a row of the report.
void WriteLine(const TextSummary& t, const ShownLine& line, bool shown_whole, std::string& out,
               Sink& sink) {
  out.assign(static_cast<size_t>(line.indent), ' ');
  int name_width = NameWidth(t, line);
  if (shown_whole) {
    out += line.name;
    out += '\n';
    out.append(kNameWidth, ' ');
  } else {
    AppendLeft(out, Tail(t, line), name_width);
    out.append(static_cast<size_t>(kNameWidth - line.indent - name_width), ' ');
  }
  AppendSummaryFigures(out, line, t.widths);
  WriteSink(sink, out);
}

// A kept row, one record: its indent, whether it keeps its name's end, its
// name and its cells.
void PutKeptRecord(const SummaryLine& line, std::string& record) {
  record.clear();
  PutRecordInts(record, std::array<int64_t, 2>{line.indent, line.keeps_end ? 1 : 0});
  PutRecordText(record, line.name);
  for (const std::string& cell : line.cells) PutRecordText(record, cell);
}

void Keep(TextSummary& t, const SummaryLine& line) {
  PutKeptRecord(line, t.record);
  WriteTempRecord(t.kept, t.record);
  ++t.rows;
}

// The next kept row, its texts seen in record; false at the end or on a
// failure (t.error).
bool ReadKept(TextSummary& t, std::string& record, ShownLine& line) {
  if (!ReadTempRecord(t.kept, record, t.error)) return false;
  size_t at = 0;
  int64_t indent = 0, keeps_end = 0;
  bool whole = TakeRecordInt(record, at, indent) && TakeRecordInt(record, at, keeps_end) &&
               TakeRecordView(record, at, line.name);
  for (std::string_view& cell : line.cells) whole = whole && TakeRecordView(record, at, cell);
  line.indent = static_cast<int>(indent);
  line.keeps_end = keeps_end != 0;
  if (!whole) t.error = "cannot read the report's temporary file";
  return whole;
}

void KeepPendingDosPrompt(TextSummary& t) {
  if (!t.dos_pending) return;
  t.dos_pending = false;
  WriteTempRecord(t.kept, t.dos_prompt_record);
  ++t.rows;
}

// The last row kept, the file read again from its start.
bool RewindKept(TextSummary& t) {
  KeepPendingDosPrompt(t);
  return ReadTempFileFrom(t.kept, 0, t.error);
}

void WriteHead(const TextSummary& t, Sink& sink) {
  const int* widths = t.widths;
  std::string out = Heading(t.heading);
  out += Left("User or account", kNameWidth) + Right("Runs", widths[kRuns]) +
         Right("Hours", widths[kHours]) + Right("%", widths[kHoursShare]) +
         Right("Keystrokes", widths[kKeys] - 1) + " " + Right("%", widths[kKeysShare]) +
         Right("Keys/hour", widths[kPerHour]) + Right("Unknown", widths[kUnknown]) + "\n";
  out += "  Program\n";
  out += Rule(RuleWidth(t));
  WriteSink(sink, out);
}

void WriteEnd(const TextSummary& t, Sink& sink) {
  if (t.rows == 0) WriteSink(sink, std::string("(") + kNothingMatched + ")\n");
  std::string out = Rule(RuleWidth(t));
  out += Left("Total", kNameWidth) + SummaryFigures(TotalRow(t), t.widths);
  out += "\n";
  out += t.by_program ? "Users: % of all hours and keystrokes of the program's runs.\n"
                      : "Users: % of all hours and keystrokes; programs and the DOS prompt: % of "
                        "the\nuser's or account's.\n";
  out += FootnoteText(t.notes,
                      "Unknown: intervals, runs or returns to the DOS prompt whose elapsed time "
                      "the\ndump left blank; a user's or account's counts its own and its "
                      "programs' and\nDOS prompt's, the total every user's. They are not in the "
                      "hours, keystrokes\nor %, but for the runs and returns of such an "
                      "interval.\n");
  WriteSink(sink, out);
}

}  // namespace

void BeginTextSummary(TextSummary& t, const ReportHeading& heading, const Figures& total) {
  t.heading = heading;
  t.by_program = !heading.selection.program.empty();
  t.total = total;
  std::copy(std::begin(kSummaryWidths), std::end(kSummaryWidths), t.widths);
  t.notes = Footnotes{};
  t.dos_pending = false;
  t.rows = 0;
  t.user = Figures{};
  t.error.clear();
  t.programs.held.clear();
  OpenTempFile(t.kept);
  Measure(t, TotalRow(t));
}

void MeasureTextSummaryUser(TextSummary& t, const UserSummary& user) {
  KeepPendingDosPrompt(t);
  t.user = user.figures;
  SummaryLine line = UserRow(t, user);
  Measure(t, line);
  Keep(t, line);
  NoteFigures(t.notes, user.figures);
  if (user.account) NoteName(t.notes, *user.account, t.heading.code_page);
  if (!t.by_program && user.dos_prompt.count > 0) {
    SummaryLine dos = DosPromptRow(t, user.dos_prompt);
    Measure(t, dos);
    NoteFigures(t.notes, user.dos_prompt);
    PutKeptRecord(dos, t.dos_prompt_record);
    t.dos_pending = true;
  }
}

void MeasureTextSummaryProgram(TextSummary& t, const ProgramFigures& program,
                               TextSummaryTails& tails) {
  SummaryLine line = ProgramRow(t, program);
  Measure(t, line);
  Keep(t, line);
  NoteFigures(t.notes, program.figures);
  NoteName(t.notes, program.program, t.heading.code_page);
  tails.runs_width = ShownWidth(line.cells[kRuns]);
  tails.wide = ShownTail(line.name, kNarrowProgramName + 1);
  tails.narrow = ShownTail(line.name, kNarrowProgramName);
  tails.cut = IsCutTail(tails.wide) || IsCutTail(tails.narrow);
  if (tails.cut) tails.name = line.name;
}

size_t TextSummaryNarrowFrom(const TextSummary& t) {
  // The row's name column: NameWidth.
  return static_cast<size_t>(t.widths[kRuns]);
}

bool WriteTextSummary(TextSummary& t,
                      const std::function<bool(const std::string& tail, bool& shared)>& shared,
                      Sink& sink) {
  if (!RewindKept(t)) return false;
  WriteHead(t, sink);
  ShownLine line;
  std::string record, out;
  while (ReadKept(t, record, line)) {
    bool whole = false;
    if (line.keeps_end) {
      std::string tail = Tail(t, line);
      if (IsCutTail(tail) && !shared(tail, whole)) return false;
    } else {
      whole = ShownWidth(line.name) > static_cast<size_t>(NameWidth(t, line));
    }
    WriteLine(t, line, whole, out, sink);
  }
  if (!t.error.empty()) return false;
  WriteEnd(t, sink);
  return true;
}

void RenderTextSummary(const ReportHeading& heading, const Summary& summary, Sink& sink) {
  TextSummary t;
  BeginTextSummary(t, heading, summary.total);
  std::vector<TextSummaryTails> cut;
  TextSummaryTails tails;
  for (const UserSummary& user : summary.users) {
    MeasureTextSummaryUser(t, user);
    for (const ProgramFigures& program : user.programs) {
      MeasureTextSummaryProgram(t, program, tails);
      if (tails.cut) cut.push_back(tails);
    }
  }
  std::map<std::string, std::set<std::string>> names_of_tail;
  for (const TextSummaryTails& c : cut) {
    names_of_tail[c.runs_width >= TextSummaryNarrowFrom(t) ? c.narrow : c.wide].insert(c.name);
  }
  WriteTextSummary(
      t,
      [&](const std::string& tail, bool& shared) {
        shared = names_of_tail[tail].size() > 1;
        return true;
      },
      sink);
}

void BeginTextDetailed(TextRenderer& r, const ReportHeading& heading, Sink& sink) {
  r = TextRenderer{};
  r.heading = heading;
  r.code_page = heading.code_page;
  std::string out = Heading(heading);
  out += Left("  Date", 14) + Left("Start", 7) + Left("Program", kProgramWidth) +
         Right("Hours", kHoursWidth) + Right("Keystrokes", kKeysWidth) + " " +
         Right("Keys/hour", kPerHourWidth) + "\n";
  out += Rule(kRuleWidth);
  WriteSink(sink, out);
}

namespace {

std::string RunLine(TextRenderer& r, const DetailedRow& run) {
  std::string line;
  // With several logs, each change of log within a user's runs is named by
  // its PC (a path could run past the line).
  if ((r.heading.logs.size() > 1 || r.heading.all_logs) && run.pc != r.log) {
    r.log = run.pc;
    line += "  PC: " + ShownLocalText(run.pc) + "\n";
  }
  NoteName(r.notes, run.program, r.code_page);
  std::string program = LogName(run.program, r.code_page);
  line += "  " + Left(run.date, 12) + Left(run.time, 7);
  // A program too long for its column: whole on its own line.
  if (ShownWidth(program) > static_cast<size_t>(kProgramWidth - 1)) {
    line += program + "\n" + std::string(static_cast<size_t>(kRunWidth), ' ');
  } else {
    line += Left(program, kProgramWidth - 1) + " ";
  }
  if (run.hours) {
    line += FormatHoursColumn(*run.hours, kHoursWidth) + " ";
    if (run.keys_unknown) {
      r.notes.keys_unknown = true;
      line += Right(KeysText(run.keys.value_or(0), false, 1), kKeysWidth - 1) + KeysMark(run.keys_rounded);
    } else if (run.keys) {
      line += FormatKeysColumn(*run.keys, run.keys_rounded, kKeysWidth) +
              FormatKeysPerHourColumn(*run.keys, *run.hours, kPerHourWidth);
    }
  } else {
    line += Right("unknown", kHoursWidth);
  }
  return TrimmedLine(line);
}

}  // namespace

void AddTextDetailedRow(TextRenderer& r, const DetailedRow& row, Sink& sink) {
  switch (row.kind) {
    case DetailedRowKind::kUser:
      if (row.account) NoteName(r.notes, *row.account, r.code_page);
      r.log.clear();
      WriteSink(sink, AccountName(row.account, r.code_page) + "\n");
      break;
    case DetailedRowKind::kRun:
      ++r.rows;
      WriteSink(sink, RunLine(r, row));
      break;
    case DetailedRowKind::kSubtotal:
      NoteFigures(r.notes, row.figures);
      WriteSink(sink, RunsTotalLine("  Subtotal", row.figures) + "\n");
      break;
    case DetailedRowKind::kTotal: {
      NoteFigures(r.notes, row.figures);
      std::string out;
      if (r.rows == 0) out += std::string("(") + kNothingMatched + ")\n";
      out += Rule(kRuleWidth);
      out += RunsTotalLine("Total", row.figures);
      out += FootnoteText(r.notes,
                          "unknown: runs whose elapsed time the dump left blank; they are "
                          "not in the\nhours or keystrokes.\n");
      WriteSink(sink, out);
      break;
    }
  }
}

void RenderTextDetailed(const ReportHeading& heading, const std::vector<DetailedRow>& rows,
                        Sink& sink) {
  TextRenderer r;
  BeginTextDetailed(r, heading, sink);
  for (const DetailedRow& row : rows) AddTextDetailedRow(r, row, sink);
}

void BeginTextDump(TextRenderer& r, const ReportHeading& heading, Sink& sink) {
  r = TextRenderer{};
  r.heading = heading;
  r.code_page = heading.code_page;
  WriteSink(sink, Heading(heading));
}

void AddTextDumpRow(TextRenderer& r, const DumpRow& row, Sink& sink) {
  std::string out;
  if ((r.heading.logs.size() > 1 || r.heading.all_logs) &&
      (r.rows == 0 || row.pc != r.log)) {
    r.log = row.pc;
    out += std::string(r.rows ? "\n" : "") + "PC " + ShownLocalText(row.pc) + "\n";
  }
  ++r.rows;
  NoteText(r.notes, row.raw);
  AppendShownText(out, row.raw, r.code_page);
  out += "\n";
  WriteSink(sink, out);
}

void EndTextDump(TextRenderer& r, Sink& sink) {
  std::string out = "\n";
  if (r.rows == 0) out = std::string("(") + kNothingMatched + ")\n\n";
  out += std::to_string(r.rows) + (r.rows == 1 ? " line\n" : " lines\n");
  if (r.notes.controls) out += kControlsFootnote;
  WriteSink(sink, out);
}

void RenderTextDump(const ReportHeading& heading, const std::vector<DumpRow>& rows, Sink& sink) {
  TextRenderer r;
  BeginTextDump(r, heading, sink);
  for (const DumpRow& row : rows) AddTextDumpRow(r, row, sink);
  EndTextDump(r, sink);
}

void RenderTextStoredLogs(const std::vector<StoredLog>& logs, Sink& sink) {
  std::string out = "Logs in the database\n\n";
  out += Left("Id", 5) + Left("Records", 10) + Left("First", 12) + Left("Last", 12) +
         Left("Imported (UTC)", 21) + Left("PC", 11) + "Name, real path\n";
  out += Rule(kRuleWidth);
  for (const StoredLog& log : logs) {
    // Each field behind a blank, however wide it grows.
    out += Left(std::to_string(log.id), 4) + " " + Left(std::to_string(log.records), 9) + " " +
           Left(log.first_date, 12) + Left(log.last_date, 12) + Left(log.imported_at, 21) +
           Left(ShownLocalText(log.pc), 10) + " " + ShownLocalText(log.name) + "\n";
    if (log.real_path != log.name) {
      out += std::string(71, ' ') + ShownLocalText(log.real_path) + "\n";
    }
  }
  out += Rule(kRuleWidth);
  out += std::to_string(logs.size()) + (logs.size() == 1 ? " log\n" : " logs\n");
  WriteSink(sink, out);
}

namespace {

// Overlaps: an interval a line, its PC, start and end (as far as known,
// "+" when it ended later or when is not known), the pair's minutes on the
// second line.
constexpr int kPcWidth = 20;
constexpr size_t kWhenWidth = 19;
constexpr size_t kMinutesWidth = 9;
constexpr int kCountWidth = 10;

const char* const kNoOverlap = "(no account was in use on two PCs at once)";
const char* const kOverlapNote =
    "  Note: on one PC twice at once, which a sound log cannot hold: its clock set back?\n";
const char* const kEndUnknownFootnote =
    "+ an interval whose end is not known: it lasted at least until then (as far as\n"
    "its runs and returns add up), and the overlap at least its minutes.\n";

// A PC's name as its column shows it, padded: kept, as the pairs of a
// report name the same PCs again and again.
const std::string& PcField(TextRenderer& r, const std::string& pc) {
  constexpr size_t kMostKept = 4096;
  auto found = r.pc_fields.find(pc);
  if (found != r.pc_fields.end()) return found->second;
  if (r.pc_fields.size() >= kMostKept) r.pc_fields.clear();
  NoteText(r.notes, pc);
  return r.pc_fields.emplace(pc, Left(ShownLocalText(pc), kPcWidth - 3) + " ").first->second;
}

// Copies text to at; the end of the copy.
char* PutText(char* at, std::string_view text) {
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

// An interval's line, the pair's minutes (of that many columns) at its end
// when given. Dates and times are ASCII, a column a byte. Made in place in
// out: the report writes two of these for each of millions of pairs.
void AppendSideLine(TextRenderer& r, const OverlapSide& side, std::string_view minutes,
                    size_t minutes_width, std::string& out) {
  r.notes.unknown = r.notes.unknown || side.end_unknown;
  const std::string& pc = PcField(r, side.pc);
  size_t at = out.size();
  out.resize(at + 2 + pc.size() + side.start_date.size() + side.start_time.size() + kWhenWidth +
             side.end_date.size() + side.end_time.size() + minutes.size() + kMinutesWidth + 4);
  char* p = out.data() + at;
  p = PutText(p, "  ");
  p = PutText(p, pc);
  char* start = p;
  p = PutText(p, side.start_date);
  *p++ = ' ';
  p = PutText(p, side.start_time);
  if (static_cast<size_t>(p - start) < kWhenWidth) {
    size_t pad = kWhenWidth - static_cast<size_t>(p - start);
    std::memset(p, ' ', pad);
    p += pad;
  }
  p = PutText(p, side.end_date);
  *p++ = ' ';
  p = PutText(p, side.end_time);
  if (side.end_unknown) *p++ = '+';
  if (!minutes.empty()) {
    if (!side.end_unknown) *p++ = ' ';
    size_t pad = minutes_width < kMinutesWidth ? kMinutesWidth - minutes_width : 1;
    std::memset(p, ' ', pad);
    p += pad;
    p = PutText(p, minutes);
  }
  *p++ = '\n';
  out.resize(static_cast<size_t>(p - out.data()));
}

std::string CountsLine(const std::string& name, const OverlapRow& row) {
  return TrimmedLine(Left(name, kPcWidth + kWhenWidth + 5) +
                     Right(std::to_string(row.overlaps), kCountWidth) +
                     Right(std::to_string(row.overlap_minutes), kCountWidth) +
                     Right(CountText(row.notes), kCountWidth));
}

}  // namespace

void BeginTextOverlaps(TextRenderer& r, const ReportHeading& heading, Sink& sink) {
  r = TextRenderer{};
  r.heading = heading;
  r.code_page = heading.code_page;
  std::string out = Heading(heading);
  out += TrimmedLine(Left("Account, PC", kPcWidth) + Left("Started", kWhenWidth) +
                     Left("Ended", kWhenWidth - 2) + Right("Minutes", kMinutesWidth));
  out += Rule(kRuleWidth);
  WriteSink(sink, out);
}

void AddTextOverlapRow(TextRenderer& r, const OverlapRow& row, Sink& sink) {
  std::string& out = r.out;
  out.clear();
  switch (row.kind) {
    case OverlapRowKind::kOverlap:
    case OverlapRowKind::kNote: {
      if (r.rows == 0 || row.account != r.account) {
        NoteName(r.notes, row.account, r.code_page);
        if (r.rows) out += '\n';
        out += LogName(row.account, r.code_page);
        out += '\n';
        r.account = row.account;
      } else {
        out += "\n";
      }
      ++r.rows;
      // The minutes, "\u2265" before them when at least, in parentheses for a
      // note: one column each.
      char minutes[32];
      char* end = minutes;
      bool note = row.kind == OverlapRowKind::kNote;
      if (note) *end++ = '(';
      if (row.at_least) end = PutText(end, "\u2265");
      char* digits = end;
      end = std::to_chars(end, minutes + sizeof minutes - 1, row.minutes).ptr;
      size_t width = static_cast<size_t>(end - digits) + (row.at_least ? 1 : 0);
      if (note) {
        *end++ = ')';
        width += 2;
        out += kOverlapNote;
      }
      AppendSideLine(r, row.first, "", 0, out);
      AppendSideLine(r, row.second, std::string_view(minutes, static_cast<size_t>(end - minutes)),
                     width, out);
      break;
    }
    case OverlapRowKind::kAccount:
      if (!r.totals) {
        r.totals = true;
        if (r.rows) out += '\n';
        out += Rule(kRuleWidth);
        out += TrimmedLine(Left("Account", kPcWidth + kWhenWidth + 5) +
                           Right("Overlaps", kCountWidth) + Right("Minutes", kCountWidth) +
                           Right("Notes", kCountWidth));
      }
      out += CountsLine(LogName(row.account, r.code_page), row);
      break;
    case OverlapRowKind::kTotal: {
      if (r.rows == 0) out += std::string(kNoOverlap) + "\n";
      if (!r.totals) out += "\n";
      out += Rule(kRuleWidth);
      out += CountsLine("Total", row);
      if (r.notes.unknown) out += kEndUnknownFootnote;
      if (r.notes.controls) out += kControlsFootnote;
      if (r.notes.blanks) out += kBlanksFootnote;
      WriteSink(sink, out);
      return;
    }
  }
  WriteSink(sink, out);
}

namespace {

// A period's program names that show the same tail, once cut to their
// column, found by SQL so that memory holds none of them: each cut name with
// both its tails and its runs count's width; then, once the runs column's
// width is known, the tail each shows (the narrow one beside a runs count
// at least ?1 wide), once a name.
const char* const kTailsTables =
    "CREATE TEMP TABLE IF NOT EXISTS kit_tails (wide TEXT NOT NULL, narrow TEXT NOT NULL,"
    " runs_width INTEGER NOT NULL, name TEXT NOT NULL);"
    "CREATE TEMP TABLE IF NOT EXISTS kit_shown_tails (tail TEXT NOT NULL, name TEXT NOT NULL,"
    " PRIMARY KEY (tail, name)) WITHOUT ROWID";
const char* const kClearTails = "DELETE FROM temp.kit_tails";
const char* const kClearShownTails = "DELETE FROM temp.kit_shown_tails";
const char* const kAddTail = "INSERT INTO temp.kit_tails VALUES (?1, ?2, ?3, ?4)";
const char* const kShowTails =
    "INSERT OR IGNORE INTO temp.kit_shown_tails"
    " SELECT CASE WHEN runs_width >= ?1 THEN narrow ELSE wide END, name FROM temp.kit_tails";
const char* const kTailShared =
    "SELECT COUNT(*) FROM (SELECT 1 FROM temp.kit_shown_tails WHERE tail = ?1 LIMIT 2)";

// The text report: the detailed and dump reports written as their rows
// come; the summary a period at a time, each with its heading titled by its
// period and dated by the dates it covers, its rows measured and kept, then
// written.
class TextReport : public Renderer {
 public:
  RenderNeeds Needs(ReportKind) const override { return {}; }

  bool Begin(const RenderStart& start, Sink& sink) override {
    start_ = start;
    if (start.heading.kind == ReportKind::kDetailed) BeginTextDetailed(rows_, start.heading, sink);
    if (start.heading.kind == ReportKind::kDump) BeginTextDump(rows_, start.heading, sink);
    if (start.heading.kind == ReportKind::kOverlaps) {
      BeginTextOverlaps(rows_, start.heading, sink);
    }
    return true;
  }

  bool BeginPeriod(const GroupedPeriod& period, Sink&) override {
    period_ = period.period;
    BeginTextSummary(t_, PeriodHeading(period), period.total);
    failed_ = !PrepareTails() || !StepDone(*start_.db, tails_sql_.clear) ||
              !StepDone(*start_.db, tails_sql_.clear_shown);
    if (failed_) t_.error = start_.db->error;
    return true;
  }

  bool User(const UserLine& user, Sink&) override {
    if (!failed_) MeasureTextSummaryUser(t_, TextUserOf(user));
    return true;
  }

  void Program(const UserLine&, const ProgramLine& program, Sink&) override {
    if (failed_) return;
    MeasureTextSummaryProgram(t_, TextProgramOf(program), tails_);
    if (!tails_.cut) return;
    Statement& add = tails_sql_.add;
    BindText(add, 1, tails_.wide);
    BindText(add, 2, tails_.narrow);
    BindInt(add, 3, static_cast<int64_t>(tails_.runs_width));
    BindText(add, 4, tails_.name);
    failed_ = !StepDone(*start_.db, add);
    if (failed_) t_.error = start_.db->error;
  }

  void EndUser(const UserLine&, Sink&) override {}

  bool EndPeriod(Sink& sink) override {
    if (!failed_ && !WritePeriod(sink)) {
      failed_ = true;
      if (t_.error.empty()) t_.error = start_.db->error;
    }
    if (failed_) {
      error = kQueryFailed + t_.error;
      return false;
    }
    // The periods one after the other, the whole range's last.
    if (period_ != 0) WriteSink(sink, "\n");
    return true;
  }

  void Row(const DetailedRow& row, Sink& sink) override { AddTextDetailedRow(rows_, row, sink); }
  void Row(const DumpRow& row, Sink& sink) override { AddTextDumpRow(rows_, row, sink); }
  void Row(const OverlapRow& row, Sink& sink) override { AddTextOverlapRow(rows_, row, sink); }

  bool End(const RenderEnd&, Sink& sink) override {
    if (start_.heading.kind == ReportKind::kDump) EndTextDump(rows_, sink);
    return true;
  }

 private:
  // The heading of a period's summary; of the whole range's (key ""). By
  // PC, its PC's name is the selection's.
  ReportHeading PeriodHeading(const GroupedPeriod& period) const {
    ReportHeading part = start_.heading;
    part.title = "summary";
    std::string first, last;
    PeriodLevel by = start_.settings.by;
    bool by_pc = start_.settings.by_pc;
    std::string key = CalendarKey(period);
    if (period.period == 0 && by_pc) {
      part.title += by == PeriodLevel::kNone ? ", all PCs" : ", all PCs and periods";
    } else if (by != PeriodLevel::kNone && period.key.empty()) {
      part.title += ", all periods";
    }
    if (period.period != 0 && by_pc) {
      part.title += ", PC " + ShownLocalText(period.pc);
      part.selection.pc = period.pc;
      // A PC's part lists its own logs, as --pc does: not every log of the
      // run again in each of a hundred parts.
      std::erase_if(part.logs, [&](const LogCovered& log) { return log.pc != period.pc; });
    }
    if (!key.empty()) {
      part.title += std::string(", ") + PeriodLevelName(by) + " " + key;
      if (PeriodBounds(key, by, first, last)) {
        if (part.selection.from.empty() || part.selection.from < first) part.selection.from = first;
        if (part.selection.to.empty() || part.selection.to > last) part.selection.to = last;
      }
    }
    return part;
  }

  // The tail each row shows, now that the runs column's width is known;
  // the rows written.
  bool WritePeriod(Sink& sink) {
    Db& db = *start_.db;
    Statement& show = tails_sql_.show;
    Statement& shared = tails_sql_.shared;
    BindInt(show, 1, static_cast<int64_t>(TextSummaryNarrowFrom(t_)));
    if (!StepDone(db, show)) return false;
    auto is_shared = [&](const std::string& tail, bool& more_than_one) {
      BindText(shared, 1, tail);
      if (!StepRow(db, shared)) return false;
      more_than_one = ColumnInt(shared, 0) > 1;
      ResetStatement(shared);
      return true;
    };
    return WriteTextSummary(t_, is_shared, sink);
  }

  // The tails' tables and statements, made once a report for every period.
  bool PrepareTails() {
    if (tails_sql_.add.handle != nullptr) return true;
    Db& db = *start_.db;
    TailStatements& t = tails_sql_;
    return ExecSql(db, kTailsTables) && PrepareSql(db, kClearTails, t.clear) &&
           PrepareSql(db, kClearShownTails, t.clear_shown) && PrepareSql(db, kShowTails, t.show) &&
           PrepareSql(db, kTailShared, t.shared) && PrepareSql(db, kAddTail, t.add);
  }

  struct TailStatements {
    Statement clear, clear_shown, show, shared, add;
  };

  RenderStart start_;
  TextRenderer rows_;
  TextSummary t_;  // its file emptied for each period
  TextSummaryTails tails_;
  TailStatements tails_sql_;
  int64_t period_ = 0;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<Renderer> MakeTextRenderer() { return std::make_unique<TextReport>(); }
