#include "render/format_rows.h"

#include <cmath>
#include <cstdio>

#include "base/fixed_text.h"

namespace {

// The figures of one row, blank where the text report leaves them blank:
// all but the count and unknown when no elapsed time is known; keystrokes,
// their share and keys per hour when a lone k makes the sum unknown; a
// share of a whole of 0 or of an unknown whole.
void FillFigures(const Figures& f, const Figures& of, bool show_count, SummaryRecord& r) {
  if (show_count) r.runs = f.count;
  r.unknown = UnknownCount(f);
  r.keys_rounded = f.keys_rounded;
  r.keys_unknown = f.keys_unknown;
  if (f.count == 0) {
    // Nothing to sum: known to be nothing. Shares of a whole of 0 stay unknown.
    r.hours = 0;
    r.keys = 0;
    return;
  }
  if (!AnyEstablished(f)) return;
  r.hours = f.hours;
  if (of.hours > 0) r.hours_pct = 100.0 * f.hours / of.hours;
  if (f.keys_unknown > 0) {
    r.keys_at_least = f.keys + kLeastLoneK * f.keys_unknown;
    return;
  }
  r.keys = f.keys;
  if (of.keys > 0 && of.keys_unknown == 0) {
    r.keys_pct = 100.0 * static_cast<double>(f.keys) / static_cast<double>(of.keys);
  }
  r.keys_per_hour = KeysPerHour(f.keys, f.hours);
}

void AddPeriod(const PeriodLines& period, bool by_program, std::vector<SummaryRecord>& rows) {
  SummaryRecord dos;
  for (const UserLine& user : period.users) {
    rows.push_back(UserRecord(user, period.period, period.total, by_program));
    for (const ProgramLine& program : user.programs) {
      rows.push_back(ProgramRecord(user, program, period.period));
    }
    if (DosPromptRecord(user, period.period, by_program, dos)) rows.push_back(dos);
  }
}

}  // namespace

SummaryRecord UserRecord(const UserLine& user, const std::string& period, const Figures& total,
                         bool by_program) {
  SummaryRecord r;
  r.period = period;
  if (user.folded > 0) {
    r.row = "other";
    r.folded = user.folded;
  } else {
    r.user = user.account;
  }
  FillFigures(user.figures, total, by_program, r);
  return r;
}

SummaryRecord ProgramRecord(const UserLine& user, const ProgramLine& program,
                            const std::string& period) {
  SummaryRecord p;
  p.period = period;
  p.user = user.account;
  if (program.folded > 0) {
    p.row = "other";
    p.folded = program.folded;
    p.folds_programs = true;
  } else {
    p.row = "program";
    p.program = program.program;
  }
  FillFigures(program.figures, user.figures, true, p);
  return p;
}

bool DosPromptRecord(const UserLine& user, const std::string& period, bool by_program,
                     SummaryRecord& d) {
  if (by_program || user.dos_prompt.count <= 0 || user.folded != 0) return false;
  d = SummaryRecord{};
  d.row = "dos";
  d.period = period;
  d.user = user.account;
  FillFigures(user.dos_prompt, user.figures, true, d);
  return true;
}

SummaryRecord PeriodTotalRecord(const Figures& total, const std::string& period,
                                bool by_program) {
  SummaryRecord r;
  r.row = "total";
  r.period = period;
  FillFigures(total, total, by_program, r);
  return r;
}

std::string DecimalText(double value, int decimals) {
  // The double's exact value rounded, as printf does; no scaling that could
  // carry an error of its own into the last place.
  return FixedText(value, decimals);
}

std::optional<int64_t> KeysPerHour(std::optional<int64_t> keys, std::optional<double> hours) {
  if (!keys || !hours || *hours <= 0) return std::nullopt;
  return std::llround(static_cast<double>(*keys) / *hours);
}

void AddPeriodRecords(const PeriodLines& period, bool by_period, bool by_program,
                      std::vector<SummaryRecord>& rows) {
  AddPeriod(period, by_program, rows);
  if (by_period) rows.push_back(PeriodTotalRecord(period.total, period.period, by_program));
}

SummaryRecord TotalRecord(const Figures& total, bool by_program) {
  return PeriodTotalRecord(total, "", by_program);
}

std::vector<SummaryRecord> SummaryRecords(const SummaryView& view) {
  std::vector<SummaryRecord> rows;
  for (const PeriodLines& period : view.periods) {
    AddPeriodRecords(period, view.by != PeriodLevel::kNone, view.by_program, rows);
  }
  rows.push_back(TotalRecord(view.total, view.by_program));
  return rows;
}
