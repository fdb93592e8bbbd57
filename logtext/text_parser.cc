/*
 * Turns the readable text form of a log back into its bytes, line by line. BuildLogFromText drives
 * the work: NextLine cuts a line out of the LineSource buffer, and ParseTextLine checks it and
 * appends the bytes of a record or a raw line to the ByteSink. The field parsers share one Scan
 * and must run in the order of the fields, because each moves `at` past what it took. A refusal
 * travels up as false, with its place and message in the TextError. TextParser carries the line
 * count, which also tells the line that must name the form.
 */
#include "text_parser.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "log_reader.h"
#include "text_writer.h"

namespace {

constexpr size_t kLineBufferBytes = size_t{1} << 20;
// NextLine asks for a refill with at most kLongestInputLine unread bytes, so a larger buffer has
// room for at least one read. With equal sizes a full buffer without LF would make no progress and
// NextLine would loop forever.
static_assert(kLineBufferBytes > kLongestInputLine);

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Takes either case. Callers test both digits for -1 before they combine them into a byte.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A word of the line shown in a message: printable ASCII as is, anything
// else escaped, and cut short, so that a message stays one plain line.
std::string Shown(std::string_view word) {
  std::string out = "\"";
  size_t shown = 0;
  for (char ch : word) {
    // A word of exactly 24 bytes appears whole; a 25th byte is replaced by the dots.
    if (++shown > 24) {
      out += "...";
      break;
    }
    // Unsigned, because a byte from 80h up can be negative as a char, and c >> 4 would then index
    // before kHex.
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c <= 0x7E && c != '"' && c != '\\') {
      out += ch;
    } else {
      constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out + "\"";
}

// One line under scan: `at` is the 0-based index of the next byte.
struct Scan {
  std::string_view line;
  size_t at = 0;
  int64_t line_number = 0;
  // Belongs to the caller of ParseTextLine and is filled in by Fail.
  TextError* error = nullptr;
};

// Turns the 0-based index into a 1-based column, counted in bytes. It returns false so that a
// parser can report and leave in one statement.
bool Fail(Scan& scan, size_t index, std::string message) {
  scan.error->line = scan.line_number;
  scan.error->column = index + 1;
  scan.error->message = std::move(message);
  return false;
}

void SkipBlanks(Scan& scan) {
  while (scan.at < scan.line.size() && IsBlank(scan.line[scan.at])) ++scan.at;
}

bool AtLineEnd(const Scan& scan) { return scan.at >= scan.line.size(); }

// The next word (up to a blank or the line's end); `start` is its index.
std::string_view NextWord(Scan& scan, size_t& start) {
  // At the line's end the word is empty and `start` is the line's length, so a message about a
  // missing field points one past the last byte.
  SkipBlanks(scan);
  start = scan.at;
  while (scan.at < scan.line.size() && !IsBlank(scan.line[scan.at])) ++scan.at;
  return scan.line.substr(start, scan.at - start);
}

// `count` decimal digits at word[from]; -1 when they are not all digits.
int Digits(std::string_view word, size_t from, size_t count) {
  // The caller must have checked that word holds from + count bytes, since the index is not
  // checked here. With the 2 or 4 digits asked for, the value cannot overflow.
  int value = 0;
  for (size_t i = from; i < from + count; ++i) {
    if (!IsDigit(word[i])) return -1;
    value = value * 10 + (word[i] - '0');
  }
  return value;
}

// A field of a date or time that must fit its bits.
bool InRange(Scan& scan, size_t index, int value, int low, int high,
             const char* name) {
  if (value >= low && value <= high) return true;
  return Fail(scan, index,
              std::string(name) + " " + std::to_string(value) +
                  " cannot be stored (" + std::to_string(low) + " to " +
                  std::to_string(high) + ")");
}

// The fixed names are tried first, then D or ? with two hex digits: "D22" gives 2 << 4 | 2 = 22h.
// Letters S, I, P and D count in upper case alone, while the hex digits may be in either case.
bool ParseKind(Scan& scan, std::string_view word, size_t start, uint8_t& kind) {
  if (word == "S") { kind = kKindS; return true; }
  if (word == "I") { kind = kKindI; return true; }
  if (word == "P") { kind = kKindP; return true; }
  if (word == "D") { kind = kKindDNibble; return true; }
  if (word == "D^C") { kind = kKindDControlC; return true; }
  if (word.size() == 3 && (word[0] == 'D' || word[0] == '?') &&
      HexValue(word[1]) >= 0 && HexValue(word[2]) >= 0) {
    auto value = static_cast<uint8_t>(HexValue(word[1]) << 4 | HexValue(word[2]));
    // The hour is written in its own field, so a kind with bit 0 set would give that bit twice.
    // This test comes first, so D21 is reported as odd and not as a wrong D kind.
    if (value & 0x01) {
      return Fail(scan, start + 2,
                  "kind " + Shown(word) +
                      " is odd: bit 0 of the kind byte is the hour's bit 4");
    }
    if (word[0] == 'D' && !IsDKind(value)) {
      return Fail(scan, start + 1,
                  "kind " + Shown(word) + " is not a D kind (D20 to D2E)");
    }
    // The ? spelling is kept for kinds that have no name, so ?04 is refused in favour of I.
    if (word[0] == '?' && IsValidKind(value)) {
      return Fail(scan, start + 1,
                  "kind " + Shown(word) +
                      " is valid: write it as S, I, P or D");
    }
    kind = value;
    return true;
  }
  return Fail(scan, start,
              "unknown kind " + Shown(word) +
                  " (S, I, P, D, D^C, D22 to D2C, ?XX or raw)");
}

bool ParseDate(Scan& scan, HeaderFields& h) {
  size_t start;
  std::string_view word = NextWord(scan, start);
  int year = -1, month = -1, day = -1;
  // The length is tested first, because the dashes and digits are then read at fixed places. A
  // missing or misshapen date leaves the values at -1 and ends in the message below.
  if (word.size() == 10 && word[4] == '-' && word[7] == '-') {
    year = Digits(word, 0, 4);
    month = Digits(word, 5, 2);
    day = Digits(word, 8, 2);
  }
  if (year < 0 || month < 0 || day < 0) {
    return Fail(scan, start,
                word.empty() ? "date expected (YYYY-MM-DD)"
                             : "date " + Shown(word) + " is not YYYY-MM-DD");
  }
  // The limits are those of the stored bits, not of the calendar: month 0 or 31 passes, so that
  // damaged records can be built back. Month and day share the limit 31. The offsets 5 and 8 point
  // at the part that does not fit.
  if (!InRange(scan, start, year, kFirstYear, kLastYear, "year") ||
      !InRange(scan, start + 5, month, 0, kMaxStoredMonth, "month") ||
      !InRange(scan, start + 8, day, 0, kMaxStoredMonth, "day")) {
    return false;
  }
  h.year = static_cast<uint16_t>(year);
  h.month = static_cast<uint8_t>(month);
  h.day = static_cast<uint8_t>(day);
  return true;
}

bool ParseTime(Scan& scan, HeaderFields& h) {
  size_t start;
  std::string_view word = NextWord(scan, start);
  int hour = -1, minute = -1, second = -1;
  if (word.size() == 8 && word[2] == ':' && word[5] == ':') {
    hour = Digits(word, 0, 2);
    minute = Digits(word, 3, 2);
    second = Digits(word, 6, 2);
  }
  // A word that is too short or has a wrong separator gets here with -1, as does one with a
  // non-digit, so 8:00:00 is refused for its shape.
  if (hour < 0 || minute < 0 || second < 0) {
    return Fail(scan, start,
                word.empty() ? "time expected (HH:MM:SS)"
                             : "time " + Shown(word) + " is not HH:MM:SS");
  }
  if (!InRange(scan, start, hour, 0, kMaxStoredHour, "hour") ||
      !InRange(scan, start + 3, minute, 0, kMaxStoredMinute, "minute") ||
      !InRange(scan, start + 6, second, 0, kMaxStoredMinute, "second")) {
    return false;
  }
  h.time = {static_cast<uint8_t>(hour), static_cast<uint8_t>(minute),
            static_cast<uint8_t>(second)};
  return true;
}

bool ParseKeyCount(Scan& scan, HeaderFields& h) {
  size_t start;
  std::string_view word = NextWord(scan, start);
  if (word.empty()) return Fail(scan, start, "keystroke count expected");
  uint32_t value = 0;
  for (size_t i = 0; i < word.size(); ++i) {
    if (!IsDigit(word[i])) {
      return Fail(scan, start + i,
                  "keystroke count " + Shown(word) + " is not a decimal number");
    }
    value = value * 10 + static_cast<uint32_t>(word[i] - '0');
    // Testing after each digit keeps the sum within 32 bits: at most 16777215 goes into the next
    // step, which gives at most 167772159. Leading zeros do no harm, and 0017 is 17.
    if (value > kMaxKeyCount) {
      return Fail(scan, start,
                  "keystroke count " + Shown(word) +
                      " cannot be stored (0 to 16777215)");
    }
  }
  h.key_count = value;
  return true;
}

// The quoted text into out[0..*length); `scan.at` on the opening quote.
bool ParseQuoted(Scan& scan, uint8_t* out, size_t& length) {
  // Keeps the place of the opening quote for the message about a missing closing one, and steps
  // past it.
  size_t open = scan.at++;
  length = 0;
  const std::string_view line = scan.line;
  for (;;) {
    if (scan.at >= line.size()) {
      return Fail(scan, scan.at,
                  "missing closing quote of the text opened at column " +
                      std::to_string(open + 1));
    }
    size_t at = scan.at;
    auto c = static_cast<unsigned char>(line[at]);
    // The closing quote is looked for before the length test below, so a text of exactly 255 bytes
    // is accepted.
    if (c == '"') {
      ++scan.at;
      return true;
    }
    uint8_t byte;
    if (c == '\\') {
      // A backslash as the last byte of the line has nothing behind it; the zero stands in and
      // ends in the "unknown escape" refusal.
      char e = at + 1 < line.size() ? line[at + 1] : '\0';
      if (e == '"' || e == '\\') {
        byte = static_cast<uint8_t>(e);
        // Each branch moves `at` by the length of its spelling, 2 here, 4 for \xNN and 1 for a
        // plain byte, while one byte is stored.
        scan.at += 2;
      } else if (e == 'x' && at + 3 < line.size() &&
                 HexValue(line[at + 2]) >= 0 && HexValue(line[at + 3]) >= 0) {
        byte = static_cast<uint8_t>(HexValue(line[at + 2]) << 4 |
                                    HexValue(line[at + 3]));
        scan.at += 4;
      } else if (e == 'x') {
        return Fail(scan, at, "\\x needs two hex digits");
      } else {
        return Fail(scan, at,
                    "unknown escape: a text knows only \\\", \\\\ and \\xNN");
      }
    } else if (c >= 0x20 && c <= 0x7E) {
      byte = c;
      ++scan.at;
    } else {
      constexpr char kHex[] = "0123456789ABCDEF";
      return Fail(scan, at,
                  std::string("byte ") + kHex[c >> 4] + kHex[c & 0x0F] +
                      "h in a text must be written \\x" + kHex[c >> 4] +
                      kHex[c & 0x0F]);
    }
    // Tested before the write, so `out` needs room for kMaxTextLength bytes and no more. `at`
    // still marks the start of the byte that is too many, even when it is an escape.
    if (length == kMaxTextLength) {
      return Fail(scan, at, "text longer than 255 bytes");
    }
    out[length++] = byte;
  }
}

// `what` is the beginning of the message, and the first word left over is put behind it.
bool ExpectLineEnd(Scan& scan, const char* what) {
  SkipBlanks(scan);
  if (AtLineEnd(scan)) return true;
  size_t start;
  std::string_view word = NextWord(scan, start);
  return Fail(scan, start, std::string(what) + Shown(word));
}

// The bytes are not checked as a record, which lets raw lines carry damaged data. They go to the
// sink pair by pair, so a bad pair later in the line leaves the earlier ones there; TextToLog
// drops them on a refusal.
bool ParseRaw(Scan& scan, ByteSink& sink) {
  int count = 0;
  for (;;) {
    size_t start;
    std::string_view word = NextWord(scan, start);
    if (word.empty()) break;
    if (word.size() != 2 || HexValue(word[0]) < 0 || HexValue(word[1]) < 0) {
      return Fail(scan, start,
                  "raw bytes are pairs of hex digits, not " + Shown(word));
    }
    char byte = static_cast<char>(HexValue(word[0]) << 4 | HexValue(word[1]));
    AppendSink(sink, &byte, 1);
    ++count;
  }
  if (count == 0) return Fail(scan, scan.at, "raw line without bytes");
  return true;
}

bool ParseFormLine(Scan& scan) {
  // Trims a copy, so trailing blanks do not matter and the columns stay those of the line. A line
  // that is just the prefix loses its last blank, no longer matches the prefix and is refused at
  // column 1.
  std::string_view line = scan.line;
  while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
  if (line == kTextFormLine) return true;
  constexpr std::string_view kFormPrefix = "# tavixlog text ";
  if (line.substr(0, kFormPrefix.size()) == kFormPrefix) {
    return Fail(scan, kFormPrefix.size(),
                "text form version " + Shown(line.substr(kFormPrefix.size())) +
                    " is not known; this is version 1");
  }
  return Fail(scan, 0,
              "not the tavixlog text form: the first line must be \"" +
                  std::string(kTextFormLine) + "\"");
}

}  // namespace

bool ParseTextLine(TextParser& parser, std::string_view line, ByteSink& sink,
                   TextError& error) {
  // The count goes up before anything can fail, so blank and comment lines are counted too and
  // messages carry the right number.
  Scan scan{line, 0, ++parser.line, &error};
  if (!line.empty() && line.back() == '\r') scan.line.remove_suffix(1);
  // Must come before comments are skipped, because the form line itself begins with # and would
  // pass unread.
  if (parser.line == 1) return ParseFormLine(scan);
  SkipBlanks(scan);
  if (AtLineEnd(scan) || scan.line[scan.at] == '#') return true;
  size_t start;
  std::string_view word = NextWord(scan, start);
  if (word == "raw") return ParseRaw(scan, sink);
  HeaderFields h{};
  // The || stops at the first field that fails, so the error names the leftmost one and later
  // parsers do not overwrite it.
  if (!ParseKind(scan, word, start, h.kind) || !ParseDate(scan, h) ||
      !ParseTime(scan, h) || !ParseKeyCount(scan, h)) {
    return false;
  }
  uint8_t record[kLongestRecord];
  EncodeHeader(h, record);
  size_t length = kHeaderBytes;
  SkipBlanks(scan);
  // An invalid kind does not tell whether a text belongs to it, so the quote decides: ?12 with a
  // quoted text gets a length byte and the text, ?30 without one stays a bare header.
  bool invalid_with_text =
      !IsValidKind(h.kind) && !AtLineEnd(scan) && scan.line[scan.at] == '"';
  if (HasTextField(h.kind) || invalid_with_text) {
    if (AtLineEnd(scan)) {
      return Fail(scan, scan.at,
                  "text expected: an S, I or P record has one, in double quotes");
    }
    if (scan.line[scan.at] != '"') {
      return Fail(scan, scan.at, "missing quote: a text begins with \"");
    }
    size_t n;
    // The text is written straight behind the place of the length byte, which is filled in once
    // the length is known. For "START" n is 5 and the record takes kShortestTextRecord + 5 bytes.
    if (!ParseQuoted(scan, record + kShortestTextRecord, n)) return false;
    record[kTextLengthOffset] = static_cast<uint8_t>(n);
    length = kShortestTextRecord + n;
    if (!ExpectLineEnd(scan, "nothing may follow the text: ")) return false;
  } else {
    // Invalid kinds with a quote took the branch above, so a quote seen here follows a D kind.
    if (!AtLineEnd(scan) && scan.line[scan.at] == '"') {
      return Fail(scan, scan.at, "a D record has no text");
    }
    if (!ExpectLineEnd(scan, "nothing may follow the keystroke count: ")) {
      return false;
    }
  }
  // The record is appended after the whole line has been accepted, so a refused record line adds
  // nothing to the sink.
  AppendSink(sink, reinterpret_cast<const char*>(record), length);
  return true;
}

// Copies the text, so the source does not depend on the caller's memory. With at_eof set NextLine
// does not call RefillLines, and no descriptor is needed.
void AttachLineBytes(LineSource& source, std::string_view text) {
  source = LineSource{};
  source.buffer.assign(text.begin(), text.end());
  source.end = text.size();
  source.at_eof = true;
}

namespace {

void RefillLines(LineSource& source) {
  if (source.buffer.size() < kLineBufferBytes) source.buffer.resize(kLineBufferBytes);
  // Moves the unread start of a line to the front to make room behind it. Lines handed out earlier
  // point into this buffer and are no longer valid afterwards. The ranges may overlap, hence
  // memmove.
  std::memmove(source.buffer.data(), source.buffer.data() + source.begin,
               source.end - source.begin);
  source.end -= source.begin;
  source.begin = 0;
  while (source.end < source.buffer.size()) {
    ssize_t got = read(source.fd, source.buffer.data() + source.end,
                       source.buffer.size() - source.end);
    if (got < 0 && errno == EINTR) continue;
    // A return of 0 is the end of the input and a negative one a failure. Both set at_eof so that
    // NextLine stops asking for more.
    if (got <= 0) {
      source.read_failed = got < 0;
      source.at_eof = true;
      return;
    }
    source.end += static_cast<size_t>(got);
    // Enough for the next line: stop reading, a pipe may be interactive.
    if (std::memchr(source.buffer.data(), '\n', source.end) != nullptr) return;
  }
}

}  // namespace

// The line is a view into the source's buffer without its LF, and holds until the next call, which
// may refill the buffer.
LineResult NextLine(LineSource& source, std::string_view& line) {
  for (;;) {
    const char* from = source.buffer.data() + source.begin;
    size_t left = source.end - source.begin;
    // An empty source may have no buffer at all, so memchr is not called for zero bytes.
    const void* lf = left > 0 ? std::memchr(from, '\n', left) : nullptr;
    if (lf != nullptr) {
      size_t n = static_cast<size_t>(static_cast<const char*>(lf) - from);
      if (n > kLongestInputLine) return LineResult::kTooLong;
      line = std::string_view(from, n);
      source.begin += n + 1;
      return LineResult::kLine;
    }
    // More than the limit without an LF cannot become a permitted line. Testing before at_eof
    // applies the limit to a last line without LF as well.
    if (left > kLongestInputLine) return LineResult::kTooLong;
    if (source.at_eof) {
      // Complete lines read before a failure have been handed out by now. An unfinished rest is
      // dropped, since it may be just part of a line.
      if (source.read_failed) return LineResult::kReadFailed;
      if (left == 0) return LineResult::kEnd;
      line = std::string_view(from, left);  // the last line, without LF
      source.begin = source.end;
      return LineResult::kLine;
    }
    RefillLines(source);
  }
}

BuildResult BuildLogFromText(LineSource& source, ByteSink& sink,
                             TextError& error) {
  TextParser parser;
  std::string_view line;
  for (;;) {
    LineResult got = NextLine(source, line);
    if (got == LineResult::kEnd) break;
    if (got == LineResult::kReadFailed) return BuildResult::kReadFailed;
    if (got == LineResult::kTooLong) {
      // ParseTextLine has not seen this line, so its number is one more than the count so far. The
      // column is that of the first byte beyond the limit.
      error.line = parser.line + 1;
      error.column = kLongestInputLine + 1;
      error.message = "line longer than " + std::to_string(kLongestInputLine) +
                      " bytes";
      return BuildResult::kRefused;
    }
    if (!ParseTextLine(parser, line, sink, error)) return BuildResult::kRefused;
    // Stops at the first failed write instead of parsing the rest of the input for nothing.
    if (sink.write_failed) return BuildResult::kWriteFailed;
  }
  // No line at all was read, so ParseFormLine had no chance to refuse the input. A text of a
  // single LF has one line and is refused there.
  if (parser.line == 0) {
    error.line = 1;
    error.column = 1;
    error.message = "empty: the first line must be \"" +
                    std::string(kTextFormLine) + "\"";
    return BuildResult::kRefused;
  }
  // The sink may still hold bytes, so success is reported after the flush has worked.
  return FlushSink(sink) ? BuildResult::kOk : BuildResult::kWriteFailed;
}

bool TextToLog(std::string_view text, std::string& log, TextError& error) {
  LineSource source;
  AttachLineBytes(source, text);
  ByteSink sink;
  bool ok = BuildLogFromText(source, sink, error) == BuildResult::kOk;
  // On a refusal the log is emptied, so bytes of lines accepted before the bad one do not reach
  // the caller.
  log = ok ? std::move(sink.collected) : std::string();
  return ok;
}
