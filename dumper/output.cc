#include "output.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "dif_export.h"

namespace {

// Goes on as WriteHandle would after a first write of `count` bytes that
// returned `n` instead. Out of line: nearly every write takes the whole line.
[[gnu::noinline]] bool WriteRest(int fd, const char* text, size_t count,
                                 ssize_t n) {
  const auto whole = static_cast<long>(count);
  if (n > 0) return WriteHandle(fd, text + n, whole - n);
  if (n < 0 && errno == EINTR) return WriteHandle(fd, text, whole);
  return false;
}

// Writes one completed line and hands it on; false once output has stopped.
bool WriteLine(DumpLine& line, const char* text, size_t count) {
  ssize_t n = write(line.out_fd, text, count);
  if (n != static_cast<ssize_t>(count) &&
      !WriteRest(line.out_fd, text, count, n)) {
    line.write_failed = true;
    line.broken_pipe = errno == EPIPE;
    line.length = 0;
    return false;
  }
  if (line.dif != nullptr) DifAddLine(*line.dif, text, count);
  return true;
}

}  // namespace

void EmitLineEnd(DumpLine& line) {
  if (line.write_failed) return;
  std::memcpy(line.text + line.length, "\r\n", 2);
  WriteLine(line, line.text, line.length + 2);
  line.length = 0;
}

void WriteCompletedLines(DumpLine& line, size_t scan_from) {
  // An LF can only be among the characters just appended.
  size_t start = 0;
  for (size_t i = scan_from; i < line.length; ++i) {
    if (line.text[i] != '\n') continue;
    if (!WriteLine(line, line.text + start, i + 1 - start)) return;
    start = i + 1;
  }
  // What follows the last LF begins the next line.
  line.length -= start;
  if (line.length != 0) std::memmove(line.text, line.text + start, line.length);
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
