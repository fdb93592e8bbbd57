#include "log_reader.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "output.h"

namespace {

// Large enough that the look-ahead of a long interval rarely leaves it, small
// enough to keep memory flat in the log's size.
constexpr int64_t kWindowBytes = int64_t{1} << 20;
// A forward refill keeps this much before the fetch offset, so that the
// look-ahead's way back to the record behind which it started stays inside.
constexpr int64_t kWindowKeepBehind = kWindowBytes / 4;

// Reads everything `fd` delivers; false on an I/O error.
bool ReadWhole(int fd, std::vector<uint8_t>& bytes) {
  constexpr size_t kChunk = 1 << 16;
  size_t used = 0;
  for (;;) {
    if (bytes.size() - used < kChunk) bytes.resize(used + kChunk);
    ssize_t got = read(fd, bytes.data() + used, kChunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) break;
    used += static_cast<size_t>(got);
  }
  bytes.resize(used);
  bytes.shrink_to_fit();
  return true;
}

}  // namespace

LogOpenResult OpenLog(LogCursor& cursor, const std::string& path) {
  CloseLog(cursor);
  if (path.find('\0') != std::string::npos) return LogOpenResult::kCannotOpen;
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return LogOpenResult::kCannotOpen;
  fd = KeepAboveStandardFds(fd);
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return LogOpenResult::kCannotOpen;
  }
  if (lseek(fd, 0, SEEK_END) >= 0) {
    cursor.fd = fd;
    cursor.window.resize(static_cast<size_t>(kWindowBytes));
    return LogOpenResult::kOk;
  }
  // Not seekable: the look-ahead must come back, so hold the content.
  std::vector<uint8_t> bytes;
  bool ok = ReadWhole(fd, bytes);
  close(fd);
  if (!ok) {
    cursor.read_failed = true;
    return LogOpenResult::kCannotRead;
  }
  AttachLogBytes(cursor, std::move(bytes));
  return LogOpenResult::kOk;
}

void AttachLogBytes(LogCursor& cursor, std::vector<uint8_t> bytes) {
  CloseLog(cursor);
  cursor.window = std::move(bytes);
  cursor.window_start = 0;
  cursor.window_length = static_cast<int64_t>(cursor.window.size());
}

void CloseLog(LogCursor& cursor) {
  if (cursor.fd >= 0) close(cursor.fd);
  cursor = LogCursor{};
}

namespace {

// Reads up to a window's worth from file offset `start` into the window and
// returns how many bytes came: fewer at the file's end or at a byte that
// cannot be read.
int64_t ReadWindowAt(LogCursor& cursor, int64_t start) {
  int64_t want = std::min<int64_t>(static_cast<int64_t>(cursor.window.size()),
                                   cursor.size - start);
  int64_t got = 0;
  while (got < want) {
    ssize_t n = pread(cursor.fd, cursor.window.data() + got,
                      static_cast<size_t>(want - got), start + got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  return got;
}

}  // namespace

bool FillWindow(LogCursor& cursor) {
  if (cursor.fd < 0 || cursor.read_failed) return false;
  int64_t start = cursor.offset;
  if (start >= cursor.window_start + cursor.window_length) {
    start -= std::min(start, kWindowKeepBehind);
  }
  int64_t got = ReadWindowAt(cursor, start);
  if (cursor.offset >= start + got && start < cursor.offset) {
    start = cursor.offset;  // what stopped the read lies behind the offset
    got = ReadWindowAt(cursor, start);
  }
  cursor.window_start = start;
  cursor.window_length = got;
  if (cursor.offset < start + got) return true;
  // The byte asked for cannot be read: an I/O error there, or the file has
  // shrunk under us. Dumping on would repeat one stale byte for the rest of
  // the log, so the read has failed; every byte before it was delivered.
  cursor.read_failed = true;
  return false;
}

void Rewind(LogCursor& cursor) {
  cursor.position = 1;
  if (cursor.fd >= 0) {
    off_t end = lseek(cursor.fd, 0, SEEK_END);
    cursor.size = end < 0 ? 0 : end;
    cursor.window_start = 0;
    cursor.window_length = 0;
  } else {
    cursor.size = cursor.window_length;
  }
  cursor.offset = 0;
  Fetch(cursor);
}

TimeField ReadTime(LogCursor& cursor) {
  return DecodeTime(ReadFieldBytes<3>(cursor));
}

DateField ReadDate(LogCursor& cursor) {
  return DecodeDate(ReadFieldBytes<2>(cursor));
}

const RecordHeader& ReadHeaderByFields(LogCursor& cursor) {
  // What this gives depends on more than the position (the end of the file
  // may cut the header), so it is not remembered.
  RecordHeader& header = cursor.memo_header;
  header.time = ReadTime(cursor);
  header.date = ReadDate(cursor);
  header.key_count = ReadKeyCount(cursor);
  cursor.memo_position = 0;
  return header;
}

void FormatTimeText(const TimeField& time, char* out) {
  // The text of the seconds of day: a stored minute or second of 60 to 63
  // carries into the next field. Hours stay below 33: always 8 characters.
  FormatHms(time.seconds, out);
}

void FormatDateText(const DateField& date, char* out) {
  FormatTwoDigits(date.year / 100u, out);
  FormatTwoDigits(date.year % 100u, out + 2);
  out[4] = ' ';
  FormatTwoDigits(date.month, out + 5);
  out[7] = ' ';
  FormatTwoDigits(date.day, out + 8);
}

namespace {

// The window index of the first of the `n` text characters behind the
// length byte in `current`, when they and the byte behind them all lie in
// the window and inside the file, so that no fetch over them can fall
// short; else -1.
int64_t TextInWindow(const LogCursor& cursor, uint8_t n) {
  int64_t index = cursor.offset - cursor.window_start;
  bool inside = cursor.offset + n < cursor.size && index >= 0 &&
                index + n < cursor.window_length;
  return inside ? index : -1;
}

// A text not wholly in the window or the file, fetch by fetch. Out of line:
// the common case then needs no stack frame.
[[gnu::noinline]] void FetchText(LogCursor& cursor, LogText& text) {
  Fetch(cursor);
  for (uint8_t i = 0; i < text.length; ++i) {
    text.bytes[i] = static_cast<char>(cursor.current);
    Fetch(cursor);
  }
}

}  // namespace

void ReadText(LogCursor& cursor, LogText& text) {
  uint8_t n = cursor.current;
  text.length = n;
  int64_t index = TextInWindow(cursor, n);
  if (index >= 0) {
    const uint8_t* from = cursor.window.data() + index;
    std::memcpy(text.bytes, from, n);
    cursor.current = from[n];
    cursor.offset += n + 1;
  } else {
    FetchText(cursor, text);
  }
  cursor.position += 1 + n;
}

void SkipText(LogCursor& cursor) {
  uint8_t n = cursor.current;
  int64_t index = TextInWindow(cursor, n);
  if (index >= 0) {
    cursor.current = cursor.window[static_cast<size_t>(index + n)];
    cursor.offset += n + 1;
  } else {
    for (int i = 0; i <= n; ++i) Fetch(cursor);
  }
  cursor.position += 1 + n;
}

namespace {

// " mm ss" behind the hours.
void FormatMinutesSeconds(uint32_t rest, char* out) {
  out[0] = ' ';
  FormatTwoDigits(rest / kSecondsPerMinute, out + 1);
  out[3] = ' ';
  FormatTwoDigits(rest % kSecondsPerMinute, out + 4);
}

// Out of line: the common case below then needs no stack frame.
[[gnu::noinline]] size_t FormatWideHms(uint32_t seconds, char* out) {
  size_t n = FormatRight(seconds / kSecondsPerHour, 2, '0', out);
  FormatMinutesSeconds(seconds % kSecondsPerHour, out + n);
  return n + 6;
}

}  // namespace

size_t FormatHms(int32_t seconds, char* out) {
  auto s = static_cast<uint32_t>(seconds);
  uint32_t h = s / kSecondsPerHour;
  if (h >= 100) return FormatWideHms(s, out);
  // Every time of day, and nearly every elapsed time.
  FormatTwoDigits(h, out);
  FormatMinutesSeconds(s % kSecondsPerHour, out + 2);
  return 8;
}
