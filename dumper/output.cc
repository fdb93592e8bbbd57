#include "output.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "dif_export.h"

void WriteCompletedLines(DumpLine& line, size_t scan_from) {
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
