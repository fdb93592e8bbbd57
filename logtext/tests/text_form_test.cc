/*
 * Checks that a binary log turned into text by LogToText comes back byte for byte through
 * TextToLog, and that unfit text is refused at an exact line and column. The first tests pin the
 * wording of the text, from a regular log to damaged bytes. The round-trip test then sends a wide
 * range of logs through the shared helper ExpectRoundTrip. The Build tests start from hand-written
 * text and expect either bytes or a TextError. Several tests cut or patch the example log at fixed
 * offsets, so a change to its records moves those offsets.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "logs.h"
#include "text_parser.h"
#include "text_writer.h"

namespace {

// The size goes along with the pointer, so zero bytes inside a log count as data.
std::string Text(const std::string& log) {
  return LogToText(reinterpret_cast<const uint8_t*>(log.data()), log.size());
}

// LogToText writes these two lines ahead of the records, even for an empty log. On the way back
// the first must name the form, and the second reads as a comment.
constexpr char kHead[] =
    "# tavixlog text 1\n"
    "# kind date time keystrokes \"text\"\n";

// text(log) builds log again, and that log gives the same text again.
void ExpectRoundTrip(const std::string& log, const std::string& name) {
  // Names the log in a failure, since one test sends hundreds of logs through here.
  SCOPED_TRACE(name);
  std::string text = Text(log);
  std::string built;
  TextError error;
  // A failed ASSERT leaves just this helper, and the calling test goes on with its next log.
  // Without the stop, the comparison below would run on the empty string that TextToLog leaves
  // after a refusal.
  ASSERT_TRUE(TextToLog(text, built, error))
      << error.line << ":" << error.column << ": " << error.message << "\n"
      << text;
  ASSERT_EQ(built, log) << text;
  EXPECT_EQ(Text(built), text);
}

std::string ReadFile(const std::filesystem::path& path) {
  // The seeds are raw bytes, and text mode could translate line ends on some platforms.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A D record takes 8 bytes and a record with a text takes 9 plus the text. The seven records
// therefore begin at offsets 0, 14, 33, 52, 60, 77 and 85, and the log is 105 bytes long. The
// tests below rely on these offsets.
TEST(TextForm, ExampleLogReadsAsItsRecords) {
  EXPECT_EQ(Text(ExampleLog().str()),
            std::string(kHead) +
                "S 1988-03-14 08:58:10 0 \"START\"\n"
                "I 1988-03-14 09:00:00 12 \"OPS/BUDGET\"\n"
                "P 1988-03-14 09:00:30 5 \"LEDGER.EXE\"\n"
                "D 1988-03-14 10:15:30 4321\n"
                "P 1988-03-14 10:16:00 17 \"SORT.EXE\"\n"
                "D^C 1988-03-14 17:20:45 104250\n"
                "I 1988-03-14 17:21:00 6 \"OPS/PAYROLL\"\n");
  EXPECT_EQ(Text(""), kHead);
}

// What the readable fields cannot say is still written so that it builds
// back: the line each log gives behind the head.
TEST(TextForm, WritesWhatIsNotARecordOfTheLoggerAsStored) {
  const std::string example = ExampleLog().str();
  std::string bad_kind = example;
  // The D record at 52 holds hour 10. With the hour's bit 4 set in the kind byte it reads as 10 +
  // 16 = 26, and the other fields stay as they were.
  bad_kind[52] = 0x31;  // kind 30h with hour bit 4
  struct Case {
    const char* name;
    std::string log;
    std::string lines;
  };
  // The slices follow the record borders of the example: substr(33, 19 + 8 + 17) is its P, D and P
  // records. In "lost byte" the D record loses its first byte, so 7 bytes at offset 19 become raw,
  // the next P record begins at 19 + 7 = 26 and the cut one at 26 + 17 = 43. The "# record" lines
  // are comments to the parser; the bytes come back from the ? and raw lines.
  const Case cases[] = {
      {"fields out of range, hour bit 4 set",
       HeaderBytes(0x21, 31, 63, 63, 2043, 31, 0, 16777215),
       "D 2043-31-00 31:63:63 16777215\n"},
      {"zero fields", HeaderBytes(0x20, 0, 0, 0, 1980, 0, 0, 0),
       "D 1980-00-00 00:00:00 0\n"},
      {"other D kinds", HeaderBytes(0x22, 8, 0, 0, 1988, 3, 14, 1) +
                            HeaderBytes(0x2C, 17, 0, 0, 1988, 3, 14, 2),
       "D22 1988-03-14 08:00:00 1\nD2C 1988-03-14 17:00:00 2\n"},
      {"escapes", HeaderBytes(0x10, 9, 0, 0, 1988, 3, 14, 5) +
                      TextField(std::string("a\"b\\c\x00\x1F\x7F\xFF ~", 11)),
       "P 1988-03-14 09:00:00 5 \"a\\\"b\\\\c\\x00\\x1F\\x7F\\xFF ~\"\n"},
      {"empty text", HeaderBytes(0x00, 8, 0, 0, 1988, 3, 14, 0) + TextField(""),
       "S 1988-03-14 08:00:00 0 \"\"\n"},
      {"invalid kind in the middle",
       bad_kind.substr(33, 19 + 8 + 17),
       "P 1988-03-14 09:00:30 5 \"LEDGER.EXE\"\n"
       "# record 2 at offset 19: invalid kind 30h, taken as a bare header\n"
       "?30 1988-03-14 26:15:30 4321\n"
       "P 1988-03-14 10:16:00 17 \"SORT.EXE\"\n"},
      {"cut text record", example.substr(85, 15),
       "# record 1 at offset 0: cut short by the end of the log, 15 of 20 bytes\n"
       "raw 05 15 40 20 6E 06 00 00 0B 4F 50 53 2F 50 41\n"},
      {"cut before the length byte", example.substr(0, 3),
       "# record 1 at offset 0: cut short by the end of the log, 3 of at least 9 bytes\n"
       "raw 00 8E 8A\n"},
      {"garbage tail", std::string("\xFF\xFF\x01", 3),
       "# record 1 at offset 0: 3 bytes that are no record\n"
       "raw FF FF 01\n"},
      {"stray byte", example.substr(33, 19) + "\xFF" + example.substr(52),
       "P 1988-03-14 09:00:30 5 \"LEDGER.EXE\"\n"
       "# record 2 at offset 19: 1 byte that is no record\n"
       "raw FF\n"
       "D 1988-03-14 10:15:30 4321\n"
       "P 1988-03-14 10:16:00 17 \"SORT.EXE\"\n"
       "D^C 1988-03-14 17:20:45 104250\n"
       "I 1988-03-14 17:21:00 6 \"OPS/PAYROLL\"\n"},
      {"lost byte", example.substr(33, 19) + example.substr(53, 24 + 5),
       "P 1988-03-14 09:00:30 5 \"LEDGER.EXE\"\n"
       "# record 2 at offset 19: 7 bytes that are no record\n"
       "raw A3 DE 20 6E E1 10 00\n"
       "P 1988-03-14 10:16:00 17 \"SORT.EXE\"\n"
       "# record 4 at offset 43: cut short by the end of the log, 5 of 8 bytes\n"
       "raw 2F 15 2D 20 6E\n"},
      {"invalid kind with a text", "\x12" + example.substr(34),
       "# record 1 at offset 0: invalid kind 12h, with a text field\n"
       "?12 1988-03-14 09:00:30 5 \"LEDGER.EXE\"\n"
       "D 1988-03-14 10:15:30 4321\n"
       "P 1988-03-14 10:16:00 17 \"SORT.EXE\"\n"
       "D^C 1988-03-14 17:20:45 104250\n"
       "I 1988-03-14 17:21:00 6 \"OPS/PAYROLL\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The exact text is compared as well, because the round trip alone would accept any wording
    // that builds back.
    EXPECT_EQ(Text(c.log), kHead + c.lines);
    ExpectRoundTrip(c.log, c.name);
  }
}

// Logs the suite builds and every seed of the fuzz corpus, with and without
// its switch byte, and damaged forms of the example.
TEST(RoundTrip, IsExactForEveryLog) {
  const std::string example = ExampleLog().str();
  ExpectRoundTrip(example, "example");
  ExpectRoundTrip(UnclosedProgramLog().str(), "unclosed program");
  ExpectRoundTrip("", "empty");
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(FUZZ_CORPUS_DIR)) {
    std::string bytes = ReadFile(entry.path());
    ExpectRoundTrip(bytes, entry.path().filename().string());
    // An empty seed has no first byte to drop, and substr(1) on it would throw.
    if (!bytes.empty()) {
      ExpectRoundTrip(bytes.substr(1), entry.path().filename().string() + " log");
    }
    ++seeds;
  }
  // With an empty or wrongly set corpus directory the loop above would pass without having checked
  // anything.
  EXPECT_GT(seeds, 10);
  // The cuts run from 0 to the full 105 bytes, so they fall inside headers, before length bytes,
  // inside texts and on record borders.
  for (size_t n = 0; n <= example.size(); ++n) {
    ExpectRoundTrip(example.substr(0, n), "example cut to " + std::to_string(n));
  }
  // A changed kind byte can also shift how the bytes behind it are divided. With 10h at 52 the
  // record is a P, and byte 60, the next record's kind byte 10h, stands where a text length of 16
  // would.
  for (int kind = 0; kind < 256; ++kind) {
    std::string log = example;
    log[52] = static_cast<char>(kind);  // the D record's kind byte
    ExpectRoundTrip(log, "kind byte " + std::to_string(kind) + " at 52");
    ExpectRoundTrip(std::string(1, static_cast<char>(kind)), "one byte");
    ExpectRoundTrip(example + std::string(1, static_cast<char>(kind)),
                    "one byte behind");
  }
  // A text holds 255 bytes, one fewer than there are byte values, so two texts are used: the first
  // takes 00h to FEh, the second 01h to FFh. Hour 23 of the second header has bit 4 set, hence its
  // kind byte 05h.
  std::string all_bytes;
  for (int b = 0; b < 256; ++b) all_bytes += static_cast<char>(b);
  ExpectRoundTrip(HeaderBytes(0x00, 8, 0, 0, 1988, 3, 14, 0) +
                      TextField(all_bytes.substr(0, 255)) +
                      HeaderBytes(0x05, 23, 59, 59, 2043, 12, 31, 0) +
                      TextField(all_bytes.substr(1, 255)),
                  "texts of 255 bytes, every byte");
  ExpectRoundTrip(all_bytes, "every byte once");
  // Bytes of a fixed pseudo-random sequence: mostly invalid kinds, and cut
  // records of any length at the end.
  uint32_t state = 12345;
  // Unsigned arithmetic wraps, so the sequence is the same in each run and a failing index can be
  // repeated. The shift by 23 keeps the top 9 bits, a length of 0 to 511, and the shift by 24
  // keeps the top 8, one byte.
  for (int i = 0; i < 300; ++i) {
    std::string log;
    size_t length = (state = state * 1103515245 + 12345) >> 23;
    for (size_t k = 0; k < length; ++k) {
      state = state * 1103515245 + 12345;
      log += static_cast<char>(state >> 24);
    }
    ExpectRoundTrip(log, "random " + std::to_string(i));
  }
}

// Blanks, comments, CR LF, either case of hex and a last line without LF
// all read as the canonical text does.
TEST(Build, ReadsTheFormLeniently) {
  // Here \x42 stands for B, 0017 for 17 and D2E for D^C. The last record is split over two raw
  // lines, first the header with length byte 0Bh and then the 11 bytes of text, so raw lines are
  // joined without regard to record borders.
  const std::string text =
      "# tavixlog text 1  \r\n"
      "\n"
      "   # a comment\n"
      "S\t1988-03-14  08:58:10 0 \"START\"   \r\n"
      "I 1988-03-14 09:00:00 12 \"OPS/\\x42UDGET\"\n"
      "  P 1988-03-14 09:00:30 5 \"LEDGER.EXE\"\n"
      "D 1988-03-14 10:15:30 4321\n"
      "P 1988-03-14 10:16:00 0017 \"SORT.EXE\"\n"
      "D2E 1988-03-14 17:20:45 104250\n"
      "raw 05 15 40 20 6e 06 00 00 0b\n"
      "raw 4F 50 53 2F 50 41 59 52 4F 4C 4C";
  std::string built;
  TextError error;
  ASSERT_TRUE(TextToLog(text, built, error)) << error.line << ":" << error.column
                                             << ": " << error.message;
  EXPECT_EQ(built, ExampleLog().str());
}

// Each line below, behind the first line, is refused at its column.
TEST(Build, RefusesWhatIsNotTheFormNamingLineAndColumn) {
  // One byte more than a text can hold. The refusal points at the 256th byte, not at the opening
  // quote.
  const std::string long_text(256, 'x');
  struct Case {
    std::string line;
    size_t column;
    const char* message;
  };
  // In a plain S line the date begins at column 3, the time at 14, the count at 23, the quote at
  // 25 and the text at 26. A part that is out of range is pointed at itself, so month 32 is at 3 +
  // 5 = 8. Something missing at the end is reported one past the last byte, as for "S" at column
  // 2.
  const Case cases[] = {
      {"S 1988-03-14 08:00:00 0 \"" + long_text + "\"", 26 + 255,
       "text longer than 255 bytes"},
      {"S 2044-03-14 08:00:00 0 \"\"", 3, "year 2044 cannot be stored (1980 to 2043)"},
      {"S 1979-03-14 08:00:00 0 \"\"", 3, "year 1979 cannot be stored"},
      {"S 1988-32-14 08:00:00 0 \"\"", 8, "month 32 cannot be stored (0 to 31)"},
      {"S 1988-03-32 08:00:00 0 \"\"", 11, "day 32 cannot be stored"},
      {"S 1988-3-14 08:00:00 0 \"\"", 3, "is not YYYY-MM-DD"},
      {"S 1988-03-14 32:00:00 0 \"\"", 14, "hour 32 cannot be stored (0 to 31)"},
      {"S 1988-03-14 08:64:00 0 \"\"", 17, "minute 64 cannot be stored (0 to 63)"},
      {"S 1988-03-14 08:00:64 0 \"\"", 20, "second 64 cannot be stored"},
      {"S 1988-03-14 8:00:00 0 \"\"", 14, "is not HH:MM:SS"},
      {"S 1988-03-14 08:00:00 16777216 \"\"", 23,
       "keystroke count \"16777216\" cannot be stored"},
      {"S 1988-03-14 08:00:00 -1 \"\"", 23, "is not a decimal number"},
      {"X 1988-03-14 08:00:00 0", 1, "unknown kind \"X\""},
      {"  s 1988-03-14 08:00:00 0 \"\"", 3, "unknown kind \"s\""},
      {"\xC4 1988", 1, "unknown kind \"\\xC4\""},
      {"D30 1988-03-14 08:00:00 0", 2, "is not a D kind"},
      {"D21 1988-03-14 08:00:00 0", 3, "is odd"},
      {"?04 1988-03-14 08:00:00 0", 2, "is valid"},
      {"S 1988-03-14 08:00:00 0 START", 25, "missing quote"},
      {"S 1988-03-14 08:00:00 0 \"START", 31, "missing closing quote of the text opened at column 25"},
      {"S 1988-03-14 08:00:00 0", 24, "text expected"},
      {"S 1988-03-14 08:00:00", 22, "keystroke count expected"},
      {"S", 2, "date expected"},
      {"S 1988-03-14 08:00:00 0 \"A\" B", 29, "nothing may follow the text: \"B\""},
      {"S 1988-03-14 08:00:00 0 \"A\\nB\"", 27, "unknown escape"},
      {"S 1988-03-14 08:00:00 0 \"A\\x4\"", 27, "\\x needs two hex digits"},
      {"S 1988-03-14 08:00:00 0 \"A\tB\"", 27, "byte 09h in a text must be written \\x09"},
      {"S 1988-03-14 08:00:00 0 \"\xE9\"", 26, "byte E9h"},
      {"D 1988-03-14 08:00:00 0 \"A\"", 25, "a D record has no text"},
      {"D 1988-03-14 08:00:00 0 7", 25, "nothing may follow the keystroke count"},
      {"raw 0G", 5, "raw bytes are pairs of hex digits"},
      {"raw 123", 5, "raw bytes are pairs"},
      {"raw", 4, "raw line without bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string built = "unchanged";
    TextError error;
    EXPECT_FALSE(TextToLog("# tavixlog text 1\nD 1988-03-14 08:00:00 0\n" + c.line + "\n",
                           built, error));
    EXPECT_EQ(error.line, 3);
    EXPECT_EQ(error.column, c.column);
    EXPECT_NE(error.message.find(c.message), std::string::npos) << error.message;
    EXPECT_EQ(built, "");
  }
}

TEST(Build, RefusesATextThatDoesNotNameTheForm) {
  struct Case {
    std::string text;
    size_t column;
    const char* message;
  };
  // The form must be named on the very first line, so even a blank line ahead of it is refused.
  // For version 2 the column is 17, just behind the 16 bytes of the prefix.
  const Case cases[] = {
      {"", 1, "empty"},
      {"S 1988-03-14 08:00:00 0 \"\"\n", 1, "not the tavixlog text form"},
      {"\n# tavixlog text 1\n", 1, "not the tavixlog text form"},
      {"# tavixlog text 2\n", 17, "version \"2\" is not known"},
      {"1988 03 14  08 58 S>    12  0.03055 START\r\n", 1, "first line must be"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string built;
    TextError error;
    EXPECT_FALSE(TextToLog(c.text, built, error));
    EXPECT_EQ(error.line, 1);
    EXPECT_EQ(error.column, c.column);
    EXPECT_NE(error.message.find(c.message), std::string::npos) << error.message;
  }
}

TEST(Build, RefusesALineLongerThanTheLimit) {
  // The # counts toward the limit: this line is one byte over it, and the one below, with one x
  // fewer, has exactly the permitted length and passes as a comment.
  std::string text = "# tavixlog text 1\n#" + std::string(kLongestInputLine, 'x') + "\n";
  std::string built;
  TextError error;
  EXPECT_FALSE(TextToLog(text, built, error));
  EXPECT_EQ(error.line, 2);
  EXPECT_NE(error.message.find("line longer than"), std::string::npos);
  text = "# tavixlog text 1\n#" + std::string(kLongestInputLine - 1, 'x') + "\n";
  EXPECT_TRUE(TextToLog(text, built, error)) << error.message;
}

}  // namespace
