#include "format_rows.h"

#include <cmath>

namespace {

// The figures of one row, blank where the text report leaves them blank.
void FillFigures(const Figures& f, double of_hours, double of_keys, bool show_count,
                 SummaryRecord& r) {
  if (show_count) r.runs = f.count;
  r.unknown = f.unknown;
  r.keys_rounded = f.keys_rounded;
  if (!AnyEstablished(f)) return;
  r.hours = f.hours;
  r.keys = f.keys;
  if (of_hours > 0) r.hours_pct = 100.0 * f.hours / of_hours;
  if (of_keys > 0) r.keys_pct = 100.0 * static_cast<double>(f.keys) / of_keys;
  r.keys_per_hour = KeysPerHour(f.keys, f.hours);
}

void AddPeriod(const PeriodLines& period, bool by_program, std::vector<SummaryRecord>& rows) {
  double all_hours = period.total.hours;
  double all_keys = static_cast<double>(period.total.keys);
  for (const UserLine& user : period.users) {
    SummaryRecord r;
    r.period = period.period;
    if (user.folded > 0) {
      r.row = "other";
      r.folded = user.folded;
    } else {
      r.user = user.account;
    }
    FillFigures(user.figures, all_hours, all_keys, by_program, r);
    rows.push_back(r);
    double own_hours = user.figures.hours;
    double own_keys = static_cast<double>(user.figures.keys);
    for (const ProgramLine& program : user.programs) {
      SummaryRecord p;
      p.period = period.period;
      p.user = user.account;
      if (program.folded > 0) {
        p.row = "other";
        p.folded = program.folded;
      } else {
        p.row = "program";
        p.program = program.program;
      }
      FillFigures(program.figures, own_hours, own_keys, true, p);
      rows.push_back(p);
    }
    if (!by_program && user.dos_prompt.count > 0 && user.folded == 0) {
      SummaryRecord d;
      d.row = "dos";
      d.period = period.period;
      d.user = user.account;
      FillFigures(user.dos_prompt, own_hours, own_keys, true, d);
      rows.push_back(d);
    }
  }
}

SummaryRecord TotalRecord(const Figures& total, const std::string& period, bool by_program) {
  SummaryRecord r;
  r.row = "total";
  r.period = period;
  FillFigures(total, total.hours, static_cast<double>(total.keys), by_program, r);
  return r;
}

}  // namespace

std::optional<int64_t> KeysPerHour(std::optional<int64_t> keys, std::optional<double> hours) {
  if (!keys || !hours || *hours <= 0) return std::nullopt;
  return std::llround(static_cast<double>(*keys) / *hours);
}

std::vector<SummaryRecord> SummaryRecords(const SummaryView& view) {
  std::vector<SummaryRecord> rows;
  for (const PeriodLines& period : view.periods) {
    AddPeriod(period, view.by_program, rows);
    if (view.by != PeriodLevel::kNone) {
      rows.push_back(TotalRecord(period.total, period.period, view.by_program));
    }
  }
  rows.push_back(TotalRecord(view.total, "", view.by_program));
  return rows;
}
