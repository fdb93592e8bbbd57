// write_floor: the least any dumper can do for a given dump. Reads a finished
// dump text and writes each of its lines, through its LF, to standard output
// with exactly one write() call; it decodes, formats and looks ahead nothing.
//
//   write_floor DUMP_FILE
//
// The dump is read through a fixed buffer, so the floor's own reading costs a
// few large reads, not one per line. A trailing run without LF (a dumper
// never writes one) goes out as a last line of its own.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr size_t kBufferBytes = 1 << 20;

struct Floor {
  int in_fd = -1;
  char buffer[kBufferBytes];
  size_t held = 0;  // bytes of a line not yet complete, at buffer[0]
  bool failed = false;
};

void WriteLine(Floor& floor, const char* bytes, size_t count) {
  if (write(1, bytes, count) != static_cast<ssize_t>(count)) floor.failed = true;
}

// Writes every complete line in buffer[0, end) and moves the rest to the
// front. A buffer holding no LF at all is written whole: no dump has such
// lines, and the floor must not stall on a file that is not a dump.
void WriteCompleteLines(Floor& floor, size_t end) {
  size_t start = 0;
  while (const void* lf = std::memchr(floor.buffer + start, '\n', end - start)) {
    size_t stop = static_cast<size_t>(static_cast<const char*>(lf) - floor.buffer) + 1;
    WriteLine(floor, floor.buffer + start, stop - start);
    start = stop;
  }
  if (start == 0 && end == kBufferBytes) {
    WriteLine(floor, floor.buffer, end);
    start = end;
  }
  floor.held = end - start;
  std::memmove(floor.buffer, floor.buffer + start, floor.held);
}

bool CopyLines(Floor& floor) {
  for (;;) {
    ssize_t got = read(floor.in_fd, floor.buffer + floor.held,
                       kBufferBytes - floor.held);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) break;
    WriteCompleteLines(floor, floor.held + static_cast<size_t>(got));
    if (floor.failed) return false;
  }
  if (floor.held > 0) WriteLine(floor, floor.buffer, floor.held);
  return !floor.failed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_floor DUMP_FILE\n");
    return 2;
  }
  static Floor floor;
  floor.in_fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (floor.in_fd < 0) {
    std::fprintf(stderr, "write_floor: cannot open %s: %s\n", argv[1],
                 std::strerror(errno));
    return 1;
  }
  if (!CopyLines(floor)) {
    std::fprintf(stderr, "write_floor: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}
