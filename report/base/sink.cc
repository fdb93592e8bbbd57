/*
 * Collects a report's text in a Sink's buffer and passes it on to a file descriptor in large
 * pieces, with the first error number kept in the Sink to end all later writing.
 */
#include "base/sink.h"

#include <cerrno>
#include <unistd.h>

bool WriteAll(int fd, std::string_view text, int& error) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

void WriteSink(Sink& sink, std::string_view text) {
  if (sink.error) return;
  if (sink.buffer.size() + text.size() > kSinkBufferSize) {
    if (!FlushSink(sink)) return;
    // The flush came first, so a large text written straight through keeps its place.
    if (text.size() >= kSinkBufferSize) {
      WriteAll(sink.fd, text, sink.error);
      return;
    }
  }
  sink.buffer.append(text);
}

bool FlushSink(Sink& sink) {
  if (!sink.error && !sink.buffer.empty()) WriteAll(sink.fd, sink.buffer, sink.error);
  sink.buffer.clear();
  return sink.error == 0;
}
