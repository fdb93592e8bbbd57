/*
 * Lays out users and their programs as sorted rows, adding up those past the first top rows into
 * one closing row. In memory, MakeSummaryView calls MakePeriodLines for each period, which sorts
 * and cuts every user's programs and then the users. From gathered groups, OpenSummaryView
 * prepares a SummaryViewCursor, NextViewUser moves it to a user, and NextViewProgram hands out
 * that user's rows, so the calls must come in that order. The cursor counts rows read apart from
 * rows handed out, because a folded row takes many reads. Both routes ask CutsRows whether to cut,
 * and must order rows alike.
 */
#include "query/summary_view.h"

#include <algorithm>

#include "store/name_fold.h"
#include "base/temp_file.h"

namespace {

// Programs are already cut when users are sorted by runs, so the sum relies on the other row
// carrying the counts folded into it.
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
  // Equal figures go on to the names, and the raw bytes settle names that fold alike, so two
  // different names never tie.
  if (sort != SortKey::kName && fa != fb) return fa > fb;
  std::string la = FoldCodePageName(name_a, page), lb = FoldCodePageName(name_b, page);
  if (la != lb) return la < lb;
  return name_a < name_b;
}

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
  size_t keep = static_cast<size_t>(top);
  // With top 0, keep is 0 as well, so this test has to return before keep is used, or every row
  // would be folded away.
  if (!CutsRows(static_cast<int64_t>(programs.size()), top)) return;
  ProgramLine other;
  // With top 3 and five programs, those at index 3 and 4 are added up, folded becomes 2 and four
  // rows remain. This must precede the resize, which drops them.
  for (size_t i = keep; i < programs.size(); ++i) AddFigures(other.figures, programs[i].figures);
  other.folded = static_cast<int64_t>(programs.size() - keep);
  programs.resize(keep);
  programs.push_back(other);
}

void SortAndCutUsers(std::vector<UserLine>& users, SortKey sort, CodePage page, int top) {
  std::stable_sort(users.begin(), users.end(), [sort, page](const UserLine& a, const UserLine& b) {
    // A missing account is settled before names are compared, so that it does not mix with an
    // account whose name is empty.
    if (sort == SortKey::kName && a.account.has_value() != b.account.has_value()) {
      return !a.account.has_value();
    }
    return ComesBefore(sort, page, SortFigure(a.figures, sort, RunsOfUser(a)),
                       SortFigure(b.figures, sort, RunsOfUser(b)), a.account.value_or(""),
                       b.account.value_or(""));
  });
  size_t keep = static_cast<size_t>(top);
  if (!CutsRows(static_cast<int64_t>(users.size()), top)) return;
  // The account stays unset, so folded is what tells this row from a user without an account.
  UserLine other;  // it shows no DOS prompt
  for (size_t i = keep; i < users.size(); ++i) AddFigures(other.figures, users[i].figures);
  other.folded = static_cast<int64_t>(users.size() - keep);
  users.resize(keep);
  users.push_back(other);
}

}  // namespace

UserSummary TextUserOf(const UserLine& line) {
  UserSummary user;
  user.account = line.account;
  user.figures = line.figures;
  // A line with folded 7 is named "(7 other users)". Programs are not copied here; SummaryOfPeriod
  // adds them.
  if (line.folded > 0) {
    user.account = "(" + std::to_string(line.folded) + " other users)";
  } else {
    user.dos_prompt = line.dos_prompt;  // the other row has no parts, as in csv
  }
  return user;
}

ProgramFigures TextProgramOf(const ProgramLine& line) {
  std::string name = line.folded > 0 ? "(" + std::to_string(line.folded) + " other programs)"
                                     : line.program;
  return {name, line.figures};
}

void SummaryOfPeriod(const PeriodLines& period, Summary& summary) {
  summary = Summary{};
  summary.total = period.total;
  for (const UserLine& line : period.users) {
    UserSummary user = TextUserOf(line);
    for (const ProgramLine& p : line.programs) user.programs.push_back(TextProgramOf(p));
    summary.users.push_back(user);
  }
}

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
    // The key is left as it was, so a caller's default survives an unknown word. The match is
    // exact: "Hours" is refused.
    return false;
  }
  return true;
}

// Gives back the words ParseSortKey accepts, so the two must change together.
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
  // Taken as given, not summed from the periods.
  view.total = total;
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
  lines.total = period.summary.total;
  for (const UserSummary& user : period.summary.users) {
    UserLine line;
    line.account = user.account;
    line.figures = user.figures;
    line.dos_prompt = user.dos_prompt;
    for (const ProgramFigures& p : user.programs) line.programs.push_back({p.program, p.figures, 0});
    // The cut applies to each user apart: with top 3, every user can have up to four program rows.
    SortAndCutPrograms(line.programs, sort, page, top);
    lines.users.push_back(std::move(line));
  }
  // Users past the cut lose their program rows; only their figures reach the other row.
  SortAndCutUsers(lines.users, sort, page, top);
}

namespace {

// The figure a view sorts by, as SQL over the gathered rows: the same
// double the in-memory sort compares (SortFigure), largest first, ties in
// the order the groups were gathered (seq), which is the fold order the
// name sort gives.
const char* UserSortSql(SortKey sort) {
  switch (sort) {
    case SortKey::kName: return "";
    case SortKey::kHours: return "u.hours DESC,";
    case SortKey::kKeys: return "CAST(u.keys AS REAL) DESC,";
    case SortKey::kRuns: return "CAST(u.runs AS REAL) DESC,";
  }
  return "";
}

const char* ProgramSortSql(SortKey sort) {
  switch (sort) {
    case SortKey::kName: return "";
    case SortKey::kHours: return "p.hours DESC,";
    case SortKey::kKeys: return "CAST(p.keys AS REAL) DESC,";
    case SortKey::kRuns: return "CAST(p.count AS REAL) DESC,";
  }
  return "";
}

// Columns are read by position: ReadUser takes 1 to 3 as the place in the file, NextViewUser reads
// figures from 4 and parts from 10. A column added or moved must be matched there. The range
// leaves out ?2.
constexpr const char* kViewUsers =
    "SELECT u.seq, u.offset, u.size, u.programs_size, u.count, u.unknown, u.hours, u.keys,"
    " u.rounded, u.lone_k, u.parts, u.parts_unknown FROM temp.kit_users u WHERE u.seq >= ?1 AND u.seq < ?2 ORDER BY ";
constexpr const char* kViewProgramsOfUser =
    "SELECT p.program, p.figures FROM temp.kit_programs p WHERE p.user_seq = ?1 ORDER BY ";

// Must give the numbers ProgramSortSql orders by, or a user's order would depend on whether its
// programs are held or read from the table.
double SortFigureOf(const Figures& f, SortKey sort) {
  switch (sort) {
    case SortKey::kName: return 0;
    case SortKey::kHours: return f.hours;
    case SortKey::kKeys: return static_cast<double>(f.keys);
    case SortKey::kRuns: return static_cast<double>(f.count);
  }
  return 0;
}

bool Fail(SummaryViewCursor& c) {
  // The first error stays. When neither the cursor nor the database has a text, a row that the
  // counts promised did not come, and the general message says so.
  if (c.error.empty()) {
    c.error = c.db->error.empty() ? "the summary's groups do not add up" : c.db->error;
  }
  c.done = true;
  return false;
}

// The programs of the user in hand in the view's order: held, read from
// the file and sorted (a stable sort: ties stay in fold order); of a user
// with more, from kit_programs.
bool OpenPrograms(SummaryViewCursor& c) {
  c.programs_open = true;
  c.held.clear();
  if (c.user_programs > static_cast<int64_t>(kMostHeldPrograms)) {
    // Ending on p.seq makes ties fall in gathered order, as the stable sort below does for held
    // programs.
    std::string sql = std::string(kViewProgramsOfUser) + ProgramSortSql(c.sort) + " p.seq";
    if (!PrepareSql(*c.db, sql.c_str(), c.programs)) return false;
    BindInt(c.programs, 1, c.user_seq);
    return true;
  }
  std::string bytes;
  // A user's programs lie straight behind its own record: a record at 100 of size 40 has them from
  // 140 on, programs_size bytes long.
  if (!ReadTempBytesAt(c.groups->kept, c.user_offset + c.user_size, c.programs_size, bytes,
                       c.error)) {
    return false;
  }
  size_t at = 0;
  for (int64_t i = 0; i < c.user_programs; ++i) {
    c.held.emplace_back();
    if (!TakeKeptProgram(bytes, at, c.held.back(), c.error)) return false;
  }
  SortKey sort = c.sort;
  std::stable_sort(c.held.begin(), c.held.end(), [sort](const KeptProgram& a, const KeptProgram& b) {
    return SortFigureOf(a.figures, sort) > SortFigureOf(b.figures, sort);
  });
  return true;
}

// The next user of the view's order: by name the file's next, past the
// programs of the one before that were not asked for; by a figure, read at
// its place.
bool ReadUser(SummaryViewCursor& c, KeptUser& user) {
  ++c.users_read;
  if (c.from_file) {
    KeptProgram skipped;
    // The count still belongs to the previous user here, since NextViewUser replaces it only after
    // this returns. If 2 of 5 programs were read, three are read past; otherwise the next user
    // would be read from among them.
    for (; c.programs_read < c.user_programs; ++c.programs_read) {
      if (!ReadKeptProgram(*c.groups, skipped, c.error)) return false;
    }
    return ReadKeptUser(*c.groups, user, c.error);
  }
  Statement& st = c.users;
  if (!StepRow(*c.db, st)) return false;
  c.user_offset = ColumnInt(st, 1);
  c.user_size = ColumnInt(st, 2);
  c.programs_size = ColumnInt(st, 3);
  // Without this, the next ReadProgram would go on with the previous user's programs.
  c.programs_open = false;
  std::string bytes;
  size_t at = 0;
  return ReadTempBytesAt(c.groups->kept, c.user_offset, c.user_size, bytes, c.error) &&
         TakeKeptUser(bytes, at, user, c.error);
}

// The next program of the user in hand.
bool ReadProgram(SummaryViewCursor& c, KeptProgram& program) {
  int64_t index = c.programs_read++;
  if (c.from_file) return ReadKeptProgram(*c.groups, program, c.error);
  if (!c.programs_open && !OpenPrograms(c)) return false;
  if (c.user_programs <= static_cast<int64_t>(kMostHeldPrograms)) {
    if (index >= static_cast<int64_t>(c.held.size())) return false;
    // A held program can be moved out because programs_read only grows while a user is in hand, so
    // no place is asked for twice.
    program = std::move(c.held[static_cast<size_t>(index)]);
    return true;
  }
  if (!StepRow(*c.db, c.programs)) return false;
  program.user_seq = c.user_seq;
  program.program = ColumnText(c.programs, 0);
  program.figures = UnpackedFigures(ColumnText(c.programs, 1));
  return true;
}

}  // namespace

bool OpenSummaryView(Db& db, SummaryGroups& groups, int64_t period, SortKey sort, int top,
                     SummaryViewCursor& c) {
  c.db = &db;
  c.groups = &groups;
  c.sort = sort;
  c.top = top;
  c.from_file = sort == SortKey::kName || !groups.in_tables;
  c.users_read = c.users_handed = 0;
  c.done = c.programs_open = false;
  // A user_seq of 0 means no user in hand, and NextViewProgram returns false until NextViewUser
  // sets one.
  c.user_seq = c.user_programs = c.programs_read = c.programs_handed = 0;
  c.held.clear();
  c.error.clear();
  // Fail falls back on this text, so one left from earlier work must not remain.
  db.error.clear();
  if (!ReadGroupedPeriod(db, groups, period, c.period)) {
    c.error = db.error;
    return false;
  }
  if (c.from_file) {
    // from_file is also true for groups outside tables; sorting those by a figure is refused here
    // rather than answered in file order.
    if (sort != SortKey::kName) {
      c.error = "the summary's groups are not in tables to be sorted";
      return false;
    }
    return ReadKeptFrom(groups, c.period, c.error);
  }
  std::string sql = std::string(kViewUsers) + UserSortSql(sort) + " u.seq";
  // The file is read at places of its own: what was written, flushed.
  if (!ReadKeptFrom(groups, c.period, c.error)) return false;
  if (!PrepareSql(db, sql.c_str(), c.users)) {
    c.error = db.error;
    return false;
  }
  BindInt(c.users, 1, c.period.first_user);
  // The period's users are numbered in one run: first_user 11 with 3 users gives the bounds 11 and
  // 14, and so 11 to 13.
  BindInt(c.users, 2, c.period.first_user + c.period.users);
  return true;
}

bool NextViewUser(SummaryViewCursor& c, UserLine& user) {
  if (c.done || c.db == nullptr) return false;
  user = UserLine{};
  KeptUser read;
  // With top 3 and ten users, the fourth call comes here and folds seven. With four users nothing
  // is cut, and the fourth is an ordinary row.
  if (CutsRows(c.period.users, c.top) && c.users_handed == c.top) {
    // The rest, folded into one row in the order of the view (it shows no
    // DOS prompt): by a figure, from kit_users alone.
    while (c.users_read < c.period.users) {
      if (c.from_file) {
        if (!ReadUser(c, read)) return Fail(c);
        // ReadUser skips by these two, so they must describe each folded user in turn, with none
        // of its programs read yet.
        c.user_programs = read.programs;
        c.programs_read = 0;
      } else {
        ++c.users_read;
        if (!StepRow(*c.db, c.users)) return Fail(c);
        read.figures = ReadFigures(c.users, 4);
        ReadParts(c.users, 10, read.figures);
      }
      AddFigures(user.figures, read.figures);
      ++user.folded;
    }
    // Being done also stops NextViewProgram, so the other row gets no program rows.
    c.done = true;
    c.user_seq = c.user_programs = c.programs_read = c.programs_handed = 0;
    return true;
  }
  if (c.users_read == c.period.users) {
    c.done = true;
    return false;
  }
  if (!ReadUser(c, read)) return Fail(c);
  ++c.users_handed;
  // Set only after ReadUser, which needs the previous user's counts to get past its programs.
  c.user_seq = read.seq;
  c.user_programs = read.programs;
  c.programs_read = c.programs_handed = 0;
  user.account = std::move(read.account);
  user.figures = read.figures;
  user.dos_prompt = read.dos_prompt;
  return true;
}

bool NextViewProgram(SummaryViewCursor& c, ProgramLine& program) {
  bool cut = CutsRows(c.user_programs, c.top);
  // With top 3, five programs give four rows, the last standing for two; four programs also give
  // four rows, each its own.
  int64_t rows = cut ? c.top + 1 : c.user_programs;
  if (c.done || c.user_seq == 0 || c.programs_handed >= rows) return false;
  program = ProgramLine{};
  KeptProgram read;
  ++c.programs_handed;
  // The count was raised just above, so equality means this call hands out the last row, with the
  // first top programs already read.
  if (cut && c.programs_handed == rows) {
    // The rest of the user's programs, folded into one row.
    while (c.programs_read < c.user_programs) {
      if (!ReadProgram(c, read)) return Fail(c);
      AddFigures(program.figures, read.figures);
      ++program.folded;
    }
    return true;
  }
  // A failure also ends the users, as Fail sets done. False alone does not tell it from the last
  // row; c.error does.
  if (!ReadProgram(c, read)) return Fail(c);
  program.program = std::move(read.program);
  program.figures = read.figures;
  return true;
}

bool ReadViewSummary(SummaryViewCursor& c, Summary& summary) {
  summary = Summary{};
  summary.total = c.period.total;
  UserLine line;
  ProgramLine program;
  while (NextViewUser(c, line)) {
    UserSummary user;
    user.account = line.account;
    user.figures = line.figures;
    user.dos_prompt = line.dos_prompt;
    // Programs are drained before the next user is asked for, because NextViewUser replaces the
    // user in hand. The folded counts are not carried over, so other rows get no made-up name
    // here, unlike in SummaryOfPeriod.
    while (NextViewProgram(c, program)) {
      user.programs.push_back({program.program, program.figures});
    }
    summary.users.push_back(std::move(user));
  }
  return c.error.empty();
}
