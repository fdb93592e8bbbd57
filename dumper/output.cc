#include "output.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "dif_export.h"

void WriteCompletedLines(DumpLine& line, size_t scan_from) {
  // An LF can only be among the characters just appended.
  while (const void* lf = std::memchr(line.text + scan_from, '\n',
                                      line.length - scan_from)) {
    size_t p = static_cast<size_t>(static_cast<const char*>(lf) - line.text) + 1;
    if (!WriteHandle(line.out_fd, line.text, static_cast<long>(p))) {
      line.write_failed = true;
      line.broken_pipe = errno == EPIPE;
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
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    count -= n;
  }
  return true;
}

int KeepAboveStandardFds(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}
