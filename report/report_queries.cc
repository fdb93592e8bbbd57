#include "report_queries.h"

namespace {

// Parameters of every statement: ?1 from, ?2 to, ?3 user, ?4 program (NULL
// when open) and ?5 the account of one report section (NULL: no account).
#define KIT_FIGURES                                                        \
  " COUNT(*), IFNULL(SUM(hours IS NULL), 0), TOTAL(hours), IFNULL(SUM(keys), 0)," \
  " IFNULL(MAX(keys_rounded), 0)"
#define KIT_IN_RANGE(date) \
  " (?1 IS NULL OR " date " >= ?1) AND (?2 IS NULL OR " date " <= ?2)"
#define KIT_USER(account) " (?3 IS NULL OR " account " = ?3 COLLATE NOCASE)"
#define KIT_PROGRAM " (?4 IS NULL OR program = ?4 COLLATE NOCASE)"

const char* const kSummaryUsers =
    "SELECT account FROM intervals WHERE" KIT_IN_RANGE("date") " AND" KIT_USER("account")
    " UNION SELECT account FROM runs WHERE" KIT_IN_RANGE("date") " AND" KIT_USER("account")
    " ORDER BY 1";
const char* const kRunUsers =
    "SELECT DISTINCT account FROM runs WHERE" KIT_IN_RANGE("date") " AND" KIT_USER("account")
    " AND" KIT_PROGRAM " ORDER BY 1";
const char* const kIntervalFigures =
    "SELECT" KIT_FIGURES " FROM intervals WHERE" KIT_IN_RANGE("date") " AND" KIT_USER("account")
    " AND account IS ?5";
const char* const kAllIntervalFigures =
    "SELECT" KIT_FIGURES " FROM intervals WHERE" KIT_IN_RANGE("date") " AND" KIT_USER("account");
const char* const kRunFigures =
    "SELECT" KIT_FIGURES " FROM runs WHERE" KIT_IN_RANGE("date") " AND" KIT_USER("account")
    " AND" KIT_PROGRAM " AND account IS ?5";
const char* const kAllRunFigures =
    "SELECT" KIT_FIGURES " FROM runs WHERE" KIT_IN_RANGE("date") " AND" KIT_USER("account")
    " AND" KIT_PROGRAM;
const char* const kProgramFigures =
    "SELECT program," KIT_FIGURES " FROM runs WHERE" KIT_IN_RANGE("date") " AND"
    KIT_USER("account") " AND" KIT_PROGRAM " AND account IS ?5 GROUP BY program ORDER BY program";
const char* const kDosPromptFigures =
    "SELECT" KIT_FIGURES " FROM (SELECT l.hours, l.keys, l.keys_rounded FROM lines l"
    " LEFT JOIN intervals i ON i.id = l.interval_id WHERE l.kind = 'D' AND"
    KIT_IN_RANGE("l.date") " AND" KIT_USER("i.account") " AND i.account IS ?5)";
const char* const kUserRuns =
    "SELECT log, date, time, program, hours, keys, keys_rounded FROM runs WHERE"
    KIT_IN_RANGE("date") " AND" KIT_USER("account") " AND" KIT_PROGRAM
    " AND account IS ?5 ORDER BY date, time, id";
const char* const kDumpRows =
    "SELECT l.log, l.raw FROM lines l LEFT JOIN intervals i ON i.id = l.interval_id WHERE"
    KIT_IN_RANGE("l.date") " AND" KIT_USER("i.account") " AND (?4 IS NULL OR l.id IN"
    " (SELECT line_id FROM runs WHERE" KIT_PROGRAM
    " UNION SELECT end_line_id FROM runs WHERE" KIT_PROGRAM "))"
    " ORDER BY l.id";

#undef KIT_FIGURES
#undef KIT_IN_RANGE
#undef KIT_USER
#undef KIT_PROGRAM

bool Prepare(Db& db, const char* sql, const Selection& selection, Statement& st) {
  if (!PrepareSql(db, sql, st)) return false;
  BindOptionalText(st, 1, selection.from);
  BindOptionalText(st, 2, selection.to);
  BindOptionalText(st, 3, selection.user);
  BindOptionalText(st, 4, selection.program);
  return true;
}

void BindAccount(Statement& st, const std::optional<std::string>& account) {
  if (account) {
    BindText(st, 5, *account);
  } else {
    BindInt(st, 5, std::nullopt);
  }
}

std::optional<std::string> ColumnAccount(Statement& st, int column) {
  if (ColumnIsNull(st, column)) return std::nullopt;
  return ColumnText(st, column);
}

Figures ReadFigures(Statement& st, int first) {
  Figures f;
  f.count = ColumnInt(st, first);
  f.unknown = ColumnInt(st, first + 1);
  f.hours = ColumnReal(st, first + 2);
  f.keys = ColumnInt(st, first + 3);
  f.keys_rounded = ColumnInt(st, first + 4) != 0;
  return f;
}

// One row of figures, for one account or (without ?5) for all.
bool QueryFigures(Db& db, const char* sql, const Selection& selection,
                  const std::optional<std::string>* account, Figures& figures) {
  Statement st;
  if (!Prepare(db, sql, selection, st)) return false;
  if (account) BindAccount(st, *account);
  if (!StepRow(db, st)) return false;
  figures = ReadFigures(st, 0);
  return true;
}

bool QueryAccounts(Db& db, const char* sql, const Selection& selection,
                   std::vector<std::optional<std::string>>& accounts) {
  Statement st;
  if (!Prepare(db, sql, selection, st)) return false;
  while (StepRow(db, st)) accounts.push_back(ColumnAccount(st, 0));
  return db.error.empty();
}

bool QueryPrograms(Db& db, const Selection& selection, UserSummary& user) {
  Statement st;
  if (!Prepare(db, kProgramFigures, selection, st)) return false;
  BindAccount(st, user.account);
  while (StepRow(db, st)) user.programs.push_back({ColumnText(st, 0), ReadFigures(st, 1)});
  return db.error.empty();
}

bool QueryRuns(Db& db, const Selection& selection, UserRuns& user) {
  Statement st;
  if (!Prepare(db, kUserRuns, selection, st)) return false;
  BindAccount(st, user.account);
  while (StepRow(db, st)) {
    RunRow row;
    row.log = ColumnText(st, 0);
    row.date = ColumnText(st, 1);
    row.time = ColumnText(st, 2);
    row.program = ColumnText(st, 3);
    if (!ColumnIsNull(st, 4)) row.hours = ColumnReal(st, 4);
    if (!ColumnIsNull(st, 5)) row.keys = ColumnInt(st, 5);
    row.keys_rounded = ColumnInt(st, 6) != 0;
    user.runs.push_back(row);
  }
  return db.error.empty();
}

}  // namespace

bool QuerySummary(Db& db, const Selection& selection, Summary& summary) {
  db.error.clear();
  summary = Summary{};
  bool by_program = !selection.program.empty();
  std::vector<std::optional<std::string>> accounts;
  if (!QueryAccounts(db, by_program ? kRunUsers : kSummaryUsers, selection, accounts)) {
    return false;
  }
  for (const std::optional<std::string>& account : accounts) {
    UserSummary user;
    user.account = account;
    if (!QueryFigures(db, by_program ? kRunFigures : kIntervalFigures, selection, &account,
                      user.figures) ||
        !QueryPrograms(db, selection, user)) {
      return false;
    }
    if (!by_program &&
        !QueryFigures(db, kDosPromptFigures, selection, &account, user.dos_prompt)) {
      return false;
    }
    summary.users.push_back(user);
  }
  return QueryFigures(db, by_program ? kAllRunFigures : kAllIntervalFigures, selection,
                      nullptr, summary.total);
}

bool QueryDetailed(Db& db, const Selection& selection, Detailed& detailed) {
  db.error.clear();
  detailed = Detailed{};
  std::vector<std::optional<std::string>> accounts;
  if (!QueryAccounts(db, kRunUsers, selection, accounts)) return false;
  for (const std::optional<std::string>& account : accounts) {
    UserRuns user;
    user.account = account;
    if (!QueryRuns(db, selection, user) ||
        !QueryFigures(db, kRunFigures, selection, &account, user.subtotal)) {
      return false;
    }
    detailed.users.push_back(user);
  }
  return QueryFigures(db, kAllRunFigures, selection, nullptr, detailed.total);
}

bool QueryDumpRows(Db& db, const Selection& selection, std::vector<DumpRow>& rows) {
  db.error.clear();
  rows.clear();
  Statement st;
  if (!Prepare(db, kDumpRows, selection, st)) return false;
  while (StepRow(db, st)) {
    DumpRow row;
    row.log = ColumnText(st, 0);
    row.raw = ColumnText(st, 1);
    rows.push_back(row);
  }
  return db.error.empty();
}

std::vector<DetailedRow> DetailedRows(const Detailed& detailed) {
  std::vector<DetailedRow> rows;
  for (const UserRuns& user : detailed.users) {
    DetailedRow heading;
    heading.kind = DetailedRowKind::kUser;
    heading.account = user.account;
    rows.push_back(heading);
    for (const RunRow& run : user.runs) {
      DetailedRow row;
      row.kind = DetailedRowKind::kRun;
      row.account = user.account;
      row.log = run.log;
      row.date = run.date;
      row.time = run.time;
      row.program = run.program;
      row.hours = run.hours;
      row.keys = run.keys;
      row.keys_rounded = run.keys_rounded;
      rows.push_back(row);
    }
    DetailedRow subtotal;
    subtotal.kind = DetailedRowKind::kSubtotal;
    subtotal.account = user.account;
    subtotal.figures = user.subtotal;
    rows.push_back(subtotal);
  }
  DetailedRow total;
  total.kind = DetailedRowKind::kTotal;
  total.figures = detailed.total;
  rows.push_back(total);
  return rows;
}
