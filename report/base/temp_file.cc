/*
 * Keeps a run of length-prefixed records in a string and moves them all to a temporary file once
 * the next one would pass kTempHeldBytes. OpenTempFile starts a use, WriteTempRecord and
 * PatchTempRecord fill it, then ReadTempFileFrom places the reading for ReadTempRecord. An offset
 * counts bytes from the first record's start and means the same in memory and in the file. Write
 * failures are only noted in the TempFile and reach the caller through ReadTempFileFrom.
 */
#include "base/temp_file.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// Fewer, larger writes and reads than stdio's default.
constexpr size_t kBufferSize = size_t{1} << 16;

}  // namespace

const char* const kTempFileCannotMake = "cannot make the report's temporary file: ";
const char* const kTempFileCannotWrite = "cannot write the report's temporary file: ";
const char* const kTempFileCannotRead = "cannot read the report's temporary file";

// The body runs before the members are destroyed, so buffer still exists while fclose writes out
// what stdio holds in it.
TempFile::~TempFile() {
  if (file != nullptr) std::fclose(file);
}

namespace {

void FailTemp(TempFile& temp) {
  if (!temp.failed) temp.failed_errno = errno;
  temp.failed = true;
}

// Moves the held records into the file (made the first time), for good.
bool SpillTempFile(TempFile& temp) {
  if (temp.file == nullptr) {
    temp.file = std::tmpfile();
    if (temp.file == nullptr) {
      FailTemp(temp);
      temp.failed_making = true;
      return false;
    }
    // stdio takes a size only with a buffer given: without one it uses a
    // page, a system call every 4 KiB.
    if (!temp.buffer) temp.buffer = std::make_unique<char[]>(kBufferSize);
    std::setvbuf(temp.file, temp.buffer.get(), _IOFBF, kBufferSize);
  }
  temp.spilled = true;
  if (std::fwrite(temp.held.data(), 1, temp.held.size(), temp.file) != temp.held.size()) {
    FailTemp(temp);
  }
  // Swapping with an empty string gives the memory back, where clear() could keep up to 1 MiB
  // reserved.
  std::string().swap(temp.held);
  return !temp.failed;
}

}  // namespace

void OpenTempFile(TempFile& temp) {
  temp.failed = temp.failed_making = false;
  temp.failed_errno = 0;
  temp.written = 0;
  temp.read_at = -1;
  temp.held.clear();
  bool was_spilled = temp.spilled;
  temp.spilled = false;
  // A file that held a use before is emptied (a text summary by day may
  // outgrow memory on some days); one that cannot be is let go, and the
  // next spill makes another.
  if (temp.file == nullptr || !was_spilled) return;
  // Flush first, or bytes still in stdio's buffer would land in the file after it was cut to
  // nothing; rewind then takes writing back to 0.
  if (std::fflush(temp.file) == 0 && ftruncate(fileno(temp.file), 0) == 0) {
    std::rewind(temp.file);
    return;
  }
  std::fclose(temp.file);
  temp.file = nullptr;
}

void WriteTempRecord(TempFile& temp, const std::string& record) {
  if (temp.failed) return;
  temp.read_at = -1;
  uint32_t size = static_cast<uint32_t>(record.size());
  // Counted before the choice below, so the limit includes this record: 20 bytes take 24 with
  // their size, and a total of exactly 1048576 still stays in memory.
  temp.written += static_cast<int64_t>(sizeof size + record.size());
  if (!temp.spilled && static_cast<size_t>(temp.written) <= kTempHeldBytes) {
    temp.held.append(reinterpret_cast<const char*>(&size), sizeof size);
    temp.held += record;
    return;
  }
  if (!temp.spilled && !SpillTempFile(temp)) return;
  // The file is this run's alone, read and written by one thread: no lock.
  if (fwrite_unlocked(&size, sizeof size, 1, temp.file) != 1 ||
      fwrite_unlocked(record.data(), 1, record.size(), temp.file) != record.size()) {
    FailTemp(temp);
  }
}

int64_t TempFileOffset(TempFile& temp) { return temp.written; }

void PatchTempRecord(TempFile& temp, int64_t record, size_t at, int64_t value) {
  if (temp.failed) return;
  temp.read_at = -1;
  // The argument at counts from the record's content, so the 4 bytes of its size are added: record
  // 100 and at 8 give place 112, and written must be at least 120.
  int64_t place = record + static_cast<int64_t>(sizeof(uint32_t) + at);
  if (place < 0 || place > temp.written - static_cast<int64_t>(sizeof value)) {
    errno = EINVAL;  // a place past the records: said as a failed write
    FailTemp(temp);
    return;
  }
  if (!temp.spilled) {
    std::memcpy(temp.held.data() + place, &value, sizeof value);
    return;
  }
  long end = static_cast<long>(temp.written);
  // The last seek returns to the end of the records, so that the next WriteTempRecord appends
  // instead of overwriting what follows the patch.
  if (std::fseek(temp.file, static_cast<long>(place), SEEK_SET) != 0 ||
      std::fwrite(&value, sizeof value, 1, temp.file) != 1 ||
      std::fseek(temp.file, end, SEEK_SET) != 0) {
    FailTemp(temp);
  }
}

bool ReadTempFileFrom(TempFile& temp, int64_t offset, std::string& error) {
  if (temp.failed) {
    error = std::string(temp.failed_making ? kTempFileCannotMake : kTempFileCannotWrite) +
            std::strerror(temp.failed_errno);
    return false;
  }
  // Writes and patches reset read_at to -1, so a match means that nothing has been written since
  // the reading got here.
  if (temp.read_at == offset) return true;
  if (offset < 0 || offset > temp.written) {
    error = kTempFileCannotRead;
    return false;
  }
  if (temp.spilled) {
    // ReadTempBytesAt goes round stdio and would miss bytes still in its buffer.
    if (std::fflush(temp.file) != 0) {
      error = std::string(kTempFileCannotWrite) + std::strerror(errno);
      return false;
    }
    if (std::fseek(temp.file, static_cast<long>(offset), SEEK_SET) != 0) {
      error = kTempFileCannotRead;
      return false;
    }
  }
  temp.read_at = offset;
  return true;
}

bool ReadTempRecord(TempFile& temp, std::string& record, std::string& error) {
  uint32_t size = 0;
  int64_t at = temp.read_at;
  // Cleared first and set again only after a whole record, so that after the end or a failure
  // ReadTempFileFrom places the reading anew.
  temp.read_at = -1;
  if (!temp.spilled) {
    // Records are read in turn from where ReadTempFileFrom placed the
    // reading; the file's end is the end of the records.
    size_t from = static_cast<size_t>(at);
    if (at < 0 || from == temp.held.size()) return false;
    if (!TakeTempRecord(temp.held, from, record)) {
      error = kTempFileCannotRead;
      return false;
    }
    temp.read_at = static_cast<int64_t>(from);
    return true;
  }
  if (fread_unlocked(&size, sizeof size, 1, temp.file) != 1) {
    if (std::ferror(temp.file)) error = kTempFileCannotRead;
    return false;
  }
  record.resize(size);
  if (fread_unlocked(record.data(), 1, size, temp.file) != size) {
    error = kTempFileCannotRead;
    return false;
  }
  if (at >= 0) temp.read_at = at + static_cast<int64_t>(sizeof size + size);
  return true;
}

bool ReadTempBytesAt(TempFile& temp, int64_t offset, int64_t size, std::string& bytes,
                     std::string& error) {
  // Compared with what is left after offset, since offset + size could overflow.
  if (size < 0 || offset < 0 || offset > temp.written || size > temp.written - offset) {
    error = kTempFileCannotRead;
    return false;
  }
  if (!temp.spilled) {
    bytes.assign(temp.held, static_cast<size_t>(offset), static_cast<size_t>(size));
    return true;
  }
  bytes.resize(static_cast<size_t>(size));
  size_t done = 0;
  while (done < bytes.size()) {
    // pread leaves the file's position alone, so a run of ReadTempRecord calls goes on
    // undisturbed.
    ssize_t got = pread(fileno(temp.file), bytes.data() + done, bytes.size() - done,
                        static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      error = kTempFileCannotRead;
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
}

bool TakeTempRecord(const std::string& bytes, size_t& at, std::string& record) {
  uint32_t size = 0;
  // The position is checked before the subtraction, which would wrap round for one past the end.
  if (bytes.size() < at || bytes.size() - at < sizeof size) return false;
  std::memcpy(&size, bytes.data() + at, sizeof size);
  at += sizeof size;
  if (bytes.size() - at < size) return false;
  record.assign(bytes, at, size);
  at += size;
  return true;
}

bool TakeRecordInt(std::string_view record, size_t& at, int64_t& value) {
  if (record.size() < at || record.size() - at < sizeof value) return false;
  std::memcpy(&value, record.data() + at, sizeof value);
  at += sizeof value;
  return true;
}

// The view points into record and is good only while those bytes stay. A text "abc" put at 0 has
// its size in bytes 0-7 and its letters in 8-10, leaving at 11.
bool TakeRecordView(std::string_view record, size_t& at, std::string_view& text) {
  int64_t size = 0;
  if (!TakeRecordInt(record, at, size) || size < 0 ||
      record.size() - at < static_cast<uint64_t>(size)) {
    return false;
  }
  text = record.substr(at, static_cast<size_t>(size));
  at += static_cast<size_t>(size);
  return true;
}

bool TakeRecordText(std::string_view record, size_t& at, std::string& text) {
  std::string_view view;
  if (!TakeRecordView(record, at, view)) return false;
  text.assign(view);
  return true;
}
