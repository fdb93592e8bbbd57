/*
 * Lays out the summary, the detailed report, the dump and the list of stored logs as text, and
 * returns it as strings for the caller to write. Columns have fixed widths, so a row can be
 * finished without knowing the others. The detailed report and the dump are built in steps over
 * one StreamLayout: the Begin function resets it, the row functions return one piece each and
 * record in it what they met, and the End function makes the footnotes or the line count from that
 * record. A layout therefore serves one report at a time.
 */
#include "report_layout.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr int kRuleWidth = 78;

// Summary columns: name, runs, hours, %, keystrokes (with its mark), %,
// keys per hour, unknown.
constexpr int kNameWidth = 22;
constexpr int kRunsWidth = 5;
constexpr int kHoursWidth = 10;
constexpr int kPercentWidth = 6;
constexpr int kKeysWidth = 12;
constexpr int kPerHourWidth = 10;
constexpr int kUnknownWidth = 8;

// The result is exactly width bytes long: shorter text is filled up with blanks on one side,
// longer text keeps its first width bytes. The next field thus starts at a fixed offset.
std::string Padded(const std::string& text, int width, bool left) {
  size_t size = static_cast<size_t>(width);
  if (text.size() >= size) return text.substr(0, size);
  std::string fill(size - text.size(), ' ');
  return left ? text + fill : fill + text;
}

std::string Right(const std::string& text, int width) { return Padded(text, width, false); }
std::string Left(const std::string& text, int width) { return Padded(text, width, true); }

// Zero becomes a blank field of the same width, so that counts worth reading stand out and later
// columns keep their place.
std::string Count(int64_t n, int width) {
  return Right(n ? std::to_string(n) : "", width);
}

// The placeholder is for an account that is absent; an empty one is returned as it is.
std::string AccountName(const std::optional<std::string>& account) {
  return account ? *account : "(no account)";
}

std::string TrimmedLine(std::string line) {
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line + "\n";
}

std::string Rule() { return std::string(kRuleWidth, '-') + "\n"; }

// An empty bound leaves the range open on that side, and two empty ones mean that dates are not
// limited.
std::string DateRange(const Selection& s) {
  if (s.from.empty() && s.to.empty()) return "all dates";
  if (s.to.empty()) return "from " + s.from;
  if (s.from.empty()) return "up to " + s.to;
  return s.from + " to " + s.to;
}

std::string Heading(const ReportHeading& h) {
  std::string out = "Tavix usage report: " + h.title + "\n";
  // Independent of the loop below: logs listed in the heading are named even when this line is
  // written.
  if (h.all_logs) out += "Logs:     every log in the database\n";
  for (const LogCovered& log : h.logs) out += "Log:      " + log.name + "\n";
  out += "Dates:    " + DateRange(h.selection) + "\n";
  out += "User:     " + (h.selection.user.empty() ? "all users and accounts" : h.selection.user) +
         "\n";
  out += "Program:  " + (h.selection.program.empty() ? "all programs" : h.selection.program) +
         "\n";
  for (const std::string& note : h.notes) out += "Note:     " + note + "\n";
  return out + "\n";
}

// Declared ahead because FiguresColumns and RunsTotalLine use it before its definition.
std::string KeysColumn(const Figures& f, int width);

// Figures whose hours and keystrokes are all unknown show blanks, not zeros.
bool HasEstablished(const Figures& f) { return f.count > f.unknown; }

// Which figures a row's percentages are shares of.
struct Shares {
  double hours = 0;
  double keys = 0;
};

// Writes all that follows the name in a summary row. The percentages are shares of the figures
// given in of, so the caller chooses the base: the total for a user, the user for a program.
std::string FiguresColumns(const Figures& f, const Shares& of, bool show_count) {
  std::string out = show_count ? Count(f.count, kRunsWidth) : Right("", kRunsWidth);
  if (HasEstablished(f)) {
    out += FormatHoursColumn(f.hours, kHoursWidth);
    out += FormatPercentColumn(f.hours, of.hours, kPercentWidth);
    out += KeysColumn(f, kKeysWidth);
    out += FormatPercentColumn(static_cast<double>(f.keys), of.keys, kPercentWidth);
    out += FormatKeysPerHourColumn(f.keys, f.hours, kPerHourWidth);
  } else {
    // One blank field of 44 places, 10 + 6 + 12 + 6 + 10, stands in for the five columns above and
    // keeps the unknown count under its title.
    out += Right("", kHoursWidth + kPercentWidth + kKeysWidth + kPercentWidth + kPerHourWidth);
  }
  out += Count(f.unknown, kUnknownWidth);
  return TrimmedLine(out);
}

// Detailed columns: date and start (21 with the indent), program, hours,
// keystrokes, keys per hour.
constexpr int kProgramWidth = 24;
// After these 45 places the hours begin; the indent, date, start and program fields of
// DetailedRowText must add up to the same number.
constexpr int kRunWidth = 21 + kProgramWidth;

// Puts the label and the counts where a run row has its date, start and program, so that the sums
// line up with the runs above them. The unknown part appears only when there is something to
// report.
std::string RunsTotalLine(const std::string& label, const Figures& f) {
  std::string runs = ", " + std::to_string(f.count) + (f.count == 1 ? " run" : " runs");
  if (f.unknown) runs += ", " + std::to_string(f.unknown) + " unknown";
  std::string line = Left(label + runs, kRunWidth);
  if (HasEstablished(f)) {
    line += FormatHoursColumn(f.hours, kHoursWidth) + " " +
            KeysColumn(f, kKeysWidth) +
            FormatKeysPerHourColumn(f.keys, f.hours, kPerHourWidth);
  }
  return TrimmedLine(line);
}

Shares SharesOf(const Figures& f) { return {f.hours, static_cast<double>(f.keys)}; }

// The explanations that a report needs, once each, under its figures.
struct Footnotes {
  bool rounded = false;
  bool unknown = false;
  // Separate from unknown, which is about a missing elapsed time: here the hours can be known
  // while a keystroke count is not.
  bool keys_unknown = false;
};

void Note(Footnotes& notes, const Figures& f) {
  notes.rounded = notes.rounded || f.keys_rounded;
  notes.unknown = notes.unknown || f.unknown > 0;
  notes.keys_unknown = notes.keys_unknown || f.keys_unknown > 0;
}

const char* const kCountingRule =
    "Each interval counts on the date it starts; its program runs and returns to\n"
    "the DOS prompt count with it.\n";

// The caller supplies the text on unknown figures because the summary counts intervals and returns
// to the prompt as well, the detailed report only runs.
std::string FootnoteText(const Footnotes& notes, const char* unknown_text) {
  std::string out;
  if (notes.rounded) {
    out += "* includes keystroke counts that the dump gave in thousands (108k as 108000).\n";
  }
  if (notes.keys_unknown) {
    out += "+ leaves out keystroke counts that the dump showed as a lone k: each at least\n"
           "  100,000,000, not known.\n";
  }
  if (notes.unknown) out += unknown_text;
  return out;
}

// The keystroke column with its mark: + when some count is not known.
std::string KeysColumn(const Figures& f, int width) {
  return f.keys_unknown ? Right(std::to_string(f.keys), width - 1) + "+"
                        : FormatKeysColumn(f.keys, f.keys_rounded, width);
}

}  // namespace

std::string FormatHoursColumn(double hours, int width) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", hours);
  return Right(text, width);
}

std::string FormatKeysColumn(int64_t keys, bool rounded, int width) {
  return Right(std::to_string(keys), width - 1) + (rounded ? "*" : " ");
}


std::string FormatPercentColumn(double part, double whole, int width) {
  // Avoids dividing by zero and returns a blank field of full width. Otherwise 3 of 8 gives
  // "37.5".
  if (whole <= 0) return Right("", width);
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", 100.0 * part / whole);
  return Right(text, width);
}

std::string FormatKeysPerHourColumn(int64_t keys, double hours, int width) {
  // No rate can be given for zero hours. With hours, halves round away from zero: 5 keys in 2
  // hours show as 3.
  if (hours <= 0) return Right("", width);
  return Right(std::to_string(std::llround(static_cast<double>(keys) / hours)), width);
}

std::string LayOutSummary(const ReportHeading& heading, const Summary& summary) {
  bool by_program = !heading.selection.program.empty();
  std::string out = Heading(heading);
  out += Left("User or account", kNameWidth) + Right("Runs", kRunsWidth) +
         Right("Hours", kHoursWidth) + Right("%", kPercentWidth) +
         Right("Keystrokes", kKeysWidth - 1) + " " + Right("%", kPercentWidth) +
         Right("Keys/hour", kPerHourWidth) + Right("Unknown", kUnknownWidth) + "\n";
  out += "  Program\n";
  out += Rule();
  Footnotes notes;
  Shares all = SharesOf(summary.total);
  for (const UserSummary& user : summary.users) {
    out += Left(AccountName(user.account), kNameWidth) +
           FiguresColumns(user.figures, all, by_program);
    Note(notes, user.figures);
    // Programs and the DOS prompt are shares of this user: 2 of the user's 4 hours show as 50.0,
    // even if the report's total is 40.
    Shares own = SharesOf(user.figures);
    for (const ProgramFigures& program : user.programs) {
      out += "  " + Left(program.program, kNameWidth - 2) +
             FiguresColumns(program.figures, own, true);
      Note(notes, program.figures);
    }
    // With a program selected the prompt has no row, nor has it one for a user who never returned
    // to it.
    if (!by_program && user.dos_prompt.count > 0) {
      out += "  " + Left("(DOS prompt)", kNameWidth - 2) +
             FiguresColumns(user.dos_prompt, own, true);
      Note(notes, user.dos_prompt);
    }
  }
  out += Rule();
  out += Left("Total", kNameWidth) + FiguresColumns(summary.total, all, by_program);
  out += "\n";
  out += by_program ? "Users: % of all hours and keystrokes of the program's runs.\n"
                    : "Users: % of all hours and keystrokes; programs and the DOS prompt: % of "
                      "the\nuser's or account's.\n";
  out += FootnoteText(notes,
                      "Unknown: intervals, runs or returns to the DOS prompt whose elapsed time "
                      "the\ndump left blank; they are not in the hours, keystrokes or %.\n");
  out += kCountingRule;
  return out;
}

std::string BeginDetailedText(StreamLayout& layout, const ReportHeading& heading) {
  layout = StreamLayout{};
  // Tested by the row functions: a run then ends with its log's name, and the dump puts a name
  // line before each group of rows.
  layout.several_logs = heading.logs.size() > 1 || heading.all_logs;
  std::string out = Heading(heading);
  out += Left("  Date", 14) + Left("Start", 7) + Left("Program", kProgramWidth) +
         Right("Hours", kHoursWidth) + Right("Keystrokes", kKeysWidth) + " " +
         Right("Keys/hour", kPerHourWidth) + "\n";
  out += Rule();
  return out;
}

std::string DetailedRowText(StreamLayout& layout, const DetailedRow& row) {
  Footnotes notes;
  std::string out;
  // A run adds to the row count and may raise keys_unknown; a subtotal raises all three flags as
  // needed. User and total rows leave the layout as it is, so the footnotes rest on runs and
  // subtotals passed in before EndDetailedText.
  switch (row.kind) {
    case DetailedRowKind::kUser:
      return AccountName(row.account) + "\n";
    case DetailedRowKind::kRun: {
      std::string line = "  " + Left(row.date, 12) + Left(row.time, 7) +
                         Left(row.program, kProgramWidth - 1) + " ";
      if (row.hours) {
        line += FormatHoursColumn(*row.hours, kHoursWidth) + " ";
        if (row.keys_unknown) {
          // Right-aligned, the + falls into the place of the mark. No rate follows, there being no
          // count to divide.
          line += Right("k+", kKeysWidth);
          layout.keys_unknown = true;
        } else {
          line += row.keys ? FormatKeysColumn(*row.keys, row.keys_rounded, kKeysWidth)
                           : Right("", kKeysWidth);
          if (row.keys) line += FormatKeysPerHourColumn(*row.keys, *row.hours, kPerHourWidth);
        }
      } else {
        line += Right("unknown", kHoursWidth);
      }
      if (layout.several_logs) line += "  " + row.log;
      ++layout.rows;
      return TrimmedLine(line);
    }
    case DetailedRowKind::kSubtotal:
      Note(notes, row.figures);
      // Each flag stays up once raised, so a later subtotal without marks does not remove the
      // footnote of an earlier one.
      layout.rounded = layout.rounded || notes.rounded;
      layout.unknown = layout.unknown || notes.unknown;
      layout.keys_unknown = layout.keys_unknown || notes.keys_unknown;
      return RunsTotalLine("  Subtotal", row.figures) + "\n";
    case DetailedRowKind::kTotal:
      return Rule() + RunsTotalLine("Total", row.figures);
  }
  return out;
}

std::string EndDetailedText(StreamLayout& layout) {
  // Filled by position, so the order must follow the fields of Footnotes.
  Footnotes notes{layout.rounded, layout.unknown, layout.keys_unknown};
  return FootnoteText(notes,
                      "unknown: runs whose elapsed time the dump left blank; they are not in "
                      "the\nhours or keystrokes.\n") +
         kCountingRule;
}

std::string BeginDumpText(StreamLayout& layout, const ReportHeading& heading) {
  layout = StreamLayout{};
  layout.several_logs = heading.logs.size() > 1 || heading.all_logs;
  return Heading(heading);
}

std::string DumpRowText(StreamLayout& layout, const DumpRow& row) {
  std::string out;
  // Compares with the log of the row before, so rows should come grouped by log. The first row
  // gets its name line even if that name is empty like the initial layout.log.
  if (layout.several_logs && (layout.rows == 0 || row.log != layout.log)) {
    layout.log = row.log;
    // Uses the count before it is raised below: zero means the first group, which needs no blank
    // line in front.
    out += (layout.rows ? "\n" : "") + row.log + "\n";
  }
  ++layout.rows;
  return out + row.raw + "\n";
}

std::string EndDumpText(StreamLayout& layout) {
  return "\n" + std::to_string(layout.rows) + (layout.rows == 1 ? " line\n" : " lines\n");
}

std::string LayOutStoredLogs(const std::vector<StoredLog>& logs) {
  std::string out = "Logs in the database\n\n";
  out += Left("Id", 5) + Left("Records", 10) + Left("First", 12) + Left("Last", 12) +
         Left("Imported (UTC)", 21) + "Name and real path\n";
  out += Rule();
  for (const StoredLog& log : logs) {
    out += Left(std::to_string(log.id), 5) + Left(std::to_string(log.records), 10) +
           Left(log.first_date, 12) + Left(log.last_date, 12) + Left(log.imported_at, 21) +
           log.name + "\n";
    // The real path goes on a second line, only when it differs from the name. Its 60 blanks are
    // the widths of the five columns before the name, 5 + 10 + 12 + 12 + 21, and must change with
    // them.
    if (log.real_path != log.name) out += std::string(60, ' ') + log.real_path + "\n";
  }
  out += Rule();
  out += std::to_string(logs.size()) + (logs.size() == 1 ? " log\n" : " logs\n");
  return out;
}
