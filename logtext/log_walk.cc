#include "log_walk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "output.h"

namespace {

constexpr size_t kWalkBufferBytes = size_t{1} << 20;
constexpr size_t kLongest = static_cast<size_t>(kLongestRecord);
constexpr size_t kShortestText = static_cast<size_t>(kShortestTextRecord);
constexpr size_t kHeader = static_cast<size_t>(kHeaderBytes);
constexpr size_t kLengthAt = static_cast<size_t>(kTextLengthOffset);
// Bytes kept ahead of the next record whenever the log goes on: room to
// look for where the records go on behind a longest bad record.
constexpr size_t kLookAhead = 2048;
static_assert(kLookAhead >= kLongest * (1 + kPlausibleRecords));
static_assert(kWalkBufferBytes > 2 * kLookAhead);

// Moves what is left to the front and reads until the buffer is full or the
// log has ended.
void Refill(LogWalk& walk) {
  std::memmove(walk.buffer.data(), walk.buffer.data() + walk.begin,
               walk.end - walk.begin);
  walk.end -= walk.begin;
  walk.begin = 0;
  while (walk.end < walk.buffer.size()) {
    ssize_t got = read(walk.fd, walk.buffer.data() + walk.end,
                       walk.buffer.size() - walk.end);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      walk.read_failed = true;
      walk.at_eof = true;
      return;
    }
    if (got == 0) {
      walk.at_eof = true;
      return;
    }
    walk.end += static_cast<size_t>(got);
  }
}

// The length of the record at buffer[at], of `left` bytes left, as its
// kind gives it: a header, or a header and a text field.
size_t LengthByKind(const uint8_t* bytes, size_t left) {
  if (!HasTextField(bytes[0] & kKindMask)) return kHeader;
  return left > kLengthAt ? kShortestText + bytes[kLengthAt] : kShortestText;
}

// Whether a text looks like the logger's: names of users, accounts and
// programs hold few control characters. What a false start of a record
// takes as its text is mostly the binary fields of the records behind.
bool LooksLikeName(const uint8_t* text, size_t length) {
  size_t controls = 0;
  for (size_t i = 0; i < length; ++i) {
    controls += text[i] < 0x20 || text[i] == 0x7F || text[i] == 0xFF;
  }
  return controls * 4 <= length;
}

// How well records go on at buffer[at]: 2 when the next kPlausibleRecords
// are good ones (whole, of valid kinds, with fields in the logger's ranges,
// dates that do not go back from the last good record's, texts that look
// like names), or at least one is and the end follows; 1 when the end cuts
// the first record behind good ones, or comes at once; else 0.
int GoOnAt(const LogWalk& walk, size_t at) {
  uint32_t date = walk.last_date;
  for (int good = 0; good < kPlausibleRecords; ++good) {
    if (at >= walk.end) return good > 0 ? 2 : 1;
    const uint8_t* bytes = walk.buffer.data() + at;
    size_t left = walk.end - at;
    size_t length = LengthByKind(bytes, left);
    if (left < length) return good > 0 ? 1 : 0;
    HeaderFields h = DecodeHeader(bytes);
    if (!IsValidKind(h.kind) || !InLoggerRanges(h) || DateKey(h) < date ||
        !LooksLikeName(bytes + kShortestText,
                       length - std::min(length, kShortestText))) {
      return 0;
    }
    date = DateKey(h);
    at += length;
  }
  return 2;
}

// The shape and length of a whole bad record at buffer[walk.begin]: up to
// the nearest offset where records go on well, else the nearest where they
// go on at all. The nearest leaves the fewest bytes unexplained.
RecordShape ShapeOfBadRecord(LogWalk& walk, size_t& length) {
  size_t left = walk.end - walk.begin;
  // Were the kind one with a text, the record would end here.
  size_t with_text = left > kLengthAt
                         ? kShortestText + walk.buffer[walk.begin + kLengthAt]
                         : 0;
  size_t limit = left < kLongest ? left : kLongest;
  size_t first = 1;
  if (walk.no_start_below > walk.offset + 1) {
    first = static_cast<size_t>(walk.no_start_below - walk.offset);
  }
  for (int wanted = 2; wanted >= 1; --wanted) {
    for (size_t k = first; k <= limit; ++k) {
      if (GoOnAt(walk, walk.begin + k) < wanted) continue;
      length = k;
      if (k == kHeader) return RecordShape::kBareHeader;
      if (k == with_text) return RecordShape::kHeaderAndText;
      return RecordShape::kJunk;
    }
  }
  walk.no_start_below = walk.offset + static_cast<int64_t>(limit) + 1;
  length = kHeader;
  return RecordShape::kBareHeader;
}

}  // namespace

bool OpenWalk(LogWalk& walk, const std::string& path) {
  CloseWalk(walk);
  if (path.find('\0') != std::string::npos) {
    errno = ENOENT;
    return false;
  }
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  fd = KeepAboveStandardFds(fd);
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    errno = EISDIR;
    return false;
  }
  AttachWalkFd(walk, fd);
  return true;
}

void AttachWalkFd(LogWalk& walk, int fd) {
  CloseWalk(walk);
  walk.fd = fd;
  walk.buffer.resize(kWalkBufferBytes);
}

void AttachWalkBytes(LogWalk& walk, const uint8_t* bytes, size_t size) {
  CloseWalk(walk);
  walk.buffer.assign(bytes, bytes + size);
  walk.end = size;
  walk.at_eof = true;
}

void CloseWalk(LogWalk& walk) {
  if (walk.fd >= 0) close(walk.fd);
  walk = LogWalk{};
}

bool NextRecord(LogWalk& walk, WalkRecord& record) {
  if (!walk.at_eof && walk.end - walk.begin < kLookAhead) Refill(walk);
  size_t left = walk.end - walk.begin;
  if (left == 0 || walk.read_failed) return false;
  const uint8_t* bytes = walk.buffer.data() + walk.begin;
  record.offset = walk.offset;
  record.number = ++walk.records;
  record.bytes = bytes;
  record.kind = bytes[0] & kKindMask;
  record.valid_kind = IsValidKind(record.kind);
  record.full_length = LengthByKind(bytes, left);
  // The buffer holds kLookAhead bytes whenever the log goes on, so a record
  // longer than what is left is cut by the end of the log.
  if (left < record.full_length) {
    record.shape = RecordShape::kCut;
    record.length = left;
  } else if (record.valid_kind) {
    record.shape = RecordShape::kWhole;
    record.length = record.full_length;
    walk.last_date = DateKey(DecodeHeader(bytes));
    walk.no_start_below = 0;
  } else {
    record.shape = ShapeOfBadRecord(walk, record.length);
  }
  walk.begin += record.length;
  walk.offset += static_cast<int64_t>(record.length);
  return true;
}
