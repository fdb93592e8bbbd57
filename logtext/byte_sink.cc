/*
 * Gathers bytes in a buffer that is sized on first use, then moves them to the descriptor or, when
 * `fd` is negative, to the end of `collected`. The last bytes stay in the buffer until FlushSink
 * is called, so a caller must flush before it reads `collected` or drops the sink.
 */
#include "byte_sink.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

void SizeBuffer(ByteSink& sink) {
  if (sink.buffer.empty()) {
    sink.buffer.resize(sink.fd >= 0 ? kSinkBufferBytes : kMemorySinkBufferBytes);
  }
}

}  // namespace

char* ReserveSink(ByteSink& sink, size_t count) {
  SizeBuffer(sink);
  if (sink.length + count > sink.buffer.size()) FlushSink(sink);
  return sink.buffer.data() + sink.length;
}

void AppendSink(ByteSink& sink, const char* bytes, size_t count) {
  SizeBuffer(sink);
  while (count > 0) {
    size_t room = sink.buffer.size() - sink.length;
    if (room == 0) {
      FlushSink(sink);
      room = sink.buffer.size();
    }
    size_t n = count < room ? count : room;
    std::memcpy(sink.buffer.data() + sink.length, bytes, n);
    sink.length += n;
    bytes += n;
    count -= n;
  }
}

bool FlushSink(ByteSink& sink) {
  if (sink.fd < 0) {
    sink.collected.append(sink.buffer.data(), sink.length);
  } else if (!sink.write_failed) {
    // As WriteHandle, but noting whether any byte went out before a failure.
    const char* bytes = sink.buffer.data();
    size_t count = sink.length;
    while (count > 0) {
      ssize_t n = write(sink.fd, bytes, count);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        sink.write_failed = true;
        break;
      }
      sink.wrote_any = true;
      bytes += n;
      count -= static_cast<size_t>(n);
    }
  }
  // Reset even after a failed write: the unsent bytes are dropped, so ReserveSink and AppendSink
  // find an empty buffer and carry on.
  sink.length = 0;
  return !sink.write_failed;
}
