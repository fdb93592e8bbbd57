#include "base/temp_file.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// Fewer, larger writes and reads than stdio's default.
constexpr size_t kBufferSize = size_t{1} << 16;

const char* const kCannotWrite = "cannot write the report's temporary file: ";
const char* const kCannotRead = "cannot read the report's temporary file";

}  // namespace

TempFile::~TempFile() {
  if (file != nullptr) std::fclose(file);
}

bool OpenTempFile(TempFile& temp, std::string& error) {
  temp.failed = false;
  temp.written = 0;
  temp.read_at = -1;
  // One held already is emptied (a text summary by day has one a day).
  if (temp.file != nullptr && std::fflush(temp.file) == 0 &&
      ftruncate(fileno(temp.file), 0) == 0) {
    std::rewind(temp.file);
    return true;
  }
  if (temp.file != nullptr) std::fclose(temp.file);
  temp.file = std::tmpfile();
  if (temp.file == nullptr) {
    error = std::string("cannot make the report's temporary file: ") + std::strerror(errno);
    return false;
  }
  std::setvbuf(temp.file, nullptr, _IOFBF, kBufferSize);
  return true;
}

void WriteTempRecord(TempFile& temp, const std::string& record) {
  if (temp.file == nullptr || temp.failed) return;
  temp.read_at = -1;
  uint32_t size = static_cast<uint32_t>(record.size());
  if (std::fwrite(&size, sizeof size, 1, temp.file) != 1 ||
      std::fwrite(record.data(), 1, record.size(), temp.file) != record.size()) {
    temp.failed = true;
  }
  temp.written += static_cast<int64_t>(sizeof size + record.size());
}

int64_t TempFileOffset(TempFile& temp) { return temp.written; }

void PatchTempRecord(TempFile& temp, int64_t record, size_t at, int64_t value) {
  if (temp.file == nullptr || temp.failed) return;
  temp.read_at = -1;
  long end = static_cast<long>(temp.written);
  long place = static_cast<long>(record + static_cast<int64_t>(sizeof(uint32_t) + at));
  if (end < 0 || std::fseek(temp.file, place, SEEK_SET) != 0 ||
      std::fwrite(&value, sizeof value, 1, temp.file) != 1 ||
      std::fseek(temp.file, end, SEEK_SET) != 0) {
    temp.failed = true;
  }
}

bool ReadTempFileFrom(TempFile& temp, int64_t offset, std::string& error) {
  if (temp.file == nullptr) {
    error = kCannotRead;
    return false;
  }
  if (temp.read_at == offset) return true;
  if (temp.failed || std::fflush(temp.file) != 0) {
    error = std::string(kCannotWrite) + std::strerror(errno);
    return false;
  }
  if (std::fseek(temp.file, static_cast<long>(offset), SEEK_SET) != 0) {
    error = kCannotRead;
    return false;
  }
  temp.read_at = offset;
  return true;
}

bool ReadTempRecord(TempFile& temp, std::string& record, std::string& error) {
  uint32_t size = 0;
  int64_t at = temp.read_at;
  temp.read_at = -1;
  if (std::fread(&size, sizeof size, 1, temp.file) != 1) {
    if (std::ferror(temp.file)) error = kCannotRead;
    return false;
  }
  record.resize(size);
  if (std::fread(record.data(), 1, size, temp.file) != size) {
    error = kCannotRead;
    return false;
  }
  if (at >= 0) temp.read_at = at + static_cast<int64_t>(sizeof size + size);
  return true;
}

bool ReadTempBytesAt(TempFile& temp, int64_t offset, int64_t size, std::string& bytes,
                     std::string& error) {
  if (temp.file == nullptr || size < 0) {
    error = kCannotRead;
    return false;
  }
  bytes.resize(static_cast<size_t>(size));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t got = pread(fileno(temp.file), bytes.data() + done, bytes.size() - done,
                        static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      error = kCannotRead;
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
}

bool TakeTempRecord(const std::string& bytes, size_t& at, std::string& record) {
  uint32_t size = 0;
  if (bytes.size() < at || bytes.size() - at < sizeof size) return false;
  std::memcpy(&size, bytes.data() + at, sizeof size);
  at += sizeof size;
  if (bytes.size() - at < size) return false;
  record.assign(bytes, at, size);
  at += size;
  return true;
}

void PutRecordInt(std::string& record, int64_t value) {
  record.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void PutRecordText(std::string& record, std::string_view text) {
  PutRecordInt(record, static_cast<int64_t>(text.size()));
  record += text;
}

bool TakeRecordInt(const std::string& record, size_t& at, int64_t& value) {
  if (record.size() < at || record.size() - at < sizeof value) return false;
  std::memcpy(&value, record.data() + at, sizeof value);
  at += sizeof value;
  return true;
}

bool TakeRecordText(const std::string& record, size_t& at, std::string& text) {
  int64_t size = 0;
  if (!TakeRecordInt(record, at, size) || size < 0 ||
      record.size() - at < static_cast<uint64_t>(size)) {
    return false;
  }
  text.assign(record, at, static_cast<size_t>(size));
  at += static_cast<size_t>(size);
  return true;
}
