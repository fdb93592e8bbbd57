// The summary's lines gathered by the fold of their names, shared by the
// summary over a range and the summary of each period: a user or program
// groups every spelling that folds alike and shows the one seen most.

#ifndef REPORT_SUMMARY_GROUPS_H_
#define REPORT_SUMMARY_GROUPS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "report_model.h"
#include "sqlite_db.h"

struct SpellingVotes {
  std::map<std::string, int64_t> votes;
};

void Vote(SpellingVotes& v, const std::string& spelling, int64_t count);
// The spelling with the most votes; on a tie the first in byte order.
std::string Winner(const SpellingVotes& v);

struct ProgramGroup {
  SpellingVotes spelling;
  Figures figures;
};

struct UserGroup {
  bool has_account = false;
  SpellingVotes spelling;
  Figures figures, runs, dos_prompt;
  std::map<std::string, ProgramGroup> programs;  // by fold
};

// By fold; the empty optional (no account) sorts first.
using UserGroups = std::map<std::optional<std::string>, UserGroup>;

// Six columns from `first` on: count, unknown, hours, keys, keys_rounded,
// keys_unknown.
Figures ReadFigures(Statement& st, int first);

// Adds a line's figures to its user. kind: 0 S, 1 I, 2 P (program must be
// its program's group), 3 D. own: a run or return that is an interval of
// its own (before the log's first S or I), so it counts for the user too.
void AddLineFigures(UserGroup& group, int64_t kind, bool own, const Figures& f,
                    ProgramGroup* program);

// The summary of the groups: with a program selected, a user's figures are
// its runs of that program.
void SummaryOfGroups(const UserGroups& users, bool by_program, Summary& summary);

#endif  // REPORT_SUMMARY_GROUPS_H_
