// Output line assembly: the one road of dump text to standard output, the
// counted write to a file handle, and the decimal formatting that every
// fixed-column field is built from.

#ifndef DUMPER_OUTPUT_H_
#define DUMPER_OUTPUT_H_

#include <cstddef>
#include <cstdint>

struct DifState;

// The longest line a record can form: date 10, gap 2, time 8, marker 4,
// keystroke field 6, an elapsed field of up to 12 (hours of an elapsed time
// that spans the widest date range the log can hold), a blank and a text of
// 255 with the blank put before an S text, CR LF.
inline constexpr size_t kLongestDumpLine = 10 + 2 + 8 + 4 + 6 + 12 + 1 + 256 + 2;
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
};

// Appends `count` characters and writes out every line they complete, each
// through its LF in one write, and hands it on to the DIF table.
void EmitText(DumpLine& line, const char* chars, size_t count);

// Writes all `count` bytes, completing short writes and retrying interrupted
// ones; a count of 0 or less writes nothing. False when the write failed.
bool WriteHandle(int fd, const char* bytes, long count);

// `value` in decimal, right-justified in exactly `width` columns with `fill`;
// the value must fit.
void FormatFixed(uint32_t value, size_t width, char fill, char* out);

// `value` in decimal, right-justified in at least `min_width` columns with
// `fill`, all digits kept. Returns the length written (at most 10).
size_t FormatRight(uint32_t value, size_t min_width, char fill, char* out);

#endif  // DUMPER_OUTPUT_H_
