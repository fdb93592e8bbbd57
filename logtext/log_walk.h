// The walk over a log's bytes, record by record, exactly as they are stored:
// the same record lengths as the dumper's, but no end-of-file filling, and
// a way past bytes that are no record. Whatever is left at the end that is
// not a whole record is one cut record.
//
// At a byte of an invalid kind the dumper stops; the walk looks for where
// the records go on: the first offset behind it from which the next few
// records (kPlausibleRecords, or all up to the end) are whole, of valid
// kinds, with fields in the logger's ranges, dates that do not go back from
// the last good record's and texts with few control characters (failing
// that, one where the end cuts such records short).
// When the nearest is 8 bytes on, the bad record is a bare header (most
// often only its kind byte is wrong); when it is just behind a text field,
// a header with a text; otherwise the bytes up to there are no record at all
// (a stray or lost byte). When no such offset comes within a longest record,
// it is taken as a bare header and the walk tries again behind it.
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

inline constexpr int kPlausibleRecords = 4;

struct LogWalk {
  int fd = -1;                   // -1 when the whole log sits in `buffer`
  std::vector<uint8_t> buffer;
  size_t begin = 0;              // the next record's first byte in `buffer`
  size_t end = 0;                // bytes in `buffer`
  bool at_eof = false;           // nothing more to read behind `end`
  bool read_failed = false;      // a read() failed: the walk stopped there
  int64_t offset = 0;            // log offset of buffer[begin]
  int64_t records = 0;           // records walked so far
  uint32_t last_date = 0;        // DateKey of the last whole valid record
  // Behind a bad record, no record goes on at any log offset below this
  // one (until the next whole record changes `last_date`): so a long run of
  // garbage costs each offset one look, not one per bad record before it.
  int64_t no_start_below = 0;
};

// Dates in their order as stored: year, month, day.
inline uint32_t DateKey(const HeaderFields& h) {
  return static_cast<uint32_t>(h.year) << 10 | static_cast<uint32_t>(h.month) << 5 |
         h.day;
}

enum class RecordShape {
  kWhole,          // a record of a valid kind
  kBareHeader,     // an invalid kind, taken as an 8-byte header
  kHeaderAndText,  // an invalid kind, a header and a text field
  kJunk,           // bytes that are no record; records follow behind them
  kCut,            // the log ends before the record does (any kind)
};

struct WalkRecord {
  int64_t offset;       // of its first byte, from 0
  int64_t number;       // 1 for the log's first record
  const uint8_t* bytes;
  size_t length;        // bytes of it in the log
  uint8_t kind;         // kind byte & kKindMask
  bool valid_kind;
  RecordShape shape;
  size_t full_length;   // kCut: what it needs; for an S, I or P record
                        // without its length byte, the shortest such record
};

// Opens `path` for the walk; false, with errno set, when it cannot be read.
bool OpenWalk(LogWalk& walk, const std::string& path);

// Walks what `fd` delivers (standard input, a pipe); the walk closes it.
void AttachWalkFd(LogWalk& walk, int fd);

// Walks the bytes of an in-memory log (tests, the fuzzer).
void AttachWalkBytes(LogWalk& walk, const uint8_t* bytes, size_t size);

void CloseWalk(LogWalk& walk);

// The next record, valid until the next call; false at the end of the log
// and when a read fails (`read_failed`).
bool NextRecord(LogWalk& walk, WalkRecord& record);

#endif  // LOGTEXT_LOG_WALK_H_
