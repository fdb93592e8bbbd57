// What a report keeps between its passes: held in memory while small, in
// the unnamed file once it outgrows that, read back the same either way,
// and emptied for the next use (a summary by day reuses it every day).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/temp_file.h"

namespace {

// Record i: its number, then a text of `size` bytes that says which it is.
std::string MakeRecord(int64_t i, size_t size) {
  std::string record;
  PutRecordInt(record, i);
  PutRecordText(record, std::string(size, static_cast<char>('a' + i % 26)));
  return record;
}

std::vector<std::string> ReadAll(TempFile& temp, int64_t from, std::string& error) {
  std::vector<std::string> records;
  if (!ReadTempFileFrom(temp, from, error)) return records;
  std::string record;
  while (ReadTempRecord(temp, record, error)) records.push_back(record);
  return records;
}

struct KeptCase {
  const char* what;
  int records;
  size_t size;
  bool spills;
};

}  // namespace

TEST(TempFile, ReadsBackWhatWasWrittenHeldOrSpilled) {
  const KeptCase kCases[] = {
      {"none", 0, 0, false},
      {"a few, held", 5, 100, false},
      {"up to the limit, held", 1, kTempHeldBytes - 4 - 8 - 8, false},
      {"a byte over the limit, spilled", 1, kTempHeldBytes - 4 - 8 - 8 + 1, true},
      {"many, spilled on the way", 3000, 700, true},
  };
  for (const KeptCase& c : kCases) {
    SCOPED_TRACE(c.what);
    TempFile temp;
    std::string error;
    OpenTempFile(temp);
    std::vector<std::string> written;
    std::vector<int64_t> offsets;
    for (int i = 0; i < c.records; ++i) {
      offsets.push_back(TempFileOffset(temp));
      written.push_back(MakeRecord(i, c.size));
      WriteTempRecord(temp, written.back());
    }
    EXPECT_EQ(temp.spilled, c.spills);
    if (c.records > 0) {
      // The first record's number, patched after the rest were written.
      PatchTempRecord(temp, offsets[0], 0, 77);
      written[0] = MakeRecord(0, c.size);
      std::string patched;
      PutRecordInt(patched, 77);
      written[0].replace(0, patched.size(), patched);
    }
    EXPECT_EQ(ReadAll(temp, 0, error), written);
    EXPECT_EQ(error, "");
    if (c.records > 1) {
      // From the middle on, and one record's bytes apart from the reading.
      size_t mid = written.size() / 2;
      std::vector<std::string> tail(written.begin() + static_cast<long>(mid), written.end());
      EXPECT_EQ(ReadAll(temp, offsets[mid], error), tail);
      std::string bytes, record;
      ASSERT_TRUE(ReadTempBytesAt(temp, offsets[mid],
                                  static_cast<int64_t>(4 + written[mid].size()), bytes, error));
      size_t at = 0;
      ASSERT_TRUE(TakeTempRecord(bytes, at, record));
      EXPECT_EQ(record, written[mid]);
    }
  }
}

// Emptied for its next use, whichever way the last one kept its records:
// nothing of that use is read again, and a small use is held again.
TEST(TempFile, ReopenedHoldsOnlyTheNewRecords) {
  for (size_t first_size : {size_t{100}, kTempHeldBytes}) {
    SCOPED_TRACE(first_size);
    TempFile temp;
    std::string error;
    OpenTempFile(temp);
    for (int i = 0; i < 3; ++i) WriteTempRecord(temp, MakeRecord(i, first_size));
    ASSERT_EQ(ReadAll(temp, 0, error).size(), 3u);
    OpenTempFile(temp);
    EXPECT_FALSE(temp.spilled);
    WriteTempRecord(temp, MakeRecord(9, 10));
    EXPECT_EQ(ReadAll(temp, 0, error), std::vector<std::string>{MakeRecord(9, 10)});
    EXPECT_EQ(error, "");
  }
}

// Reading past what was written is refused, not read from a stale buffer.
TEST(TempFile, RefusesReadsBeyondItsRecords) {
  TempFile temp;
  std::string error, bytes;
  OpenTempFile(temp);
  WriteTempRecord(temp, MakeRecord(1, 10));
  int64_t end = TempFileOffset(temp);
  EXPECT_FALSE(ReadTempBytesAt(temp, 0, end + 1, bytes, error));
  EXPECT_FALSE(ReadTempBytesAt(temp, -1, 1, bytes, error));
  error.clear();
  EXPECT_FALSE(ReadTempFileFrom(temp, end + 1, error));
  EXPECT_EQ(error, "cannot read the report's temporary file");
}
