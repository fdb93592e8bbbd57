#include "log_walk.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kWalkBufferBytes = size_t{1} << 20;
constexpr size_t kLongest = static_cast<size_t>(kLongestRecord);
constexpr size_t kShortestText = static_cast<size_t>(kShortestTextRecord);
constexpr size_t kHeader = static_cast<size_t>(kHeaderBytes);
constexpr size_t kLengthAt = static_cast<size_t>(kTextLengthOffset);
static_assert(kWalkBufferBytes > 2 * kLongest);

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
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    errno = EISDIR;
    return false;
  }
  walk.fd = fd;
  walk.buffer.resize(kWalkBufferBytes);
  return true;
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
  if (!walk.at_eof && walk.end - walk.begin < kLongest) Refill(walk);
  size_t left = walk.end - walk.begin;
  if (left == 0 || walk.read_failed) return false;
  const uint8_t* bytes = walk.buffer.data() + walk.begin;
  record.offset = walk.offset;
  record.number = ++walk.records;
  record.bytes = bytes;
  record.kind = bytes[0] & kKindMask;
  record.valid_kind = IsValidKind(record.kind);
  if (!HasTextField(record.kind)) {
    record.full_length = kHeader;
  } else if (left > kLengthAt) {
    record.full_length = kShortestText + bytes[kLengthAt];
  } else {
    record.full_length = kShortestText;
  }
  // The buffer holds a longest record whenever the log goes on, so a record
  // longer than what is left is cut by the end of the log.
  record.cut = left < record.full_length;
  record.length = record.cut ? left : record.full_length;
  walk.begin += record.length;
  walk.offset += static_cast<int64_t>(record.length);
  return true;
}
