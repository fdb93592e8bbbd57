/*
 * Serves the dump from a window of unread bytes, buffer[begin, end). When a caller needs more, the
 * window moves to the buffer's start and reads go in behind it, each written to the copy before it
 * counts as unread. The end of the dump sets at_eof and leaves error empty; a failure or stop
 * signal fills error.
 */
#include "store/dump_stream.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr size_t kBufferBytes = 1 << 16;
constexpr int kPollMs = 200;  // how soon a stop signal is seen

void WriteCopy(DumpStream& s, const char* bytes, size_t size) {
  while (s.copy_fd >= 0 && !s.copy_failed && size > 0) {
    ssize_t n = write(s.copy_fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 sets no errno, so it is kept as EIO.
    if (n <= 0) {
      s.copy_failed = true;
      s.copy_errno = n < 0 ? errno : EIO;
      break;
    }
    bytes += n;
    size -= static_cast<size_t>(n);
  }
}

// Reads more of the pipe behind `end`; false at its end or on failure.
bool FillFromFd(DumpStream& s) {
  for (;;) {
    if (StopSignal() != 0) {
      s.interrupted = true;
      s.error = "interrupted";
      return false;
    }
    struct pollfd fds[2] = {{s.fd, POLLIN, 0}, {-1, POLLIN, 0}};
    if (s.child != nullptr && s.child->err_fd >= 0) fds[1].fd = s.child->err_fd;
    int ready = poll(fds, 2, kPollMs);
    if (ready < 0 && errno != EINTR) {
      s.error = std::string("cannot wait for the dump: ") + std::strerror(errno);
      return false;
    }
    if (ready <= 0) continue;
    if (fds[1].revents != 0) DrainDumperMessages(*s.child);
    // A hang-up shows in revents too, so read gets to return the 0 that marks the end.
    if (fds[0].revents == 0) continue;
    ssize_t got = read(s.fd, s.buffer.data() + s.end, s.buffer.size() - s.end);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) {
      s.error = std::string("cannot read the dump: ") + std::strerror(errno);
      return false;
    }
    if (got == 0) {
      s.at_eof = true;
      return false;
    }
    WriteCopy(s, s.buffer.data() + s.end, static_cast<size_t>(got));
    if (s.copy_failed) {
      // The copy is emptied when the run fails: no use importing on.
      s.error = std::string("cannot write the dump copy: ") + std::strerror(s.copy_errno);
      return false;
    }
    s.end += static_cast<size_t>(got);
    return true;
  }
}

}  // namespace

void AttachDumpText(DumpStream& stream, std::string_view text) {
  stream = DumpStream{};
  stream.buffer.assign(text.begin(), text.end());
  stream.end = stream.buffer.size();
  stream.at_eof = true;
}

void AttachDumpFd(DumpStream& stream, int fd, DumperChild* child) {
  int copy_fd = stream.copy_fd;
  // This also sets check_figures back to true: turn it off only after attaching.
  stream = DumpStream{};
  stream.fd = fd;
  stream.child = child;
  stream.copy_fd = copy_fd;
  stream.buffer.resize(kBufferBytes);
}

// n must not exceed the buffer's size: with a full window read is asked for 0 bytes, and its 0
// passes for the end.
bool FillDumpBytes(DumpStream& s, size_t n) {
  while (s.end - s.begin < n) {
    if (s.fd < 0 || s.at_eof || !s.error.empty()) return false;
    if (s.begin > 0) {
      // With begin 65000 and end 65536, 536 bytes move and 65000 become free.
      std::memmove(s.buffer.data(), s.buffer.data() + s.begin, s.end - s.begin);
      s.end -= s.begin;
      s.begin = 0;
    }
    if (!FillFromFd(s)) return false;
  }
  return true;
}

bool CopyRestOfDump(DumpStream& s) {
  // Unread bytes can be dropped: the copy got them when they were read.
  s.begin = s.end = 0;
  while (s.fd >= 0 && !s.at_eof && s.error.empty() && FillFromFd(s)) s.begin = s.end = 0;
  return s.error.empty();
}
