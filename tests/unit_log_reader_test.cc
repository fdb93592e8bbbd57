#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "log_builder.h"
#include "log_reader.h"
#include "tool_runner.h"

namespace {

void Attach(LogCursor& cursor, const std::vector<uint8_t>& bytes) {
  AttachLogBytes(cursor, bytes);
  Rewind(cursor);
}

std::string Text(const char* bytes, size_t n) { return std::string(bytes, n); }

std::string Text(const TimeField& time) {
  char out[kTimeTextLength];
  FormatTimeText(time, out);
  return Text(out, sizeof out);
}

std::string Text(const DateField& date) {
  char out[kDateTextLength];
  FormatDateText(date, out);
  return Text(out, sizeof out);
}

TEST(ReadFields, DecodesTheFieldsOfOneRecord) {
  // D record of 17:20:45 with hour bit 4 in its kind byte, 1988-03-14, 104250.
  LogCursor c;
  Attach(c, {0x2F, 0x15, 0x2D, 0x20, 0x6E, 0x3A, 0x97, 0x01, 0x04});
  TimeField t = ReadTime(c);
  EXPECT_EQ(t.seconds, 62445);
  EXPECT_EQ(Text(t), "17 20 45");
  DateField d = ReadDate(c);
  EXPECT_EQ(d.day_number, 726253);
  EXPECT_EQ(Text(d), "1988 03 14");
  EXPECT_EQ(ReadKeyCount(c), 104250);  // least significant byte first
  EXPECT_EQ(c.position, 9);
  EXPECT_EQ(c.current, 0x04);
}

// No field is checked against a range. The time text is that of the
// seconds of day, so a stored minute or second of 60 to 63 carries over.
TEST(ReadFields, OutOfRangeTimesAreShownAsTheirSecondsOfDay) {
  struct Case {
    std::string hms;  // as stored
    int32_t seconds;
    const char* text;
  };
  const Case cases[] = {
      {"00:63:63", 3843, "01 04 03"},
      {"31:63:63", 115443, "32 04 03"},
      {"24:00:60", 86460, "24 01 00"},
      {"23:59:59", 86399, "23 59 59"},
  };
  for (const Case& k : cases) {
    LogBuilder log;
    log.Header(0x20, k.hms, 0);
    LogCursor c;
    Attach(c, log.bytes());
    TimeField t = ReadTime(c);
    EXPECT_EQ(t.seconds, k.seconds) << k.hms;
    EXPECT_EQ(Text(t), k.text) << k.hms;
  }
}

TEST(ReadFields, DatesAreNotDosDirectoryDates) {
  struct Case {
    uint8_t hi, lo;
    const char* text;
    int32_t day_number;
  };
  const Case cases[] = {
      {0x20, 0x6E, "1988 03 14", 726253},  // DOS layout would say 1996
      {0x20, 0x3D, "1988 01 29", 726208},
      {0x21, 0xA0, "1988 13 00", 726545},  // out of range, shown as stored
      {0xFD, 0x9F, "2043 12 31", 746633},
      {0x00, 0x21, "1980 01 01", 723258},
  };
  for (const Case& k : cases) {
    LogCursor c;
    Attach(c, {k.hi, k.lo, 0x00});
    DateField d = ReadDate(c);
    EXPECT_EQ(Text(d), k.text) << k.text;
    EXPECT_EQ(d.day_number, k.day_number) << k.text;
  }
}

TEST(ReadFields, LastSecondOfTheRangeEncodesAsDocumented) {
  LogBuilder log;
  log.Date(2043, 12, 31).Header(0x04, "23:59:59", 0);
  const auto& b = log.bytes();
  EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 5),
            (std::vector<uint8_t>{0x05, 0x7E, 0xFB, 0xFD, 0x9F}));
  LogCursor c;
  Attach(c, b);
  EXPECT_EQ(ReadTime(c).seconds, 86399);
}

// The header as stored, field by field: out-of-range values included, so
// encoding the fields of any 8 bytes gives them back.
TEST(HeaderFields, EncodeIsTheInverseOfDecode) {
  HeaderFields h{kKindI, {23, 59, 59}, 2043, 12, 31, 104250};
  uint8_t out[kHeaderBytes];
  EncodeHeader(h, out);
  const uint8_t expected[] = {0x05, 0x7E, 0xFB, 0xFD, 0x9F, 0x3A, 0x97, 0x01};
  EXPECT_EQ(std::vector<uint8_t>(out, out + 8),
            std::vector<uint8_t>(expected, expected + 8));
  uint32_t state = 1;
  for (int i = 0; i < 10000; ++i) {
    uint8_t bytes[kHeaderBytes];
    for (uint8_t& b : bytes) b = (state = state * 1103515245 + 12345) >> 24;
    if (i < 256) bytes[0] = static_cast<uint8_t>(i);
    HeaderFields fields = DecodeHeader(bytes);
    EXPECT_EQ(fields.kind, bytes[0] & kKindMask);
    EncodeHeader(fields, out);
    ASSERT_EQ(std::vector<uint8_t>(out, out + 8),
              std::vector<uint8_t>(bytes, bytes + 8));
  }
}

TEST(ToDayNumber, ConsecutiveAcrossMonthAndYearEnds) {
  EXPECT_EQ(ToDayNumber(8, 2, 29), 726239);
  EXPECT_EQ(ToDayNumber(8, 3, 1), 726240);
  // Every day of the range is one more than the day before.
  int32_t previous = ToDayNumber(0, 1, 1) - 1;
  const uint16_t month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (uint16_t y = 0; y < 64; ++y) {
    for (uint16_t m = 1; m <= 12; ++m) {
      uint16_t last = month_days[m - 1] + (m == 2 && (1980 + y) % 4 == 0 ? 1 : 0);
      for (uint16_t d = 1; d <= last; ++d) {
        int32_t n = ToDayNumber(y, m, d);
        ASSERT_EQ(n, previous + 1) << 1980 + y << "-" << m << "-" << d;
        previous = n;
      }
    }
  }
  EXPECT_EQ(previous, 746633);
}

TEST(FormatHms, HoursWidenFromOneHundred) {
  const std::pair<int32_t, const char*> cases[] = {
      {0, "00 00 00"},      {32290, "08 58 10"},   {86399, "23 59 59"},
      {360000, "100 00 00"}, {4500, "01 15 00"},
      {2147483647, "596523 14 07"},
  };
  for (const auto& [seconds, text] : cases) {
    char out[kMaxHmsLength];
    size_t n = FormatHms(seconds, out);
    EXPECT_EQ(Text(out, n), text) << seconds;
  }
}

// The end-of-file rules: a field that starts at or behind the last byte reads
// as zero; one that runs past the end repeats the last byte.
TEST(EndOfFile, KindByteThatIsTheLastByteIsStillARecord) {
  LogCursor c;
  Attach(c, {0x04});
  ASSERT_TRUE(AtEnd(c));
  TimeField t = ReadTime(c);
  EXPECT_EQ(t.seconds, 0);
  EXPECT_EQ(Text(t), "00 00 00");
  DateField d = ReadDate(c);
  EXPECT_EQ(Text(d), "1980 00 00");
  EXPECT_EQ(d.day_number, 723226);
  EXPECT_EQ(ReadKeyCount(c), 0);
  LogText text;
  ReadText(c, text);  // the kind byte again, as length and as every character
  EXPECT_EQ(Text(text.bytes, text.length), std::string(4, '\x04'));
  EXPECT_EQ(c.position, 1 + 8 + 1 + 4);
  EXPECT_GT(c.position, c.size);
}

TEST(EndOfFile, CountRunningPastTheEndRepeatsTheLastByte) {
  LogCursor c;
  Attach(c, {0x00, 0x34, 0x12});
  MoveTo(c, 2);
  EXPECT_EQ(ReadKeyCount(c), 0x34 + 0x12 * 256 + 0x12 * 65536);
  EXPECT_EQ(c.position, 5);
}

TEST(EndOfFile, EmptyLogHasNoRecord) {
  LogCursor c;
  Attach(c, {});
  EXPECT_EQ(c.size, 0);
  EXPECT_EQ(c.position, 1);
  EXPECT_GT(c.position, c.size);
}

TEST(EndOfFile, TextRunningPastTheEndRepeatsTheLastByte) {
  LogCursor c;
  Attach(c, {0x05, 'A', 'B'});
  LogText text;
  ReadText(c, text);
  EXPECT_EQ(Text(text.bytes, text.length), "ABBBB");
  EXPECT_EQ(c.position, 7);
}

TEST(Cursor, MoveToFetchesTheByteThere) {
  LogCursor c;
  Attach(c, {10, 11, 12, 13});
  MoveTo(c, 3);
  EXPECT_EQ(c.current, 12);
  EXPECT_EQ(c.position, 3);
  MoveTo(c, 9);  // behind the end: nothing delivered, current kept
  EXPECT_EQ(c.current, 12);
  MoveTo(c, 1);
  EXPECT_EQ(c.current, 10);
}

// A regular file is read through a window that is refilled as the cursor
// leaves it; every byte must come out as from the whole content in memory,
// also across window ends and on the way back.
TEST(Cursor, FileWindowReadsLikeTheWholeContent) {
  TempDir dir;
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + i / 977);
  dir.Write("big.log", bytes);

  LogCursor file;
  ASSERT_EQ(OpenLog(file, dir.File("big.log")), LogOpenResult::kOk);
  Rewind(file);
  LogCursor memory;
  Attach(memory, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  ASSERT_EQ(file.size, memory.size);

  // Forward in long jumps, back in short and long ones, and over the end.
  const int64_t moves[] = {1, 2, 1048575, 1048576, 1048577, 1048578, 300000,
                           2097152, 5, 3145745, 3145744, 3145746, 3145729, 1,
                           1048577 + 262144, 1048577 + 262143};
  for (int64_t p : moves) {
    MoveTo(file, p);
    MoveTo(memory, p);
    ASSERT_EQ(file.current, memory.current) << p;
    LogText a, b;
    ReadText(file, a);
    ReadText(memory, b);
    ASSERT_EQ(Text(a.bytes, a.length), Text(b.bytes, b.length)) << p;
    ASSERT_EQ(file.current, memory.current) << p;
    ASSERT_EQ(file.position, memory.position) << p;
  }
  CloseLog(file);
}

TEST(OpenLog, RefusesDirectoriesAndNamesWithNul) {
  TempDir dir;
  LogCursor c;
  EXPECT_EQ(OpenLog(c, dir.path()), LogOpenResult::kCannotOpen);
  dir.Write("a", "x");
  EXPECT_EQ(OpenLog(c, dir.File("a") + std::string(1, '\0') + "b"),
            LogOpenResult::kCannotOpen);
  EXPECT_EQ(OpenLog(c, dir.File("missing")), LogOpenResult::kCannotOpen);
}

TEST(OpenLog, PipeIsReadWholeIntoMemory) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string log = ExampleLog().str();
  ASSERT_EQ(write(fds[1], log.data(), log.size()), static_cast<ssize_t>(log.size()));
  close(fds[1]);
  LogCursor c;
  ASSERT_EQ(OpenLog(c, "/proc/self/fd/" + std::to_string(fds[0])), LogOpenResult::kOk);
  close(fds[0]);
  Rewind(c);
  EXPECT_EQ(c.size, 105);
  EXPECT_EQ(c.current, 0x00);
  MoveTo(c, 86);
  EXPECT_EQ(c.current, 0x05);  // the last I record's kind byte
}

// A read that fails with an I/O error (here: a directory descriptor, which
// pread refuses) marks the cursor failed and delivers nothing.
TEST(Cursor, ReadErrorIsRecordedNotHidden) {
  TempDir dir;
  LogCursor c;
  c.fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(c.fd, 0);
  c.window.resize(4096);
  c.size = 100;
  c.current = 0x42;
  c.offset = 0;
  Fetch(c);
  EXPECT_TRUE(c.read_failed);
  EXPECT_EQ(c.current, 0x42);
  CloseLog(c);
}

// Positions past 2^31 must neither wrap nor stop the cursor: a sparse file
// of 3 GiB costs no disk.
TEST(Cursor, LogsOfMoreThanTwoGibibytesAreReadWhole) {
  TempDir dir;
  const int64_t far = (int64_t{1} << 31) + 100;  // 0-based offset of a byte
  {
    int fd = open(dir.File("big.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, int64_t{3} << 30), 0);
    const uint8_t text[] = {0x03, 'A', 'B', 'C', 0x2E};
    ASSERT_EQ(pwrite(fd, text, sizeof text, far), static_cast<ssize_t>(sizeof text));
    close(fd);
  }
  LogCursor c;
  ASSERT_EQ(OpenLog(c, dir.File("big.log")), LogOpenResult::kOk);
  Rewind(c);
  EXPECT_EQ(c.size, int64_t{3} << 30);
  MoveTo(c, far + 1);
  EXPECT_EQ(c.current, 0x03);
  LogText text;
  ReadText(c, text);
  EXPECT_EQ(Text(text.bytes, text.length), "ABC");
  EXPECT_EQ(c.position, far + 5);
  EXPECT_EQ(c.current, 0x2E);
  EXPECT_FALSE(AtEnd(c));
  CloseLog(c);
}

// A log cut short while it is read must not be dumped on from stale bytes.
TEST(Cursor, FileThatShrinksUnderTheCursorIsAFailedRead) {
  TempDir dir;
  dir.Write("log", std::string(2 * 1024 * 1024, 'x'));
  LogCursor c;
  ASSERT_EQ(OpenLog(c, dir.File("log")), LogOpenResult::kOk);
  Rewind(c);
  ASSERT_EQ(truncate(dir.File("log").c_str(), 100), 0);
  MoveTo(c, 50);  // still inside the first window
  EXPECT_FALSE(c.read_failed);
  MoveTo(c, 1536 * 1024);
  EXPECT_TRUE(c.read_failed);
  CloseLog(c);
}

}  // namespace
