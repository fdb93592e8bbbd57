// A Sink whose bytes a test reads back: an unnamed file in memory.

#ifndef REPORT_TESTS_SINK_TEXT_H_
#define REPORT_TESTS_SINK_TEXT_H_

#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "base/sink.h"

struct SinkText {
  Sink sink;
  SinkText() { sink.fd = memfd_create("report", MFD_CLOEXEC); }
  ~SinkText() { close(sink.fd); }
  SinkText(const SinkText&) = delete;
  SinkText& operator=(const SinkText&) = delete;

  // Everything written so far.
  std::string Text() {
    FlushSink(sink);
    std::string text;
    char buffer[65536];
    ssize_t n = 0;
    off_t at = 0;
    while ((n = pread(sink.fd, buffer, sizeof buffer, at)) > 0) {
      text.append(buffer, static_cast<size_t>(n));
      at += n;
    }
    return text;
  }
};

#endif  // REPORT_TESTS_SINK_TEXT_H_
