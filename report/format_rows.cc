#include "format_rows.h"

#include <cmath>
#include <cstdio>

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
  for (const UserLine& user : period.users) {
    SummaryRecord r;
    r.period = period.period;
    if (user.folded > 0) {
      r.row = "other";
      r.folded = user.folded;
    } else {
      r.user = user.account;
    }
    FillFigures(user.figures, period.total, by_program, r);
    rows.push_back(r);
    for (const ProgramLine& program : user.programs) {
      SummaryRecord p;
      p.period = period.period;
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
      rows.push_back(p);
    }
    if (!by_program && user.dos_prompt.count > 0 && user.folded == 0) {
      SummaryRecord d;
      d.row = "dos";
      d.period = period.period;
      d.user = user.account;
      FillFigures(user.dos_prompt, user.figures, true, d);
      rows.push_back(d);
    }
  }
}

SummaryRecord PeriodTotalRecord(const Figures& total, const std::string& period,
                                bool by_program) {
  SummaryRecord r;
  r.row = "total";
  r.period = period;
  FillFigures(total, total, by_program, r);
  return r;
}

}  // namespace

std::string DecimalText(double value, int decimals) {
  // printf rounds the double's exact value; no scaling that could carry an
  // error of its own into the last place.
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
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
