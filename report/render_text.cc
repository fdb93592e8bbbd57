/*
 * Turns the summary, the list of runs and the dump rows into plain text and writes it to a Sink.
 * The summary is gathered whole before its first line goes out, because its column widths and the
 * shortening of its names depend on all its lines. The other two reports are streams over one
 * TextRenderer: a Begin call resets it and stores the heading, the Add calls write rows while they
 * count them and raise flags, and the End call turns the count and the flags into the closing
 * lines. RenderTextDetailed and RenderTextDump make these calls for data already in memory.
 */
#include "render_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

const char* const kNothingMatched = "nothing matched the selection";

namespace {

constexpr int kRuleWidth = 78;

// Summary columns: name, runs, hours, %, keystrokes (with its mark), %,
// keys per hour, unknown. These are the narrowest; a column widens to hold
// its widest figure behind a blank.
constexpr int kNameWidth = 22;
constexpr int kIndent = 2;  // programs under their user
enum SummaryColumn { kRuns, kHours, kHoursShare, kKeys, kKeysShare, kPerHour, kUnknown, kColumns };
constexpr int kSummaryWidths[kColumns] = {5, 10, 6, 12, 6, 10, 8};
// Comes to 79 and repeats kSummaryWidths term by term, so the two must change together;
// RenderTextSummary measures the growth of the rule from it.
constexpr int kSummaryLineWidth = kNameWidth + 5 + 10 + 6 + 12 + 6 + 10 + 8;

// Shown text padded to width characters; text as long or longer comes
// whole. A right-aligned field always keeps a blank before it, so that two
// figures never run together.
std::string Left(const std::string& shown, int width) {
  size_t have = ShownWidth(shown), size = static_cast<size_t>(width);
  // The comparison comes first because both sizes are unsigned: size - have would wrap to a huge
  // count for text wider than the column.
  return have >= size ? shown : shown + std::string(size - have, ' ');
}

std::string Right(const std::string& text, int width) {
  size_t have = ShownWidth(text), size = static_cast<size_t>(width);
  // Text that fills the column exactly also gets the extra blank: "100.0" in width 5 comes out 6
  // wide and pushes the rest of the line one place right.
  return have >= size ? " " + text : std::string(size - have, ' ') + text;
}

std::string CountText(int64_t n) { return n ? std::to_string(n) : ""; }

std::string HoursText(double hours) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", hours);
  return text;
}

std::string PercentText(double part, double whole) {
  // With nothing to be a share of, the text is empty and no division by zero takes place.
  // Otherwise 1.5 of 6 gives "25.0".
  if (whole <= 0) return "";
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", 100.0 * part / whole);
  return text;
}

std::string PerHourText(int64_t keys, double hours) {
  if (hours <= 0) return "";
  // Rounds halves away from zero: 5 keys in 2 hours are 2.5 and show as "3".
  return std::to_string(std::llround(static_cast<double>(keys) / hours));
}

bool HasControls(std::string_view bytes) {
  for (char b : bytes) {
    // Where char is signed, a byte of 80h or more is negative and would pass the test for being
    // below 20h; the cast prevents that.
    unsigned char u = static_cast<unsigned char>(b);
    if (u < 0x20 || u == 0x7F) return true;
  }
  return false;
}

std::string AccountName(const std::optional<std::string>& account, CodePage page) {
  // Only a missing account gets the placeholder. One that is present but empty goes to ShownText
  // like the rest.
  return account ? ShownText(*account, page) : "(no account)";
}

// Blank cells at the end of a row leave no trailing spaces; a line of nothing but blanks becomes a
// bare newline.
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
  for (const std::string& log : h.logs) out += "Log:      " + ShownLocalText(log) + "\n";
  out += "Dates:    " + DateRange(h.selection) + "\n";
  out += "User:     " +
         (h.selection.user.empty() ? "all users and accounts" : ShownLocalText(h.selection.user)) +
         "\n";
  out += "Program:  " +
         (h.selection.program.empty() ? "all programs" : ShownLocalText(h.selection.program)) +
         "\n";
  // The line is left out for code page 437, so a heading without it stands for that page.
  if (h.code_page != CodePage::k437) {
    out += std::string("Texts:    code page ") + CodePageName(h.code_page) + "\n";
  }
  for (const std::string& note : h.notes) out += "Note:     " + ShownLocalText(note) + "\n";
  return out + "\n";
}

// Figures whose hours and keystrokes are all unknown show blanks, not zeros.
bool HasEstablished(const Figures& f) { return f.count > f.unknown; }

// Which figures a row's percentages are shares of.
struct Shares {
  double hours = 0;
  double keys = 0;
};

Shares SharesOf(const Figures& f) { return {f.hours, static_cast<double>(f.keys)}; }

// The explanations that a report needs, once each, under its figures.
struct Footnotes {
  bool rounded = false;
  bool unknown = false;
  bool controls = false;
};

// Flags are only ever raised here, so the order in which figures are noted does not matter and one
// marked row is enough for its footnote.
void Note(Footnotes& notes, const Figures& f) {
  notes.rounded = notes.rounded || f.keys_rounded;
  notes.unknown = notes.unknown || f.unknown > 0;
}

const char* const kControlsFootnote =
    "\u241B and the like: a control character in a log's text, shown as its picture:\n"
    "\u2400 to \u241F for 00h to 1Fh (\u241B is ESC), \u2421 for 7Fh; \uFFFD a character that "
    "would not print.\n";

std::string FootnoteText(const Footnotes& notes, const char* unknown_text) {
  std::string out;
  if (notes.rounded) {
    out += "* includes keystroke counts that the dump gave in thousands (108k as 108000).\n";
  }
  if (notes.unknown) out += unknown_text;
  if (notes.controls) out += kControlsFootnote;
  return out;
}

// One row of the summary: its name and its figures as texts, one per column.
struct SummaryLine {
  std::string name;    // shown
  int indent = 0;
  // Kept without padding, so that the widest text of each column can be found before any line is
  // laid out.
  std::string cells[kColumns];
  bool established = true;
};

SummaryLine MakeSummaryLine(std::string name, int indent, const Figures& f, const Shares& of,
                            bool show_count) {
  SummaryLine line;
  line.name = std::move(name);
  line.indent = indent;
  line.established = HasEstablished(f);
  // Programs and the DOS prompt show their count in every summary; users and the total show theirs
  // only when the selection names a program.
  if (show_count) line.cells[kRuns] = CountText(f.count);
  if (line.established) {
    line.cells[kHours] = HoursText(f.hours);
    line.cells[kHoursShare] = PercentText(f.hours, of.hours);
    // The blank stands where the mark would, so the digits of marked and unmarked rows end in the
    // same column.
    line.cells[kKeys] = std::to_string(f.keys) + (f.keys_rounded ? "*" : " ");
    line.cells[kKeysShare] = PercentText(static_cast<double>(f.keys), of.keys);
    line.cells[kPerHour] = PerHourText(f.keys, f.hours);
  }
  // Set outside the test above: a row whose figures are all unknown still says how many there are.
  line.cells[kUnknown] = CountText(f.unknown);
  return line;
}

// Cells go out in the order of SummaryColumn, which must therefore match the order of the column
// titles in RenderTextSummary. Taking the array by reference lets the compiler check its length.
std::string SummaryFigures(const SummaryLine& line, const int (&widths)[kColumns]) {
  std::string out;
  for (int c = 0; c < kColumns; ++c) out += Right(line.cells[c], widths[c]);
  return TrimmedLine(out);
}

// Detailed columns: date and start (21 with the indent), program, hours,
// keystrokes, keys per hour.
constexpr int kProgramWidth = 24;
// The 21 is 2 of indent, 12 of date and 7 of start, as AddTextRun writes them. The hours column
// thus begins after 45 places, in run rows and total lines alike.
constexpr int kRunWidth = 21 + kProgramWidth;
constexpr int kHoursWidth = 10;
constexpr int kKeysWidth = 12;
constexpr int kPerHourWidth = 10;

// The label and the counts take the room that date, start and program have in a run row, so the
// sums fall under the runs' figures. "Total, 12 runs, 3 unknown" uses 25 of the 45 places and is
// padded to the rest.
std::string RunsTotalLine(const std::string& label, const Figures& f) {
  std::string runs = ", " + std::to_string(f.count) + (f.count == 1 ? " run" : " runs");
  if (f.unknown) runs += ", " + std::to_string(f.unknown) + " unknown";
  std::string line = Left(label + runs, kRunWidth);
  if (HasEstablished(f)) {
    line += FormatHoursColumn(f.hours, kHoursWidth) + " " +
            FormatKeysColumn(f.keys, f.keys_rounded, kKeysWidth) +
            FormatKeysPerHourColumn(f.keys, f.hours, kPerHourWidth);
  }
  return TrimmedLine(line);
}

void NoteRenderer(TextRenderer& r, const Figures& f) {
  r.rounded = r.rounded || f.keys_rounded;
  r.unknown = r.unknown || f.unknown > 0;
}

}  // namespace

std::string FormatHoursColumn(double hours, int width) { return Right(HoursText(hours), width); }

std::string FormatKeysColumn(int64_t keys, bool rounded, int width) {
  // The mark is part of width: 108000, rounded, in 12 gives five blanks, six digits and the
  // asterisk.
  return Right(std::to_string(keys), width - 1) + (rounded ? "*" : " ");
}

std::string FormatPercentColumn(double part, double whole, int width) {
  std::string text = PercentText(part, whole);
  // A blank field keeps its full width, so the columns after it do not move.
  return text.empty() ? std::string(static_cast<size_t>(width), ' ') : Right(text, width);
}

std::string FormatKeysPerHourColumn(int64_t keys, double hours, int width) {
  std::string text = PerHourText(keys, hours);
  return text.empty() ? std::string(static_cast<size_t>(width), ' ') : Right(text, width);
}

void RenderTextSummary(const ReportHeading& heading, const Summary& summary, Sink& sink) {
  bool by_program = !heading.selection.program.empty();
  CodePage page = heading.code_page;
  Footnotes notes;
  std::vector<SummaryLine> lines;
  Shares all = SharesOf(summary.total);
  for (const UserSummary& user : summary.users) {
    lines.push_back(MakeSummaryLine(AccountName(user.account, page), 0, user.figures, all,
                                    by_program));
    Note(notes, user.figures);
    notes.controls = notes.controls || (user.account && HasControls(*user.account));
    // Programs are measured against their own user, users against the total: a user with 5 of 20
    // hours shows 25.0, and a program with 1 of those 5 shows 20.0.
    Shares own = SharesOf(user.figures);
    for (const ProgramFigures& program : user.programs) {
      lines.push_back(
          MakeSummaryLine(ShownText(program.program, page), kIndent, program.figures, own, true));
      Note(notes, program.figures);
      notes.controls = notes.controls || HasControls(program.program);
    }
    // Left out when the selection names a program, and for a user without returns to the prompt.
    if (!by_program && user.dos_prompt.count > 0) {
      lines.push_back(MakeSummaryLine("(DOS prompt)", kIndent, user.dos_prompt, own, true));
      Note(notes, user.dos_prompt);
    }
  }
  SummaryLine total = MakeSummaryLine("Total", 0, summary.total, all, by_program);

  // Each column as wide as its widest figure and a blank; the keystroke
  // column's mark comes after its digits.
  int widths[kColumns];
  std::copy(std::begin(kSummaryWidths), std::end(kSummaryWidths), widths);
  // The total joins the lines only while the widths are measured, since its figures can be the
  // widest. It must come off again before the names are compared, the rows are written and the
  // test for an empty list is made.
  lines.push_back(total);
  for (const SummaryLine& line : lines) {
    for (int c = 0; c < kColumns; ++c) {
      // The extra 1 is the blank in front. Twelve digits and their mark are 13 wide, so the
      // keystroke column grows from 12 to 14; Right then always finds room, and no row is pushed
      // out of line.
      widths[c] = std::max(widths[c], static_cast<int>(ShownWidth(line.cells[c])) + 1);
    }
  }
  lines.pop_back();
  int line_width = kNameWidth;
  for (int w : widths) line_width += w;
  // The rule grows by as much as the line does: with the keystroke column at 14 the line is 81
  // instead of 79, and the rule 80 instead of 78.
  int rule_width = kRuleWidth + std::max(0, line_width - kSummaryLineWidth);

  // A name too long for its column shows its end, unless another name
  // would then show the same: that one goes whole on a line of its own.
  std::map<std::string, std::set<std::string>> names_of_tail;
  auto tail = [](const SummaryLine& line) {
    return ShownTail(line.name, static_cast<size_t>(kNameWidth - line.indent));
  };
  // Being a set, it counts a program that several users ran once, and that name stays short. Two
  // different names with the same tail make 2, and both are written whole. All tails are collected
  // before the first row, which could not know of a later clash.
  for (const SummaryLine& line : lines) names_of_tail[tail(line)].insert(line.name);

  std::string out = Heading(heading);
  out += Left("User or account", kNameWidth) + Right("Runs", widths[kRuns]) +
         Right("Hours", widths[kHours]) + Right("%", widths[kHoursShare]) +
         Right("Keystrokes", widths[kKeys] - 1) + " " + Right("%", widths[kKeysShare]) +
         Right("Keys/hour", widths[kPerHour]) + Right("Unknown", widths[kUnknown]) + "\n";
  out += "  Program\n";
  out += Rule(rule_width);
  WriteSink(sink, out);
  for (const SummaryLine& line : lines) {
    std::string indent(static_cast<size_t>(line.indent), ' ');
    std::string shown = tail(line);
    if (names_of_tail[shown].size() > 1) {
      // The blanks after the whole name fill the name column of the next line, so the figures
      // still stand under their titles.
      out = indent + line.name + "\n" + std::string(kNameWidth, ' ');
    } else {
      out = indent + Left(shown, kNameWidth - line.indent);
    }
    WriteSink(sink, out + SummaryFigures(line, widths));
  }
  if (lines.empty()) WriteSink(sink, std::string("(") + kNothingMatched + ")\n");
  out = Rule(rule_width);
  out += Left("Total", kNameWidth) + SummaryFigures(total, widths);
  out += "\n";
  out += by_program ? "Users: % of all hours and keystrokes of the program's runs.\n"
                    : "Users: % of all hours and keystrokes; programs and the DOS prompt: % of "
                      "the\nuser's or account's.\n";
  out += FootnoteText(notes,
                      "Unknown: intervals, runs or returns to the DOS prompt whose elapsed time "
                      "the\ndump left blank; they are not in the hours, keystrokes or %.\n");
  WriteSink(sink, out);
}

void BeginTextDetailed(TextRenderer& r, const ReportHeading& heading, Sink& sink) {
  // Clears the count, the flags and the last log, so a renderer used before carries nothing into
  // this report.
  r = TextRenderer{};
  r.heading = heading;
  std::string out = Heading(heading);
  // The title of the keystrokes ends at place 67, and so do the digits in the rows: 45 for the
  // run, 10 for the hours, 1 blank and 11 for digits, the twelfth being the mark.
  out += Left("  Date", 14) + Left("Start", 7) + Left("Program", kProgramWidth) +
         Right("Hours", kHoursWidth) + Right("Keystrokes", kKeysWidth) + " " +
         Right("Keys/hour", kPerHourWidth) + "\n";
  out += Rule(kRuleWidth);
  WriteSink(sink, out);
}

void AddTextUserHeading(TextRenderer& r, const std::optional<std::string>& account, Sink& sink) {
  r.controls = r.controls || (account && HasControls(*account));
  WriteSink(sink, AccountName(account, r.heading.code_page) + "\n");
}

void AddTextRun(TextRenderer& r, const RunRow& run, Sink& sink) {
  ++r.rows;
  r.controls = r.controls || HasControls(run.program);
  std::string program = ShownText(run.program, r.heading.code_page);
  std::string line = "  " + Left(run.date, 12) + Left(run.time, 7);
  // A program too long for its column: whole on its own line.
  if (ShownWidth(program) > static_cast<size_t>(kProgramWidth - 1)) {
    // Programs up to 23 wide stay on the line, which leaves a blank before the hours. After a
    // longer one the figures start on the next line, 45 places in.
    line += program + "\n" + std::string(static_cast<size_t>(kRunWidth), ' ');
  } else {
    line += Left(program, kProgramWidth - 1) + " ";
  }
  // Without hours the row ends at "unknown", whatever run.keys holds. With hours but no keys, the
  // two last columns stay blank.
  if (run.hours) {
    line += FormatHoursColumn(*run.hours, kHoursWidth) + " ";
    line += run.keys ? FormatKeysColumn(*run.keys, run.keys_rounded, kKeysWidth)
                     : std::string(kKeysWidth, ' ');
    if (run.keys) line += FormatKeysPerHourColumn(*run.keys, *run.hours, kPerHourWidth);
  } else {
    line += Right("unknown", kHoursWidth);
  }
  WriteSink(sink, TrimmedLine(line));
}

// The rounded and unknown flags come from here and not from AddTextRun, so each user's runs need
// their subtotal before EndTextDetailed for the footnotes to be complete.
void AddTextSubtotal(TextRenderer& r, const Figures& subtotal, Sink& sink) {
  NoteRenderer(r, subtotal);
  WriteSink(sink, RunsTotalLine("  Subtotal", subtotal) + "\n");
}

void EndTextDetailed(TextRenderer& r, const Figures& total, Sink& sink) {
  std::string out;
  if (r.rows == 0) out += std::string("(") + kNothingMatched + ")\n";
  out += Rule(kRuleWidth);
  out += RunsTotalLine("Total", total);
  // Filled by position: the order must be that of the fields in Footnotes.
  Footnotes notes{r.rounded, r.unknown, r.controls};
  out += FootnoteText(notes,
                      "unknown: runs whose elapsed time the dump left blank; they are not in "
                      "the\nhours or keystrokes.\n");
  WriteSink(sink, out);
}

void RenderTextDetailed(const ReportHeading& heading, const Detailed& detailed, Sink& sink) {
  TextRenderer r;
  BeginTextDetailed(r, heading, sink);
  for (const UserRuns& user : detailed.users) {
    AddTextUserHeading(r, user.account, sink);
    for (const RunRow& run : user.runs) AddTextRun(r, run, sink);
    AddTextSubtotal(r, user.subtotal, sink);
  }
  EndTextDetailed(r, detailed.total, sink);
}

void BeginTextDump(TextRenderer& r, const ReportHeading& heading, Sink& sink) {
  r = TextRenderer{};
  r.heading = heading;
  WriteSink(sink, Heading(heading));
}

void AddTextDumpRow(TextRenderer& r, const DumpRow& row, Sink& sink) {
  std::string out;
  // A log is named when it differs from that of the row before, so rows should come grouped: A, A,
  // B, A gives three name lines. The test for the first row covers a log whose name equals the
  // empty starting value of r.log.
  if (r.heading.logs.size() > 1 && (r.rows == 0 || row.log != r.log)) {
    r.log = row.log;
    out += (r.rows ? "\n" : "") + ShownLocalText(row.log) + "\n";
  }
  ++r.rows;
  r.controls = r.controls || HasControls(row.raw);
  AppendShownText(out, row.raw, r.heading.code_page);
  out += "\n";
  WriteSink(sink, out);
}

void EndTextDump(TextRenderer& r, Sink& sink) {
  std::string out = "\n";
  // Replaces the blank line that otherwise parts the rows from the count; the count itself still
  // follows, as "0 lines".
  if (r.rows == 0) out = std::string("(") + kNothingMatched + ")\n\n";
  out += std::to_string(r.rows) + (r.rows == 1 ? " line\n" : " lines\n");
  if (r.controls) out += kControlsFootnote;
  WriteSink(sink, out);
}

void RenderTextDump(const ReportHeading& heading, const std::vector<DumpRow>& rows, Sink& sink) {
  TextRenderer r;
  BeginTextDump(r, heading, sink);
  for (const DumpRow& row : rows) AddTextDumpRow(r, row, sink);
  EndTextDump(r, sink);
}
