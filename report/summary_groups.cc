#include "summary_groups.h"

#include <cstdio>
#include <utility>

#include "line_sql.h"
#include "name_fold.h"
#include "report_queries.h"

namespace {

// The summary's rows of the lines, as its queries have always given them:
// kind (0 S, 1 I, 2 P, 3 D), account (NULL: none), program (P; else 0),
// whether they are runs and returns before a log's first S or I record,
// which count as intervals of their own as well (flag 32; the sums hold
// them twice), and figures. Over all dates they come from the sums made at
// import (account 0: none); over a date range, and per date counted on for
// the periods, from the lines themselves.
const char* const kWholeFromSums =
    "SELECT s.kind, NULLIF(s.account_id, 0), s.name_id, 0, SUM(s.count), SUM(s.unknown),"
    " TOTAL(s.hours), SUM(s.keys), MAX(s.rounded), SUM(s.lone_k)"
    " FROM temp.chosen c CROSS JOIN sums s ON s.log_id = c.log_id"
    " WHERE" KIT_SUMS_WHERE
    " GROUP BY s.kind, s.account_id, s.name_id";
const char* const kWholeInRange =
    "SELECT l.kind, l.account_id, CASE WHEN l.kind = 2 THEN l.name_id ELSE 0 END AS program,"
    " (l.flags & 32) <> 0 AS own," KIT_FIGURES KIT_LINES KIT_WHERE
    " AND (?4 IS NULL OR (l.kind = 2 AND" KIT_PROGRAM "))"
    " GROUP BY l.kind, l.account_id, program, own";
const char* const kByDay =
    "SELECT l.iday, l.kind, l.account_id, CASE WHEN l.kind = 2 THEN l.name_id ELSE 0 END AS program,"
    KIT_FIGURES ", (l.flags & 32) <> 0 AS own" KIT_LINES KIT_WHERE
    " AND (?4 IS NULL OR (l.kind = 2 AND" KIT_PROGRAM "))"
    " GROUP BY l.iday, l.kind, l.account_id, program, own ORDER BY l.iday";

// Those rows, numbered in the order they came (seq) and by period, for the
// queries below to hand out again sorted by fold. The tables live as long
// as the connection and are emptied for each report: a table cannot be
// dropped while a statement reads another.
const char* const kRowsTable =
    "CREATE TEMP TABLE IF NOT EXISTS kit_rows (seq INTEGER PRIMARY KEY, period INTEGER NOT NULL,"
    " kind INTEGER, account INTEGER, program INTEGER, own INTEGER, count INTEGER,"
    " unknown INTEGER, hours REAL, keys INTEGER, rounded INTEGER, lone_k INTEGER);"
    "DELETE FROM temp.kit_rows";
const char* const kAddRow =
    "INSERT INTO temp.kit_rows (period, kind, account, program, own, count, unknown, hours,"
    " keys, rounded, lone_k) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";

const char* const kGroupTables =
    "CREATE TEMP TABLE IF NOT EXISTS kit_periods (period INTEGER PRIMARY KEY, key TEXT NOT NULL,"
    " first_user INTEGER NOT NULL DEFAULT 0, users INTEGER NOT NULL DEFAULT 0,"
    " named_users INTEGER NOT NULL DEFAULT 0, first_program INTEGER NOT NULL DEFAULT 0,"
    " programs INTEGER NOT NULL DEFAULT 0, count INTEGER NOT NULL DEFAULT 0,"
    " unknown INTEGER NOT NULL DEFAULT 0, hours REAL NOT NULL DEFAULT 0,"
    " keys INTEGER NOT NULL DEFAULT 0, rounded INTEGER NOT NULL DEFAULT 0,"
    " lone_k INTEGER NOT NULL DEFAULT 0, program_hours REAL NOT NULL DEFAULT 0);"
    // account NULL: no account. Its figures are those the summary shows
    // (with a program selected, its runs of it); runs counts them all.
    "CREATE TEMP TABLE IF NOT EXISTS kit_users (seq INTEGER PRIMARY KEY, period INTEGER NOT NULL,"
    " account TEXT, count INTEGER, unknown INTEGER, hours REAL, keys INTEGER,"
    " rounded INTEGER, lone_k INTEGER, dos_count INTEGER, dos_unknown INTEGER,"
    " dos_hours REAL, dos_keys INTEGER, dos_rounded INTEGER, dos_lone_k INTEGER,"
    " runs INTEGER NOT NULL, programs INTEGER NOT NULL);"
    "CREATE TEMP TABLE IF NOT EXISTS kit_programs (seq INTEGER PRIMARY KEY, user_seq INTEGER NOT NULL,"
    " fold TEXT NOT NULL, program TEXT NOT NULL, count INTEGER, unknown INTEGER, hours REAL,"
    " keys INTEGER, rounded INTEGER, lone_k INTEGER);"
    "DELETE FROM temp.kit_periods; DELETE FROM temp.kit_users; DELETE FROM temp.kit_programs";
const char* const kAddPeriod = "INSERT INTO temp.kit_periods (period, key) VALUES (?1, ?2)";
const char* const kSetPeriod =
    "UPDATE temp.kit_periods SET first_user = ?2, users = ?3, named_users = ?4,"
    " first_program = ?5, programs = ?6, count = ?7, unknown = ?8, hours = ?9, keys = ?10,"
    " rounded = ?11, lone_k = ?12, program_hours = ?13 WHERE period = ?1";
const char* const kAddUser =
    "INSERT INTO temp.kit_users VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13,"
    " ?14, ?15, ?16, ?17)";
const char* const kAddProgram =
    "INSERT INTO temp.kit_programs VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
const char* const kReadPeriod =
    "SELECT key, first_user, users, named_users, first_program, programs, count, unknown,"
    " hours, keys, rounded, lone_k, program_hours FROM temp.kit_periods WHERE period = ?1";

// The rows again, by period, by the fold of their account (no account
// first) and in the order they came: the users' rows (U), and the runs by
// the fold of their program as well (P). Columns: kind, account, program,
// own, six of figures, the account's fold and spelling, the period; P adds
// the program's fold and spelling. A name the database lacks is spelled "".
#define KIT_ACCOUNT_FOLD(account, fold_page)                                        \
  " CASE WHEN " account " IS NULL THEN NULL ELSE cp_fold(IFNULL(a.spelling, ''), " \
  fold_page ") END AS ufold, IFNULL(a.spelling, '')"
#define KIT_PROGRAM_FOLD(fold_page) \
  ", cp_fold(IFNULL(p.spelling, ''), " fold_page ") AS pfold, IFNULL(p.spelling, '')"
#define KIT_ROWS_COLUMNS                                                                  \
  "SELECT r.kind, r.account, r.program, r.own, r.count, r.unknown, r.hours, r.keys,"     \
  " r.rounded, r.lone_k," KIT_ACCOUNT_FOLD("r.account", "?1") ", r.period"
const char* const kUsersOfRows =
    KIT_ROWS_COLUMNS " FROM temp.kit_rows r LEFT JOIN names a ON a.id = r.account"
    " ORDER BY r.period, ufold, r.seq";
const char* const kProgramsOfRows =
    KIT_ROWS_COLUMNS KIT_PROGRAM_FOLD("?1")
    " FROM temp.kit_rows r LEFT JOIN names a ON a.id = r.account"
    " LEFT JOIN names p ON p.id = r.program WHERE r.kind = 2"
    " ORDER BY r.period, ufold, pfold, r.seq";
// With one log over all dates each row of the sums is a group of its own:
// read straight from the sums, in their key's order, which is the order of
// kWholeFromSums (?6: the log); its hours as TOTAL gives them (0.0 + x).
#define KIT_SUMS_COLUMNS                                                                 \
  "SELECT s.kind, NULLIF(s.account_id, 0), s.name_id, 0, s.count, s.unknown,"           \
  " s.hours + 0.0, s.keys, s.rounded, s.lone_k," KIT_ACCOUNT_FOLD("NULLIF(s.account_id, 0)", "?5") ", 0"
const char* const kUsersOfSums =
    KIT_SUMS_COLUMNS " FROM sums s LEFT JOIN names a ON a.id = NULLIF(s.account_id, 0)"
    " WHERE s.log_id = ?6 AND" KIT_SUMS_WHERE
    " ORDER BY ufold, s.kind, s.account_id, s.name_id";
const char* const kProgramsOfSums =
    KIT_SUMS_COLUMNS KIT_PROGRAM_FOLD("?5")
    " FROM sums s LEFT JOIN names a ON a.id = NULLIF(s.account_id, 0)"
    " LEFT JOIN names p ON p.id = s.name_id WHERE s.log_id = ?6 AND s.kind = 2 AND"
    KIT_SUMS_WHERE " ORDER BY ufold, pfold, s.kind, s.account_id, s.name_id";

#undef KIT_ACCOUNT_FOLD
#undef KIT_PROGRAM_FOLD
#undef KIT_ROWS_COLUMNS
#undef KIT_SUMS_COLUMNS

// Columns of the sorted rows.
enum SortedColumn {
  kKind = 0,
  kOwn = 3,
  kFirstFigure = 4,
  kAccountFold = 10,
  kAccountSpelling = 11,
  kPeriod = 12,
  kProgramFold = 13,
  kProgramSpelling = 14,
};

void BindFigures(Statement& st, int first, const Figures& f) {
  BindInt(st, first, f.count);
  BindInt(st, first + 1, f.unknown);
  BindReal(st, first + 2, f.hours);
  BindInt(st, first + 3, f.keys);
  BindInt(st, first + 4, f.keys_rounded ? 1 : 0);
  BindInt(st, first + 5, f.keys_unknown);
}

// A user's place in the sorted rows: its period and the fold of its
// account (nullopt: no account, which sorts first).
struct GroupKey {
  int64_t period = 0;
  std::optional<std::string> fold;
};

GroupKey KeyOf(Statement& st) {
  GroupKey key;
  key.period = ColumnInt(st, kPeriod);
  if (!ColumnIsNull(st, kAccountFold)) key.fold = ColumnText(st, kAccountFold);
  return key;
}

bool SameKey(const GroupKey& a, const GroupKey& b) {
  return a.period == b.period && a.fold == b.fold;
}

// The user in hand.
struct UserGroup {
  SpellingVotes spelling;
  Figures figures, runs, dos_prompt;
};

// A line's figures for its user. kind: 0 S, 1 I, 2 P, 3 D. own: a run or
// return that is an interval of its own (before the log's first S or I),
// so it counts for the user too.
void AddUserLine(UserGroup& group, int64_t kind, bool own, const Figures& f) {
  if (kind >= 2 && own) AddFigures(group.figures, f);
  if (kind <= 1) {
    AddFigures(group.figures, f);
  } else if (kind == 3) {
    AddFigures(group.dos_prompt, f);
  } else if (kind == 2) {
    AddFigures(group.runs, f);
  }
}

struct Gatherer {
  Db* db = nullptr;
  bool by_program = false;
  Statement add_user, add_program, set_period;
  int64_t next_user = 1, next_program = 1;
  GroupedPeriod period;  // the period in hand
  bool in_period = false;
};

bool FinishPeriod(Gatherer& g) {
  if (!g.in_period) return true;
  g.in_period = false;
  const GroupedPeriod& p = g.period;
  Statement& st = g.set_period;
  BindInt(st, 1, p.period);
  BindInt(st, 2, p.first_user);
  BindInt(st, 3, p.users);
  BindInt(st, 4, p.named_users);
  BindInt(st, 5, p.first_program);
  BindInt(st, 6, p.programs);
  BindFigures(st, 7, p.total);
  BindReal(st, 13, p.program_hours);
  return StepDone(*g.db, st);
}

void StartPeriod(Gatherer& g, int64_t period) {
  g.period = GroupedPeriod{};
  g.period.period = period;
  g.period.first_user = g.next_user;
  g.period.first_program = g.next_program;
  g.in_period = true;
}

// One program of the user in hand: the runs' rows of one fold.
bool GatherProgram(Gatherer& g, Statement& runs, bool& more) {
  SpellingVotes spelling;
  Figures figures;
  std::string fold = ColumnText(runs, kProgramFold);
  GroupKey user = KeyOf(runs);
  do {
    Figures f = ReadFigures(runs, kFirstFigure);
    Vote(spelling, ColumnText(runs, kProgramSpelling), f.count);
    AddFigures(figures, f);
    more = StepRow(*g.db, runs);
  } while (more && SameKey(KeyOf(runs), user) && ColumnText(runs, kProgramFold) == fold);
  if (!g.db->error.empty()) return false;
  Statement& st = g.add_program;
  BindInt(st, 1, g.next_program++);
  BindInt(st, 2, g.next_user);
  BindText(st, 3, fold);
  BindText(st, 4, Winner(spelling));
  BindFigures(st, 5, figures);
  g.period.program_hours += figures.hours;
  ++g.period.programs;
  return StepDone(*g.db, st);
}

// Walks the users' rows and, beside them, the runs' rows, both sorted by
// period and fold: each user is added up from its rows, its programs from
// its runs'.
bool GatherUsers(Gatherer& g, Statement& users, Statement& runs) {
  Db& db = *g.db;
  bool more_users = StepRow(db, users);
  bool more_runs = db.error.empty() && StepRow(db, runs);
  while (more_users) {
    GroupKey key = KeyOf(users);
    if (!g.in_period || key.period != g.period.period) {
      if (!FinishPeriod(g)) return false;
      StartPeriod(g, key.period);
    }
    UserGroup group;
    do {
      int64_t kind = ColumnInt(users, kKind);
      Figures f = ReadFigures(users, kFirstFigure);
      if (key.fold) {
        bool counts_spelling = kind <= 1 || (g.by_program && kind == 2);
        Vote(group.spelling, ColumnText(users, kAccountSpelling), counts_spelling ? f.count : 0);
      }
      AddUserLine(group, kind, ColumnInt(users, kOwn) != 0, f);
      more_users = StepRow(db, users);
    } while (more_users && SameKey(KeyOf(users), key));
    if (!db.error.empty()) return false;
    int64_t programs_before = g.period.programs;
    while (more_runs && SameKey(KeyOf(runs), key)) {
      if (!GatherProgram(g, runs, more_runs)) return false;
    }
    if (!db.error.empty()) return false;
    const Figures& shown = g.by_program ? group.runs : group.figures;
    Statement& st = g.add_user;
    BindInt(st, 1, g.next_user++);
    BindInt(st, 2, key.period);
    if (key.fold) {
      BindText(st, 3, Winner(group.spelling));
    } else {
      BindInt(st, 3, std::nullopt);
    }
    BindFigures(st, 4, shown);
    BindFigures(st, 10, group.dos_prompt);
    BindInt(st, 16, group.runs.count);
    BindInt(st, 17, g.period.programs - programs_before);
    if (!StepDone(db, st)) return false;
    AddFigures(g.period.total, shown);
    ++g.period.users;
    if (key.fold) ++g.period.named_users;
  }
  if (!db.error.empty()) return false;
  if (more_runs) {
    db.error = "the summary's runs name a user its rows do not hold";
    return false;
  }
  return FinishPeriod(g);
}

bool RunSorted(Gatherer& g, const char* users_sql, const char* runs_sql,
               const Selection& selection, std::optional<int64_t> log) {
  Statement users, runs;
  bool prepared = false;
  if (log) {
    prepared = PrepareForSelection(*g.db, users_sql, selection, users) &&
               PrepareForSelection(*g.db, runs_sql, selection, runs);
    BindInt(users, 6, log);
    BindInt(runs, 6, log);
  } else {
    prepared = PrepareSql(*g.db, users_sql, users) && PrepareSql(*g.db, runs_sql, runs);
    BindInt(users, 1, CodePageNumber(selection.code_page));
    BindInt(runs, 1, CodePageNumber(selection.code_page));
  }
  return prepared && GatherUsers(g, users, runs);
}

bool AddRow(Db& db, Statement& add, int64_t period, Statement& st, int kind, int account,
            int program, int own, int figures) {
  BindInt(add, 1, period);
  BindInt(add, 2, ColumnInt(st, kind));
  if (ColumnIsNull(st, account)) {
    BindInt(add, 3, std::nullopt);
  } else {
    BindInt(add, 3, ColumnInt(st, account));
  }
  BindInt(add, 4, ColumnInt(st, program));
  BindInt(add, 5, ColumnInt(st, own) != 0 ? 1 : 0);
  BindFigures(add, 6, ReadFigures(st, figures));
  return StepDone(db, add);
}

bool AddPeriodKey(Db& db, Statement& add, int64_t period, const std::string& key) {
  BindInt(add, 1, period);
  BindText(add, 2, key);
  return StepDone(db, add);
}

// The whole range's rows, kept for sorting.
bool KeepWholeRows(Db& db, const Selection& selection) {
  Statement st, add;
  bool in_range = !selection.from.empty() || !selection.to.empty();
  if (!PrepareForSelection(db, in_range ? kWholeInRange : kWholeFromSums, selection, st) ||
      !PrepareSql(db, kAddRow, add)) {
    return false;
  }
  while (StepRow(db, st)) {
    if (!AddRow(db, add, 0, st, 0, 1, 2, 3, 4)) return false;
  }
  return db.error.empty();
}

// The rows per date counted on, numbered by period as they come in
// calendar order: a date that is not in the calendar (a month 13 as
// stored) is a period of its own, so that the periods still add up to the
// whole.
bool KeepPeriodRows(Db& db, const Selection& selection, PeriodLevel level, int64_t& periods) {
  Statement st, add, add_period;
  if (!PrepareForSelection(db, kByDay, selection, st) || !PrepareSql(db, kAddRow, add) ||
      !PrepareSql(db, kAddPeriod, add_period)) {
    return false;
  }
  std::string current;
  while (StepRow(db, st)) {
    std::string date = DateOfDayKey(ColumnInt(st, 0));
    std::string key = PeriodKey(date, level);
    if (key.empty()) key = date;
    if (key != current) {
      current = key;
      if (!AddPeriodKey(db, add_period, ++periods, key)) return false;
    }
    if (!AddRow(db, add, periods, st, 1, 2, 3, 10, 4)) return false;
  }
  return db.error.empty();
}

bool OneChosenLog(Db& db, std::optional<int64_t>& log) {
  Statement st;
  if (!PrepareSql(db, "SELECT COUNT(*), MIN(log_id) FROM temp.chosen", st) || !StepRow(db, st)) {
    return false;
  }
  if (ColumnInt(st, 0) == 1) log = ColumnInt(st, 1);
  return true;
}

}  // namespace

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

bool ShrinkCacheForSorting(Db& db, int64_t& saved) {
  constexpr int64_t kSortCacheKiB = 4096;
  Statement st;
  if (!PrepareSql(db, "PRAGMA main.cache_size", st) || !StepRow(db, st)) return false;
  saved = ColumnInt(st, 0);  // negative: KiB; else pages
  char sql[64];
  std::snprintf(sql, sizeof sql, "PRAGMA main.cache_size = %lld",
                static_cast<long long>(-kSortCacheKiB));
  return ExecSql(db, sql);
}

bool RestoreCache(Db& db, int64_t saved) {
  char sql[64];
  std::snprintf(sql, sizeof sql, "PRAGMA main.cache_size = %lld", static_cast<long long>(saved));
  return ExecSql(db, sql);
}

bool GatherSummaryGroups(Db& db, const Selection& selection, PeriodLevel by,
                         SummaryGroups& groups) {
  db.error.clear();
  groups = SummaryGroups{};
  groups.by_program = !selection.program.empty();
  groups.page = selection.code_page;
  Gatherer g;
  g.db = &db;
  g.by_program = groups.by_program;
  Statement add_period;
  std::optional<int64_t> one_log;
  if (!ExecSql(db, kGroupTables) || !ExecSql(db, kRowsTable) ||
      !PrepareSql(db, kAddUser, g.add_user) || !PrepareSql(db, kAddProgram, g.add_program) ||
      !PrepareSql(db, kSetPeriod, g.set_period) || !PrepareSql(db, kAddPeriod, add_period) ||
      !AddPeriodKey(db, add_period, 0, "") || !OneChosenLog(db, one_log)) {
    return false;
  }
  bool all_dates = selection.from.empty() && selection.to.empty();
  // The whole range: its rows as its query gives them, with the page cache
  // the database has, then sorted with a small one.
  if (!(one_log && all_dates) && !KeepWholeRows(db, selection)) return false;
  int64_t saved_cache = 0;
  if (!ShrinkCacheForSorting(db, saved_cache)) return false;
  StartPeriod(g, 0);  // the whole range is there even with no rows
  bool ok = one_log && all_dates
                ? RunSorted(g, kUsersOfSums, kProgramsOfSums, selection, one_log)
                : RunSorted(g, kUsersOfRows, kProgramsOfRows, selection, std::nullopt);
  if (ok && by != PeriodLevel::kNone) {
    ok = ExecSql(db, "DELETE FROM temp.kit_rows") &&
         KeepPeriodRows(db, selection, by, groups.periods) &&
         RunSorted(g, kUsersOfRows, kProgramsOfRows, selection, std::nullopt);
  }
  if (ok) ok = FinishPeriod(g) && ExecSql(db, "DELETE FROM temp.kit_rows");
  std::string error = db.error;
  bool restored = RestoreCache(db, saved_cache);
  if (!ok) db.error = error;
  return ok && restored;
}

bool ReadGroupedPeriod(Db& db, int64_t period, GroupedPeriod& grouped) {
  Statement st;
  if (!PrepareSql(db, kReadPeriod, st)) return false;
  BindInt(st, 1, period);
  if (!StepRow(db, st)) {
    if (db.error.empty()) db.error = "the summary's groups lack a period";
    return false;
  }
  grouped = GroupedPeriod{};
  grouped.period = period;
  grouped.key = ColumnText(st, 0);
  grouped.first_user = ColumnInt(st, 1);
  grouped.users = ColumnInt(st, 2);
  grouped.named_users = ColumnInt(st, 3);
  grouped.first_program = ColumnInt(st, 4);
  grouped.programs = ColumnInt(st, 5);
  grouped.total = ReadFigures(st, 6);
  grouped.program_hours = ColumnReal(st, 12);
  return true;
}
