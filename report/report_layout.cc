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

std::string Padded(const std::string& text, int width, bool left) {
  size_t size = static_cast<size_t>(width);
  if (text.size() >= size) return text.substr(0, size);
  std::string fill(size - text.size(), ' ');
  return left ? text + fill : fill + text;
}

std::string Right(const std::string& text, int width) { return Padded(text, width, false); }
std::string Left(const std::string& text, int width) { return Padded(text, width, true); }

std::string Count(int64_t n, int width) {
  return Right(n ? std::to_string(n) : "", width);
}

std::string AccountName(const std::optional<std::string>& account) {
  return account ? *account : "(no account)";
}

std::string TrimmedLine(std::string line) {
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line + "\n";
}

std::string Rule() { return std::string(kRuleWidth, '-') + "\n"; }

std::string DateRange(const Selection& s) {
  if (s.from.empty() && s.to.empty()) return "all dates";
  if (s.to.empty()) return "from " + s.from;
  if (s.from.empty()) return "up to " + s.to;
  return s.from + " to " + s.to;
}

std::string Heading(const ReportHeading& h) {
  std::string out = "Tavix usage report: " + h.title + "\n";
  for (const std::string& log : h.logs) out += "Log:      " + log + "\n";
  out += "Dates:    " + DateRange(h.selection) + "\n";
  out += "User:     " + (h.selection.user.empty() ? "all users and accounts" : h.selection.user) +
         "\n";
  out += "Program:  " + (h.selection.program.empty() ? "all programs" : h.selection.program) +
         "\n";
  for (const std::string& note : h.notes) out += "Note:     " + note + "\n";
  return out + "\n";
}

// Figures whose hours and keystrokes are all unknown show blanks, not zeros.
bool HasEstablished(const Figures& f) { return f.count > f.unknown; }

// Which figures a row's percentages are shares of.
struct Shares {
  double hours = 0;
  double keys = 0;
};

std::string FiguresColumns(const Figures& f, const Shares& of, bool show_count) {
  std::string out = show_count ? Count(f.count, kRunsWidth) : Right("", kRunsWidth);
  if (HasEstablished(f)) {
    out += FormatHoursColumn(f.hours, kHoursWidth);
    out += FormatPercentColumn(f.hours, of.hours, kPercentWidth);
    out += FormatKeysColumn(f.keys, f.keys_rounded, kKeysWidth);
    out += FormatPercentColumn(static_cast<double>(f.keys), of.keys, kPercentWidth);
    out += FormatKeysPerHourColumn(f.keys, f.hours, kPerHourWidth);
  } else {
    out += Right("", kHoursWidth + kPercentWidth + kKeysWidth + kPercentWidth + kPerHourWidth);
  }
  out += Count(f.unknown, kUnknownWidth);
  return TrimmedLine(out);
}

// Detailed columns: date and start (21 with the indent), program, hours,
// keystrokes, keys per hour.
constexpr int kProgramWidth = 24;
constexpr int kRunWidth = 21 + kProgramWidth;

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

Shares SharesOf(const Figures& f) { return {f.hours, static_cast<double>(f.keys)}; }

// The explanations that a report needs, once each, under its figures.
struct Footnotes {
  bool rounded = false;
  bool unknown = false;
};

void Note(Footnotes& notes, const Figures& f) {
  notes.rounded = notes.rounded || f.keys_rounded;
  notes.unknown = notes.unknown || f.unknown > 0;
}

std::string FootnoteText(const Footnotes& notes, const char* unknown_text) {
  std::string out;
  if (notes.rounded) {
    out += "* includes keystroke counts that the dump gave in thousands (108k as 108000).\n";
  }
  if (notes.unknown) out += unknown_text;
  return out;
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
  if (whole <= 0) return Right("", width);
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", 100.0 * part / whole);
  return Right(text, width);
}

std::string FormatKeysPerHourColumn(int64_t keys, double hours, int width) {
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
    Shares own = SharesOf(user.figures);
    for (const ProgramFigures& program : user.programs) {
      out += "  " + Left(program.program, kNameWidth - 2) +
             FiguresColumns(program.figures, own, true);
      Note(notes, program.figures);
    }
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
  return out;
}

std::string LayOutDetailed(const ReportHeading& heading, const Detailed& detailed) {
  std::string out = Heading(heading);
  out += Left("  Date", 14) + Left("Start", 7) + Left("Program", kProgramWidth) +
         Right("Hours", kHoursWidth) + Right("Keystrokes", kKeysWidth) + " " +
         Right("Keys/hour", kPerHourWidth) + "\n";
  out += Rule();
  Footnotes notes;
  for (const UserRuns& user : detailed.users) {
    out += AccountName(user.account) + "\n";
    for (const RunRow& run : user.runs) {
      std::string line = "  " + Left(run.date, 12) + Left(run.time, 7) +
                         Left(run.program, kProgramWidth - 1) + " ";
      if (run.hours) {
        line += FormatHoursColumn(*run.hours, kHoursWidth) + " ";
        line += run.keys ? FormatKeysColumn(*run.keys, run.keys_rounded, kKeysWidth)
                         : Right("", kKeysWidth);
        if (run.keys) line += FormatKeysPerHourColumn(*run.keys, *run.hours, kPerHourWidth);
      } else {
        line += Right("unknown", kHoursWidth);
      }
      out += TrimmedLine(line);
    }
    out += RunsTotalLine("  Subtotal", user.subtotal) + "\n";
    Note(notes, user.subtotal);
  }
  out += Rule();
  out += RunsTotalLine("Total", detailed.total);
  out += FootnoteText(notes,
                      "unknown: runs whose elapsed time the dump left blank; they are not in "
                      "the\nhours or keystrokes.\n");
  return out;
}

std::string LayOutDump(const ReportHeading& heading, const std::vector<DumpRow>& rows) {
  std::string out = Heading(heading);
  bool several_logs = heading.logs.size() > 1;
  std::string log;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (several_logs && (i == 0 || rows[i].log != log)) {
      log = rows[i].log;
      out += (i ? "\n" : "") + log + "\n";
    }
    out += rows[i].raw + "\n";
  }
  out += "\n" + std::to_string(rows.size()) + (rows.size() == 1 ? " line\n" : " lines\n");
  return out;
}
