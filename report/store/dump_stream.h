// The dumper's lines as a stream of bytes: read from its pipe as they come,
// with its messages drained on the way so that it never blocks on them, or
// from memory (tests). The buffer is of a fixed size, so memory does not
// grow with the dump; every byte read may be written to a copy as well
// (--keep-dump).

#ifndef REPORT_STORE_DUMP_STREAM_H_
#define REPORT_STORE_DUMP_STREAM_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/child_process.h"

struct DumpStream {
  int fd = -1;                  // -1: every byte is in the buffer (AttachDumpText)
  DumperChild* child = nullptr; // its standard error is drained while waiting
  int copy_fd = -1;             // every byte read is written here too
  bool copy_failed = false;
  int copy_errno = 0;           // why it failed
  // The figure fields must be those the log's records give. Off only for
  // dumps written by hand in tests, whose figures no log gives.
  bool check_figures = true;

  std::vector<char> buffer;
  size_t begin = 0, end = 0;    // unread bytes: buffer[begin, end)
  bool at_eof = false;
  std::string error;            // read failure or interruption
  bool interrupted = false;     // a stop signal came
};

void AttachDumpText(DumpStream& stream, std::string_view text);
// Keeps the stream's copy_fd.
void AttachDumpFd(DumpStream& stream, int fd, DumperChild* child);

// Makes at least n unread bytes lie in the buffer (which may move them to
// its start); false when the dump ends first, or fails (error says how).
// Inline: the walk asks a few times a line, and mostly they are there.
bool FillDumpBytes(DumpStream& stream, size_t n);
inline bool EnsureDumpBytes(DumpStream& stream, size_t n) {
  return stream.end - stream.begin >= n || FillDumpBytes(stream, n);
}

// Reads the rest of the dump for its copy alone; false when it failed
// (error says how).
bool CopyRestOfDump(DumpStream& stream);

#endif  // REPORT_STORE_DUMP_STREAM_H_
