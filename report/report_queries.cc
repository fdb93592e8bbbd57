/*
 * Turns a selection into the rows of the summary, the detailed report and the dump. Prepare binds
 * a selection to the same five parameters for each report statement, so the SQL texts and that
 * function must agree on their numbers. The summary is read in one call: rows of figures are
 * gathered into groups keyed by folded account name, then handed to SummaryOfGroups. The detailed
 * report and the dump are cursors instead: an Open call prepares the statement, then each Next
 * call gives one row until it returns false, and the cursor's error tells a failure from the end.
 */
#include "report_queries.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "dump_import.h"
#include "log_store.h"
#include "name_fold.h"
#include "summary_groups.h"

namespace {

// Every statement takes ?1 from and ?2 the day after to (yyyymmdd of the
// date a line counts on; NULL when open): a range ends where the next day
// begins, so a date the log holds that is no day of the calendar (Feb 30,
// month 13, day 0) falls in exactly one of two ranges that meet, ?3 the user's and ?4 the program's GLOB
// pattern (NULL: all), ?5 the code page names are folded in (cp_fold). Lines are read through the id ranges of the chosen
// logs: the primary key is the index every report needs.
#define KIT_LINES                                                               \
  " FROM temp.chosen c CROSS JOIN logs g ON g.id = c.log_id"                   \
  " CROSS JOIN lines l ON l.id BETWEEN g.first_line AND g.last_line"
// A line without an account drops out once a user is chosen, since NULL IN (...) is not true. The
// subquery gives the ids of all spellings whose fold matches, so one pattern can select several
// accounts.
#define KIT_WHERE                                                               \
  " WHERE (?1 IS NULL OR l.iday >= ?1) AND (?2 IS NULL OR l.iday < ?2)"       \
  " AND (?3 IS NULL OR l.account_id IN"                                       \
  " (SELECT id FROM names WHERE cp_fold(spelling, ?5) GLOB ?3))"
// The outer parentheses hold the ORs together: the statements put this after an AND, which binds
// tighter.
#define KIT_PROGRAM                                                             \
  " (?4 IS NULL OR l.name_id IN (SELECT id FROM names"                          \
  " WHERE cp_fold(spelling, ?5) GLOB ?4 OR cp_fold_base(spelling, ?5) GLOB ?4))"
// The columns stand in the order ReadFigures takes them and must stay in step with the sums in
// kSummaryFigures. TOTAL gives 0.0 for a group whose hours are all NULL, where SUM would give
// NULL; the IFNULLs do the same for the integer sums.
#define KIT_FIGURES                                                             \
  " COUNT(*), IFNULL(SUM(l.hours IS NULL OR (l.flags & 16) <> 0), 0), TOTAL(l.hours)," \
  " IFNULL(SUM(l.keys), 0),"                                                   \
  " IFNULL(MAX(l.flags & 1), 0), IFNULL(SUM((l.flags & 2) <> 0), 0)"

// The summary over all dates reads the sums made at import (account 0:
// none); over a date range it groups the lines themselves. Both give rows
// of kind, account (NULL: none), program (P; else 0), whether they are
// runs and returns before a log's first S or I record, which count as
// intervals of their own as well (flag 32; the sums hold them twice), and
// figures.
const char* const kSummaryFigures =
    "SELECT s.kind, NULLIF(s.account_id, 0), s.name_id, 0, SUM(s.count), SUM(s.unknown),"
    " TOTAL(s.hours), SUM(s.keys), MAX(s.rounded), SUM(s.lone_k)"
    " FROM temp.chosen c CROSS JOIN sums s ON s.log_id = c.log_id"
    " WHERE ?1 IS NULL AND ?2 IS NULL"
    " AND (?3 IS NULL OR s.account_id IN"
    " (SELECT id FROM names WHERE cp_fold(spelling, ?5) GLOB ?3))"
    " AND (?4 IS NULL OR (s.kind = 2 AND s.name_id IN"
    " (SELECT id FROM names"
    " WHERE cp_fold(spelling, ?5) GLOB ?4 OR cp_fold_base(spelling, ?5) GLOB ?4)))"
    " GROUP BY s.kind, s.account_id, s.name_id";
// The program column is 0 for kinds other than 2, so an account's lines of such a kind are not
// split by name: two of them with name_id 7 and 9 both count under program 0. A chosen program
// lets only kind 2 through.
const char* const kSummaryFiguresInRange =
    "SELECT l.kind, l.account_id, CASE WHEN l.kind = 2 THEN l.name_id ELSE 0 END AS program,"
    " (l.flags & 32) <> 0 AS own," KIT_FIGURES KIT_LINES KIT_WHERE
    " AND (?4 IS NULL OR (l.kind = 2 AND" KIT_PROGRAM "))"
    " GROUP BY l.kind, l.account_id, program, own";
// Has the same filters as kDetailedRuns, so the votes on a group's spelling come from the runs the
// report will list.
const char* const kRunAccounts =
    "SELECT l.account_id, COUNT(*)" KIT_LINES KIT_WHERE " AND l.kind = 2 AND" KIT_PROGRAM
    " GROUP BY l.account_id";
// Sorting by the fold first puts all spellings of one account side by side, which NextDetailedRow
// needs to see a group end when the key changes. The LEFT JOIN keeps runs without an account;
// SQLite sorts their NULL fold ahead of the others. Runs of the same minute stay in import order
// by l.id.
const char* const kDetailedRuns =
    "SELECT cp_fold(a.spelling, ?5) AS account_fold, c.name, l.day, l.hhmm, p.spelling, l.hours,"
    " l.keys, l.flags" KIT_LINES
    " LEFT JOIN names a ON a.id = l.account_id JOIN names p ON p.id = l.name_id" KIT_WHERE
    " AND l.kind = 2 AND" KIT_PROGRAM " ORDER BY account_fold, l.day, l.hhmm, l.id";
const char* const kDumpLines =
    "SELECT c.name, l.id - g.first_line + 1, l.day, l.hhmm, l.kind, l.keys, l.flags, l.hours,"
    " l.elapsed, n.spelling, l.raw_keys" KIT_LINES " LEFT JOIN names n ON n.id = l.name_id" KIT_WHERE
    " AND (?4 IS NULL OR ((l.kind = 2 OR (l.kind = 3 AND l.flags & 8)) AND" KIT_PROGRAM "))"
    " ORDER BY c.log_id, l.id";

#undef KIT_LINES
#undef KIT_WHERE
#undef KIT_PROGRAM
#undef KIT_FIGURES

// Packs yyyy-mm-dd by position into a number that compares in date order: 1994-03-07 gives
// 19940000 + 300 + 7 = 19940307. Text of another length, such as the empty string of an open
// bound, gives nullopt. Each part must start with a number, as stoll throws when it finds none.
std::optional<int64_t> DateKey(const std::string& date) {
  if (date.size() != 10) return std::nullopt;
  return std::stoll(date.substr(0, 4)) * 10000 + std::stoll(date.substr(5, 2)) * 100 +
         std::stoll(date.substr(8, 2));
}

// An empty user or program is bound as a null, which the IS NULL tests in the SQL take as no
// filter; an empty GLOB pattern would match only an empty name. The last date goes in as the day
// after it because the SQL compares with less-than.
bool Prepare(Db& db, const char* sql, const Selection& selection, Statement& st) {
  if (!PrepareSql(db, sql, st)) return false;
  BindInt(st, 1, DateKey(selection.from));
  BindInt(st, 2, DayAfterKey(selection.to));
  if (selection.user.empty()) {
    BindInt(st, 3, std::nullopt);
  } else {
    BindText(st, 3, NamePattern(selection.user, selection.code_page));
  }
  if (selection.program.empty()) {
    BindInt(st, 4, std::nullopt);
  } else {
    BindText(st, 4, NamePattern(selection.program, selection.code_page));
  }
  BindInt(st, 5, CodePageNumber(selection.code_page));
  return true;
}

std::optional<int64_t> ColumnOptionalInt(Statement& st, int column) {
  if (ColumnIsNull(st, column)) return std::nullopt;
  return ColumnInt(st, column);
}

// Spellings and folds of name ids, read once each.
struct NameBook {
  CodePage page = CodePage::k437;  // the fold's
  // Id to spelling and fold, in that order. LookUpName hands out pointers into the entries, which
  // stay good as the map grows: a rehash of an unordered_map does not move its elements.
  std::unordered_map<int64_t, std::pair<std::string, std::string>> names;
  Statement find;
};

// The pointers it gives live as long as the book. An id without a row is remembered as two empty
// strings and still returns true, so success does not prove that the name exists. db.error must be
// clear on entry, since for an id not yet in the book an old error reads as a failure here.
bool LookUpName(Db& db, NameBook& book, int64_t id, const std::string*& spelling,
                const std::string*& fold) {
  auto found = book.names.find(id);
  if (found == book.names.end()) {
    if (book.find.handle == nullptr &&
        !PrepareSql(db, "SELECT spelling, cp_fold(spelling, ?2) FROM names WHERE id = ?1",
                    book.find)) {
      return false;
    }
    BindInt(book.find, 1, id);
    BindInt(book.find, 2, CodePageNumber(book.page));
    std::pair<std::string, std::string> entry;
    if (StepRow(db, book.find)) entry = {ColumnText(book.find, 0), ColumnText(book.find, 1)};
    // Comes after the columns were copied into entry, because a reset ends the row they are read
    // from, and before the error check, so the statement is ready for the next id either way.
    ResetStatement(book.find);
    if (!db.error.empty()) return false;
    found = book.names.emplace(id, std::move(entry)).first;
  }
  spelling = &found->second.first;
  fold = &found->second.second;
  return true;
}

// Reads every name at once when there are not too many: one query instead
// of one per name.
bool PreloadNames(Db& db, NameBook& book) {
  // That is 65536 names. Beyond it the book stays empty and LookUpName fetches each name when
  // first asked, so returning true early is no failure.
  constexpr int64_t kMostPreloaded = 1 << 16;
  Statement count, all;
  if (!PrepareSql(db, "SELECT COUNT(*) FROM names", count) || !StepRow(db, count)) return false;
  if (ColumnInt(count, 0) > kMostPreloaded) return true;
  if (!PrepareSql(db, "SELECT id, spelling, cp_fold(spelling, ?1) FROM names", all)) return false;
  BindInt(all, 1, CodePageNumber(book.page));
  while (StepRow(db, all)) {
    book.names.emplace(ColumnInt(all, 0), std::make_pair(ColumnText(all, 1), ColumnText(all, 2)));
  }
  return db.error.empty();
}

// The spelling of a group seen most; on a tie the one that sorts first.

bool GroupOf(Db& db, NameBook& book, Statement& st, int column, UserGroups& users,
             UserGroup*& group, int64_t votes) {
  // Accounts are grouped by fold, not by id: two ids whose spellings fold alike share one group,
  // each voting for its own spelling. Lines without an account share the group under nullopt,
  // which stays apart from an account whose fold is empty.
  std::optional<int64_t> id = ColumnOptionalInt(st, column);
  if (!id) {
    group = &users[std::nullopt];
    return true;
  }
  const std::string *spelling = nullptr, *fold = nullptr;
  if (!LookUpName(db, book, *id, spelling, fold)) return false;
  group = &users[*fold];
  group->has_account = true;
  Vote(group->spelling, *spelling, votes);
  return true;
}

// Splits the key by division: 19940307 gives 1994, then 199403 % 100 = 3, then 7, hence 1994-03-07
// with '-' between. The calendar is not consulted, so a stored 19940230 is shown as it is.
std::string DayText(int64_t day, char between) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d%c%02d%c%02d", static_cast<int>(day / 10000), between,
                static_cast<int>(day / 100 % 100), between, static_cast<int>(day % 100));
  return text;
}

// For 905 the parts are 905 / 100 = 9 and 905 % 100 = 5, padded to 09:05 with ':' between.
std::string TimeText(int64_t hhmm, char between) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d%c%02d", static_cast<int>(hhmm / 100), between,
                static_cast<int>(hhmm % 100));
  return text;
}

// Copies the cursor's account and subtotal, so it must run before they are overwritten for the
// next group.
void QueueSubtotal(DetailedCursor& c) {
  DetailedRow subtotal;
  subtotal.kind = DetailedRowKind::kSubtotal;
  subtotal.account = c.account;
  subtotal.figures = c.subtotal;
  c.pending.push_back(subtotal);
}

// Puts one run in the form AddFigures takes, for both the subtotal and the total. Missing hours
// raise unknown and add nothing to the sum, while a run of 0 hours counts as known.
Figures FiguresOfRun(const DetailedRow& run) {
  Figures f;
  f.count = 1;
  f.unknown = run.hours ? 0 : 1;
  if (run.hours) f.hours = *run.hours;
  if (run.keys) f.keys = *run.keys;
  f.keys_rounded = run.keys_rounded;
  f.keys_unknown = run.keys_unknown ? 1 : 0;
  return f;
}

}  // namespace

// Steps the yyyymmdd key by one day: 20000228 gives 20000229 in a leap year, 19940228 gives
// 19940301, and 19941231 gives 1995 * 10000 + 101 = 19950101. A day past the month's end rolls
// over too, so 19940230 also gives 19940301.
std::optional<int64_t> DayAfterKey(const std::string& date) {
  std::optional<int64_t> key = DateKey(date);
  if (!key) return key;
  int64_t year = *key / 10000, month = *key / 100 % 100, day = *key % 100;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // Must stay ahead of the next line, which indexes kDays by month - 1.
  if (month < 1 || month > 12) return key;
  if (day < kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return *key + 1;
  return month == 12 ? (year + 1) * 10000 + 101 : year * 10000 + (month + 1) * 100 + 1;
}

// Counts and sums add up, but keys_rounded is sticky: one rounded part marks the whole sum as
// rounded.
void AddFigures(Figures& a, const Figures& b) {
  a.count += b.count;
  a.unknown += b.unknown;
  a.hours += b.hours;
  a.keys += b.keys;
  a.keys_rounded = a.keys_rounded || b.keys_rounded;
  a.keys_unknown += b.keys_unknown;
  a.parts += b.parts;
  a.parts_unknown += b.parts_unknown;
}

// Folds the name as the SQL folds the stored ones, so that GLOB compares like with like. The loop
// leaves '*' and '?' alone, and they act as wildcards. A '[' would open a set, so it becomes a set
// of itself: a folded A[1 turns into A[[]1.
std::string NamePattern(const std::string& name, CodePage page) {
  std::string bytes;
  if (!EncodeInCodePage(name, page, bytes)) return kNoNamePattern;
  std::string pattern;
  for (char c : FoldCodePageName(bytes, page)) {
    if (c == '[') {
      pattern += "[[]";
    } else {
      pattern += c;
    }
  }
  return pattern;
}

// A false return leaves summary empty, because SummaryOfGroups fills it only after all rows were
// read without error.
bool QuerySummary(Db& db, const Selection& selection, Summary& summary) {
  db.error.clear();
  summary = Summary{};
  bool by_program = !selection.program.empty();
  NameBook book;
  book.page = selection.code_page;
  UserGroups users;
  Statement st;
  if (!PreloadNames(db, book)) return false;
  // One bound is enough to leave the import's sums, whose statement gives no rows unless both ?1
  // and ?2 are NULL.
  bool in_range = !selection.from.empty() || !selection.to.empty();
  if (!Prepare(db, in_range ? kSummaryFiguresInRange : kSummaryFigures, selection, st)) {
    return false;
  }
  while (StepRow(db, st)) {
    int64_t kind = ColumnInt(st, 0);
    Figures f = ReadFigures(st, 4);
    UserGroup* group = nullptr;
    // Kinds 0 and 1 settle how an account is spelled. Runs get a say only under a program filter,
    // which lets nothing but kind 2 through, so there would be no votes otherwise.
    bool counts_spelling = kind <= 1 || (by_program && kind == 2);
    if (!GroupOf(db, book, st, 1, users, group, counts_spelling ? f.count : 0)) return false;
    ProgramGroup* program = nullptr;
    if (kind == 2) {
      const std::string *spelling = nullptr, *fold = nullptr;
      if (!LookUpName(db, book, ColumnInt(st, 2), spelling, fold)) return false;
      program = &group->programs[*fold];
      Vote(program->spelling, *spelling, f.count);
    }
    AddLineFigures(*group, kind, ColumnInt(st, 3) != 0, f, program);
  }
  // StepRow returns false at the end of the rows and on failure alike; only db.error tells them
  // apart.
  if (!db.error.empty()) return false;
  SummaryOfGroups(users, by_program, summary);
  return true;
}

// Runs two statements, since a heading precedes its runs and must already know the winning
// spelling: the first collects the votes, the second stays open in the cursor. The cursor keeps a
// pointer to db, which must outlive it.
bool OpenDetailedRows(Db& db, const Selection& selection, DetailedCursor& c) {
  c.db = &db;
  c.error.clear();
  c.started = c.done = c.have_group = false;
  c.subtotal = c.total = Figures{};
  c.pending.clear();
  c.shown.clear();
  db.error.clear();
  // The spelling each account group shows: seen most among its runs.
  NameBook book;
  book.page = selection.code_page;
  std::map<std::string, SpellingVotes> votes;
  Statement accounts;
  if (!Prepare(db, kRunAccounts, selection, accounts)) {
    c.error = db.error;
    return false;
  }
  while (StepRow(db, accounts)) {
    if (ColumnIsNull(accounts, 0)) continue;
    const std::string *spelling = nullptr, *fold = nullptr;
    if (!LookUpName(db, book, ColumnInt(accounts, 0), spelling, fold)) break;
    Vote(votes[*fold], *spelling, ColumnInt(accounts, 1));
  }
  // Also catches a failed lookup, which breaks out of the loop above.
  if (!db.error.empty() || !Prepare(db, kDetailedRuns, selection, c.statement)) {
    c.error = db.error;
    return false;
  }
  for (const auto& [fold, v] : votes) c.shown[fold] = Winner(v);
  return true;
}

// Hands out the front of pending and refills it when empty. One step of the statement may queue
// several rows: at a change of account these are the old subtotal, the new heading and the run.
// Two accounts with one run each give heading, run, subtotal, heading, run, subtotal, total.
bool NextDetailedRow(DetailedCursor& c, DetailedRow& row) {
  while (c.pending.empty()) {
    if (c.done || c.db == nullptr) return false;
    Statement& st = c.statement;
    if (!StepRow(*c.db, st)) {
      if (!c.db->error.empty()) {
        c.error = c.db->error;
        c.done = true;
        return false;
      }
      // Without any runs there is no group to close, and the stream is the total row alone.
      if (c.have_group) QueueSubtotal(c);
      DetailedRow total;
      total.kind = DetailedRowKind::kTotal;
      total.figures = c.total;
      c.pending.push_back(total);
      // Set while rows are still queued: they are given out first, and the stream ends once
      // pending is empty.
      c.done = true;
      break;
    }
    std::optional<std::string> fold;
    if (!ColumnIsNull(st, 0)) fold = ColumnText(st, 0);
    // The plus sign keeps an account with an empty fold, "+", apart from runs without an account,
    // "".
    std::string group_key = fold ? "+" + *fold : "";
    // have_group makes the first run open a group even if its key is "" or equals what c.group
    // holds from an earlier opening.
    if (!c.have_group || group_key != c.group) {
      if (c.have_group) QueueSubtotal(c);
      c.have_group = true;
      c.group = group_key;
      c.account = fold ? std::optional<std::string>(c.shown[*fold]) : std::nullopt;
      c.subtotal = Figures{};
      DetailedRow heading;
      heading.kind = DetailedRowKind::kUser;
      heading.account = c.account;
      c.pending.push_back(heading);
    }
    DetailedRow run;
    run.kind = DetailedRowKind::kRun;
    run.account = c.account;
    run.log = ColumnText(st, 1);
    run.date = DayText(ColumnInt(st, 2), '-');
    run.time = TimeText(ColumnInt(st, 3), ':');
    run.program = ColumnText(st, 4);
    if (!ColumnIsNull(st, 5)) run.hours = ColumnReal(st, 5);
    run.keys = ColumnOptionalInt(st, 6);
    int64_t flags = ColumnInt(st, 7);
    run.keys_rounded = (flags & 1) != 0;
    run.keys_unknown = (flags & 2) != 0;
    run.control_c = (flags & 4) != 0;
    Figures f = FiguresOfRun(run);
    AddFigures(c.subtotal, f);
    AddFigures(c.total, f);
    c.pending.push_back(std::move(run));
  }
  row = std::move(c.pending.front());
  c.pending.pop_front();
  return true;
}

bool OpenDumpRows(Db& db, const Selection& selection, DumpCursor& c) {
  c.db = &db;
  c.error.clear();
  db.error.clear();
  if (!Prepare(db, kDumpLines, selection, c.statement)) {
    c.error = db.error;
    return false;
  }
  return true;
}

// The stored figures are read first and give way to the dump's own where raw_keys is present and
// parses. The raw line is put together last, from the fields settled by then.
bool NextDumpRow(DumpCursor& c, DumpRow& row) {
  if (c.db == nullptr) return false;
  Statement& st = c.statement;
  if (!StepRow(*c.db, st)) {
    c.error = c.db->error;
    return false;
  }
  static const char kKinds[] = {'S', 'I', 'P', 'D'};
  row = DumpRow{};
  row.log = ColumnText(st, 0);
  row.line_no = ColumnInt(st, 1);
  int64_t day = ColumnInt(st, 2), hhmm = ColumnInt(st, 3);
  row.date = DayText(day, '-');
  row.time = TimeText(hhmm, ':');
  // Clamped because it indexes kKinds and kMarkers, which have four entries each.
  int64_t kind = std::clamp<int64_t>(ColumnInt(st, 4), 0, 3);
  row.kind = kKinds[kind];
  row.keys = ColumnOptionalInt(st, 5);
  int64_t flags = ColumnInt(st, 6);
  row.keys_rounded = (flags & 1) != 0;
  row.keys_unknown = (flags & 2) != 0;
  row.control_c = kind == 3 && (flags & 4) != 0;
  if (!ColumnIsNull(st, 7)) row.hours = ColumnReal(st, 7);
  if (kind != 3) row.text = ColumnText(st, 9);
  // The fields as the dump gave them: a line whose figures were cut at its
  // interval's end keeps the dump's own.
  std::string elapsed_field =
      ColumnIsNull(st, 8) ? FormatElapsedField(row.hours) : ColumnText(st, 8);
  // Starts from the stored figures, so the raw line has a keys field even when raw_keys is NULL.
  KeysField keys;
  keys.keys = row.keys;
  keys.rounded = row.keys_rounded;
  keys.lone_k = row.keys_unknown;
  if (!ColumnIsNull(st, 10) && ParseKeysField(ColumnText(st, 10), keys)) {
    ParseElapsedField(elapsed_field, row.hours);
    row.keys = keys.keys;
    // A keys field with no number and no lone_k means 0 keys if the hours are known; otherwise the
    // count stays unknown.
    if (!row.keys && !keys.lone_k && row.hours) row.keys = 0;
    row.keys_rounded = keys.rounded;
    row.keys_unknown = keys.lone_k;
  }

  // The line as the dumper wrote it, from its fields.
  static const char* const kMarkers[] = {" S> ", " I> ", " P> ", " D> "};
  // Day 19940307, time 905 and kind 2 begin the line as "1994 03 07  09 05 P> ".
  row.raw = DayText(day, ' ') + "  " + TimeText(hhmm, ' ') + kMarkers[kind] +
            FormatKeysField(keys) + elapsed_field;
  if (kind == 3) {
    if (row.control_c) row.raw += " ^C";
  } else {
    // Text of kind 0 that begins with a space brings its own separator; all other text gets one
    // here.
    if (kind != 0 || row.text.empty() || row.text[0] != ' ') row.raw += ' ';
    row.raw += row.text;
  }
  return true;
}
