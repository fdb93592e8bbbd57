#include "query/summary_groups.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/record_sort.h"
#include "query/line_sql.h"
#include "store/name_fold.h"
#include "query/report_queries.h"

const char* const kGroupsOutOfOrder = "the summary's temporary file is out of order";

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
    "SELECT l.kind, l.account_id, CASE WHEN l.kind = " KIT_SQL(KIT_KIND_P) " THEN l.name_id ELSE 0 END AS program,"
    " (l.flags & " KIT_SQL(KIT_FLAG_OWN_INTERVAL) ") <> 0 AS own," KIT_FIGURES KIT_LINES KIT_WHERE
    " AND (?4 IS NULL OR (l.kind = " KIT_SQL(KIT_KIND_P) " AND" KIT_PROGRAM "))"
    " GROUP BY l.kind, l.account_id, program, own";
const char* const kByDay =
    "SELECT l.iday, l.kind, l.account_id, CASE WHEN l.kind = " KIT_SQL(KIT_KIND_P) " THEN l.name_id ELSE 0 END AS program,"
    KIT_FIGURES ", (l.flags & " KIT_SQL(KIT_FLAG_OWN_INTERVAL) ") <> 0 AS own" KIT_LINES KIT_WHERE
    " AND (?4 IS NULL OR (l.kind = " KIT_SQL(KIT_KIND_P) " AND" KIT_PROGRAM "))"
    " GROUP BY l.iday, l.kind, l.account_id, program, own ORDER BY l.iday";
// The same per PC (the name of its logs) and date, for --by pc: the PCs in
// the byte order of their names, each one's dates in calendar order.
const char* const kByPcDay =
    "SELECT l.iday, l.kind, l.account_id, CASE WHEN l.kind = " KIT_SQL(KIT_KIND_P) " THEN l.name_id ELSE 0 END AS program,"
    KIT_FIGURES ", (l.flags & " KIT_SQL(KIT_FLAG_OWN_INTERVAL) ") <> 0 AS own, g.pc" KIT_LINES KIT_WHERE
    " AND (?4 IS NULL OR (l.kind = " KIT_SQL(KIT_KIND_P) " AND" KIT_PROGRAM "))"
    " GROUP BY g.pc, l.iday, l.kind, l.account_id, program, own ORDER BY g.pc, l.iday";
// --by pc over all dates: each PC's rows from the sums, as the whole range's
// come (kWholeFromSums), the PCs in the same order; a few rows a log, not
// every line.
const char* const kByPcFromSums =
    "SELECT s.kind, NULLIF(s.account_id, 0), s.name_id, 0, SUM(s.count), SUM(s.unknown),"
    " TOTAL(s.hours), SUM(s.keys), MAX(s.rounded), SUM(s.lone_k), g.pc"
    " FROM temp.chosen c CROSS JOIN logs g ON g.id = c.log_id"
    " CROSS JOIN sums s ON s.log_id = c.log_id"
    " WHERE" KIT_SUMS_WHERE
    " GROUP BY g.pc, s.kind, s.account_id, s.name_id ORDER BY g.pc";

// Those rows come a period at a time (the whole range is one). A period of
// few is held in memory and sorted there by fold; one of more has its rows
// numbered in the order they came (seq) here, for the queries below to
// hand out again sorted by fold. The tables live as long as the connection
// and are emptied for each report: a table cannot be dropped while a
// statement reads another.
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
    " pc TEXT NOT NULL DEFAULT '',"
    " first_user INTEGER NOT NULL DEFAULT 0, users INTEGER NOT NULL DEFAULT 0,"
    " named_users INTEGER NOT NULL DEFAULT 0, first_program INTEGER NOT NULL DEFAULT 0,"
    " programs INTEGER NOT NULL DEFAULT 0, offset INTEGER NOT NULL DEFAULT 0,"
    " count INTEGER NOT NULL DEFAULT 0,"
    " unknown INTEGER NOT NULL DEFAULT 0, hours REAL NOT NULL DEFAULT 0,"
    " keys INTEGER NOT NULL DEFAULT 0, rounded INTEGER NOT NULL DEFAULT 0,"
    " lone_k INTEGER NOT NULL DEFAULT 0, program_hours REAL NOT NULL DEFAULT 0,"
    " parts INTEGER NOT NULL DEFAULT 0, parts_unknown INTEGER NOT NULL DEFAULT 0);"
    // A user's figures to sort and rank by (those the summary shows: with a
    // program selected, its runs of it; runs counts them all), and where
    // its record and its programs' lie in the file.
    "CREATE TEMP TABLE IF NOT EXISTS kit_users (seq INTEGER PRIMARY KEY, count INTEGER NOT NULL,"
    " unknown INTEGER NOT NULL, hours REAL NOT NULL, keys INTEGER NOT NULL,"
    " rounded INTEGER NOT NULL, lone_k INTEGER NOT NULL, runs INTEGER NOT NULL,"
    " offset INTEGER NOT NULL, size INTEGER NOT NULL, programs_size INTEGER NOT NULL,"
    " parts INTEGER NOT NULL, parts_unknown INTEGER NOT NULL);"
    // The programs of a user with too many to hold.
    "CREATE TEMP TABLE IF NOT EXISTS kit_programs (seq INTEGER PRIMARY KEY,"
    " user_seq INTEGER NOT NULL, program TEXT NOT NULL, count INTEGER NOT NULL,"
    " hours REAL NOT NULL, keys INTEGER NOT NULL, figures BLOB NOT NULL);"
    "CREATE INDEX IF NOT EXISTS temp.kit_programs_of_user ON kit_programs (user_seq);"
    // The whole range's programs across users, by fold, for the charts.
    "CREATE TEMP TABLE IF NOT EXISTS kit_program_bars (fold TEXT PRIMARY KEY, name TEXT NOT NULL,"
    " hours REAL NOT NULL, keys INTEGER NOT NULL, rounded INTEGER NOT NULL) WITHOUT ROWID;"
    "DELETE FROM temp.kit_periods; DELETE FROM temp.kit_users; DELETE FROM temp.kit_programs;"
    " DELETE FROM temp.kit_program_bars";
const char* const kAddPeriod =
    "INSERT INTO temp.kit_periods (period, key, pc) VALUES (?1, ?2, ?3)";
const char* const kSetPeriod =
    "UPDATE temp.kit_periods SET first_user = ?2, users = ?3, named_users = ?4,"
    " first_program = ?5, programs = ?6, offset = ?7, count = ?8, unknown = ?9, hours = ?10,"
    " keys = ?11, rounded = ?12, lone_k = ?13, program_hours = ?14, parts = ?15,"
    " parts_unknown = ?16 WHERE period = ?1";
const char* const kAddUser =
    "INSERT INTO temp.kit_users VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)";
const char* const kAddProgram =
    "INSERT INTO temp.kit_programs VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
// A program's figures added to its fold's bar, in the order of the users:
// named by the first user's spelling.
const char* const kAddToProgramBar =
    "INSERT INTO temp.kit_program_bars VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (fold) DO UPDATE"
    " SET hours = hours + excluded.hours, keys = keys + excluded.keys,"
    " rounded = MAX(rounded, excluded.rounded)";
const char* const kNameOf = "SELECT spelling FROM names WHERE id = ?1";
const char* const kReadPeriod =
    "SELECT key, first_user, users, named_users, first_program, programs, offset, count,"
    " unknown, hours, keys, rounded, lone_k, program_hours, parts, parts_unknown, pc"
    " FROM temp.kit_periods"
    " WHERE period = ?1";

// The rows again, by period, by the fold of their account (no account
// first) and in the order they came: the users' rows (U); and the runs by
// the fold of their program as well (R), read only for a user whose
// programs are too many to hold. Columns: kind, account, program, own, six
// of figures, the account's fold and spelling, the period; then U gives a
// run's program spelled (NULL for other rows), R the program's fold and
// spelling. A name the database lacks is spelled "".
#define KIT_ACCOUNT_FOLD(account, fold_page)                                        \
  " CASE WHEN " account " IS NULL THEN NULL ELSE cp_fold(IFNULL(a.spelling, ''), " \
  fold_page ") END AS ufold, IFNULL(a.spelling, '')"
#define KIT_RUN_PROGRAM(kind, program)                                                   \
  ", CASE WHEN " kind " = 2 THEN IFNULL((SELECT spelling FROM names WHERE id = " program \
  "), '') END"
#define KIT_PROGRAM_FOLD(fold_page) \
  ", cp_fold(IFNULL(p.spelling, ''), " fold_page ") AS pfold, IFNULL(p.spelling, '')"
#define KIT_ROWS_COLUMNS                                                                  \
  "SELECT r.kind, r.account, r.program, r.own, r.count, r.unknown, r.hours, r.keys,"     \
  " r.rounded, r.lone_k," KIT_ACCOUNT_FOLD("r.account", "?1") ", r.period"
const char* const kUsersOfRows =
    KIT_ROWS_COLUMNS KIT_RUN_PROGRAM("r.kind", "r.program")
    " FROM temp.kit_rows r LEFT JOIN names a ON a.id = r.account"
    " ORDER BY r.period, ufold, r.seq";
const char* const kRunsOfRows =
    KIT_ROWS_COLUMNS KIT_PROGRAM_FOLD("?1")
    " FROM temp.kit_rows r LEFT JOIN names a ON a.id = r.account"
    " LEFT JOIN names p ON p.id = r.program WHERE r.kind = " KIT_SQL(KIT_KIND_P)
    " ORDER BY r.period, ufold, pfold, r.seq";
// With one log over all dates each row of the sums is a group of its own,
// read straight from the sums in their key's order, which is the order of
// kWholeFromSums (?6: the log), and sorted by fold here (SortSumsOfLog);
// its hours as TOTAL gives them (0.0 + x). Columns: kind, account (0:
// none), program, six of figures, the account's spelling (NULL: no
// account; "" for a name the database lacks). A run's program is spelled
// by NameOf: programs are few, and held.
const char* const kSumsOfLog =
    "SELECT s.kind, s.account_id, s.name_id, s.count, s.unknown, s.hours + 0.0,"
    " s.keys, s.rounded, s.lone_k,"
    " CASE WHEN s.account_id <> 0 THEN IFNULL(a.spelling, '') END"
    " FROM sums s LEFT JOIN names a ON a.id = s.account_id"
    " WHERE s.log_id = ?6 AND" KIT_SUMS_WHERE
    " ORDER BY s.kind, s.account_id, s.name_id";
// The runs of kSumsOfLog as kRunsOfRows gives those of kit_rows.
#define KIT_SUMS_COLUMNS                                                                 \
  "SELECT s.kind, NULLIF(s.account_id, 0), s.name_id, 0, s.count, s.unknown,"           \
  " s.hours + 0.0, s.keys, s.rounded, s.lone_k," KIT_ACCOUNT_FOLD("NULLIF(s.account_id, 0)", "?5") ", 0"
const char* const kRunsOfSums =
    KIT_SUMS_COLUMNS KIT_PROGRAM_FOLD("?5")
    " FROM sums s LEFT JOIN names a ON a.id = NULLIF(s.account_id, 0)"
    " LEFT JOIN names p ON p.id = s.name_id WHERE s.log_id = ?6 AND s.kind = " KIT_SQL(KIT_KIND_P) " AND"
    KIT_SUMS_WHERE " ORDER BY ufold, pfold, s.kind, s.account_id, s.name_id";

#undef KIT_ACCOUNT_FOLD
#undef KIT_RUN_PROGRAM
#undef KIT_PROGRAM_FOLD
#undef KIT_ROWS_COLUMNS
#undef KIT_SUMS_COLUMNS

// Columns of the sorted rows.
enum SortedColumn {
  kKind = 0,
  kAccount = 1,
  kOwn = 3,
  kFirstFigure = 4,
  kAccountFold = 10,
  kAccountSpelling = 11,
  kPeriod = 12,
  kRunProgram = 13,      // U
  kProgramFold = 13,     // R
  kProgramSpelling = 14, // R
};

// The programs and their spellings held for the user in hand: a user with
// more has its programs read again from the runs' rows (R), a program at a
// time.
constexpr size_t kMostHeld = kMostHeldPrograms;
// The rows of a period held and sorted in memory, at the most; a period of
// more has them sorted by SQL (kit_rows). Each row adds at most a program
// and a spelling to what its user holds, so that no user of a held period
// has too many programs to hold.
constexpr size_t kMostHeldRows = kMostHeld / 2;

void BindFigures(Statement& st, int first, const Figures& f) {
  BindInt(st, first, f.count);
  BindInt(st, first + 1, f.unknown);
  BindReal(st, first + 2, f.hours);
  BindInt(st, first + 3, f.keys);
  BindInt(st, first + 4, f.keys_rounded ? 1 : 0);
  BindInt(st, first + 5, f.keys_unknown);
}

void BindParts(Statement& st, int first, const Figures& f) {
  BindInt(st, first, f.parts);
  BindInt(st, first + 1, f.parts_unknown);
}

void BindPackedFigures(Statement& st, int index, const Figures& f) {
  BindText(st, index, PackedFigures(f));
}

// A user's place in the sorted rows: its period and the fold of its
// account (nullopt: no account, which sorts first, as in SQL).
struct GroupKey {
  int64_t period = 0;
  std::optional<std::string> fold;
};

void ReadKey(Statement& st, GroupKey& key) {
  key.period = ColumnInt(st, kPeriod);
  if (ColumnIsNull(st, kAccountFold)) {
    key.fold.reset();
  } else {
    key.fold = ColumnText(st, kAccountFold);
  }
}

bool operator==(const GroupKey& a, const GroupKey& b) {
  return a.period == b.period && a.fold == b.fold;
}

bool operator<(const GroupKey& a, const GroupKey& b) {
  if (a.period != b.period) return a.period < b.period;
  return a.fold < b.fold;
}

// A program of the user in hand.
struct ProgramGroup {
  SpellingVotes spelling;
  Figures figures;
};

// The user in hand.
struct UserGroup {
  SpellingVotes spelling;
  // Of the whole range's charts: the ids of the accounts it is made of
  // (AddUserAccount), each once and in order after EndUserAccounts.
  std::vector<int64_t> accounts;
  size_t accounts_unique = 0;  // of them, when last made unique
  Figures figures, runs, dos_prompt;
  std::map<std::string, ProgramGroup> programs;  // by fold, while not too many
  size_t held = 0;                               // programs and their spellings
  bool too_many = false;
};

// A line's figures for its user. kind: 0 S, 1 I, 2 P, 3 D. own: a run or
// return that is an interval of its own (before the log's first S or I),
// so it counts for the user too.
void AddUserLine(UserGroup& group, int64_t kind, bool own, const Figures& f) {
  if (kind >= kLineP && own) AddFigures(group.figures, f);
  // The interval's parts: its runs and returns (one of its own is counted
  // unknown as the interval it is).
  if (kind >= kLineP) {
    group.figures.parts += f.count;
    if (!own) group.figures.parts_unknown += f.unknown;
  }
  if (kind <= kLineI) {
    AddFigures(group.figures, f);
  } else if (kind == kLineD) {
    AddFigures(group.dos_prompt, f);
  } else if (kind == kLineP) {
    AddFigures(group.runs, f);
  }
}

void EndUserAccounts(UserGroup& group) {
  std::vector<int64_t>& ids = group.accounts;
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  group.accounts_unique = ids.size();
}

// An account's rows mostly come one after another, and each of its kinds
// repeats its id: the list is made unique whenever it has doubled, so that
// it holds at most about twice the user's accounts.
void AddUserAccount(UserGroup& group, int64_t account) {
  std::vector<int64_t>& ids = group.accounts;
  if (!ids.empty() && ids.back() == account) return;
  ids.push_back(account);
  if (ids.size() >= 2 * group.accounts_unique + 64) EndUserAccounts(group);
}

void HoldRun(UserGroup& group, CodePage page, const std::string& spelling, const Figures& f) {
  if (group.too_many) return;
  auto [at, added] = group.programs.try_emplace(FoldCodePageName(spelling, page));
  size_t spellings = at->second.spelling.votes.size();
  Vote(at->second.spelling, spelling, f.count);
  AddFigures(at->second.figures, f);
  group.held += (added ? 1 : 0) + at->second.spelling.votes.size() - spellings;
  if (group.held > kMostHeld) {
    group.too_many = true;
    group.programs.clear();
  }
}

// A name as the rows held show it: spelled, and folded in the code page.
struct HeldName {
  std::string spelling, fold;
};

struct Gatherer {
  Db* db = nullptr;
  bool by_program = false;
  CodePage page = CodePage::k437;
  bool in_tables = false;
  bool charted = false;
  RecordSort* users_by_hours = nullptr;
  bool user_too_many = false;  // the user in hand's programs go to kit_programs
  TempFile* kept = nullptr;
  std::string record;  // the kept record in hand, its buffer used again
  // The whole range's program bars held: fold -> first name, figures.
  std::map<std::string, std::pair<std::string, Figures>> bars;
  Statement add_user, add_program, add_to_bar, set_period;
  int64_t next_user = 1, next_program = 1;
  GroupedPeriod period;  // the period in hand
  bool in_period = false;
  // The runs' rows, opened for the first user with too many programs.
  const char* runs_sql = nullptr;
  const Selection* selection = nullptr;
  std::optional<int64_t> log;
  Statement runs;
  bool runs_open = false, more_runs = false;
  // The rows held: their names (at most kMostHeld), and kit_rows for a
  // period of too many.
  std::unordered_map<int64_t, HeldName> names;
  Statement name_of, add_row;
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
  BindInt(st, 7, p.offset);
  BindFigures(st, 8, p.total);
  BindReal(st, 14, p.program_hours);
  BindParts(st, 15, p.total);
  return StepDone(*g.db, st);
}

void StartPeriod(Gatherer& g, int64_t period) {
  g.period = GroupedPeriod{};
  g.period.period = period;
  g.period.first_user = g.next_user;
  g.period.first_program = g.next_program;
  g.period.offset = TempFileOffset(*g.kept);
  g.in_period = true;
}

// Figures as eight 8-byte fields, in this order, as the machine holds them
// (hours by its bits): so the file and the tables keep them, both living
// and dying with this run.
using FigureFields = std::array<int64_t, 8>;

FigureFields FieldsOfFigures(const Figures& f) {
  FigureFields fields = {f.count,         f.unknown,      0,       f.keys,
                         f.keys_rounded ? 1 : 0, f.keys_unknown, f.parts, f.parts_unknown};
  std::memcpy(&fields[2], &f.hours, sizeof f.hours);
  return fields;
}

Figures FiguresOfFields(const FigureFields& fields) {
  Figures f;
  f.count = fields[0];
  f.unknown = fields[1];
  std::memcpy(&f.hours, &fields[2], sizeof f.hours);
  f.keys = fields[3];
  f.keys_rounded = fields[4] != 0;
  f.keys_unknown = fields[5];
  f.parts = fields[6];
  f.parts_unknown = fields[7];
  return f;
}

void PutFigures(std::string& record, const Figures& f) {
  PutRecordInts(record, FieldsOfFigures(f));
}

bool TakeFigures(std::string_view record, size_t& at, Figures& f) {
  FigureFields fields;
  for (int64_t& field : fields) {
    if (!TakeRecordInt(record, at, field)) return false;
  }
  f = FiguresOfFields(fields);
  return true;
}

constexpr int64_t kUserRecord = 1, kProgramRecord = 2;

bool AddBarToTable(Gatherer& g, const std::string& fold, const std::string& name,
                   const Figures& f) {
  Statement& bar = g.add_to_bar;
  BindText(bar, 1, fold);
  BindText(bar, 2, name);
  BindReal(bar, 3, f.hours);
  BindInt(bar, 4, f.keys);
  BindInt(bar, 5, f.keys_rounded ? 1 : 0);
  return StepDone(*g.db, bar);
}

// A program's figures added to its fold's bar: in memory for the first
// kMostHeldPrograms folds, in kit_program_bars for the others, each sum
// added up in the users' order wherever it is.
bool AddToProgramBar(Gatherer& g, const std::string& fold, const std::string& name,
                     const Figures& f) {
  auto held = g.bars.find(fold);
  if (held == g.bars.end() && g.bars.size() >= kMostHeld) return AddBarToTable(g, fold, name, f);
  if (held == g.bars.end()) {
    held = g.bars.emplace(fold, std::make_pair(name, Figures{})).first;
  }
  AddFigures(held->second.second, f);
  return true;
}

// The bars held, put in their table with the others.
bool KeepProgramBars(Gatherer& g) {
  for (const auto& [fold, bar] : g.bars) {
    if (!AddBarToTable(g, fold, bar.first, bar.second)) return false;
  }
  g.bars.clear();
  return true;
}

bool AddProgram(Gatherer& g, const std::string& fold, const ProgramGroup& program) {
  std::string winner = Winner(program.spelling);
  std::string& record = g.record;
  record.clear();
  PutRecordInts(record, std::array<int64_t, 2>{kProgramRecord, g.next_user});
  PutRecordText(record, fold);
  PutRecordText(record, winner);
  PutFigures(record, program.figures);
  WriteTempRecord(*g.kept, record);
  g.period.program_hours += program.figures.hours;
  ++g.period.programs;
  int64_t seq = g.next_program++;
  if (g.charted && g.period.period == 0 && !AddToProgramBar(g, fold, winner, program.figures)) {
    return false;
  }
  if (!g.in_tables || !g.user_too_many) return true;
  Statement& st = g.add_program;
  BindInt(st, 1, seq);
  BindInt(st, 2, g.next_user);
  BindText(st, 3, winner);
  BindInt(st, 4, program.figures.count);
  BindReal(st, 5, program.figures.hours);
  BindInt(st, 6, program.figures.keys);
  BindPackedFigures(st, 7, program.figures);
  return StepDone(*g.db, st);
}

// The user's record in the file comes before its programs'; its count of
// programs, where they were too many to hold, is put in once they are read.
struct UserRecord {
  int64_t offset = 0;      // in the file
  int64_t size = 0;        // of the record
  size_t programs_at = 0;  // of its count of programs in the record
};

UserRecord KeepUser(Gatherer& g, int64_t seq, const std::optional<std::string>& account,
                    const Figures& shown, const Figures& dos_prompt, int64_t runs,
                    int64_t programs) {
  UserRecord at;
  at.offset = TempFileOffset(*g.kept);
  std::string& record = g.record;
  record.clear();
  PutRecordInts(record, std::array<int64_t, 3>{kUserRecord, seq, account ? 1 : 0});
  PutRecordText(record, account ? std::string_view(*account) : std::string_view());
  PutFigures(record, shown);
  PutFigures(record, dos_prompt);
  PutRecordInt(record, runs);
  at.programs_at = record.size();
  PutRecordInt(record, programs);
  WriteTempRecord(*g.kept, record);
  at.size = TempFileOffset(*g.kept) - at.offset;
  return at;
}

bool AddUserToTables(Gatherer& g, int64_t seq, const UserRecord& record, const Figures& shown,
                     int64_t runs, const std::vector<int64_t>& accounts) {
  if (g.charted && g.period.period == 0) {
    std::string& value = g.record;
    value.clear();
    int64_t hours = 0, rounded = shown.keys_rounded ? 1 : 0;
    std::memcpy(&hours, &shown.hours, sizeof hours);
    PutRecordInts(value, std::array<int64_t, 6>{record.offset, record.size, hours, shown.keys,
                                                rounded, static_cast<int64_t>(accounts.size())});
    PutRecordInts(value, accounts);
    AddSortRecord(*g.users_by_hours, UserByHoursKey(shown.hours, seq), value);
  }
  if (!g.in_tables) return true;
  Statement& st = g.add_user;
  BindInt(st, 1, seq);
  BindFigures(st, 2, shown);
  BindInt(st, 8, runs);
  BindInt(st, 9, record.offset);
  BindInt(st, 10, record.size);
  BindInt(st, 11, TempFileOffset(*g.kept) - record.offset - record.size);
  BindParts(st, 12, shown);
  return StepDone(*g.db, st);
}

bool PrepareSorted(Gatherer& g, const char* sql, Statement& st) {
  if (g.log) {
    if (!PrepareForSelection(*g.db, sql, *g.selection, st)) return false;
    BindInt(st, 6, g.log);
  } else {
    if (!PrepareSql(*g.db, sql, st)) return false;
    BindInt(st, 1, CodePageNumber(g.selection->code_page));
  }
  return true;
}

// The programs of a user with too many to hold, from the runs' rows, which
// come sorted by user as the users' rows do: one program (the rows of one
// fold) at a time.
bool GatherRunsOfUser(Gatherer& g, const GroupKey& user) {
  Db& db = *g.db;
  if (!g.runs_open) {
    g.runs_open = true;
    if (!PrepareSorted(g, g.runs_sql, g.runs)) return false;
    g.more_runs = StepRow(db, g.runs);
  }
  GroupKey at;
  if (g.more_runs) ReadKey(g.runs, at);
  while (g.more_runs && at < user) {
    g.more_runs = StepRow(db, g.runs);
    if (g.more_runs) ReadKey(g.runs, at);
  }
  while (db.error.empty() && g.more_runs && at == user) {
    ProgramGroup program;
    std::string fold = ColumnText(g.runs, kProgramFold);
    do {
      Figures f = ReadFigures(g.runs, kFirstFigure);
      Vote(program.spelling, ColumnText(g.runs, kProgramSpelling), f.count);
      AddFigures(program.figures, f);
      g.more_runs = StepRow(db, g.runs);
      if (g.more_runs) ReadKey(g.runs, at);
    } while (g.more_runs && at == user && ColumnText(g.runs, kProgramFold) == fold);
    if (!db.error.empty() || !AddProgram(g, fold, program)) return false;
  }
  return db.error.empty();
}

// A row of the users' rows as GatherUsers takes them: from a sorted query
// (kUsersOfRows), the sums' rows sorted (kSumsOfLog) or a period's rows
// held in memory.
struct SortedRow {
  int64_t period = 0;
  std::optional<std::string> fold;     // of the account; nullopt: no account
  std::string spelling;                // the account's ("" for none)
  std::optional<int64_t> account;
  int64_t kind = 0, program = 0;
  bool own = false;
  Figures figures;
  std::string run_program;             // a run's program spelled (kind 2)
};

// The rows of the period in hand, held while few, else in kit_rows.
struct PeriodRows {
  int64_t period = 0;
  std::vector<SortedRow> held;
  bool spilled = false;
};

// The rows GatherUsers walks, in the order of period, fold and the order
// they came: a statement, a held period's rows sorted, or the sums' rows
// sorted (SortSumsOfLog).
struct SortedRows {
  Statement* statement = nullptr;
  const std::vector<SortedRow>* held = nullptr;
  RecordSort* sorted = nullptr;
  size_t next = 0;
  SortedRow row;                       // of the statement: the row in hand
  const SortedRow* at = nullptr;
  bool read = false;                   // of the statement: row's texts read
};

// A row of the whole range (period 0) as the sort keeps it, small, for
// the sort moves every byte of it several times. Key: for an account a 1
// and its fold (no account: nothing, which sorts first, as NULL does in
// SQL). Value: a byte of kind (bits 0-1), own (2), an account (3) and
// rounded keys (4); the account, the program, count, unknown, hours (its
// bits), keys and lone k, 8 bytes each as this machine holds them; then
// the account's spelling and the run's program spelled as PutRecordText
// writes texts.
constexpr size_t kRowFixedBytes = 1 + 7 * sizeof(int64_t);

void PackSortedRow(const SortedRow& r, std::string& key, std::string& value) {
  key.clear();
  if (r.fold) {
    key.push_back('\1');
    key.append(*r.fold);
  }
  const Figures& f = r.figures;
  int64_t account = r.account.value_or(0), hours = 0;
  std::memcpy(&hours, &f.hours, sizeof hours);
  int64_t fields[7] = {account, r.program, f.count, f.unknown, hours, f.keys, f.keys_unknown};
  value.assign(1, static_cast<char>((r.kind & 3) | (r.own ? 4 : 0) | (r.account ? 8 : 0) |
                                    (f.keys_rounded ? 16 : 0)));
  value.append(reinterpret_cast<const char*>(fields), sizeof fields);
  PutRecordText(value, r.spelling);
  PutRecordText(value, r.run_program);
}

bool UnpackSortedRow(std::string_view key, std::string_view value, SortedRow& r) {
  if (value.size() < kRowFixedBytes) return false;
  r.period = 0;
  if (!key.empty()) {
    r.fold.emplace(key.substr(1));
  } else {
    r.fold.reset();
  }
  unsigned flags = static_cast<unsigned char>(value[0]);
  int64_t fields[7];
  std::memcpy(fields, value.data() + 1, sizeof fields);
  Figures& f = r.figures;
  f = Figures{};
  r.program = fields[1];
  f.count = fields[2];
  f.unknown = fields[3];
  std::memcpy(&f.hours, &fields[4], sizeof f.hours);
  f.keys = fields[5];
  f.keys_unknown = fields[6];
  r.kind = flags & 3;
  r.own = (flags & 4) != 0;
  if (flags & 8) {
    r.account = fields[0];
  } else {
    r.account.reset();
  }
  f.keys_rounded = (flags & 16) != 0;
  size_t at = kRowFixedBytes;
  return TakeRecordText(value, at, r.spelling) && TakeRecordText(value, at, r.run_program) &&
         at == value.size();
}

bool NextSortedRow(Db& db, SortedRows& rows) {
  if (rows.sorted != nullptr) {
    std::string_view key, value;
    std::string error;
    if (!NextSortedRecord(*rows.sorted, key, value, error)) {
      if (!error.empty()) db.error = error;
      return false;
    }
    if (!UnpackSortedRow(key, value, rows.row)) {
      db.error = kGroupsOutOfOrder;
      return false;
    }
    rows.at = &rows.row;
    return true;
  }
  if (rows.held != nullptr) {
    if (rows.next >= rows.held->size()) return false;
    rows.at = &(*rows.held)[rows.next++];
    return true;
  }
  Statement& st = *rows.statement;
  if (!StepRow(db, st)) return false;
  SortedRow& r = rows.row;
  std::optional<int64_t> account;
  if (!ColumnIsNull(st, kAccount)) account = ColumnInt(st, kAccount);
  // A row of the same account and period as the one before is of its
  // group: its texts are read only when the account changes.
  if (!rows.read || account != r.account || ColumnInt(st, kPeriod) != r.period) {
    rows.read = true;
    r.account = account;
    r.period = ColumnInt(st, kPeriod);
    r.fold.reset();
    if (!ColumnIsNull(st, kAccountFold)) r.fold = ColumnText(st, kAccountFold);
    r.spelling = ColumnText(st, kAccountSpelling);
  }
  r.kind = ColumnInt(st, kKind);
  r.own = ColumnInt(st, kOwn) != 0;
  r.figures = ReadFigures(st, kFirstFigure);
  if (r.kind == kLineP) r.run_program = ColumnText(st, kRunProgram);
  rows.at = &r;
  return true;
}

// The user gathered, kept in the file (and the tables) with its programs.
bool KeepUserGroup(Gatherer& g, const GroupKey& key, const UserGroup& group) {
  const Figures& shown = g.by_program ? group.runs : group.figures;
  std::optional<std::string> account_shown;
  if (key.fold) account_shown = Winner(group.spelling);
  int64_t seq = g.next_user;
  int64_t programs_before = g.period.programs;
  UserRecord record = KeepUser(g, seq, account_shown, shown, group.dos_prompt,
                               group.runs.count, static_cast<int64_t>(group.programs.size()));
  g.user_too_many = group.too_many;
  if (group.too_many) {
    if (g.runs_sql == nullptr) {
      g.db->error = "the summary's held rows have a user of too many programs";
      return false;
    }
    if (!GatherRunsOfUser(g, key)) return false;
    PatchTempRecord(*g.kept, record.offset, record.programs_at,
                    g.period.programs - programs_before);
  } else {
    for (const auto& [fold, program] : group.programs) {
      if (!AddProgram(g, fold, program)) return false;
    }
  }
  ++g.next_user;
  if (!AddUserToTables(g, seq, record, shown, group.runs.count, group.accounts)) return false;
  AddFigures(g.period.total, shown);
  ++g.period.users;
  if (key.fold) ++g.period.named_users;
  return true;
}

// Walks the users' rows, sorted by period and fold: each user is added up
// from its rows, and so are its programs, each from its runs' rows.
bool GatherUsers(Gatherer& g, SortedRows& rows) {
  Db& db = *g.db;
  bool more = NextSortedRow(db, rows);
  while (more) {
    GroupKey key{rows.at->period, rows.at->fold};
    if (!g.in_period || key.period != g.period.period) {
      if (!FinishPeriod(g)) return false;
      StartPeriod(g, key.period);
    }
    UserGroup group;
    do {
      const SortedRow& r = *rows.at;
      if (key.fold) {
        bool counts_spelling = r.kind <= kLineI || (g.by_program && r.kind == kLineP);
        Vote(group.spelling, r.spelling, counts_spelling ? r.figures.count : 0);
        if (g.charted && key.period == 0 && r.account) AddUserAccount(group, *r.account);
      }
      AddUserLine(group, r.kind, r.own, r.figures);
      if (r.kind == kLineP) HoldRun(group, g.page, r.run_program, r.figures);
      more = NextSortedRow(db, rows);
    } while (more && rows.at->period == key.period && rows.at->fold == key.fold);
    EndUserAccounts(group);
    if (!db.error.empty() || !KeepUserGroup(g, key, group)) return false;
  }
  if (!db.error.empty()) return false;
  return FinishPeriod(g);
}

bool NameOf(Gatherer& g, int64_t id, const HeldName*& name);

// The sums' rows of the one log (kSumsOfLog), each with its account's fold,
// sorted by period and fold.
bool SortSumsOfLog(Gatherer& g, RecordSort& sort) {
  Db& db = *g.db;
  Statement st;
  if (!PrepareSorted(g, kSumsOfLog, st)) return false;
  SortedRow r;
  std::string key, value;
  while (StepRow(db, st)) {
    r.kind = ColumnInt(st, 0);
    r.account.reset();
    if (int64_t account = ColumnInt(st, 1); account != 0) r.account = account;
    r.program = ColumnInt(st, 2);
    r.figures = ReadFigures(st, 3);
    r.fold.reset();
    r.spelling.clear();
    if (!ColumnIsNull(st, 9)) {
      r.spelling = ColumnText(st, 9);
      r.fold = FoldCodePageName(r.spelling, g.page);
    }
    r.run_program.clear();
    if (r.kind == kLineP) {
      const HeldName* program = nullptr;
      if (!NameOf(g, r.program, program)) return false;
      r.run_program = program->spelling;
    }
    PackSortedRow(r, key, value);
    AddSortRecord(sort, key, value);
  }
  if (!db.error.empty()) return false;
  FinishRecordSort(sort);
  return true;
}

// The gatherer set for users' rows of the selection (of one log, or of
// kit_rows), whose runs runs_sql reads again for a user of too many.
void StartSortedRows(Gatherer& g, const char* runs_sql, const Selection& selection,
                     std::optional<int64_t> log) {
  g.selection = &selection;
  g.log = log;
  g.runs_sql = runs_sql;
  g.runs_open = g.more_runs = false;
}

bool RunSortedSums(Gatherer& g, const Selection& selection, int64_t log) {
  StartSortedRows(g, kRunsOfSums, selection, log);
  RecordSort sort;
  SortedRows rows;
  rows.sorted = &sort;
  return SortSumsOfLog(g, sort) && GatherUsers(g, rows);
}

bool RunSorted(Gatherer& g, const char* users_sql, const char* runs_sql,
               const Selection& selection, std::optional<int64_t> log) {
  StartSortedRows(g, runs_sql, selection, log);
  Statement users;
  SortedRows rows;
  rows.statement = &users;
  return PrepareSorted(g, users_sql, users) && GatherUsers(g, rows);
}

bool AddPeriodKey(Db& db, Statement& add, int64_t period, const std::string& key,
                  const std::string& pc = "") {
  BindInt(add, 1, period);
  BindText(add, 2, key);
  BindText(add, 3, pc);
  return StepDone(db, add);
}

// The columns of a query of the lines' rows: kWholeFromSums and
// kWholeInRange (day -1: the whole range), kByDay; with a pc, kByPcDay and
// kByPcFromSums (each PC's whole range).
struct RowColumns {
  int day, kind, account, program, own, figures;
  int pc = -1;  // kByPcDay: the PC's name
};
constexpr RowColumns kWholeColumns = {-1, 0, 1, 2, 3, 4};
constexpr RowColumns kDayColumns = {0, 1, 2, 3, 10, 4};
constexpr RowColumns kPcDayColumns = {0, 1, 2, 3, 10, 4, 11};
constexpr RowColumns kPcWholeColumns = {-1, 0, 1, 2, 3, 4, 10};

SortedRow ReadLineRow(Statement& st, const RowColumns& c, int64_t period) {
  SortedRow r;
  r.period = period;
  r.kind = ColumnInt(st, c.kind);
  if (!ColumnIsNull(st, c.account)) r.account = ColumnInt(st, c.account);
  r.program = ColumnInt(st, c.program);
  r.own = ColumnInt(st, c.own) != 0;
  r.figures = ReadFigures(st, c.figures);
  return r;
}

bool AddRow(Db& db, Statement& add, const SortedRow& r) {
  BindInt(add, 1, r.period);
  BindInt(add, 2, r.kind);
  BindInt(add, 3, r.account);
  BindInt(add, 4, r.program);
  BindInt(add, 5, r.own ? 1 : 0);
  BindFigures(add, 6, r.figures);
  return StepDone(db, add);
}

// A name's spelling ("" for an id the database lacks, as the sorted
// queries spell it) and its fold, held for the rows after it.
bool NameOf(Gatherer& g, int64_t id, const HeldName*& name) {
  auto at = g.names.find(id);
  if (at == g.names.end()) {
    if (g.names.size() >= kMostHeld) g.names.clear();
    Statement& st = g.name_of;
    BindInt(st, 1, id);
    HeldName held;
    if (StepRow(*g.db, st)) held.spelling = ColumnText(st, 0);
    ResetStatement(st);
    if (!g.db->error.empty()) return false;
    held.fold = FoldCodePageName(held.spelling, g.page);
    at = g.names.emplace(id, std::move(held)).first;
  }
  name = &at->second;
  return true;
}

// A row of the period in hand: held, with its names, while the period has
// few; once it has more, it and the rows held go to kit_rows.
bool TakeRow(Gatherer& g, PeriodRows& p, SortedRow row) {
  if (!p.spilled && p.held.size() < kMostHeldRows) {
    const HeldName* name = nullptr;
    if (row.account) {
      if (!NameOf(g, *row.account, name)) return false;
      row.fold = name->fold;
      row.spelling = name->spelling;
    }
    if (row.kind == kLineP) {
      if (!NameOf(g, row.program, name)) return false;
      row.run_program = name->spelling;
    }
    p.held.push_back(std::move(row));
    return true;
  }
  if (!p.spilled) {
    p.spilled = true;
    for (const SortedRow& held : p.held) {
      if (!AddRow(*g.db, g.add_row, held)) return false;
    }
    p.held.clear();
  }
  return AddRow(*g.db, g.add_row, row);
}

// The period in hand's users: its held rows sorted by fold as SQL sorts
// them (no account first, the rows of a fold in the order they came), or
// its rows in kit_rows sorted by SQL with a small page cache.
bool GatherPeriodRows(Gatherer& g, PeriodRows& p) {
  bool ok = false;
  if (p.spilled) {
    Db& db = *g.db;
    int64_t saved_cache = 0;
    ok = ShrinkCacheForSorting(db, saved_cache) &&
         RunSorted(g, kUsersOfRows, kRunsOfRows, *g.selection, std::nullopt) &&
         ExecSql(db, "DELETE FROM temp.kit_rows");
    std::string error = db.error;
    if (!RestoreCache(db, saved_cache)) ok = false;
    if (!error.empty()) db.error = error;
  } else {
    std::stable_sort(p.held.begin(), p.held.end(),
                     [](const SortedRow& a, const SortedRow& b) { return a.fold < b.fold; });
    g.runs_sql = nullptr;
    g.runs_open = false;
    SortedRows rows;
    rows.held = &p.held;
    ok = GatherUsers(g, rows);
  }
  p.held.clear();
  p.spilled = false;
  return ok;
}

// Gathers the users of a query of the lines' rows as they come, a period
// at a time: the whole range's (kWholeFromSums, kWholeInRange), or those
// per date counted on (kByDay), whose periods are numbered as they come in
// calendar order; a date that is not in the calendar (a month 13 as
// stored) is a period of its own, so that the periods still add up to the
// whole. With pc columns, per PC (the rows by PC, then date) and, with a
// level, per period of each PC's.
bool GatherRowsOf(Gatherer& g, const char* sql, const RowColumns& c, PeriodLevel level,
                  int64_t& periods) {
  Db& db = *g.db;
  Statement st, add_period;
  if (!PrepareForSelection(db, sql, *g.selection, st) ||
      !PrepareSql(db, kAddPeriod, add_period)) {
    return false;
  }
  PeriodRows p;
  std::string current;
  bool have = false;
  int64_t day = -1;
  while (StepRow(db, st)) {
    if ((c.day >= 0 || c.pc >= 0) && (c.pc >= 0 || ColumnInt(st, c.day) != day)) {
      std::string key;
      if (c.day >= 0) {
        day = ColumnInt(st, c.day);
        std::string date = DateOfDayKey(day);
        if (level != PeriodLevel::kNone) key = PeriodKey(date, level);
        if (key.empty() && level != PeriodLevel::kNone) key = date;
      }
      std::string pc = c.pc >= 0 ? ColumnText(st, c.pc) : "";
      key = PeriodSplitKey(pc, key, c.pc >= 0);
      if (!have || key != current) {
        if (have && !GatherPeriodRows(g, p)) return false;
        have = true;
        current = key;
        p.period = ++periods;
        if (!AddPeriodKey(db, add_period, p.period, key, pc)) return false;
      }
    }
    if (!TakeRow(g, p, ReadLineRow(st, c, p.period))) return false;
  }
  if (!db.error.empty()) return false;
  return (c.day < 0 && c.pc < 0) || have ? GatherPeriodRows(g, p) : true;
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

std::string PackedFigures(const Figures& f) {
  FigureFields fields = FieldsOfFigures(f);
  return std::string(reinterpret_cast<const char*>(fields.data()), sizeof fields);
}

Figures UnpackedFigures(const std::string& bytes) {
  FigureFields fields;
  if (bytes.size() != sizeof fields) return Figures{};
  std::memcpy(fields.data(), bytes.data(), sizeof fields);
  return FiguresOfFields(fields);
}

void ReadParts(Statement& st, int first, Figures& f) {
  f.parts = ColumnInt(st, first);
  f.parts_unknown = ColumnInt(st, first + 1);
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

std::string UserByHoursKey(double hours, int64_t seq) {
  // The bits of a double as an unsigned integer, the sign flipped for a
  // positive one and every bit for a negative one, order as the doubles do
  // (0.0 + hours: -0.0 is 0.0, as SQL compares them); flipped once more,
  // greatest first.
  double whole = hours + 0.0;
  uint64_t bits = 0;
  std::memcpy(&bits, &whole, sizeof bits);
  bits = (bits >> 63) != 0 ? ~bits : bits | (uint64_t{1} << 63);
  bits = ~bits;
  std::string key;
  PutKeyUint(key, bits);
  PutKeyUint(key, static_cast<uint64_t>(seq));
  return key;
}

bool GatherSummaryGroups(Db& db, const Selection& selection, PeriodLevel by, bool in_tables,
                         SummaryGroups& groups, bool by_pc, bool charts) {
  db.error.clear();
  groups.by_program = !selection.program.empty();
  groups.page = selection.code_page;
  groups.periods = 0;
  groups.in_tables = in_tables;
  Gatherer g;
  g.db = &db;
  g.by_program = groups.by_program;
  g.page = groups.page;
  g.in_tables = in_tables;
  groups.charted = g.charted = in_tables || charts;
  ClearRecordSort(groups.users_by_hours);
  g.users_by_hours = &groups.users_by_hours;
  g.kept = &groups.kept;
  OpenTempFile(groups.kept);
  Statement add_period;
  std::optional<int64_t> one_log;
  if (!ExecSql(db, kGroupTables) || !ExecSql(db, kRowsTable) ||
      !PrepareSql(db, kAddUser, g.add_user) || !PrepareSql(db, kAddProgram, g.add_program) ||
      !PrepareSql(db, kAddToProgramBar, g.add_to_bar) ||
      !PrepareSql(db, kSetPeriod, g.set_period) || !PrepareSql(db, kAddPeriod, add_period) ||
      !PrepareSql(db, kAddRow, g.add_row) || !PrepareSql(db, kNameOf, g.name_of) ||
      !AddPeriodKey(db, add_period, 0, "") || !OneChosenLog(db, one_log)) {
    return false;
  }
  g.selection = &selection;
  bool all_dates = selection.from.empty() && selection.to.empty();
  bool from_sums = one_log && all_dates;
  StartPeriod(g, 0);  // the whole range is there even with no rows
  // The whole range: its rows as its query gives them, with the page cache
  // the database has; then, with a small one, the sorts.
  int64_t no_periods = 0;
  bool ok = from_sums || GatherRowsOf(g, all_dates ? kWholeFromSums : kWholeInRange,
                                      kWholeColumns, PeriodLevel::kNone, no_periods);
  int64_t saved_cache = 0;
  if (!ok || !ShrinkCacheForSorting(db, saved_cache)) return false;
  if (from_sums) ok = RunSortedSums(g, selection, *one_log);
  if (ok) ok = KeepProgramBars(g);
  if (ok && (by != PeriodLevel::kNone || by_pc)) {
    if (by_pc && by == PeriodLevel::kNone && all_dates) {
      ok = GatherRowsOf(g, kByPcFromSums, kPcWholeColumns, by, groups.periods);
    } else {
      ok = by_pc ? GatherRowsOf(g, kByPcDay, kPcDayColumns, by, groups.periods)
                 : GatherRowsOf(g, kByDay, kDayColumns, by, groups.periods);
    }
  }
  if (ok) ok = FinishPeriod(g);
  if (ok) FinishRecordSort(groups.users_by_hours);
  std::string error = db.error;
  bool restored = RestoreCache(db, saved_cache);
  if (!ok) db.error = error;
  return ok && restored;
}

std::string PeriodSplitKey(const std::string& pc, const std::string& calendar, bool by_pc) {
  if (!by_pc) return calendar;
  return calendar.empty() ? pc : pc + " " + calendar;
}

std::string CalendarKey(const GroupedPeriod& period) {
  if (period.pc.empty()) return period.key;
  return period.key.size() > period.pc.size() ? period.key.substr(period.pc.size() + 1) : "";
}

namespace {

bool ReadPeriodRow(Db& db, Statement& st, int64_t period, GroupedPeriod& grouped) {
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
  grouped.offset = ColumnInt(st, 6);
  grouped.total = ReadFigures(st, 7);
  grouped.program_hours = ColumnReal(st, 13);
  ReadParts(st, 14, grouped.total);
  grouped.pc = ColumnText(st, 16);
  return true;
}

}  // namespace

bool ReadGroupedPeriod(Db& db, int64_t period, GroupedPeriod& grouped) {
  Statement st;
  return PrepareSql(db, kReadPeriod, st) && ReadPeriodRow(db, st, period, grouped);
}

bool ReadGroupedPeriod(Db& db, SummaryGroups& groups, int64_t period, GroupedPeriod& grouped) {
  Statement& st = groups.read_period;
  if (st.handle == nullptr && !PrepareSql(db, kReadPeriod, st)) return false;
  bool ok = ReadPeriodRow(db, st, period, grouped);
  ResetStatement(st);
  return ok;
}

bool ReadKeptFrom(SummaryGroups& groups, const GroupedPeriod& period, std::string& error) {
  return ReadTempFileFrom(groups.kept, period.offset, error);
}

namespace {

bool KindIs(const std::string& record, size_t& at, int64_t kind, std::string& error) {
  int64_t read_kind = 0;
  at = 0;
  if (!TakeRecordInt(record, at, read_kind) || read_kind != kind) {
    error = kGroupsOutOfOrder;
    return false;
  }
  return true;
}

bool ParseUser(const std::string& record, KeptUser& user, std::string& error) {
  size_t at = 0;
  if (!KindIs(record, at, kUserRecord, error)) return false;
  int64_t has_account = 0;
  std::string account;
  if (!TakeRecordInt(record, at, user.seq) || !TakeRecordInt(record, at, has_account) ||
      !TakeRecordText(record, at, account) || !TakeFigures(record, at, user.figures) ||
      !TakeFigures(record, at, user.dos_prompt) || !TakeRecordInt(record, at, user.runs) ||
      !TakeRecordInt(record, at, user.programs)) {
    error = kGroupsOutOfOrder;
    return false;
  }
  user.account.reset();
  if (has_account) user.account = std::move(account);
  return true;
}

bool ParseProgram(const std::string& record, KeptProgram& program, std::string& error) {
  size_t at = 0;
  if (!KindIs(record, at, kProgramRecord, error)) return false;
  if (!TakeRecordInt(record, at, program.user_seq) || !TakeRecordText(record, at, program.fold) ||
      !TakeRecordText(record, at, program.program) ||
      !TakeFigures(record, at, program.figures)) {
    error = kGroupsOutOfOrder;
    return false;
  }
  return true;
}

bool ReadRecord(SummaryGroups& groups, std::string& record, std::string& error) {
  if (ReadTempRecord(groups.kept, record, error)) return true;
  if (error.empty()) error = "the summary's temporary file ends early";
  return false;
}

}  // namespace

bool ReadKeptUser(SummaryGroups& groups, KeptUser& user, std::string& error) {
  std::string record;
  return ReadRecord(groups, record, error) && ParseUser(record, user, error);
}

bool ReadKeptProgram(SummaryGroups& groups, KeptProgram& program, std::string& error) {
  std::string record;
  return ReadRecord(groups, record, error) && ParseProgram(record, program, error);
}

bool TakeKeptUser(const std::string& bytes, size_t& at, KeptUser& user, std::string& error) {
  std::string record;
  if (!TakeTempRecord(bytes, at, record)) {
    error = kGroupsOutOfOrder;
    return false;
  }
  return ParseUser(record, user, error);
}

bool TakeKeptProgram(const std::string& bytes, size_t& at, KeptProgram& program,
                     std::string& error) {
  std::string record;
  if (!TakeTempRecord(bytes, at, record)) {
    error = kGroupsOutOfOrder;
    return false;
  }
  return ParseProgram(record, program, error);
}
