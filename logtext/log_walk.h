// The walk over a log's bytes, record by record, exactly as they are stored:
// the same record lengths as the dumper's, but no end-of-file filling. A
// record whose kind is invalid is taken as a bare 8-byte header (its length
// is not known; most often only its kind byte is wrong), so the walk goes on
// behind it. Whatever is left at the end that is not a whole record is one
// cut record.
//
// The log is read front to back through a fixed buffer, so memory stays flat
// whatever the log's size, and pipes are read like files.

#ifndef LOGTEXT_LOG_WALK_H_
#define LOGTEXT_LOG_WALK_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "log_reader.h"

struct LogWalk {
  int fd = -1;                   // -1 when the whole log sits in `buffer`
  std::vector<uint8_t> buffer;
  size_t begin = 0;              // the next record's first byte in `buffer`
  size_t end = 0;                // bytes in `buffer`
  bool at_eof = false;           // nothing more to read behind `end`
  bool read_failed = false;      // a read() failed: the walk stopped there
  int64_t offset = 0;            // log offset of buffer[begin]
  int64_t records = 0;           // records walked so far
};

struct WalkRecord {
  int64_t offset;       // of its first byte, from 0
  int64_t number;       // 1 for the log's first record
  const uint8_t* bytes;
  size_t length;        // bytes of it in the log
  uint8_t kind;         // kind byte & kKindMask
  bool valid_kind;
  bool cut;             // the log ends before the record does
  size_t full_length;   // what it needs; for a cut S, I or P record without
                        // its length byte, the shortest such record
};

// Opens `path` for the walk; false, with errno set, when it cannot be read.
bool OpenWalk(LogWalk& walk, const std::string& path);

// Walks the bytes of an in-memory log (tests, the fuzzer).
void AttachWalkBytes(LogWalk& walk, const uint8_t* bytes, size_t size);

void CloseWalk(LogWalk& walk);

// The next record, valid until the next call; false at the end of the log
// and when a read fails (`read_failed`).
bool NextRecord(LogWalk& walk, WalkRecord& record);

#endif  // LOGTEXT_LOG_WALK_H_
