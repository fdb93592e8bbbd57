/*
 * Runs the log checker on logs held in memory and compares its report text, and in places its
 * error and warning counts, with what is expected. The logs are the shared example log, cut,
 * patched or with a byte lost, and short ones put together from encoded headers. Expected offsets
 * come from the example's offset table, so a change to that log means changing the table and the
 * literal offsets and byte totals here too.
 */
#include <gtest/gtest.h>

#include <string>

#include "log_check.h"
#include "logs.h"

namespace {

// Passes the size explicitly, so zero bytes inside a log count like others. The report is
// returned, while the counts come back through `state`.
std::string Check(const std::string& log, CheckState& state) {
  return CheckLogBytes(reinterpret_cast<const uint8_t*>(log.data()), log.size(),
                       state);
}

TEST(Check, ExampleLogIsSound) {
  CheckState state;
  EXPECT_EQ(Check(ExampleLog().str(), state), "log: 7 records, 105 bytes: sound\n");
  EXPECT_EQ(state.errors, 0);
  EXPECT_EQ(state.warnings, 0);
}

// Cut after any byte, the log has one error: at the record the cut falls in.
TEST(Check, NamesTheRecordACutFallsIn) {
  const std::string example = ExampleLog().str();
  for (size_t n = 1; n < example.size(); ++n) {
    SCOPED_TRACE(n);
    // Finds the record holding the last byte kept. For n = 15 the loop passes 14 and stops at 33,
    // giving index 1, reported as record 2. It ends because n stays below the table's last entry,
    // 105.
    int record = 0;
    while (kExampleOffsets[record + 1] < static_cast<int>(n)) ++record;
    CheckState state;
    std::string found = Check(example.substr(0, n), state);
    // A cut on a boundary, such as n = 14, leaves only whole records, so no error is due.
    if (kExampleOffsets[record + 1] == static_cast<int>(n)) {
      EXPECT_EQ(state.errors, 0) << found;  // cut between two records
      continue;
    }
    EXPECT_EQ(state.errors, 1);
    EXPECT_EQ(state.warnings, 0);
    std::string head = "offset " + std::to_string(kExampleOffsets[record]) +
                       ", record " + std::to_string(record + 1) +
                       ": error: ";
    EXPECT_EQ(found.substr(0, head.size()), head) << found;
    EXPECT_NE(found.find("cut short by the end of the log"), std::string::npos)
        << found;
  }
  CheckState state;
  EXPECT_EQ(Check(example.substr(0, 100), state),
            "offset 85, record 7: error: I record cut short by the end of the "
            "log: 15 of its 20 bytes\n"
            "log: 7 records, 100 bytes: 1 error\n");
}

// Behind a bad record the walk goes on where the records do.
TEST(Check, NamesAnInvalidKindInTheMiddleAndWalksOn) {
  std::string log = ExampleLog().str();
  // This record is a bare 8-byte header, so the next one still starts at offset 60 and the count
  // stays 7.
  log[52] = 0x30;  // the D record of 10:15:30
  CheckState state;
  EXPECT_EQ(Check(log, state),
            "offset 52, record 4: error: invalid kind 30h (kind byte 30h): "
            "tavixdmp stops here\n"
            "log: 7 records, 105 bytes: 1 error\n");
  // A kind byte of 03h: kind 02h, invalid, with hour bit 4.
  log[52] = 0x03;
  // FFh without its lowest bit, which belongs to the hour, is kind FEh. The two stray bytes are
  // reported together and counted as record 8.
  log += "\xFF\xFF";
  state = CheckState{};
  EXPECT_EQ(Check(log, state),
            "offset 52, record 4: error: invalid kind 02h (kind byte 03h): "
            "tavixdmp stops here\n"
            "offset 105, record 8: error: 2 bytes at the end of the log that "
            "are no record (invalid kind FEh)\n"
            "log: 8 records, 107 bytes: 2 errors\n");
  EXPECT_EQ(state.errors, 2);
  // The first byte of the D record lost.
  log = ExampleLog().str();
  // The 7 bytes left now begin with A3h, read as kind A2h. The following record moves from offset
  // 60 to 59, where the walk must pick it up.
  log.erase(52, 1);
  state = CheckState{};
  EXPECT_EQ(Check(log, state),
            "offset 52, record 4: error: 7 bytes that are no record (invalid "
            "kind A2h): tavixdmp stops here; records go on at offset 59\n"
            "log: 7 records, 104 bytes: 1 error\n");
}

TEST(Check, WarnsOfFieldsOutOfRangeAndOfTimeGoingBackwards) {
  struct Case {
    const char* name;
    std::string log;
    std::string findings;
  };
  // A valid 8-byte record, which puts whatever follows it at offset 8 as record 2.
  const std::string d = HeaderBytes(0x20, 10, 0, 0, 1988, 3, 14, 0);
  // In the case with an invalid kind, record 3 is compared with record 1: measured against the
  // 1980 date of record 2, it would give no warning.
  const Case cases[] = {
      {"in range at the edges",
       HeaderBytes(0x20, 0, 0, 0, 1980, 1, 1, 0) +
           HeaderBytes(0x21, 23, 59, 59, 2043, 12, 31, 16777215),
       ""},
      {"month 0, day 0", HeaderBytes(0x20, 10, 0, 0, 1988, 0, 0, 0),
       "offset 0, record 1: warning: month 0 out of range (1 to 12)\n"
       "offset 0, record 1: warning: day 0 out of range (1 to 31)\n"},
      {"month 13, hour 24, minute 60, second 63",
       d + HeaderBytes(0x21, 24, 60, 63, 1988, 13, 14, 0),
       "offset 8, record 2: warning: month 13 out of range (1 to 12)\n"
       "offset 8, record 2: warning: hour 24 out of range (0 to 23)\n"
       "offset 8, record 2: warning: minute 60 out of range (0 to 59)\n"
       "offset 8, record 2: warning: second 63 out of range (0 to 59)\n"},
      {"time backwards", d + HeaderBytes(0x20, 9, 59, 59, 1988, 3, 14, 0),
       "offset 8, record 2: warning: time goes backwards: 1988-03-14 09:59:59 "
       "after 1988-03-14 10:00:00 of record 1\n"},
      {"date backwards", d + HeaderBytes(0x20, 11, 0, 0, 1988, 3, 13, 0),
       "offset 8, record 2: warning: date goes backwards: 1988-03-13 11:00:00 "
       "after 1988-03-14 10:00:00 of record 1\n"},
      {"time backwards, past an invalid kind",
       d + HeaderBytes(0x40, 0, 0, 0, 1980, 1, 1, 0) +
           HeaderBytes(0x20, 9, 0, 0, 1988, 3, 14, 0),
       "offset 8, record 2: error: invalid kind 40h (kind byte 40h): tavixdmp "
       "stops here\n"
       "offset 16, record 3: warning: time goes backwards: 1988-03-14 09:00:00 "
       "after 1988-03-14 10:00:00 of record 1\n"},
      {"same time, next day", d + d + HeaderBytes(0x20, 0, 0, 0, 1988, 3, 15, 0),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckState state;
    std::string found = Check(c.log, state);
    // Drops the closing summary line, so a log without findings leaves an empty string.
    EXPECT_EQ(found.substr(0, found.rfind("log: ")), c.findings);
  }
}

}  // namespace
