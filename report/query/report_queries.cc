#include "query/report_queries.h"

#include <algorithm>
#include <cstdio>

#include "query/chart_data.h"
#include "store/dump_fields.h"
#include "query/line_sql.h"
#include "query/report_periods.h"
#include "store/log_store.h"
#include "store/name_fold.h"
#include "query/summary_groups.h"
#include "query/summary_view.h"

namespace {

// The detailed report's runs by account (its fold), date and time; runs at
// the same time by their log, then by their place in it. A log is known
// here by the name it is shown under and then by its content's hash (a
// rank over the chosen logs, temp.kit_log_order): both are the log's own,
// so the same logs give the same report in whatever order they were
// imported, and a reader finds the runs of one time in the order of the
// logs' names; the hash tells apart two logs shown under one name. The
// spellings query gives, per fold, the spelling of its account seen most
// among those runs first (on a tie the first in byte order). The kind is
// no index's term (+): SQLite would build an index on it at every run and
// search all of it for each log's range.
const char* const kLogOrder =
    "CREATE TEMP TABLE IF NOT EXISTS kit_log_order (log_id INTEGER PRIMARY KEY,"
    " rank INTEGER NOT NULL);"
    "DELETE FROM temp.kit_log_order;"
    "INSERT INTO temp.kit_log_order SELECT c.log_id, row_number() OVER (ORDER BY c.name, g.hash)"
    " FROM temp.chosen c JOIN logs g ON g.id = c.log_id";
// The accounts' runs are counted into a table first, so that the sort of
// every run that counts them is done, and its memory given back, before
// the runs are sorted.
const char* const kRunSpellingsTable =
    "CREATE TEMP TABLE IF NOT EXISTS kit_spellings (fold TEXT NOT NULL, spelling TEXT NOT NULL,"
    " runs INTEGER NOT NULL);"
    "DELETE FROM temp.kit_spellings";
const char* const kCountRunSpellings =
    "INSERT INTO temp.kit_spellings"
    " SELECT cp_fold(IFNULL(a.spelling, ''), ?5), IFNULL(a.spelling, ''), COUNT(*)"
    KIT_LINES " LEFT JOIN names a ON a.id = l.account_id" KIT_WHERE
    " AND +l.kind = " KIT_SQL(KIT_KIND_P) " AND l.account_id IS NOT NULL AND" KIT_PROGRAM " GROUP BY l.account_id";
const char* const kRunSpellings =
    "SELECT fold, spelling FROM temp.kit_spellings ORDER BY fold, runs DESC, spelling";
const char* const kDetailedRuns =
    "SELECT cp_fold(a.spelling, ?5) AS account_fold, c.name, l.day, l.hhmm, p.spelling, l.hours,"
    " l.keys, l.flags, (SELECT rank FROM temp.kit_log_order o WHERE o.log_id = c.log_id) AS log,"
    " g.pc" KIT_LINES
    " LEFT JOIN names a ON a.id = l.account_id JOIN names p ON p.id = l.name_id" KIT_WHERE
    " AND +l.kind = " KIT_SQL(KIT_KIND_P) " AND" KIT_PROGRAM " ORDER BY account_fold, l.day, l.hhmm, log, l.id";
// The dump lists the logs in the order they were named: their rows in
// kit_dump_logs are in that order, so that the lines need no sort.
const char* const kDumpLogs =
    "CREATE TEMP TABLE IF NOT EXISTS kit_dump_logs (seq INTEGER PRIMARY KEY,"
    " log_id INTEGER NOT NULL, name TEXT NOT NULL);"
    "DELETE FROM temp.kit_dump_logs;"
    "INSERT INTO temp.kit_dump_logs (log_id, name)"
    " SELECT log_id, name FROM temp.chosen ORDER BY place";
const char* const kDumpLines =
    "SELECT c.name, l.id - g.first_line + 1, l.day, l.hhmm, l.kind, l.keys, l.flags, l.hours,"
    " l.elapsed, n.spelling, l.raw_keys, g.pc" KIT_LINES_OF("temp.kit_dump_logs")
    " LEFT JOIN names n ON n.id = l.name_id" KIT_WHERE
    " AND (?4 IS NULL OR ((l.kind = " KIT_SQL(KIT_KIND_P) " OR (l.kind = " KIT_SQL(KIT_KIND_D) " AND l.flags & " KIT_SQL(KIT_FLAG_ENDED_RUN) "))"
    " AND" KIT_PROGRAM "))"
    " ORDER BY c.seq, l.id";

std::optional<int64_t> DateKey(const std::string& date) {
  if (date.size() != 10) return std::nullopt;
  return std::stoll(date.substr(0, 4)) * 10000 + std::stoll(date.substr(5, 2)) * 100 +
         std::stoll(date.substr(8, 2));
}

std::optional<int64_t> ColumnOptionalInt(Statement& st, int column) {
  if (ColumnIsNull(st, column)) return std::nullopt;
  return ColumnInt(st, column);
}

void QueueSubtotal(DetailedCursor& c) {
  DetailedRow subtotal;
  subtotal.kind = DetailedRowKind::kSubtotal;
  subtotal.account = c.account;
  subtotal.figures = c.subtotal;
  c.pending.push_back(subtotal);
}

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

std::string DayText(int64_t day, char between) {
  return PrintedDate(static_cast<int>(day / 10000), static_cast<int>(day / 100 % 100),
                  static_cast<int>(day % 100), between);
}

std::string TimeText(int64_t hhmm, char between) {
  return PrintedClock(static_cast<int>(hhmm / 100), static_cast<int>(hhmm % 100), between);
}

std::optional<int64_t> DayAfterKey(const std::string& date) {
  std::optional<int64_t> key = DateKey(date);
  if (!key) return key;
  int64_t year = *key / 10000, month = *key / 100 % 100, day = *key % 100;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month < 1 || month > 12) return key;
  if (day < kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return *key + 1;
  return month == 12 ? (year + 1) * 10000 + 101 : year * 10000 + (month + 1) * 100 + 1;
}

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

std::string PcPattern(const std::string& pc) {
  std::string pattern;
  for (char c : pc) {
    if (c == '[') {
      pattern += "[[]";
    } else {
      pattern += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
  }
  return pattern;
}

bool KeepSelectedPcs(Db& db, const Selection& selection) {
  if (selection.pc.empty()) return true;
  Statement st;
  if (!PrepareSql(db,
                  "DELETE FROM temp.chosen WHERE log_id NOT IN"
                  " (SELECT id FROM logs WHERE upper(pc) GLOB ?1)",
                  st)) {
    return false;
  }
  BindText(st, 1, PcPattern(selection.pc));
  return StepDone(db, st);
}

bool QueryChosenPcs(Db& db, std::set<std::string>& pcs) {
  db.error.clear();
  pcs.clear();
  Statement st;
  if (!PrepareSql(db,
                  "SELECT DISTINCT pc FROM logs WHERE id IN (SELECT log_id FROM temp.chosen)",
                  st)) {
    return false;
  }
  while (StepRow(db, st)) pcs.insert(ColumnText(st, 0));
  return db.error.empty();
}

bool PrepareForSelection(Db& db, const char* sql, const Selection& selection, Statement& st) {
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

bool QuerySummary(Db& db, const Selection& selection, Summary& summary) {
  summary = Summary{};
  SummaryGroups groups;
  SummaryViewCursor cursor;
  if (!GatherSummaryGroups(db, selection, PeriodLevel::kNone, false, groups) ||
      !OpenSummaryView(db, groups, 0, SortKey::kName, 0, cursor)) {
    return false;
  }
  if (!ReadViewSummary(cursor, summary)) db.error = cursor.error;
  return cursor.error.empty();
}

bool OpenDetailedRows(Db& db, const Selection& selection, DetailedCursor& c) {
  c.db = &db;
  c.error.clear();
  c.started = c.done = c.have_group = c.have_spelling = false;
  c.subtotal = c.total = Figures{};
  c.pending.clear();
  c.weekday = selection.weekday;
  c.hour = selection.hour;
  db.error.clear();
  Statement count;
  if (!ExecSql(db, kLogOrder) || !ExecSql(db, kRunSpellingsTable) ||
      !PrepareForSelection(db, kCountRunSpellings, selection, count) || !StepDone(db, count) ||
      !PrepareSql(db, kRunSpellings, c.spellings) ||
      !PrepareForSelection(db, kDetailedRuns, selection, c.statement)) {
    c.error = db.error;
    return false;
  }
  return true;
}

namespace {

// Whether the run of the row in st puts time into the cursor's slot.
bool RunInSlot(const DetailedCursor& c, Statement& st) {
  if (c.weekday < 0 && c.hour < 0) return true;
  int64_t day = 0;
  int start = SecondsOfHhmm(ColumnInt(st, 3));
  return !ColumnIsNull(st, 5) && start >= 0 &&
         DayNumberOfDate(DateOfDayKey(ColumnInt(st, 2)), day) &&
         IntervalInSlot(day, start, ColumnReal(st, 5), c.weekday, c.hour);
}

// The spelling a fold shows: the first of its rows in the spellings query,
// which comes in fold order as the runs do.
bool ShownSpelling(DetailedCursor& c, const std::string& fold, std::string& spelling) {
  Statement& st = c.spellings;
  for (;;) {
    if (!c.have_spelling) {
      if (!StepRow(*c.db, st)) break;
      c.have_spelling = true;
    }
    std::string at = ColumnText(st, 0);
    if (at == fold) {
      spelling = ColumnText(st, 1);
      return true;
    }
    if (at > fold) break;
    c.have_spelling = false;
  }
  if (c.db->error.empty()) c.db->error = "the detailed report's runs name an account its spellings lack";
  return false;
}

}  // namespace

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
      if (c.have_group) QueueSubtotal(c);
      DetailedRow total;
      total.kind = DetailedRowKind::kTotal;
      total.figures = c.total;
      c.pending.push_back(total);
      c.done = true;
      break;
    }
    if (!RunInSlot(c, st)) continue;
    std::optional<std::string> fold;
    if (!ColumnIsNull(st, 0)) fold = ColumnText(st, 0);
    std::string group_key = fold ? "+" + *fold : "";
    if (!c.have_group || group_key != c.group) {
      if (c.have_group) QueueSubtotal(c);
      c.have_group = true;
      c.group = group_key;
      c.account = std::nullopt;
      if (fold) {
        std::string spelling;
        if (!ShownSpelling(c, *fold, spelling)) {
          c.error = c.db->error;
          c.done = true;
          return false;
        }
        c.account = spelling;
      }
      c.subtotal = Figures{};
      DetailedRow heading;
      heading.kind = DetailedRowKind::kUser;
      heading.account = c.account;
      c.pending.push_back(heading);
    }
    DetailedRow run;
    run.kind = DetailedRowKind::kRun;
    if (!c.pass_over) {
      run.account = c.account;
      run.log = ColumnText(st, 1);
      run.date = DayText(ColumnInt(st, 2), '-');
      run.time = TimeText(ColumnInt(st, 3), ':');
      run.program = ColumnText(st, 4);
      run.pc = ColumnText(st, 9);
    }
    if (!ColumnIsNull(st, 5)) run.hours = ColumnReal(st, 5);
    run.keys = ColumnOptionalInt(st, 6);
    int64_t flags = ColumnInt(st, 7);
    run.keys_rounded = (flags & kFlagRounded) != 0;
    run.keys_unknown = (flags & kFlagLoneK) != 0;
    run.control_c = (flags & kFlagControlC) != 0;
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
  if (!ExecSql(db, kDumpLogs) || !PrepareForSelection(db, kDumpLines, selection, c.statement)) {
    c.error = db.error;
    return false;
  }
  return true;
}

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
  row.pc = ColumnText(st, 11);
  row.line_no = ColumnInt(st, 1);
  int64_t day = ColumnInt(st, 2), hhmm = ColumnInt(st, 3);
  row.date = DayText(day, '-');
  row.time = TimeText(hhmm, ':');
  int64_t kind = std::clamp<int64_t>(ColumnInt(st, 4), 0, 3);
  row.kind = kKinds[kind];
  row.keys = ColumnOptionalInt(st, 5);
  int64_t flags = ColumnInt(st, 6);
  row.keys_rounded = (flags & kFlagRounded) != 0;
  row.keys_unknown = (flags & kFlagLoneK) != 0;
  row.control_c = kind == kLineD && (flags & kFlagControlC) != 0;
  if (!ColumnIsNull(st, 7)) row.hours = ColumnReal(st, 7);
  if (kind != kLineD) row.text = ColumnText(st, 9);
  // The fields as the dump gave them: a line whose figures were cut at its
  // interval's end keeps the dump's own.
  std::string elapsed_field =
      ColumnIsNull(st, 8) ? FormatElapsedField(row.hours) : ColumnText(st, 8);
  KeysField keys;
  keys.keys = row.keys;
  keys.rounded = row.keys_rounded;
  keys.lone_k = row.keys_unknown;
  if (!ColumnIsNull(st, 10) && ParseKeysField(ColumnText(st, 10), keys)) {
    ParseElapsedField(elapsed_field, row.hours);
    row.keys = keys.keys;
    if (!row.keys && !keys.lone_k && row.hours) row.keys = 0;
    row.keys_rounded = keys.rounded;
    row.keys_unknown = keys.lone_k;
  }

  // The line as the dumper wrote it, from its fields.
  static const char* const kMarkers[] = {" S> ", " I> ", " P> ", " D> "};
  row.raw = DayText(day, ' ') + "  " + TimeText(hhmm, ' ') + kMarkers[kind] +
            FormatKeysField(keys) + elapsed_field;
  if (kind == kLineD) {
    if (row.control_c) row.raw += " ^C";
  } else {
    if (kind != kLineS || row.text.empty() || row.text[0] != ' ') row.raw += ' ';
    row.raw += row.text;
  }
  return true;
}
