// What a report keeps between its passes (the summary's groups, the text
// summary's rows), so that memory stays flat whatever their number: held in
// memory while it is at most kTempHeldBytes, else in an unnamed temporary
// file made by tmpfile(), so that no other user can open or replace it, and
// gone when it is closed, even by a crash. A day of a summary by day is then
// no file work at all. It holds records, each its size and its bytes; a
// record is made of integers (8 bytes as this machine holds them: the file
// lives and dies with the run) and texts (a size, then the bytes).

#ifndef REPORT_BASE_TEMP_FILE_H_
#define REPORT_BASE_TEMP_FILE_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>

constexpr size_t kTempHeldBytes = size_t{1} << 20;

// What a report says of its temporary files (record_sort.h's too); the
// first two are followed by the system's reason.
extern const char* const kTempFileCannotMake;
extern const char* const kTempFileCannotWrite;
extern const char* const kTempFileCannotRead;

struct TempFile {
  // Invariant: the records are in held (file unused) until they outgrow it,
  // then all of them in file (held empty) until the next OpenTempFile.
  std::string held;
  bool spilled = false;
  std::FILE* file = nullptr;  // made at the first spill, kept for the next use
  std::unique_ptr<char[]> buffer;  // stdio's for the file (its own is a page)
  bool failed = false;  // a write failed; said when the records are read
  bool failed_making = false;  // the file could not be made
  int failed_errno = 0;
  // Where the next record goes, and where the reading is (-1: not reading):
  // kept here, so that neither asks the system (a read that goes on where
  // the last one stopped needs no seek, which would drop stdio's buffer).
  int64_t written = 0, read_at = -1;
  TempFile() = default;
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
};

// Empties it, for a new use. The file is made, should the records outgrow
// memory, when they do; a failure then is said when they are read.
void OpenTempFile(TempFile& temp);
void WriteTempRecord(TempFile& temp, const std::string& record);
int64_t TempFileOffset(TempFile& temp);
// Writes an integer of a record written before over its old value, at the
// offset of that record plus `at` (where TakeRecordInt found it).
void PatchTempRecord(TempFile& temp, int64_t record, size_t at, int64_t value);
// Flushes what was written (false, with error, if any of it failed), then
// places the reading at offset.
bool ReadTempFileFrom(TempFile& temp, int64_t offset, std::string& error);
// The next record; false at the end, or on a failure with error set.
bool ReadTempRecord(TempFile& temp, std::string& record, std::string& error);
// size bytes from offset on, read apart from the records read in turn
// (after ReadTempFileFrom has flushed what was written).
bool ReadTempBytesAt(TempFile& temp, int64_t offset, int64_t size, std::string& bytes,
                     std::string& error);
// A record from bytes read so, from `at` on.
bool TakeTempRecord(const std::string& bytes, size_t& at, std::string& record);

// Integers 8 bytes each, as this machine holds them; a text as its size
// so, then its bytes. Inline and a run of them at once: a summary of many
// accounts puts millions.
inline void PutRecordInts(std::string& record, std::span<const int64_t> values) {
  record.append(reinterpret_cast<const char*>(values.data()), values.size_bytes());
}
inline void PutRecordInt(std::string& record, int64_t value) {
  PutRecordInts(record, {&value, 1});
}
inline void PutRecordText(std::string& record, std::string_view text) {
  PutRecordInt(record, static_cast<int64_t>(text.size()));
  record.append(text);
}
// From `at` on; false when the record is too short.
bool TakeRecordInt(std::string_view record, size_t& at, int64_t& value);
bool TakeRecordText(std::string_view record, size_t& at, std::string& text);
// The same seen where it is in record, not copied.
bool TakeRecordView(std::string_view record, size_t& at, std::string_view& text);

#endif  // REPORT_BASE_TEMP_FILE_H_
