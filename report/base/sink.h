// The one way a report's bytes leave the program. Every renderer writes
// through a Sink, so a failed write (a closed pipe, a full disk) is seen once
// and stops the report: after the first failure nothing more is written.

#ifndef REPORT_BASE_SINK_H_
#define REPORT_BASE_SINK_H_

#include <cstddef>
#include <string>
#include <string_view>

struct Sink {
  int fd = -1;
  std::string buffer;  // written out at kSinkBufferSize and at the end
  int error = 0;       // errno of the first failed write; then nothing more is written
};

constexpr size_t kSinkBufferSize = 64 * 1024;

void WriteSink(Sink& sink, std::string_view text);
bool FlushSink(Sink& sink);  // false once any write has failed
inline bool SinkFailed(const Sink& sink) { return sink.error != 0; }

// Writes all of text to fd, again after EINTR; false with error set (errno,
// or EIO for a write of nothing) when it could not.
bool WriteAll(int fd, std::string_view text, int& error);

#endif  // REPORT_BASE_SINK_H_
