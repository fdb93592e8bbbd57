/*
 * Turns a log held in memory into the dump text, the DIF table, the message and the exit code,
 * gathered in one result. ModelDump picks a dump function by record kind; that function reads its
 * fields through the shared cursor, then a look-ahead scans later records for elapsed time and key
 * total and puts the cursor back. Text passes through Emit, which builds lines, and with d_flag a
 * finished line is cut back into DIF cells by column width. The table thus depends on the printed
 * layout: a changed column needs the same change in kSteps.
 */
#include "dump_model.h"

#include <cstdio>
#include <vector>

namespace {

constexpr int kNoKind = -1;

// The reader: a 1-based position, the file's 0-based read offset and the
// byte last fetched. A fetch at or behind the end delivers nothing.
struct Cursor {
  const uint8_t* bytes = nullptr;
  int64_t size = 0;
  int64_t position = 1;
  int64_t offset = 0;
  uint8_t current = 0;
};

void Fetch(Cursor& c) {
  // Behind the end, current keeps its last value while position goes on growing, so loops must
  // test position too: the stale byte alone would look like one more record.
  if (c.offset >= 0 && c.offset < c.size) {
    c.current = c.bytes[c.offset];
    ++c.offset;
  }
}

void MoveTo(Cursor& c, int64_t p) {
  c.offset = p - 1;
  Fetch(c);
  c.position = p;
}

// True already on the last byte, whereas the loop in ModelDump still starts a record there: in a
// 9-byte log, a record at position 9 is dumped with zero time, date and count.
bool AtEnd(const Cursor& c) { return c.position >= c.size; }

// A field: zeros when it starts at the end, else a byte and a fetch each.
void ReadField(Cursor& c, int count, uint8_t* b) {
  // Settled once for the whole field: one that starts before the end but runs over it repeats the
  // last byte, so 3 bytes from position 8 of 9 are bytes 8, 9 and 9.
  bool at_end = AtEnd(c);
  for (int i = 0; i < count; ++i) {
    b[i] = 0;
    if (!at_end) {
      b[i] = c.current;
      Fetch(c);
    }
  }
  c.position += count;
}

struct Time {
  int64_t seconds;
  int hour, minute, second;
};

Time ReadTime(Cursor& c) {
  uint8_t b[3];
  ReadField(c, 3, b);
  Time t;
  // The low bit of the kind byte is the top bit of the hour, so kinds have to be masked with 0xFE:
  // 05 1E 4A is kind 0x04 at 17:57:10.
  t.hour = (b[0] & 1) * 16 + (b[1] >> 4);
  t.minute = (b[1] & 0x0F) * 4 + (b[2] >> 6);
  t.second = b[2] & 0x3F;
  t.seconds = t.hour * 3600 + t.minute * 60 + t.second;
  return t;
}

struct Date {
  int64_t day_number;
  int year, month, day;
};

Date ReadDate(Cursor& c) {
  uint8_t b[2];
  ReadField(c, 2, b);
  Date d;
  d.year = (b[0] >> 2) + 1980;
  d.month = (b[0] & 3) * 8 + (b[1] >> 5);
  d.day = b[1] & 0x1F;
  // January and February count as months 14 and 15 of the year before, which puts the leap day at
  // the end of a year: 28 February 1984 gives 724777 and 1 March 724779.
  int64_t y = d.month > 2 ? d.year : d.year - 1;
  int64_t m = d.month > 2 ? d.month + 1 : d.month + 13;
  d.day_number = y * 1461 / 4 + m * 306001 / 10000 + d.day;
  return d;
}

int64_t ReadKeyCount(Cursor& c) {
  uint8_t b[3];
  ReadField(c, 3, b);
  return b[0] + 256 * b[1] + 65536 * b[2];
}

std::string ReadText(Cursor& c) {
  // The length byte is trusted even near the end: a text cut off by the end of the log is filled
  // up to that length with the last byte.
  int n = c.current;
  Fetch(c);
  c.position += 1;
  std::string text;
  for (int i = 0; i < n; ++i) {
    text += static_cast<char>(c.current);
    Fetch(c);
  }
  c.position += n;
  return text;
}

std::string Pad(int64_t value, size_t width, char fill) {
  std::string digits = std::to_string(value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), fill);
  return digits;
}

std::string FormatHms(int64_t s) {
  int64_t h = s / 3600, m = (s - 3600 * h) / 60, sec = s - 3600 * h - 60 * m;
  return Pad(h, 2, '0') + " " + Pad(m, 2, '0') + " " + Pad(sec, 2, '0');
}

std::string FormatHours(int64_t s) {
  int64_t h = s / 3600, r = s % 3600;
  std::string text = Pad(h, 2, ' ') + ".";
  // Long division, one digit a turn, cut off and not rounded: 5000 seconds give " 1.38888". Longer
  // hours leave fewer decimals, which keeps the column at 8 characters.
  while (text.size() < 8) {
    r *= 10;
    text += static_cast<char>('0' + r / 3600);
    r %= 3600;
  }
  return text;
}

std::string FormatKeystrokes(int64_t t) {
  if (t == -1) return "      ";
  char suffix = ' ';
  // Keeps the field at six characters: 99999 stays "99999 ", 123456 becomes "  123k", and zero or
  // anything from 100000000 up is left blank.
  if (t > 99999) {
    t /= 1000;
    suffix = 'k';
  }
  std::string number = t == 0 || t > 99999 ? "     " : Pad(t, 5, ' ');
  return number + suffix;
}

struct Figures {
  std::string elapsed = "        ";
  int64_t total = -1;
  int ending_kind = kNoKind;
};

struct Closing {
  bool found = false;
  int64_t seconds = 0, day = 0;
};

// E1 to E5; false when the result is unresolved.
bool Resolve(const Closing& closing, int64_t start_seconds, int64_t start_day,
             int64_t total, bool s_flag, Figures& f) {
  if (closing.found) {
    // From 23:50 (85800) to 00:10 (600) of the next day: 600 + 86400 - 85800 = 1200 seconds. A
    // negative result, from a clock set back, counts as unresolved.
    int64_t elapsed =
        closing.seconds + (closing.day - start_day) * 86400 - start_seconds;
    if (elapsed >= 0) {
      f.elapsed = s_flag ? FormatHms(elapsed) : FormatHours(elapsed);
      f.total = total;
      return true;
    }
  }
  f.elapsed = "        ";
  f.total = -1;
  return false;
}

struct Run {
  Cursor cursor;
  ModelFlags flags;
  bool elapsed_ok = true;
  uint8_t record_kind = 0;
  std::string line;  // the line being assembled
  ModelResult result;
  // Includes the row of labels, which DifBeginTuple opens as well.
  int tuples = 0;
};

// Expects the cursor on the record behind the one being dumped. Sums key counts up to the next
// 0x00 or 0x04 record; a 0x04 record closes the interval with its own time, while before a 0x00
// record the last 0x2x record passed does.
Figures LookAheadSI(Run& run, int64_t start_seconds, int64_t start_day) {
  Cursor& c = run.cursor;
  int64_t remembered = c.position;
  int64_t total = 0;
  int kind = c.current & 0xFE;
  int last_passed = 0x04;
  while (kind != 0x00 && kind != 0x04 && !AtEnd(c)) {
    last_passed = kind;
    MoveTo(c, c.position + 5);
    total += ReadKeyCount(c);
    // After the count the cursor is on the length byte of the text; the extra 1 steps over that
    // byte itself.
    if (last_passed == 0x10) MoveTo(c, c.position + c.current + 1);
    kind = c.current & 0xFE;
  }
  Closing closing;
  if (!AtEnd(c)) {
    if (kind == 0x04) {
      closing.found = true;
      closing.seconds = ReadTime(c).seconds;
      closing.day = ReadDate(c).day_number;
      total += ReadKeyCount(c);
    } else if ((last_passed & 0xF0) == 0x20) {
      // A 0x2x record is 8 bytes long (time 3, date 2, count 3), so this returns to its start. Its
      // count was already added in the loop and must not be added again.
      MoveTo(c, c.position - 8);
      closing.found = true;
      closing.seconds = ReadTime(c).seconds;
      closing.day = ReadDate(c).day_number;
    }
  }
  MoveTo(c, remembered);
  Figures f;
  // Resolve has to come first, because it also fills f. An interval with nothing behind it stays
  // blank without raising the exit code.
  if (!Resolve(closing, start_seconds, start_day, total, run.flags.s_flag, f) &&
      !AtEnd(c)) {
    run.elapsed_ok = false;
  }
  return f;
}

Figures LookAheadPD(Run& run, int64_t start_seconds, int64_t start_day) {
  Cursor& c = run.cursor;
  Figures f;
  int64_t total = 0;
  int64_t remembered = c.position;
  // 0x04 records do not end a P or D span: their keys are added and the search goes on to the next
  // record of another kind.
  while ((c.current & 0xFE) == 0x04 && !AtEnd(c)) {
    ReadTime(c);
    ReadDate(c);
    total += ReadKeyCount(c);
    ReadText(c);
  }
  if (!AtEnd(c)) {
    f.ending_kind = c.current & 0xFE;
    if (f.ending_kind == 0x00) {
      // A span that runs into a 0x00 record has no closing time: elapsed stays blank and a total
      // of 0 prints as blanks. elapsed_ok is left to the caller, and DumpP clears it.
      f.total = 0;
    } else {
      int64_t here = c.position;
      Closing closing;
      closing.found = true;
      closing.seconds = ReadTime(c).seconds;
      closing.day = ReadDate(c).day_number;
      int64_t count = ReadKeyCount(c);
      MoveTo(c, here);
      total += count;
      if (!Resolve(closing, start_seconds, start_day, total, run.flags.s_flag,
                   f)) {
        run.elapsed_ok = false;
      }
    }
  }
  MoveTo(c, remembered);
  return f;
}

// ---------------------------------------------------------------------------
// The DIF file.

void DifLine(Run& run, const std::string& text) {
  run.result.dif += text + "\r\n";
}

void DifString(Run& run, const std::string& text) {
  DifLine(run, "1,0");
  DifLine(run, "\"" + text + "\"");
}

void DifNumber(Run& run, std::string field) {
  while (!field.empty() && field.back() == ' ') field.pop_back();
  size_t first = field.find_first_not_of(' ');
  field = first == std::string::npos ? "" : field.substr(first);
  if (field.empty()) field = "0";
  DifLine(run, "0," + field);
  DifLine(run, "V");
}

void DifBeginTuple(Run& run) {
  ++run.tuples;
  DifLine(run, "-1,0");
  DifLine(run, "BOT");
}

enum Kind { kSkip, kNumber, kHours, kText };
enum When { kAlways, kS, kNotS, kK };

struct Step {
  size_t width;
  Kind kind;
  When when;
  const char* label;
};

// The steps cut a line from left to right, so skipped widths matter as much as cells. The year
// "1985" is a skip of 2 and then YR 85. Width 0 takes the rest of the line and must stay last.
const Step kSteps[] = {
    {2, kSkip, kAlways, ""},  {2, kNumber, kAlways, "YR"},
    {1, kSkip, kAlways, ""},  {2, kNumber, kAlways, "MO"},
    {1, kSkip, kAlways, ""},  {2, kNumber, kAlways, "DA"},
    {2, kSkip, kAlways, ""},  {2, kNumber, kAlways, "HR"},
    {1, kSkip, kAlways, ""},  {2, kNumber, kAlways, "MN"},
    {1, kSkip, kAlways, ""},  {2, kNumber, kS, "SC"},
    {1, kSkip, kS, ""},       {1, kText, kAlways, "TY"},
    {2, kSkip, kAlways, ""},  {5, kNumber, kK, "KEYS"},
    {1, kSkip, kK, ""},       {2, kHours, kS, "EH"},
    {1, kSkip, kS, ""},       {2, kNumber, kS, "EM"},
    {1, kSkip, kS, ""},       {2, kNumber, kS, "ES"},
    {1, kSkip, kS, ""},       {8, kNumber, kNotS, "ETIME"},
    {1, kSkip, kNotS, ""},    {0, kText, kAlways, "INFO"},
};

bool Applies(const ModelFlags& flags, When when) {
  return when == kAlways || (when == kS && flags.s_flag) ||
         (when == kNotS && !flags.s_flag) || (when == kK && flags.k_flag);
}

void DifCreate(Run& run) {
  int columns = 0;
  for (const Step& s : kSteps) {
    // Uses the same filter as the labels and DifAddLine, so the column count in the header agrees
    // with the cells of a tuple.
    columns += s.kind != kSkip && Applies(run.flags, s.when);
  }
  for (const char* line : {"TABLE", "0,1", "\"\"", "VECTORS"}) DifLine(run, line);
  DifLine(run, "0," + std::to_string(columns));
  for (const char* line : {"\"\"", "TUPLES", "0,xxxxx", "\"\"", "DATA", "0,0",
                           "\"\""}) {
    DifLine(run, line);
  }
  DifBeginTuple(run);
  for (const Step& s : kSteps) {
    if (s.kind != kSkip && Applies(run.flags, s.when)) DifString(run, s.label);
  }
}

void DifAddLine(Run& run, const std::string& line) {
  DifBeginTuple(run);
  std::string rest = line;
  auto take = [&rest](size_t width) {
    std::string taken = rest.substr(0, width);
    rest.erase(0, taken.size());
    return taken;
  };
  for (const Step& s : kSteps) {
    if (!Applies(run.flags, s.when)) continue;
    if (s.width == 0) {
      // LF and CR are tested separately, because on a D> line without text the one-column skip
      // before INFO has already taken the CR.
      if (!rest.empty() && rest.back() == '\n') rest.pop_back();
      if (!rest.empty() && rest.back() == '\r') rest.pop_back();
      DifString(run, take(rest.size()));
      continue;
    }
    size_t width = s.width;
    if (s.kind == kHours) {
      // Hours of 100 and more widen their column: "100 00 00" must give 100 as EH, or the later
      // cells would slip by one character.
      while (width < rest.size() && rest[width] >= '0' && rest[width] <= '9') {
        ++width;
      }
    }
    std::string taken = take(width);
    if (s.kind == kText) DifString(run, taken);
    if (s.kind == kNumber || s.kind == kHours) DifNumber(run, taken);
  }
}

void DifFinish(Run& run) {
  DifLine(run, "-1,0");
  DifLine(run, "EOD");
  // The header comes before any log text, so the first match is the placeholder even if a record
  // holds the same characters.
  size_t at = run.result.dif.find("0,xxxxx");
  char digits[8];
  // Kept to 16 bits, which always fits the five characters replaced: 65537 tuples are written as
  // 00001.
  std::snprintf(digits, sizeof digits, "%05d", run.tuples % 65536);
  run.result.dif.replace(at + 2, 5, digits);
}

// ---------------------------------------------------------------------------
// Dump lines.

void Emit(Run& run, const std::string& text) {
  // An LF inside a record's text ends the line as well, so one record can give two lines and two
  // tuples.
  for (char ch : text) {
    run.line += ch;
    if (ch == '\n') {
      run.result.out += run.line;
      if (run.flags.d_flag) DifAddLine(run, run.line);
      run.line.clear();
    }
  }
}

// The text of the seconds of day: a minute or second of 60 to 63 carries.
std::string TimeText(const Time& t, bool s_flag) {
  int64_t h = t.seconds / 3600, m = t.seconds % 3600 / 60, s = t.seconds % 60;
  std::string text = Pad(h, 2, '0') + " " + Pad(m, 2, '0');
  if (s_flag) text += " " + Pad(s, 2, '0');
  return text;
}

std::string DateText(const Date& d) {
  return Pad(d.year, 4, ' ') + " " + Pad(d.month, 2, '0') + " " +
         Pad(d.day, 2, '0');
}

void EmitStart(Run& run, const Time& t, const Date& d, const char* marker) {
  Emit(run, DateText(d) + "  " + TimeText(t, run.flags.s_flag) + marker);
}

void EmitFigures(Run& run, const Figures& f) {
  if (run.flags.k_flag) Emit(run, FormatKeystrokes(f.total));
  Emit(run, f.elapsed);
}

void DumpInterval(Run& run, bool is_s) {
  Time t = ReadTime(run.cursor);
  Date d = ReadDate(run.cursor);
  // Read to move the cursor on; the total shown for this record takes in counts of later records
  // only.
  ReadKeyCount(run.cursor);
  EmitStart(run, t, d, is_s ? " S> " : " I> ");
  std::string text = ReadText(run.cursor);
  Figures f = LookAheadSI(run, t.seconds, d.day_number);
  EmitFigures(run, f);
  // A text of an S> line that starts with a blank brings its own separator, so the one-column skip
  // before INFO fits both cases.
  if (!is_s || text.empty() || text[0] != ' ') Emit(run, " ");
  Emit(run, text + "\r\n");
}

void DumpP(Run& run) {
  Time t = ReadTime(run.cursor);
  Date d = ReadDate(run.cursor);
  ReadKeyCount(run.cursor);
  std::string text = ReadText(run.cursor);
  // Leaves after the whole record is consumed but before the look-ahead, so a hidden record cannot
  // turn the exit code into 4.
  if (!run.flags.show_p) return;
  EmitStart(run, t, d, " P> ");
  Figures f = LookAheadPD(run, t.seconds, d.day_number);
  // Stricter than the look-ahead: a P> line shows figures only when a 0x2x record ends its span,
  // so a time found at another 0x10 record is thrown away.
  if (f.ending_kind == kNoKind || (f.ending_kind & 0xF0) != 0x20) {
    f.elapsed = "        ";
    f.total = -1;
    if (!AtEnd(run.cursor)) run.elapsed_ok = false;
  }
  EmitFigures(run, f);
  Emit(run, " " + text + "\r\n");
}

void DumpD(Run& run) {
  Time t = ReadTime(run.cursor);
  Date d = ReadDate(run.cursor);
  ReadKeyCount(run.cursor);
  if (!run.flags.show_d) return;
  EmitStart(run, t, d, " D> ");
  Figures f = LookAheadPD(run, t.seconds, d.day_number);
  EmitFigures(run, f);
  if (run.record_kind == 0x2E) Emit(run, " ^C");
  Emit(run, "\r\n");
}

}  // namespace

ModelResult ModelDump(const uint8_t* log, size_t size, const ModelFlags& flags) {
  Run run;
  run.cursor.bytes = log;
  run.cursor.size = static_cast<int64_t>(size);
  run.flags = flags;
  if (flags.d_flag) DifCreate(run);
  // Loads the first byte, since position starts at 1 with nothing fetched. An empty log skips the
  // loop and ends with code 0.
  Fetch(run.cursor);
  while (run.cursor.position <= run.cursor.size) {
    run.record_kind = run.cursor.current & 0xFE;
    if (run.record_kind == 0x00 || run.record_kind == 0x04) {
      DumpInterval(run, run.record_kind == 0x00);
    } else if (run.record_kind == 0x10) {
      DumpP(run);
    } else if ((run.record_kind & 0xF0) == 0x20) {
      DumpD(run);
    } else {
      // Returns without DifFinish, so the table keeps its "0,xxxxx" count and has no EOD, though
      // the tuples so far remain.
      run.result.err = "Bad tavix record found\a\r\nTavix time dump aborted!\a\r\n";
      run.result.exit_code = 8;
      return run.result;
    }
  }
  if (flags.d_flag) DifFinish(run);
  run.result.exit_code = run.elapsed_ok ? 0 : 4;
  return run.result;
}
