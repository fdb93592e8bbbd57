/*
 * Sorts a period's users and programs, cuts them to the first rows and folds the rest into one
 * row. MakeSummaryView passes each period through MakePeriodLines, which sorts and cuts the
 * programs of each user first and only then the users. SummaryOfPeriod goes the other way and
 * turns such lines back into a plain summary, where a folded row survives only as a name. Nothing
 * is shared between calls: each output argument is reset before it is filled.
 */
#include "summary_view.h"

#include <algorithm>

#include "name_fold.h"

namespace {

// Counts by the program lines, not by the user's own figures, so a user without programs has 0 and
// the DOS prompt is left out. The programs are already cut when this runs, so their other row has
// to carry the count of what it folded.
int64_t RunsOfUser(const UserLine& user) {
  int64_t runs = 0;
  for (const ProgramLine& p : user.programs) runs += p.figures.count;
  return runs;
}

// Whether a comes before b: by figure, largest first, unless sorting by
// name; then by name in upper case in the code page, the fold the queries
// group by ([ \ ] ^ _ ` after the letters; M\x81LLER with M\x9ALLER), then
// by its bytes.
bool ComesBefore(SortKey sort, CodePage page, double fa, double fb, const std::string& name_a,
                 const std::string& name_b) {
  if (sort != SortKey::kName && fa != fb) return fa > fb;
  std::string la = FoldCodePageName(name_a, page), lb = FoldCodePageName(name_b, page);
  if (la != lb) return la < lb;
  return name_a < name_b;
}

// Runs come in as an argument because a program's are its figures.count while a user's are added
// up by RunsOfUser.
double SortFigure(const Figures& f, SortKey sort, int64_t runs) {
  switch (sort) {
    case SortKey::kName: return 0;
    case SortKey::kHours: return f.hours;
    case SortKey::kKeys: return static_cast<double>(f.keys);
    case SortKey::kRuns: return static_cast<double>(runs);
  }
  return 0;
}

void SortAndCutPrograms(std::vector<ProgramLine>& programs, SortKey sort, CodePage page,
                        int top) {
  std::stable_sort(programs.begin(), programs.end(),
                   [sort, page](const ProgramLine& a, const ProgramLine& b) {
                     return ComesBefore(sort, page, SortFigure(a.figures, sort, a.figures.count),
                                        SortFigure(b.figures, sort, b.figures.count), a.program,
                                        b.program);
                   });
  // A negative top becomes a huge number here, and for -1 keep + 1 wraps to 0, so the test below
  // must look at top before it uses keep. With top 3, four programs all stay, while five become
  // three and an other row with folded 2.
  size_t keep = static_cast<size_t>(top);
  // One row left over stays itself: an other row stands for two or more.
  if (top <= 0 || programs.size() <= keep + 1) return;
  ProgramLine other;
  for (size_t i = keep; i < programs.size(); ++i) AddFigures(other.figures, programs[i].figures);
  other.folded = static_cast<int64_t>(programs.size() - keep);
  programs.resize(keep);
  // Appended after the sort, the other row stays last however large its figures are.
  programs.push_back(other);
}

void SortAndCutUsers(std::vector<UserLine>& users, SortKey sort, CodePage page, int top) {
  std::stable_sort(users.begin(), users.end(), [sort, page](const UserLine& a, const UserLine& b) {
    if (sort == SortKey::kName && a.account.has_value() != b.account.has_value()) {
      return !a.account.has_value();
    }
    return ComesBefore(sort, page, SortFigure(a.figures, sort, RunsOfUser(a)),
                       SortFigure(b.figures, sort, RunsOfUser(b)), a.account.value_or(""),
                       b.account.value_or(""));
  });
  size_t keep = static_cast<size_t>(top);
  if (top <= 0 || users.size() <= keep + 1) return;
  // Its account stays unset, as on the no account row, so folded is what tells the two apart. The
  // programs of the folded users are not carried over.
  UserLine other;
  for (size_t i = keep; i < users.size(); ++i) {
    AddFigures(other.figures, users[i].figures);
    AddFigures(other.dos_prompt, users[i].dos_prompt);
  }
  other.folded = static_cast<int64_t>(users.size() - keep);
  users.resize(keep);
  users.push_back(other);
}

}  // namespace

void SummaryOfPeriod(const PeriodLines& period, Summary& summary) {
  summary = Summary{};
  summary.total = period.total;
  for (const UserLine& line : period.users) {
    UserSummary user;
    user.account = line.account;
    user.figures = line.figures;
    if (line.folded > 0) {
      user.account = "(" + std::to_string(line.folded) + " other users)";
    } else {
      user.dos_prompt = line.dos_prompt;  // the other row has no parts, as in csv
    }
    for (const ProgramLine& p : line.programs) {
      std::string name = p.folded > 0 ? "(" + std::to_string(p.folded) + " other programs)"
                                      : p.program;
      user.programs.push_back({name, p.figures});
    }
    summary.users.push_back(user);
  }
}

// Matches exactly and in lower case; on any other text key is left as it was.
bool ParseSortKey(const std::string& text, SortKey& key) {
  if (text == "name") {
    key = SortKey::kName;
  } else if (text == "hours") {
    key = SortKey::kHours;
  } else if (text == "keys") {
    key = SortKey::kKeys;
  } else if (text == "runs") {
    key = SortKey::kRuns;
  } else {
    return false;
  }
  return true;
}

const char* SortKeyName(SortKey key) {
  switch (key) {
    case SortKey::kName: return "name";
    case SortKey::kHours: return "hours";
    case SortKey::kKeys: return "keys";
    case SortKey::kRuns: return "runs";
  }
  return "name";
}

void MakeSummaryView(const std::vector<PeriodSummary>& periods, const Figures& total,
                     bool by_program, PeriodLevel by, SortKey sort, CodePage page, int top,
                     SummaryView& view) {
  view = SummaryView{};
  view.by = by;
  view.by_program = by_program;
  view.total = total;
  // Each period is cut by its own figures, so a user may have a row in one period and be folded in
  // another.
  for (const PeriodSummary& period : periods) {
    PeriodLines lines;
    MakePeriodLines(period, sort, page, top, lines);
    view.periods.push_back(std::move(lines));
  }
}

void MakePeriodLines(const PeriodSummary& period, SortKey sort, CodePage page, int top,
                     PeriodLines& lines) {
  lines = PeriodLines{};
  lines.period = period.period;
  // Copied, not added up from the rows, so that a cut cannot change it.
  lines.total = period.summary.total;
  for (const UserSummary& user : period.summary.users) {
    UserLine line;
    line.account = user.account;
    line.figures = user.figures;
    line.dos_prompt = user.dos_prompt;
    for (const ProgramFigures& p : user.programs) line.programs.push_back({p.program, p.figures, 0});
    SortAndCutPrograms(line.programs, sort, page, top);
    lines.users.push_back(std::move(line));
  }
  SortAndCutUsers(lines.users, sort, page, top);
}
