// The rows of the csv, json and jsonl reports, one plain record per report
// row with the fields those formats share (the csv columns). Names are still
// raw bytes of the log here; each renderer turns them into its own form.

#ifndef REPORT_RENDER_FORMAT_ROWS_H_
#define REPORT_RENDER_FORMAT_ROWS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/report_model.h"
#include "dump_records.h"  // kLeastLoneK: a lone k's count is at least this
#include "base/shown_text.h"
#include "query/summary_view.h"

struct HtmlLinks;  // render_html.h

// What a report was asked for, beside the heading: for the json settings and
// the html page's heading.
struct FormatSettings {
  std::string report = "summary";  // summary, detailed or dump
  PeriodLevel by = PeriodLevel::kNone;
  bool by_pc = false;  // --by pc: the periods are PCs (and periods of a PC)
  SortKey sort = SortKey::kName;
  int top = 0;
  CodePage codepage = CodePage::k437;  // of the logs' texts
  const HtmlLinks* links = nullptr;    // the html's links; none on the command line
};

// row: "user", "program", "dos", "other" or "total". An other row stands for
// folded users or, with folds_programs, folded programs of a user (no
// account too); folded says how many. An empty optional is an unknown
// figure (an empty cell, null); a row that sums nothing (no line matched)
// has hours and keystrokes 0.
struct SummaryRecord {
  const char* row = "user";
  std::optional<std::string> user;  // nullopt: no account, or none on the row
  std::optional<std::string> program;
  std::string period;
  // --by pc: the period is a PC's (PeriodSplitKey), any byte of its name;
  // pc is that name, "" on the whole range's rows.
  bool by_pc = false;
  std::string pc;
  int64_t folded = 0;
  bool folds_programs = false;
  std::optional<int64_t> runs;
  std::optional<double> hours, hours_pct;
  std::optional<int64_t> keys;
  std::optional<double> keys_pct;
  std::optional<int64_t> keys_per_hour;
  int64_t unknown = 0;
  bool keys_rounded = false;
  // Counts the dump gave as a lone k (each at least 100,000,000, not known):
  // with one, keys is unknown and keys_at_least the least the sum can be.
  int64_t keys_unknown = 0;
  std::optional<int64_t> keys_at_least;
};


// The least a run's or dump line's keystroke count can be when the dump
// gave it as a lone k (keys: what else it holds); none otherwise.
inline std::optional<int64_t> LeastKeys(bool keys_unknown, std::optional<int64_t> keys) {
  if (!keys_unknown) return std::nullopt;
  return keys.value_or(0) + kLeastLoneK;
}

// The kind of an overlaps report's row as the csv, json and xlsx name it:
// overlap, note, user (an account's totals), total.
inline const char* OverlapRowName(OverlapRowKind kind) {
  switch (kind) {
    case OverlapRowKind::kOverlap: return "overlap";
    case OverlapRowKind::kNote: return "note";
    case OverlapRowKind::kAccount: return "user";
    case OverlapRowKind::kTotal: return "total";
  }
  return "";
}

// The one rounding of every figure with decimals, csv and json alike: the
// exact sum, rounded to the nearest at `decimals` places (hours 5,
// percentages 2), as text; json writes the number this text reads as.
constexpr int kHoursDecimals = 5;
constexpr int kPercentDecimals = 2;
std::string DecimalText(double value, int decimals);

// The rows in report order: per period its users, each with its programs and
// DOS prompt, then the period's total; with periods, the whole total last.
// Percentages: users of their period's total, programs and the DOS prompt of
// their user. The same figures, with the same rules for blanks, as the text.
std::vector<SummaryRecord> SummaryRecords(const SummaryView& view);
// The same a period at a time: its rows (and its total, with by_period),
// then the whole range's total at the end.
void AddPeriodRecords(const PeriodLines& period, bool by_period, bool by_program,
                      std::vector<SummaryRecord>& rows);
SummaryRecord TotalRecord(const Figures& total, bool by_program);
// The rows a row at a time: a user's (of its period, whose total its shares
// are of), one of its programs', its DOS prompt's (false when it shows
// none), a period's total.
SummaryRecord UserRecord(const UserLine& user, const std::string& period, const Figures& total,
                         bool by_program);
SummaryRecord ProgramRecord(const UserLine& user, const ProgramLine& program,
                            const std::string& period);
bool DosPromptRecord(const UserLine& user, const std::string& period, bool by_program,
                     SummaryRecord& row);
SummaryRecord PeriodTotalRecord(const Figures& total, const std::string& period,
                                bool by_program);

// Keys per hour as the text shows it: rounded, none without hours (or
// without a known keystroke count).
std::optional<int64_t> KeysPerHour(std::optional<int64_t> keys, std::optional<double> hours);

#endif  // REPORT_RENDER_FORMAT_ROWS_H_
