#include "summary_groups.h"

#include <utility>

void Vote(SpellingVotes& v, const std::string& spelling, int64_t count) {
  v.votes[spelling] += count;
}

std::string Winner(const SpellingVotes& v) {
  std::string best;
  int64_t most = -1;
  for (const auto& [spelling, count] : v.votes) {
    if (count > most) {
      best = spelling;
      most = count;
    }
  }
  return best;
}

Figures ReadFigures(Statement& st, int first) {
  Figures f;
  f.count = ColumnInt(st, first);
  f.unknown = ColumnInt(st, first + 1);
  f.hours = ColumnReal(st, first + 2);
  f.keys = ColumnInt(st, first + 3);
  f.keys_rounded = ColumnInt(st, first + 4) != 0;
  f.keys_unknown = ColumnInt(st, first + 5);
  return f;
}

void AddLineFigures(UserGroup& group, int64_t kind, bool own, const Figures& f,
                    ProgramGroup* program) {
  if (kind >= 2 && own) AddFigures(group.figures, f);
  // The interval's parts: its runs and returns (one of its own is counted
  // unknown as the interval it is).
  if (kind >= 2) {
    group.figures.parts += f.count;
    if (!own) group.figures.parts_unknown += f.unknown;
  }
  if (kind <= 1) {
    AddFigures(group.figures, f);
  } else if (kind == 3) {
    AddFigures(group.dos_prompt, f);
  } else if (program != nullptr) {
    AddFigures(program->figures, f);
    AddFigures(group.runs, f);
  }
}

void SummaryOfGroups(const UserGroups& users, bool by_program, Summary& summary) {
  summary = Summary{};
  for (const auto& [fold, group] : users) {
    UserSummary user;
    if (group.has_account) user.account = Winner(group.spelling);
    user.figures = by_program ? group.runs : group.figures;
    user.dos_prompt = group.dos_prompt;
    for (const auto& [program_fold, program] : group.programs) {
      user.programs.push_back({Winner(program.spelling), program.figures});
    }
    AddFigures(summary.total, user.figures);
    summary.users.push_back(std::move(user));
  }
}
