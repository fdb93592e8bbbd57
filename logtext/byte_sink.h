// Buffered output to a file descriptor, or into memory for tests and the
// fuzzer: writers reserve room for a whole line or record, fill it in place
// and commit what they used, so a full buffer costs one write().

#ifndef LOGTEXT_BYTE_SINK_H_
#define LOGTEXT_BYTE_SINK_H_

#include <cstddef>
#include <string>
#include <vector>

struct ByteSink {
  int fd = -1;             // -1: the bytes collect in `collected`
  std::string collected;
  std::vector<char> buffer;  // sized on first use, by kSinkBufferBytes
  size_t length = 0;       // bytes in `buffer` not yet written
  bool write_failed = false;  // errno tells why; nothing more is written
  bool wrote_any = false;     // some bytes went to `fd`, even if a write failed
};

// For a descriptor: few writes. In memory: little to clear per sink, as the
// fuzzer makes several sinks for every input.
inline constexpr size_t kSinkBufferBytes = size_t{1} << 18;
inline constexpr size_t kMemorySinkBufferBytes = size_t{1} << 12;

// Room for `count` more bytes (at most kMemorySinkBufferBytes), writing out
// what the buffer holds first when it would not fit.
char* ReserveSink(ByteSink& sink, size_t count);

inline void CommitSink(ByteSink& sink, size_t count) { sink.length += count; }

void AppendSink(ByteSink& sink, const char* bytes, size_t count);

// Writes out everything committed; false when a write has failed.
bool FlushSink(ByteSink& sink);

#endif  // LOGTEXT_BYTE_SINK_H_
