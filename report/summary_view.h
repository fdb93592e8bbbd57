// The summary as the csv, json and html renderers lay it out: split into
// periods (--by), sorted (--sort) and cut to the first N rows with the rest
// folded into one "other" row (--top). These are transforms of the figures
// the queries gave; they run no SQL and know no format.

#ifndef REPORT_SUMMARY_VIEW_H_
#define REPORT_SUMMARY_VIEW_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report_periods.h"
#include "report_model.h"

enum class SortKey { kName, kHours, kKeys, kRuns };

bool ParseSortKey(const std::string& text, SortKey& key);  // name|hours|keys|runs
const char* SortKeyName(SortKey key);

// One period's summary; period is "" for the whole range.
struct PeriodSummary {
  std::string period;
  Summary summary;
};

struct ProgramLine {
  std::string program;   // raw bytes of the log; "" on an other row
  Figures figures;
  int64_t folded = 0;    // > 0: the other row, standing for this many programs
};

struct UserLine {
  std::optional<std::string> account;  // nullopt: no account (or an other row)
  Figures figures;
  std::vector<ProgramLine> programs;
  Figures dos_prompt;
  int64_t folded = 0;    // > 0: the other row, standing for this many users
};

struct PeriodLines {
  std::string period;
  std::vector<UserLine> users;
  Figures total;
};

struct SummaryView {
  PeriodLevel by = PeriodLevel::kNone;
  bool by_program = false;  // a program was selected: user rows count its runs
  std::vector<PeriodLines> periods;  // one with period "" without --by
  Figures total;                     // of the whole range
};

// One period's summary sorted and cut (see MakeSummaryView).
void MakePeriodLines(const PeriodSummary& period, SortKey sort, CodePage page, int top,
                     PeriodLines& lines);

// top 0 keeps every row. Users and, within each user, programs are sorted
// and cut alike (an other row stands for two rows or more: a single row
// left over stays itself); the DOS prompt stays last under its user and is never cut.
// Names sort case-blind in the code page (page), as the queries group them;
// figures sort largest first, ties
// by name; no account comes first when sorting by name.
void MakeSummaryView(const std::vector<PeriodSummary>& periods, const Figures& total,
                     bool by_program, PeriodLevel by, SortKey sort, CodePage page, int top,
                     SummaryView& view);

// One period of the view as a plain summary, for the text renderer: an
// other row becomes a user or program named "(N other users)" or
// "(N other programs)".
void SummaryOfPeriod(const PeriodLines& period, Summary& summary);

// Whether any of hours and keystrokes is established (text shows blanks
// otherwise); an interval the dump left blank still holds what its runs add
// up to.
inline bool AnyEstablished(const Figures& f) {
  return f.count > f.unknown || f.hours > 0 || f.keys > 0 || f.keys_unknown > 0;
}

#endif  // REPORT_SUMMARY_VIEW_H_
