/*
 * Turns dump text into rows of three SQLite tables. ImportDump opens a transaction for one log;
 * ImportLines cuts the text at each CR LF, has ParseDumpLine split the line by columns and hands
 * good lines to StoreLine, which writes the rows. Interval, account and open run pass from line to
 * line in a LogWalk made anew for each dump, while the ids in ImportState run on across dumps. The
 * tables must exist before ImportDump prepares its statements.
 */
#include "dump_import.h"

#include <charconv>

namespace {

// Offsets count from 0, one less than the column: the elapsed hours start in column 28, at offset
// 27.
constexpr size_t kDateAt = 0;       // "YYYY MM DD"
constexpr size_t kTimeAt = 12;      // "HH MM"
constexpr size_t kMarkerAt = 17;    // " X> "
constexpr size_t kKeysAt = 21;      // 5 digits or blanks, then ' ' or 'k'
constexpr size_t kElapsedAt = 27;   // 8 characters
constexpr size_t kFieldsEnd = 35;   // length of a D line without " ^C"

// Running this discards the earlier import. runs goes first, as it refers to both other tables,
// and lines last.
const char* const kSchema = R"sql(
DROP TABLE IF EXISTS runs;
DROP TABLE IF EXISTS intervals;
DROP TABLE IF EXISTS lines;
CREATE TABLE lines (
  id INTEGER PRIMARY KEY,     -- order of the lines, across all logs
  log TEXT NOT NULL,          -- the log file the line was dumped from
  line_no INTEGER NOT NULL,   -- 1-based line number in that log's dump
  date TEXT NOT NULL,         -- YYYY-MM-DD
  time TEXT NOT NULL,         -- HH:MM
  kind TEXT NOT NULL,         -- S, I, P or D
  keys INTEGER,               -- NULL: not established
  keys_rounded INTEGER NOT NULL,
  hours REAL,                 -- NULL: not established
  text TEXT NOT NULL,
  control_c INTEGER NOT NULL,
  interval_id INTEGER,        -- the interval in effect; NULL before the first
  raw TEXT NOT NULL           -- the dump line as written, without CR LF
);
CREATE TABLE intervals (
  id INTEGER PRIMARY KEY,
  line_id INTEGER NOT NULL REFERENCES lines(id),  -- the S or I line
  log TEXT NOT NULL,
  account TEXT,               -- the I line's text; NULL for an S line
  date TEXT NOT NULL,
  time TEXT NOT NULL,
  keys INTEGER,
  keys_rounded INTEGER NOT NULL,
  hours REAL
);
CREATE TABLE runs (
  id INTEGER PRIMARY KEY,
  line_id INTEGER NOT NULL REFERENCES lines(id),  -- the P line
  end_line_id INTEGER REFERENCES lines(id),       -- the D line that ended it
  interval_id INTEGER REFERENCES intervals(id),
  log TEXT NOT NULL,
  account TEXT,               -- the user or account in effect; NULL for none
  program TEXT NOT NULL,
  date TEXT NOT NULL,
  time TEXT NOT NULL,
  keys INTEGER,
  keys_rounded INTEGER NOT NULL,
  hours REAL
);
)sql";

const char* const kInsertLine =
    "INSERT INTO lines (id, log, line_no, date, time, kind, keys, keys_rounded,"
    " hours, text, control_c, interval_id, raw)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)";
const char* const kInsertInterval =
    "INSERT INTO intervals (id, line_id, log, account, date, time, keys,"
    " keys_rounded, hours) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
// id is left to SQLite and read back by StoreLine; end_line_id stays NULL until kEndRun sets it.
const char* const kInsertRun =
    "INSERT INTO runs (line_id, interval_id, log, account, program, date, time,"
    " keys, keys_rounded, hours) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
const char* const kEndRun = "UPDATE runs SET end_line_id = ?1 WHERE id = ?2";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits and blanks at the given places of a pattern such as "dddd dd dd".
bool MatchesPattern(std::string_view text, std::string_view pattern) {
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    // A 'd' stands for any digit, another character for itself: "2024 01 05" fits "dddd dd dd",
    // "2024-01-05" does not.
    if (pattern[i] == 'd' ? !IsDigit(text[i]) : text[i] != pattern[i]) return false;
  }
  return true;
}

// Right-justified digits behind blanks; all blanks gives an empty optional.
bool ParseRightJustified(std::string_view field, std::optional<int64_t>& value) {
  size_t first = field.find_first_not_of(' ');
  if (first == std::string_view::npos) {
    value.reset();
    return true;
  }
  int64_t number = 0;
  std::string_view digits = field.substr(first);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // from_chars accepts a leading minus, hence the test of the first character; the test of end
  // refuses "12   ", which is not right-justified.
  if (ec != std::errc() || end != digits.data() + digits.size() || !IsDigit(digits[0])) {
    return false;
  }
  value = number;
  return true;
}

// " 8.35000", "100.0000": digits, a point, digits, blanks only in front.
bool ParseHours(std::string_view field, std::optional<double>& hours) {
  size_t first = field.find_first_not_of(' ');
  if (first == std::string_view::npos) {
    hours.reset();
    return true;
  }
  std::string_view number = field.substr(first);
  size_t point = number.find('.');
  if (point == 0 || point == std::string_view::npos) return false;
  // Leaves digits and the one point, so that signs, exponents and "inf", which from_chars can
  // accept, are refused.
  for (size_t i = 0; i < number.size(); ++i) {
    if (i != point && !IsDigit(number[i])) return false;
  }
  double value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return false;
  hours = value;
  return true;
}

struct ImportStatements {
  Statement insert_line, insert_interval, insert_run, end_run;
};

// What the lines read so far of one log leave in effect.
struct LogWalk {
  std::optional<int64_t> interval_id;
  bool has_account = false;  // false for an S line's interval, or none
  std::string account;
  std::optional<int64_t> open_run_id;  // a P line not yet followed by a non-I line
};

// Goes by has_account, not by an empty name: an S line has no account and must store NULL.
void BindAccount(Statement& statement, int index, const LogWalk& walk) {
  if (walk.has_account) {
    BindText(statement, index, walk.account);
  } else {
    BindInt(statement, index, std::nullopt);
  }
}

bool StoreLine(Db& db, ImportStatements& st, ImportState& state, LogWalk& walk,
               const std::string& log_name, int64_t line_no, std::string_view raw,
               const DumpFields& f) {
  int64_t line_id = state.next_line_id++;
  if (f.kind == 'S' || f.kind == 'I') {
    walk.interval_id = state.next_interval_id++;
    walk.has_account = f.kind == 'I';
    walk.account = walk.has_account ? f.text : "";
  }
  Statement& line = st.insert_line;
  BindInt(line, 1, line_id);
  BindText(line, 2, log_name);
  BindInt(line, 3, line_no);
  BindText(line, 4, f.date);
  BindText(line, 5, f.time);
  BindText(line, 6, std::string_view(&f.kind, 1));
  BindInt(line, 7, f.keys);
  BindInt(line, 8, f.keys_rounded ? 1 : 0);
  BindReal(line, 9, f.hours);
  BindText(line, 10, f.text);
  BindInt(line, 11, f.control_c ? 1 : 0);
  BindInt(line, 12, walk.interval_id);
  BindText(line, 13, raw);
  if (!StepDone(db, line)) return false;

  if (f.kind == 'S' || f.kind == 'I') {
    Statement& interval = st.insert_interval;
    BindInt(interval, 1, walk.interval_id);
    BindInt(interval, 2, line_id);
    BindText(interval, 3, log_name);
    BindAccount(interval, 4, walk);
    BindText(interval, 5, f.date);
    BindText(interval, 6, f.time);
    BindInt(interval, 7, f.keys);
    BindInt(interval, 8, f.keys_rounded ? 1 : 0);
    BindReal(interval, 9, f.hours);
    if (!StepDone(db, interval)) return false;
  }
  // A program run ends at the first line behind its P line that is not an
  // I line; when that is a D line, it is the run's end.
  if (f.kind == 'D' && walk.open_run_id) {
    // Must come before the reset below, which forgets the run that this line ends.
    BindInt(st.end_run, 1, line_id);
    BindInt(st.end_run, 2, walk.open_run_id);
    if (!StepDone(db, st.end_run)) return false;
  }
  // An S or P line closes the run without an end line; a P line then opens its own below.
  if (f.kind != 'I') walk.open_run_id.reset();
  if (f.kind == 'P') {
    Statement& run = st.insert_run;
    BindInt(run, 1, line_id);
    BindInt(run, 2, walk.interval_id);
    BindText(run, 3, log_name);
    BindAccount(run, 4, walk);
    BindText(run, 5, f.text);
    BindText(run, 6, f.date);
    BindText(run, 7, f.time);
    BindInt(run, 8, f.keys);
    BindInt(run, 9, f.keys_rounded ? 1 : 0);
    BindReal(run, 10, f.hours);
    if (!StepDone(db, run)) return false;
    // Read straight after the run's insert, as a later insert on this connection would change it.
    walk.open_run_id = LastInsertId(db);
  }
  return true;
}

// Stores the well-formed lines of one dump. A malformed one is noted in result and skipped without
// touching walk, so it neither ends a run nor changes the interval; false means the database
// failed.
bool ImportLines(Db& db, ImportState& state, const std::string& log_name,
                 std::string_view dump, ImportResult& result) {
  ImportStatements st;
  if (!PrepareSql(db, kInsertLine, st.insert_line) ||
      !PrepareSql(db, kInsertInterval, st.insert_interval) ||
      !PrepareSql(db, kInsertRun, st.insert_run) || !PrepareSql(db, kEndRun, st.end_run)) {
    return false;
  }
  LogWalk walk;
  int64_t line_no = 0;
  size_t at = 0;
  while (at < dump.size()) {
    // Malformed lines count too, so that stored numbers match positions in the dump.
    ++line_no;
    // Only CR LF ends a line: a lone CR or LF is a byte of a record's text.
    size_t end = dump.find("\r\n", at);
    std::string_view raw = dump.substr(at, end == std::string_view::npos ? end : end - at);
    // A dump ending in CR LF brings at to its size, so no empty last line arises: for
    // "a\r\nb\r\n", 6 bytes long, at goes 0, 3, 6.
    at = end == std::string_view::npos ? dump.size() : end + 2;
    DumpFields fields;
    // An unended tail is refused unparsed, however complete it looks, because its text may have
    // been cut short.
    std::string reason = end == std::string_view::npos ? "the dump ends inside this line"
                                                        : ParseDumpLine(raw, fields);
    if (!reason.empty()) {
      result.bad_lines.push_back({line_no, reason});
      continue;
    }
    if (!StoreLine(db, st, state, walk, log_name, line_no, raw, fields)) return false;
    ++result.lines;
  }
  return true;
}

}  // namespace

// Checks the columns from left to right and stops at the first mismatch. f is filled on the way,
// so after an error it holds a mix and must not be used; after "" every field has been set, so f
// can be reused.
std::string ParseDumpLine(std::string_view line, DumpFields& f) {
  if (line.size() < kFieldsEnd) return "too short for a dump line";
  std::string_view date = line.substr(kDateAt, 10);
  if (!MatchesPattern(date, "dddd dd dd") || line.substr(10, 2) != "  ") {
    return "no date in columns 1 to 10";
  }
  std::string_view time = line.substr(kTimeAt, 5);
  if (!MatchesPattern(time, "dd dd")) return "no time in columns 13 to 17";
  std::string_view marker = line.substr(kMarkerAt, 4);
  if (marker[0] != ' ' || marker.substr(2) != "> " ||
      std::string_view("SIPD").find(marker[1]) == std::string_view::npos) {
    return "no record marker in columns 18 to 21";
  }
  f.date = std::string(date.substr(0, 4)) + "-" + std::string(date.substr(5, 2)) + "-" +
           std::string(date.substr(8, 2));
  f.time = std::string(time.substr(0, 2)) + ":" + std::string(time.substr(3, 2));
  f.kind = marker[1];

  std::string_view keys = line.substr(kKeysAt, 6);
  char suffix = keys[5];
  if ((suffix != ' ' && suffix != 'k') || !ParseRightJustified(keys.substr(0, 5), f.keys)) {
    return "no keystroke count in columns 22 to 27";
  }
  if (!ParseHours(line.substr(kElapsedAt, 8), f.hours)) {
    return "no elapsed hours in columns 28 to 35";
  }
  f.keys_rounded = suffix == 'k';
  // "  108k" gives 108, then 108000; five digits reach at most 99,999,000, far inside int64_t. A
  // lone "k" leaves keys empty with keys_rounded true.
  if (f.keys && f.keys_rounded) *f.keys *= 1000;
  // A blank keystroke field is a total of 0 when the elapsed time stands, and
  // not established when it does not; a lone "k" is past 99,999,999.
  if (!f.keys && !f.keys_rounded && f.hours) f.keys = 0;

  std::string_view rest = line.substr(kFieldsEnd);
  f.text.clear();
  f.control_c = false;
  if (f.kind == 'D') {
    f.control_c = rest == " ^C";
    if (!rest.empty() && !f.control_c) return "unexpected text behind a D line";
  } else {
    if (rest.empty() || rest[0] != ' ') return "no blank before the text in column 36";
    f.text = std::string(rest.substr(1));
  }
  return "";
}

// A new ImportState counts from 1, so it fits freshly made tables; in filled ones its ids would
// clash with the primary keys.
bool CreateTables(Db& db) { return ExecSql(db, kSchema); }

// On false, result may still count lines that were rolled back, so rely on it after true.
bool ImportDump(Db& db, ImportState& state, const std::string& log_name,
                std::string_view dump, ImportResult& result) {
  if (!ExecSql(db, "BEGIN")) return false;
  // Through this copy, the ids used by a dump that is rolled back become free again.
  ImportState before = state;
  if (!ImportLines(db, state, log_name, dump, result)) {
    // Kept across the ROLLBACK, which runs through the same db and could replace the message of
    // the first failure.
    std::string error = db.error;
    ExecSql(db, "ROLLBACK");
    db.error = error;
    state = before;
    return false;
  }
  return ExecSql(db, "COMMIT");
}
