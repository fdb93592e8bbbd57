#include "store/dump_import.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <time.h>
#include <unistd.h>

#include "store/content_hash.h"
#include "look_ahead.h"
#include "tavixdmp.h"

namespace {

constexpr size_t kMostNames = 1 << 16;  // spellings kept in the cache

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int64_t NowMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

struct LineStatements {
  Statement insert_line, update_line, find_name, insert_name, has_name, add_sum;
};

// The summary's figures of one log, added up in memory by (kind, account,
// program) and written out when the table is full and at the end, so that
// memory stays bounded whatever the number of names.
struct SumKey {
  int64_t kind, account_id, name_id;
  bool operator==(const SumKey&) const = default;
};
struct SumKeyHash {
  size_t operator()(const SumKey& k) const {
    uint64_t h = static_cast<uint64_t>(k.kind) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<uint64_t>(k.account_id) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
    h ^= static_cast<uint64_t>(k.name_id) * 0x165667B19E3779F9ull + (h << 6) + (h >> 2);
    return static_cast<size_t>(h);
  }
};
struct SumValue {
  int64_t count = 0, unknown = 0, keys = 0, lone_k = 0;
  double hours = 0;
  bool rounded = false;
};
constexpr size_t kMostSums = 1 << 16;
using SumTable = std::unordered_map<SumKey, SumValue, SumKeyHash>;

bool FlushSums(Db& db, LineStatements& st, int64_t log_id, SumTable& sums) {
  Statement& s = st.add_sum;
  for (const auto& [k, v] : sums) {
    BindValues(s, log_id, k.kind, k.account_id, k.name_id, v.count, v.unknown, v.hours, v.keys,
               int64_t{v.rounded ? 1 : 0}, v.lone_k);
    if (!StepDone(db, s)) return false;
  }
  sums.clear();
  return true;
}

bool PrepareStatements(Db& db, LineStatements& st) {
  return PrepareSql(db,
                    "INSERT INTO lines (id, day, iday, hhmm, kind, keys, flags, hours,"
                    " elapsed, name_id, account_id, raw_keys)"
                    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
                    st.insert_line) &&
         PrepareSql(db,
                    "UPDATE lines SET keys = ?2, flags = ?3, hours = ?4, elapsed = ?5,"
                    " raw_keys = ?6 WHERE id = ?1",
                    st.update_line) &&
         PrepareSql(db, "SELECT id FROM names WHERE spelling = ?1", st.find_name) &&
         PrepareSql(db, "INSERT OR IGNORE INTO names (spelling, id) VALUES (?1, ?2)",
                    st.insert_name) &&
         PrepareSql(db, "SELECT EXISTS (SELECT 1 FROM names WHERE spelling = ?1 AND id = ?2)",
                    st.has_name) &&
         PrepareSql(db,
                    "INSERT INTO sums (log_id, kind, account_id, name_id, count, unknown,"
                    " hours, keys, rounded, lone_k)"
                    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"
                    " ON CONFLICT DO UPDATE SET count = count + excluded.count,"
                    " unknown = unknown + excluded.unknown, hours = hours + excluded.hours,"
                    " keys = keys + excluded.keys, rounded = max(rounded, excluded.rounded),"
                    " lone_k = lone_k + excluded.lone_k",
                    st.add_sum);
}

bool NameId(Db& db, LineStatements& st, NameCache& cache, std::string_view spelling,
            int64_t& id) {
  auto found = cache.ids.find(spelling);
  if (found != cache.ids.end()) {
    id = found->second;
    return true;
  }
  if (cache.resolve) {
    if (!cache.resolve(spelling, id)) {
      db.error = "cannot number the name of a log";
      return false;
    }
    BindText(st.insert_name, 1, spelling);
    BindInt(st.insert_name, 2, id);
    if (!StepDone(db, st.insert_name)) return false;
    // Not added: the spelling or the id is here already. Under this very id
    // that is a name the cache forgot and was given again; else the
    // numbering gave one id to two names (another run stored a name under a
    // number this one had given, and then this log met that name) or two
    // ids to one, and this database's lines cannot be told apart.
    if (ChangedRows(db) == 0) {
      BindText(st.has_name, 1, spelling);
      BindInt(st.has_name, 2, id);
      bool read = StepRow(db, st.has_name);
      bool same = read && ColumnInt(st.has_name, 0) != 0;
      ResetStatement(st.has_name);
      if (!read) return false;
      if (!same) {
        cache.numbering_collided = true;
        db.error = "the numbering of the names met another run's";
        return false;
      }
    }
    if (cache.ids.size() >= kMostNames) cache.ids.clear();
    cache.ids.emplace(std::string(spelling), id);
    return true;
  }
  BindText(st.find_name, 1, spelling);
  bool have = StepRow(db, st.find_name);
  if (have) id = ColumnInt(st.find_name, 0);
  ResetStatement(st.find_name);
  if (!have) {
    if (!db.error.empty()) return false;
    BindText(st.insert_name, 1, spelling);
    BindInt(st.insert_name, 2, std::nullopt);
    if (!StepDone(db, st.insert_name)) return false;
    id = LastInsertId(db);
  }
  if (cache.ids.size() >= kMostNames) cache.ids.clear();
  cache.ids.emplace(std::string(spelling), id);
  return true;
}

// One line as it goes into the table.
struct LineRow {
  int64_t id = 0;
  int64_t day = 0, iday = 0, hhmm = 0;
  LineKind kind = kLineS;
  std::optional<int64_t> keys;
  int64_t flags = 0;
  std::optional<double> hours;
  std::string elapsed;  // "" unless the field is not what FormatElapsedField gives
  std::string raw_keys; // "" unless the keystroke field is not what keys give
  std::optional<int64_t> name_id, account_id;
};

bool InsertLine(Db& db, LineStatements& st, const LineRow& row) {
  Statement& s = st.insert_line;
  BindValues(s, row.id, row.day, row.iday, row.hhmm, int64_t{row.kind}, row.keys, row.flags,
             row.hours);
  BindOptionalText(s, 9, row.elapsed);
  BindInt(s, 10, row.name_id);
  BindInt(s, 11, row.account_id);
  BindOptionalText(s, 12, row.raw_keys);
  return StepDone(db, s);
}

// The figures of a line stored already, and the dump's own fields beside.
bool UpdateLine(Db& db, LineStatements& st, const LineRow& row) {
  Statement& s = st.update_line;
  BindValues(s, row.id, row.keys, row.flags, row.hours);
  BindOptionalText(s, 5, row.elapsed);
  BindOptionalText(s, 6, row.raw_keys);
  return StepDone(db, s);
}

// The counted figures of an interval's runs and returns.
struct PartSums {
  int64_t established = 0;  // parts with an elapsed time
  double hours = 0;
  int64_t keys = 0, lone_k = 0;
  bool rounded = false;
};

// What the records so far leave in effect.
struct WalkState {
  bool in_interval = false;
  int64_t iday = 0;
  std::optional<int64_t> account_id;
  // A P or D line waits for the first line behind it that is no I line,
  // which ends its period: a D line there ends a P line's run (and says
  // whether by Control-C). An I line on the way ends the interval the
  // period started in: only the part before it counts with that interval.
  bool pending = false;
  LineRow period;
  int64_t period_start = 0;      // seconds, from the record's day number
  int64_t keys_since = 0;        // counts of the records behind it so far
  bool crossed = false;          // an I record came before its end
  int64_t clip_seconds = 0, clip_keys = 0;  // the part before that I record
  bool period_counted = false;   // its part is in `parts` already
  bool period_stored = false;    // its line is in the table already (crossed)
  int64_t stored_flags = 0;      // with these flags
  // The S or I line in effect, counted when its interval ends: it counts
  // at least what its runs and returns add up to (`parts`), so that they
  // are always parts of it, whatever the dump's figures (blank, in
  // thousands, a lone k, times that go backwards).
  bool interval_open = false;
  LineRow interval;
  int64_t interval_keys = 0;     // counts of the records behind it so far
  PartSums parts;
};

int64_t AbsoluteSeconds(const RecordHeader& header) {
  return static_cast<int64_t>(header.date.day_number) * kSecondsPerDay + header.time.seconds;
}

void AddToSum(SumTable& sums, const LineRow& row, int64_t kind) {
  SumValue& sum = sums[{kind, row.account_id.value_or(0),
                        kind == kLineP ? row.name_id.value_or(0) : 0}];
  ++sum.count;
  if (row.hours) sum.hours += *row.hours;
  if (!row.hours || (row.flags & kFlagLeast) != 0) ++sum.unknown;
  sum.keys += row.keys.value_or(0);
  sum.rounded = sum.rounded || (row.flags & kFlagRounded) != 0;
  if ((row.flags & kFlagLoneK) != 0) ++sum.lone_k;
}

void AddToSums(SumTable& sums, const LineRow& row) {
  AddToSum(sums, row, row.kind);
  if ((row.flags & kFlagOwnInterval) != 0) AddToSum(sums, row, kLineS);
}

// Keeps the dump's own fields for the line before its figures change.
void KeepDumpFields(LineRow& row) {
  if (!row.raw_keys.empty()) return;
  KeysField shown;
  shown.keys = row.keys;
  shown.rounded = (row.flags & kFlagRounded) != 0;
  shown.lone_k = (row.flags & kFlagLoneK) != 0;
  row.raw_keys = FormatKeysField(shown);
  if (row.elapsed.empty()) row.elapsed = FormatElapsedField(row.hours);
}

// Of a pending period that ran past its interval's end only the part
// before it counts: that part's seconds and exact counts.
void ClipPeriod(WalkState& w) {
  LineRow& row = w.period;
  if (!row.hours) return;
  KeepDumpFields(row);
  double whole = *row.hours * kSecondsPerHour;
  double part = std::clamp(static_cast<double>(w.clip_seconds), 0.0, whole);
  row.hours = part / kSecondsPerHour;
  row.keys = w.clip_keys;
  row.flags &= ~(kFlagRounded | kFlagLoneK);
}

// Adds the pending period's counted figures to its interval's parts, once.
void CountPeriod(WalkState& w) {
  if (w.period_counted) return;
  w.period_counted = true;
  const LineRow& row = w.period;
  if ((row.flags & kFlagOwnInterval) != 0 || !row.hours) return;
  PartSums& p = w.parts;
  ++p.established;
  p.hours += *row.hours;
  p.keys += row.keys.value_or(0);
  p.rounded = p.rounded || (row.flags & kFlagRounded) != 0;
  if ((row.flags & kFlagLoneK) != 0) ++p.lone_k;
}

// Stores the pending P or D line; one stored already when it crossed an I
// line gets the Control-C of the D line that ended it.
bool FlushPeriod(Db& db, LineStatements& st, WalkState& w, SumTable& sums) {
  if (!w.pending) return true;
  w.pending = false;
  CountPeriod(w);
  AddToSums(sums, w.period);
  if (!w.period_stored) return InsertLine(db, st, w.period);
  return w.period.flags == w.stored_flags || UpdateLine(db, st, w.period);
}

// Stores the interval in effect, raised where its runs and returns add up
// to more than the dump gave it. `exact`: the sum of the log's counts over
// the interval, when its closing record was reached.
bool CloseInterval(Db& db, LineStatements& st, WalkState& w, SumTable& sums,
                   std::optional<int64_t> exact) {
  if (!w.interval_open) return true;
  w.interval_open = false;
  LineRow& row = w.interval;
  const PartSums& p = w.parts;
  bool rounded = (row.flags & kFlagRounded) != 0;
  bool lone_k = (row.flags & kFlagLoneK) != 0;
  bool changed = false;
  if (p.established > 0 && !row.hours) {
    // Blank: it lasted at least as long as its runs and returns.
    changed = true;
    row.hours = p.hours;
    row.keys = p.keys;
    row.flags = (row.flags & ~(kFlagRounded | kFlagLoneK)) | kFlagLeast |
                (p.rounded ? kFlagRounded : 0) | (p.lone_k > 0 ? kFlagLoneK : 0);
  } else if (p.established > 0) {
    if (p.hours > *row.hours) {
      changed = true;
      row.hours = p.hours;
    }
    int64_t keys = row.keys.value_or(0);
    if (p.lone_k > 0 && !lone_k) {
      changed = true;
      row.keys = p.keys;
      row.flags = (row.flags & ~kFlagRounded) | kFlagLoneK | (p.rounded ? kFlagRounded : 0);
    } else if (lone_k && p.lone_k == 0 && p.keys > 0) {
      // At least 100,000,000 and at least its parts: the log's own counts
      // say how many.
      changed = true;
      if (exact && *exact >= std::max(kLeastLoneK, p.keys)) {
        row.keys = *exact;
        row.flags &= ~(kFlagRounded | kFlagLoneK);
      } else {
        row.keys = p.keys;
        row.flags |= p.rounded ? kFlagRounded : 0;
      }
    } else if (p.keys > keys) {
      // A total in thousands under its parts' sum.
      changed = true;
      row.keys = p.keys;
      row.flags |= (rounded || p.rounded) ? kFlagRounded : 0;
    }
  }
  AddToSums(sums, row);
  // Stored when it came (with the dump's own fields), so that lines go in in
  // id order and an update does not grow the row.
  return !changed || UpdateLine(db, st, row);
}

// The walk's hash of the log. The cursor refills its window with pread()
// whenever a fetch leaves it, and a byte read twice may differ the second
// time; so before each record the walk makes the record (the longest there
// can be, and the kind byte behind it) lie in the window, refilling the
// window at the record itself, and hashes what it has taken from a window
// before it leaves that window. So every byte goes into the hash once, as
// the walk read it. A refill the cursor made on its own (a window that came
// short of the file's end) means the file shrank under the walk.
struct WalkHash {
  ContentHash hash;
  int64_t hashed_to = 0;  // bytes [0, hashed_to) are in the hash
  int64_t window_start = 0, window_length = 0;  // the window as the walk left it
  bool moved = false;     // the cursor refilled its window on its own
};

void StartWalkHash(WalkHash& w, const LogCursor& log) {
  w.window_start = log.window_start;
  w.window_length = log.window_length;
}

bool WindowMoved(WalkHash& w, const LogCursor& log) {
  if (log.window_start != w.window_start || log.window_length != w.window_length) {
    w.moved = true;
  }
  return w.moved;
}

// Hashes bytes [hashed_to, to) of the window.
void HashWindowTo(WalkHash& w, const LogCursor& log, int64_t to) {
  if (to <= w.hashed_to) return;
  AddToHash(w.hash, log.window.data() + (w.hashed_to - log.window_start),
            static_cast<size_t>(to - w.hashed_to));
  w.hashed_to = to;
}

// Before a record: it lies whole in the window, with the kind byte behind
// it. False when the cursor's window moved by itself or cannot be refilled.
bool KeepRecordInWindow(WalkHash& w, LogCursor& log) {
  if (log.fd < 0) return true;  // the whole log is in the window, which never moves
  if (WindowMoved(w, log)) return false;
  int64_t end = log.window_start + log.window_length;
  if (end >= log.size || end >= log.offset + kLongestRecord) return true;
  HashWindowTo(w, log, log.offset);  // every byte taken so far
  bool filled = FillWindow(log);
  StartWalkHash(w, log);
  return filled;
}

// The hash of the whole log up to the size the walk saw: what the window
// holds from where the hash stands, then the file behind it. "" when the
// file came short.
std::string FinishWalkHash(WalkHash& w, LogCursor& log) {
  if (log.fd >= 0 && WindowMoved(w, log)) return "";
  HashWindowTo(w, log, std::min(log.window_start + log.window_length, log.size));
  static thread_local unsigned char buffer[1 << 16];
  while (w.hashed_to < log.size) {
    if (log.fd < 0) return "";
    size_t want = static_cast<size_t>(std::min<int64_t>(sizeof buffer, log.size - w.hashed_to));
    ssize_t got = pread(log.fd, buffer, want, w.hashed_to);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return "";
    AddToHash(w.hash, buffer, static_cast<size_t>(got));
    w.hashed_to += got;
  }
  return FinishHash(w.hash);
}

// The dumper's two figure fields of a line, worked out from the records
// behind it as its look-ahead does (look_ahead.h): the dump's own fields
// must be these, so that no figure comes from bytes the walk did not read.
// A line waits for the record that closes it: an S or I line for the next
// I or S record, a P or D line for the next record that is no I record; at
// most one of each waits at a time.
struct AwaitedLine {
  bool waiting = false;
  bool is_p = false;             // a P line: only a D record closes its run
  int64_t record = 0;            // its number, for the message
  int32_t start_seconds = 0, start_day = 0;
  int64_t total = 0;             // the counts of the records passed so far
  bool log_ends_behind = false;  // the cursor was at the log's end behind it
  std::string fields;            // the dump's keystroke and elapsed fields
};

struct FigureCheck {
  AwaitedLine interval, period;
  // The last record the interval's look-ahead passed: a D record right
  // before an S record closes the interval at its time.
  uint8_t last_passed = kKindI;  // kKindI: none yet (never a D record)
  int32_t last_seconds = 0, last_day = 0;
  bool elapsed_ok = true;        // cleared where the dumper clears its own
  int64_t mismatch = 0;          // the first line whose fields are not these
};

const std::string kBlankFields(kKeystrokeFieldWidth + kElapsedWidth, ' ');

// The fields of the line's total over the time from its start to a closing
// record's; false when that time runs backwards (then: blanks).
bool ResolvedFields(const AwaitedLine& line, int32_t seconds, int32_t day, std::string& fields) {
  // The dumper's own 32-bit arithmetic.
  int32_t elapsed = seconds + (day - line.start_day) * kSecondsPerDay - line.start_seconds;
  if (elapsed < 0) return false;
  char text[kKeystrokeFieldWidth + kMaxElapsedLength];
  FormatKeystrokes(line.total, text);
  size_t length = FormatHours(elapsed, text + kKeystrokeFieldWidth);
  fields.assign(text, kKeystrokeFieldWidth + length);
  return true;
}

void CompareFields(FigureCheck& c, AwaitedLine& line, const std::string& expected) {
  line.waiting = false;
  if (line.fields != expected && c.mismatch == 0) c.mismatch = line.record;
}

// LookAheadSI's end: closed at this time, or (nullptr) not closed.
void CloseIntervalFields(FigureCheck& c, const int32_t* seconds, const int32_t* day) {
  AwaitedLine& line = c.interval;
  std::string expected;
  if (seconds == nullptr || !ResolvedFields(line, *seconds, *day, expected)) {
    expected = kBlankFields;
    if (!line.log_ends_behind) c.elapsed_ok = false;
  }
  CompareFields(c, line, expected);
}

// LookAheadPD's end and DumpPRecord's rule: ending is the kind of the
// record that ends the period, -1 at the log's end.
void ClosePeriodFields(FigureCheck& c, int ending, const RecordHeader& header) {
  AwaitedLine& line = c.period;
  std::string expected = kBlankFields;
  if (ending >= 0 && ending != kKindS) {
    line.total += header.key_count;
    if (!ResolvedFields(line, header.time.seconds, header.date.day_number, expected)) {
      expected = kBlankFields;
      c.elapsed_ok = false;
    }
  }
  if (line.is_p && (ending < 0 || !IsDKind(static_cast<uint8_t>(ending)))) {
    expected = kBlankFields;
    if (!line.log_ends_behind) c.elapsed_ok = false;
  }
  CompareFields(c, line, expected);
}

// A record the walk reached (or, behind a bad record, the interval's
// look-ahead): what it does to the lines waiting. at_end: its kind byte is
// at the log's end (AtEnd), where every look-ahead stops.
void PassRecordFields(FigureCheck& c, uint8_t kind, bool at_end, const RecordHeader& header) {
  if (c.interval.waiting) {
    if (at_end) {
      CloseIntervalFields(c, nullptr, nullptr);
    } else if (kind == kKindI) {
      c.interval.total += header.key_count;
      CloseIntervalFields(c, &header.time.seconds, &header.date.day_number);
    } else if (kind == kKindS) {
      bool closes = IsDKind(c.last_passed);
      CloseIntervalFields(c, closes ? &c.last_seconds : nullptr, closes ? &c.last_day : nullptr);
    } else {
      c.interval.total += header.key_count;
      c.last_passed = kind;
      c.last_seconds = header.time.seconds;
      c.last_day = header.date.day_number;
    }
  }
  if (c.period.waiting) {
    if (at_end) {
      ClosePeriodFields(c, -1, header);
    } else if (kind == kKindI) {
      c.period.total += header.key_count;
    } else {
      ClosePeriodFields(c, kind, header);
    }
  }
}

// The line of this record waits for its figures.
void AwaitFields(FigureCheck& c, LineKind kind, int64_t record, const RecordHeader& header,
                 bool log_ends_behind, std::string_view fields) {
  bool interval = kind == kLineS || kind == kLineI;
  AwaitedLine& line = interval ? c.interval : c.period;
  line.waiting = true;
  line.is_p = kind == kLineP;
  line.record = record;
  line.start_seconds = header.time.seconds;
  line.start_day = header.date.day_number;
  line.total = 0;
  line.log_ends_behind = log_ends_behind;
  line.fields.assign(fields);
  if (interval) c.last_passed = kKindI;
}

// A record of an invalid kind, where the walk and the dump stop: it ends
// the period waiting, and the look-ahead of the interval waiting goes on
// behind it, over P records by their text, over all others as bare
// headers, to the next S or I record or the log's end. False when a byte
// could not be read.
bool PassBadRecord(FigureCheck& c, WalkHash& w, LogCursor& log) {
  for (bool first = true; first || c.interval.waiting; first = false) {
    // The bad record itself lies in the window already.
    if (!first && (!KeepRecordInWindow(w, log) || log.read_failed)) return false;
    uint8_t kind = log.current & kKindMask;
    bool at_end = AtEnd(log);
    RecordHeader header{};
    if (!at_end) {
      header = ReadHeader(log);
      if (kind == kKindP) SkipText(log);
    }
    if (log.read_failed) return false;
    PassRecordFields(c, kind, at_end, header);
  }
  return true;
}

std::string Mismatch(int64_t record, const char* what) {
  return "dump line " + std::to_string(record) + " does not match the log's record (" + what +
         "); the log may have changed while it was dumped";
}

}  // namespace

void ShowProgress(Progress& p, int64_t done) {
  if (p.step) p.step(done);
  ShowProgressAt(p, done, NowMs());
}

bool ProgressLineDue(Progress& p, int64_t now_ms) {
  if (p.fd < 0) return false;
  int64_t interval_ms = p.rewrite.empty() ? 1000 : 250;
  if (p.last_shown_ms != 0 && now_ms - p.last_shown_ms < interval_ms) return false;
  p.last_shown_ms = now_ms;
  return true;
}

void ShowProgressAt(Progress& p, int64_t done, int64_t now_ms) {
  if (!ProgressLineDue(p, now_ms)) return;
  bool redraw = !p.rewrite.empty();
  char figures[128];
  std::snprintf(figures, sizeof figures, "tavixrpt: dumping: %.1f of %.1f MB",
                static_cast<double>(p.done_before + done) / 1e6,
                static_cast<double>(p.total) / 1e6);
  std::string text = redraw ? p.rewrite + figures : std::string(figures) + "\n";
  if (write(p.fd, text.data(), text.size()) < 0) p.fd = -1;
}

void ClearProgress(Progress& p) {
  // Whole lines stay; so does the time of the last, which keeps them a
  // second apart from log to log.
  if (p.fd < 0 || p.last_shown_ms == 0 || p.rewrite.empty()) return;
  if (write(p.fd, p.rewrite.data(), p.rewrite.size()) < 0) p.fd = -1;
  p.last_shown_ms = 0;
}

namespace {

// One record, and the figure fields of the dump line matched to it.
struct MatchedLine {
  uint8_t kind = 0;           // the record's kind
  LineKind line_kind = kLineS;
  RecordHeader header{};
  LogText text;               // of an S, I or P record
  KeysField keys;
  std::optional<double> hours;
  std::string wide_elapsed;   // the elapsed field when wider than 8, else ""
};

// What one walk carries from record to record.
struct Walk {
  LineStatements st;
  WalkState state;
  SumTable sums;
  FigureCheck check;
  WalkHash hash;
  int64_t next_id = 0;  // of the next line stored
  int64_t record = 0;   // the records matched so far
  std::string expected; // the end of the line being matched
};

bool Fail(ImportResult& result, WalkEnd end, std::string error) {
  result.end = end;
  result.error = std::move(error);
  return false;
}

bool Unread(ImportResult& result) {
  return Fail(result, WalkEnd::kLogUnread, "the log could not be read");
}

bool FiguresDiffer(ImportResult& result, const FigureCheck& check) {
  return Fail(result, WalkEnd::kMismatch, Mismatch(check.mismatch, "keystroke or elapsed field"));
}

// The dump came short of what the walk needs `where`.
bool DumpEnds(ImportResult& result, const DumpStream& dump, const std::string& where) {
  if (!dump.error.empty()) return Fail(result, WalkEnd::kDumpFailed, dump.error);
  return Fail(result, WalkEnd::kDumpFailed, "the dump ends " + where);
}

// The kind of line a record makes; false for a record of an invalid kind.
bool LineKindOf(uint8_t kind, LineKind& line_kind) {
  if (kind == kKindS || kind == kKindI || kind == kKindP) {
    line_kind = kind == kKindS ? kLineS : kind == kKindI ? kLineI : kLineP;
    return true;
  }
  line_kind = kLineD;
  return IsDKind(kind);
}

// What the record's line holds behind its elapsed field, CR LF included.
void ExpectLineEnd(const MatchedLine& m, std::string& expected) {
  expected.clear();
  if (m.line_kind == kLineD) {
    if (m.kind == kKindDControlC) expected = " ^C";
  } else {
    if (m.line_kind != kLineS || m.text.length == 0 || m.text.bytes[0] != ' ') expected = " ";
    expected.append(m.text.bytes, m.text.length);
  }
  expected += "\r\n";
}

// Matches the dump line in front of the stream to the record read into m:
// its date, time, marker and text byte for byte; its two figure fields are
// parsed into m and left to the figure check, to wait for the records that
// settle them. The line is then passed. log_ends_behind: the cursor is at
// the log's end behind the record.
bool MatchLine(DumpStream& dump, Walk& w, MatchedLine& m, bool log_ends_behind,
               ImportResult& result) {
  char date_text[kDateTextLength], time_text[kTimeTextLength];
  FormatDateText(m.header.date, date_text);
  FormatTimeText(m.header.time, time_text);
  static const char* const kMarkers[] = {" S> ", " I> ", " P> ", " D> "};
  if (!EnsureDumpBytes(dump, kElapsedAt + kElapsedWidth)) {
    return DumpEnds(result, dump, "before record " + std::to_string(w.record));
  }
  const char* line = dump.buffer.data() + dump.begin;
  if (std::memcmp(line, date_text, kDateTextLength) != 0 || line[10] != ' ' ||
      line[11] != ' ' || std::memcmp(line + 12, time_text, 5) != 0 ||
      std::memcmp(line + kMarkerAt, kMarkers[m.line_kind], 4) != 0) {
    return Fail(result, WalkEnd::kMismatch, Mismatch(w.record, "date, time or kind"));
  }
  if (!ParseKeysField(std::string_view(line + kKeysAt, kKeystrokeFieldWidth), m.keys)) {
    return Fail(result, WalkEnd::kMismatch, Mismatch(w.record, "keystroke field"));
  }
  // The elapsed field is 8 wide unless the hours need more digits.
  size_t width = kElapsedWidth;
  while (width < kMostElapsedWidth && EnsureDumpBytes(dump, kElapsedAt + width + 1)) {
    line = dump.buffer.data() + dump.begin;
    char next = line[kElapsedAt + width];
    if (!IsDigit(next) && next != '.') break;
    ++width;
  }
  if (!ParseElapsedField(std::string_view(line + kElapsedAt, width), m.hours)) {
    return Fail(result, WalkEnd::kMismatch, Mismatch(w.record, "elapsed field"));
  }
  // An 8-wide field is what FormatElapsedField makes of its hours; a wider
  // one is kept as it was. Copied now: EnsureDumpBytes below may move the
  // buffer.
  if (width != kElapsedWidth) m.wide_elapsed.assign(line + kElapsedAt, width);
  ExpectLineEnd(m, w.expected);
  size_t line_size = kElapsedAt + width + w.expected.size();
  if (!EnsureDumpBytes(dump, line_size)) {
    return DumpEnds(result, dump, "inside line " + std::to_string(w.record));
  }
  line = dump.buffer.data() + dump.begin;
  if (std::memcmp(line + kElapsedAt + width, w.expected.data(), w.expected.size()) != 0) {
    return Fail(result, WalkEnd::kMismatch, Mismatch(w.record, "text"));
  }
  AwaitFields(w.check, m.line_kind, w.record, m.header, log_ends_behind,
              std::string_view(line + kKeysAt, kElapsedAt + width - kKeysAt));
  dump.begin += line_size;
  return true;
}

// The row a matched line makes, but for what the walk's state gives it.
LineRow MakeRow(MatchedLine& m, int64_t id) {
  LineRow row;
  row.id = id;
  row.day = m.header.date.year * 10000 + m.header.date.month * 100 + m.header.date.day;
  int32_t seconds = m.header.time.seconds;
  row.hhmm = seconds / 3600 * 100 + seconds % 3600 / 60;
  row.kind = m.line_kind;
  // A blank keystroke field beside an established elapsed time is a total
  // of 0; beside a blank one, not established. A lone k is not known.
  row.keys = m.keys.keys;
  if (!row.keys && !m.keys.lone_k && m.hours) row.keys = 0;
  row.flags = (m.keys.rounded ? kFlagRounded : 0) | (m.keys.lone_k ? kFlagLoneK : 0);
  row.hours = m.hours;
  row.elapsed = std::move(m.wide_elapsed);
  return row;
}

// The line takes the date and account of the interval it counts in (an S
// or I line opens its own); a D line ends the run waiting, if any.
void PlaceLine(WalkState& w, const MatchedLine& m, LineRow& row) {
  bool opens = m.line_kind == kLineS || m.line_kind == kLineI;
  if (!w.in_interval && !opens) row.flags |= kFlagOwnInterval;
  if (opens) {
    w.in_interval = true;
    w.iday = row.day;
    w.account_id = m.line_kind == kLineI ? row.name_id : std::nullopt;
  }
  row.iday = w.in_interval ? w.iday : row.day;
  row.account_id = w.account_id;
  if (m.line_kind != kLineD) return;
  bool control_c = m.kind == kKindDControlC;
  if (control_c) row.flags |= kFlagControlC;
  if (w.pending && w.period.kind == kLineP) {
    row.flags |= kFlagEndedRun;
    row.name_id = w.period.name_id;
    if (control_c) w.period.flags |= kFlagControlC;
  }
}

// Steps the interval over the placed line: the period waiting takes the
// record's count, is clipped where an I line ends its interval, and is
// stored when its end comes; an S or I line closes the interval in effect
// and becomes it, any other waits as the period (either takes the row).
// False when the database fails.
bool StepInterval(Db& db, Walk& walk, const MatchedLine& m, LineRow& row) {
  WalkState& w = walk.state;
  LineKind line_kind = m.line_kind;
  const RecordHeader& header = m.header;
  if (w.pending) {
    w.keys_since += header.key_count;
    if (line_kind == kLineI && !w.crossed) {
      // The period's part in its interval is known now, before the
      // interval is stored below.
      w.crossed = true;
      w.clip_seconds = AbsoluteSeconds(header) - w.period_start;
      w.clip_keys = w.keys_since;
      ClipPeriod(w);
      CountPeriod(w);
      // Stored now, so that lines go in in id order.
      if (!InsertLine(db, walk.st, w.period)) return false;
      w.period_stored = true;
      w.stored_flags = w.period.flags;
    }
  }
  if (line_kind != kLineI && !FlushPeriod(db, walk.st, w, walk.sums)) return false;
  if (line_kind == kLineS || line_kind == kLineI) {
    // An I record closes the interval with its count; an S record closes
    // it at the D record before it, whose count is in already.
    int64_t exact = w.interval_keys + (line_kind == kLineI ? header.key_count : 0);
    KeepDumpFields(row);
    if (!CloseInterval(db, walk.st, w, walk.sums, exact) || !InsertLine(db, walk.st, row)) {
      return false;
    }
    w.interval_open = true;
    w.interval = std::move(row);
    w.interval_keys = 0;
    w.parts = PartSums{};
  } else {
    w.interval_keys += header.key_count;
    w.pending = true;
    w.period = std::move(row);
    w.period_start = AbsoluteSeconds(header);
    w.keys_since = 0;
    w.crossed = false;
    w.period_counted = false;
    w.period_stored = false;
  }
  return true;
}

// Walks the log's records, each with its dump line, up to the log's end or
// a bad record.
bool WalkRecords(Db& db, LogCursor& log, DumpStream& dump, int64_t log_id, NameCache& names,
                 Progress* progress, Walk& w, ImportResult& result) {
  for (;;) {
    if (!KeepRecordInWindow(w.hash, log) || log.read_failed) return Unread(result);
    if (log.position > log.size) return true;
    MatchedLine m;
    m.kind = log.current & kKindMask;
    if (!LineKindOf(m.kind, m.line_kind)) {
      result.end = WalkEnd::kBadRecord;
      return PassBadRecord(w.check, w.hash, log) || Unread(result);
    }
    bool at_end = AtEnd(log);
    m.header = ReadHeader(log);
    if (m.line_kind != kLineD) ReadText(log, m.text);
    if (log.read_failed) return Unread(result);
    PassRecordFields(w.check, m.kind, at_end, m.header);
    if (w.check.mismatch != 0 && dump.check_figures) return FiguresDiffer(result, w.check);
    ++w.record;
    if (progress != nullptr && (w.record & 0x3FFF) == 0) ShowProgress(*progress, log.position);
    if (!MatchLine(dump, w, m, AtEnd(log), result)) return false;

    LineRow row = MakeRow(m, w.next_id++);
    if (result.log.records == 0) result.log.first_date = static_cast<int32_t>(row.day);
    result.log.last_date = static_cast<int32_t>(row.day);
    ++result.log.records;
    int64_t name_id = 0;
    if (m.line_kind != kLineD) {
      if (!NameId(db, w.st, names, std::string_view(m.text.bytes, m.text.length), name_id)) {
        return Fail(result, WalkEnd::kDbFailed, db.error);
      }
      row.name_id = name_id;
    }
    PlaceLine(w.state, m, row);
    if (!StepInterval(db, w, m, row) ||
        (w.sums.size() >= kMostSums && !FlushSums(db, w.st, log_id, w.sums))) {
      return Fail(result, WalkEnd::kDbFailed, db.error);
    }
  }
}

// The log's end (or a bad record) closes what still waits; nothing may
// follow the last record's line.
bool FinishWalk(Db& db, DumpStream& dump, int64_t log_id, Walk& w, ImportResult& result) {
  if (result.end == WalkEnd::kEndOfLog) PassRecordFields(w.check, 0, true, RecordHeader{});
  if (w.check.mismatch != 0 && dump.check_figures) return FiguresDiffer(result, w.check);
  if (!FlushPeriod(db, w.st, w.state, w.sums) ||
      !CloseInterval(db, w.st, w.state, w.sums, std::nullopt) ||
      !FlushSums(db, w.st, log_id, w.sums)) {
    return Fail(result, WalkEnd::kDbFailed, db.error);
  }
  result.log.last_line = w.next_id - 1;
  if (EnsureDumpBytes(dump, 1)) {
    return Fail(result, WalkEnd::kMismatch, "the dump goes on behind the log's last record");
  }
  if (dump.interrupted || !dump.error.empty()) {
    return Fail(result, WalkEnd::kDumpFailed, dump.error);
  }
  return true;
}

}  // namespace

bool ImportRecords(Db& db, LogCursor& log, DumpStream& dump, int64_t log_id,
                   int64_t first_line_id, NameCache& names, Progress* progress,
                   ImportResult& result) {
  result = ImportResult{};
  result.log.first_line = first_line_id;
  result.log.last_line = first_line_id - 1;
  Walk w;
  w.next_id = first_line_id;
  StartWalkHash(w.hash, log);
  bool ok = PrepareStatements(db, w.st);
  if (!ok) result.end = WalkEnd::kDbFailed;
  ok = ok && WalkRecords(db, log, dump, log_id, names, progress, w, result) &&
       FinishWalk(db, dump, log_id, w, result);
  result.dumper_exit = result.end == WalkEnd::kBadRecord ? kExitBadRecord
                       : w.check.elapsed_ok              ? kExitOk
                                                         : kExitElapsedUnknown;
  // Also after a failed walk: whether the log changed tells what failed.
  result.hash = FinishWalkHash(w.hash, log);
  return ok;
}
