// Output line assembly: the one road of dump text to standard output, the
// counted write to a file handle, and the decimal formatting that every
// fixed-column field is built from.

#ifndef DUMPER_OUTPUT_H_
#define DUMPER_OUTPUT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

struct DifState;

// The longest line a record can form: date 10, gap 2, time 8, marker 4,
// keystroke field 6, an elapsed field of up to 12 (hours of an elapsed time
// that spans the widest date range the log can hold), a blank and a text of
// 255, CR LF.
inline constexpr size_t kLongestDumpLine = 10 + 2 + 8 + 4 + 6 + 12 + 1 + 255 + 2;
inline constexpr size_t kDumpLineCapacity = 512;
static_assert(kDumpLineCapacity >= kLongestDumpLine);

// Between calls of EmitText the line holds no LF: only the beginning of a line
// not yet complete. Each completed line goes out in one write, at once.
struct DumpLine {
  char text[kDumpLineCapacity];
  size_t length = 0;
  int out_fd = 1;
  DifState* dif = nullptr;    // set while the D flag is on
  bool write_failed = false;  // output stopped: nothing more is written
  bool broken_pipe = false;   // ...because the reader of a pipe has gone
};

// Writes out the lines completed in `line`, the first LF lying at or behind
// `scan_from`.
void WriteCompletedLines(DumpLine& line, size_t scan_from);

// Appends `count` characters and writes out every line they complete, each
// through its LF in one write, and hands it on to the DIF table. The pieces
// are texts from the log, rarely holding an LF: the scan for one is a memchr.
inline void EmitText(DumpLine& line, const char* chars, size_t count) {
  if (line.write_failed) return;
  std::memcpy(line.text + line.length, chars, count);
  size_t scan_from = line.length;
  line.length += count;
  if (std::memchr(chars, '\n', count) != nullptr) {
    WriteCompletedLines(line, scan_from);
  }
}

// Appends the characters of a fixed field (digits, blanks, the marker),
// which hold no LF and so never complete a line: no scan is needed. Texts
// from the log and line ends go through EmitText.
inline void AppendField(DumpLine& line, const char* chars, size_t count) {
  if (line.write_failed) return;
  std::memcpy(line.text + line.length, chars, count);
  line.length += count;
}

// Room for up to `count` characters of fixed fields at the end of the line,
// to be formatted straight into it and ended by CommitFields; nullptr once
// output has stopped. Like AppendField's characters they hold no LF.
inline char* FieldRoom(DumpLine& line, size_t count) {
  if (line.write_failed || count > kDumpLineCapacity - line.length) {
    return nullptr;
  }
  return line.text + line.length;
}

// The fields written into the room end at `end`.
inline void CommitFields(DumpLine& line, const char* end) {
  line.length = static_cast<size_t>(end - line.text);
}

// EmitText of CR LF: the line it completes is all of `line`, which holds no
// other LF, so no scan is needed.
void EmitLineEnd(DumpLine& line);

// Moves a descriptor that landed on 0, 1 or 2 (because that standard one was
// closed) above them, so that writes meant for standard output or error can
// never reach the log or the DIF file. Returns the descriptor to use.
int KeepAboveStandardFds(int fd);

// Writes all `count` bytes, completing short writes and retrying interrupted
// ones; a count of 0 or less writes nothing. False when the write failed.
bool WriteHandle(int fd, const char* bytes, long count);

// "00" to "99", so that two digits cost one load instead of a division.
struct DigitPairs {
  char bytes[200];
  constexpr DigitPairs() : bytes() {
    for (int i = 0; i < 100; ++i) {
      bytes[2 * i] = static_cast<char>('0' + i / 10);
      bytes[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
};
inline constexpr DigitPairs kDigitPairs;

// Two digits with a leading zero, for a value below 100.
inline void FormatTwoDigits(uint32_t value, char* out) {
  std::memcpy(out, kDigitPairs.bytes + 2 * value, 2);
}

// Five digits with leading zeros, for a value below 100000.
inline void FormatFiveDigits(uint32_t value, char* out) {
  out[0] = static_cast<char>('0' + value / 10000);
  FormatTwoDigits(value / 100 % 100, out + 1);
  FormatTwoDigits(value % 100, out + 3);
}

// `value` in decimal, right-justified in exactly `width` columns with `fill`;
// the value must fit. Inline: the widths are constants at every call, which
// lets the compiler unroll the digits.
inline void FormatFixed(uint32_t value, size_t width, char fill, char* out) {
  size_t i = width;
  do {
    out[--i] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && i > 0);
  while (i > 0) out[--i] = fill;
}

// `value` in decimal, right-justified in at least `min_width` columns with
// `fill`, all digits kept. Returns the length written (at most 10).
inline size_t FormatRight(uint32_t value, size_t min_width, char fill,
                          char* out) {
  size_t digits = 1;
  for (uint32_t v = value; v >= 10; v /= 10) ++digits;
  size_t width = digits > min_width ? digits : min_width;
  FormatFixed(value, width, fill, out);
  return width;
}

#endif  // DUMPER_OUTPUT_H_
