#include "output.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "dif_export.h"

void EmitText(DumpLine& line, const char* chars, size_t count) {
  if (line.write_failed || count == 0) return;
  size_t scan_from = line.length;
  std::memcpy(line.text + line.length, chars, count);
  line.length += count;
  // An LF can only be among the characters just appended.
  while (const void* lf = std::memchr(line.text + scan_from, '\n',
                                      line.length - scan_from)) {
    size_t p = static_cast<size_t>(static_cast<const char*>(lf) - line.text) + 1;
    if (!WriteHandle(line.out_fd, line.text, static_cast<long>(p))) {
      line.write_failed = true;
      line.length = 0;
      return;
    }
    if (line.dif != nullptr) DifAddLine(*line.dif, line.text, p);
    line.length -= p;
    std::memmove(line.text, line.text + p, line.length);
    scan_from = 0;
  }
}

bool WriteHandle(int fd, const char* bytes, long count) {
  while (count > 0) {
    ssize_t n = write(fd, bytes, static_cast<size_t>(count));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += n;
    count -= n;
  }
  return true;
}

void FormatFixed(uint32_t value, size_t width, char fill, char* out) {
  size_t i = width;
  do {
    out[--i] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && i > 0);
  while (i > 0) out[--i] = fill;
}

size_t FormatRight(uint32_t value, size_t min_width, char fill, char* out) {
  size_t digits = 1;
  for (uint32_t v = value; v >= 10; v /= 10) ++digits;
  size_t width = digits > min_width ? digits : min_width;
  FormatFixed(value, width, fill, out);
  return width;
}
