// The elapsed-time look-ahead, driven through the library as the record loop
// drives it: the log sits under a LogCursor, the records before the one in
// question are read field by field, that record's fields are read, and then
// the look-ahead of its kind runs from the byte behind it. Every case also
// goes through the record's dump routine, because the rule that a program run
// must be closed by a return to the prompt lives there, not in LookAheadPD.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "dump_records.h"
#include "log_builder.h"
#include "log_reader.h"
#include "look_ahead.h"

namespace {

const char kBlank8[] = "        ";

// Reads one whole record, as its dump routine does, and returns its kind.
uint8_t ReadRecord(LogCursor& cursor, TimeField* time = nullptr,
                   DateField* date = nullptr) {
  uint8_t kind = cursor.current & kKindMask;
  TimeField t = ReadTime(cursor);
  DateField d = ReadDate(cursor);
  ReadKeyCount(cursor);
  if (kind == kKindS || kind == kKindI || kind == kKindP) {
    LogText text;
    ReadText(cursor, text);
  }
  if (time) *time = t;
  if (date) *date = d;
  return kind;
}

void WalkTo(LogCursor& cursor, int record) {
  for (int i = 0; i < record; ++i) ReadRecord(cursor);
}

// What LookAheadPD itself returns for a P record, before the P rule turns a
// run not closed by a D record into an unresolved one.
struct BeforePRule {
  const char* hours;
  const char* hms;
  int64_t total;
  bool clears;
};

struct LookAheadCase {
  const char* name;
  LogBuilder log;
  int record;          // 0-based: the record whose interval is looked at
  const char* hours;   // elapsed text, S flag off
  const char* hms;     // elapsed text, S flag on
  int64_t total;
  bool clears;         // the elapsed-ok flag is cleared
  int ending_kind = kNoEndingKind;  // P and D records only
  std::optional<BeforePRule> before_p_rule = std::nullopt;
};

std::string Str(const char* bytes, size_t n) { return std::string(bytes, n); }

// Catches what a dump routine writes to standard output.
class LineCatcher {
 public:
  LineCatcher() {
    EXPECT_EQ(pipe(fds_), 0);
    fcntl(fds_[0], F_SETFL, O_NONBLOCK);
  }
  ~LineCatcher() {
    close(fds_[0]);
    close(fds_[1]);
  }
  int fd() const { return fds_[1]; }
  std::string Take() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds_[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }

 private:
  int fds_[2];
};

void DumpOne(DumpRun& run, uint8_t kind) {
  run.record_kind = kind;
  if (kind == kKindS) DumpSRecord(run);
  else if (kind == kKindI) DumpIRecord(run);
  else if (kind == kKindP) DumpPRecord(run);
  else DumpDRecord(run);
}

void CheckCase(const LookAheadCase& k) {
  for (bool s_flag : {false, true}) {
    SCOPED_TRACE(std::string(k.name) + (s_flag ? ", S flag on" : ", S flag off"));
    const char* want_text = s_flag ? k.hms : k.hours;

    // The look-ahead itself.
    LogCursor cursor;
    AttachLogBytes(cursor, k.log.bytes());
    Rewind(cursor);
    WalkTo(cursor, k.record);
    TimeField time;
    DateField date;
    const uint8_t kind = ReadRecord(cursor, &time, &date);
    const int64_t position = cursor.position;
    const uint8_t current = cursor.current;
    bool elapsed_ok = true;
    LookAheadContext context{cursor, s_flag, elapsed_ok};
    const bool pd = kind != kKindS && kind != kKindI;
    Elapsed e = pd ? LookAheadPD(context, time.seconds, date.day_number)
                   : LookAheadSI(context, time.seconds, date.day_number);
    EXPECT_EQ(cursor.position, position) << "position moved";
    EXPECT_EQ(cursor.current, current) << "current changed";

    const char* raw_text = want_text;
    int64_t raw_total = k.total;
    bool raw_clears = k.clears;
    if (k.before_p_rule) {
      raw_text = s_flag ? k.before_p_rule->hms : k.before_p_rule->hours;
      raw_total = k.before_p_rule->total;
      raw_clears = k.before_p_rule->clears;
    }
    EXPECT_EQ(Str(e.text, e.length), raw_text);
    EXPECT_EQ(e.total, raw_total);
    EXPECT_EQ(!elapsed_ok, raw_clears) << "elapsed-ok flag";
    if (pd) {
      EXPECT_EQ(e.ending_kind, k.ending_kind) << "ending kind";
    }

    // The record's dump line, keystroke field on, carries the result.
    DumpRun run;
    LineCatcher catcher;
    run.line.out_fd = catcher.fd();
    run.flags.s_flag = s_flag;
    AttachLogBytes(run.cursor, k.log.bytes());
    Rewind(run.cursor);
    WalkTo(run.cursor, k.record);
    DumpOne(run, kind);
    EXPECT_EQ(run.cursor.position, position) << "not on the next record";
    EXPECT_EQ(!run.elapsed_ok, k.clears) << "elapsed-ok flag after the dump routine";
    std::string line = catcher.Take();
    const size_t keys_at = s_flag ? 24 : 21;
    char keys[kKeystrokeFieldWidth];
    FormatKeystrokes(k.total, keys);
    ASSERT_GT(line.size(), keys_at + 6 + std::string(want_text).size()) << line;
    EXPECT_EQ(line.substr(keys_at, 6), Str(keys, sizeof keys)) << line;
    EXPECT_EQ(line.substr(keys_at + 6, std::string(want_text).size()), want_text) << line;
  }
}

TEST(LookAhead, WorkedCases) {
  const LookAheadCase cases[] = {
      // The example log.
      {"example S START", ExampleLog(), 0, " 0.03055", "00 01 50", 12, false},
      {"example I OPS/BUDGET", ExampleLog(), 1, " 8.35000", "08 21 00", 108599, false},
      {"example P LEDGER.EXE", ExampleLog(), 2, " 1.25000", "01 15 00", 4321, false, 0x20},
      {"example D 10:15:30", ExampleLog(), 3, " 0.00833", "00 00 30", 17, false, 0x10},
      {"example P SORT.EXE", ExampleLog(), 4, " 7.07916", "07 04 45", 104250, false, 0x2E},
      {"example D Control-C", ExampleLog(), 5, kBlank8, kBlank8, -1, false},
      {"example I OPS/PAYROLL", ExampleLog(), 6, kBlank8, kBlank8, -1, false},
      // A D record directly before an S record closes an S record.
      {"S closed by D before S",
       LogBuilder().S("08:58:10", 0, "START").P("09:00:30", 5, "LEDGER.EXE")
           .D("10:15:30", 4321).S("11:00:00", 12, "NEXT"),
       0, " 1.28888", "01 17 20", 4326, false},
      {"D before S",
       LogBuilder().S("08:58:10", 0, "START").P("09:00:30", 5, "LEDGER.EXE")
           .D("10:15:30", 4321).S("11:00:00", 12, "NEXT"),
       2, kBlank8, kBlank8, 0, false, 0x00},
      {"S directly followed by S",
       LogBuilder().S("08:58:10", 0, "START").S("09:00:00", 3, "NEXT"),
       0, kBlank8, kBlank8, -1, true},
      {"S followed by P then S",
       LogBuilder().S("08:58:10", 0, "START").P("09:00:30", 5, "LEDGER.EXE")
           .S("11:00:00", 12, "NEXT"),
       0, kBlank8, kBlank8, -1, true},
      {"P closed by S",
       LogBuilder().S("08:58:10", 0, "START").P("09:00:30", 5, "LEDGER.EXE")
           .S("11:00:00", 12, "NEXT"),
       1, kBlank8, kBlank8, -1, true, 0x00, BeforePRule{kBlank8, kBlank8, 0, false}},
      {"S, P, D, end of log: S",
       LogBuilder().S("08:58:10", 0, "START").P("09:00:30", 5, "LEDGER.EXE")
           .D("10:15:30", 4321),
       0, kBlank8, kBlank8, -1, true},
      {"S, P, D, end of log: P",
       LogBuilder().S("08:58:10", 0, "START").P("09:00:30", 5, "LEDGER.EXE")
           .D("10:15:30", 4321),
       1, " 1.25000", "01 15 00", 4321, false, 0x20},
      {"S, P, D, end of log: D",
       LogBuilder().S("08:58:10", 0, "START").P("09:00:30", 5, "LEDGER.EXE")
           .D("10:15:30", 4321),
       2, kBlank8, kBlank8, -1, false},
      // Across midnight.
      {"S 23:30 closed by D 00:45 next day",
       LogBuilder().S("23:30:00", 0, "LATE").P("23:31:00", 2, "EDIT.EXE")
           .Date(1988, 3, 15).D("00:45:00", 700).S("08:00:00", 0, "NEXT"),
       0, " 1.25000", "01 15 00", 702, false},
      {"P 23:31 closed by D 00:45 next day",
       LogBuilder().S("23:30:00", 0, "LATE").P("23:31:00", 2, "EDIT.EXE")
           .Date(1988, 3, 15).D("00:45:00", 700).S("08:00:00", 0, "NEXT"),
       1, " 1.23333", "01 14 00", 700, false, 0x20},
      // LookAheadPD passes I records.
      {"P, I, D: P",
       LogBuilder().P("09:00:30", 5, "LEDGER.EXE").I("09:10:00", 7, "OPS/BUDGET")
           .D("10:15:30", 4321),
       0, " 1.25000", "01 15 00", 4328, false, 0x20},
      {"P, I, D: I",
       LogBuilder().P("09:00:30", 5, "LEDGER.EXE").I("09:10:00", 7, "OPS/BUDGET")
           .D("10:15:30", 4321),
       1, kBlank8, kBlank8, -1, true},
      {"P closed by P",
       LogBuilder().P("09:00:30", 5, "LEDGER.EXE").P("09:30:00", 8, "SORT.EXE"),
       0, kBlank8, kBlank8, -1, true, 0x10,
       BeforePRule{" 0.49166", "00 29 30", 8, false}},
      {"P, I, end of log",
       LogBuilder().P("09:00:30", 5, "LEDGER.EXE").I("09:10:00", 7, "OPS/BUDGET"),
       0, kBlank8, kBlank8, -1, true, kNoEndingKind,
       BeforePRule{kBlank8, kBlank8, -1, false}},
      {"D followed by S",
       LogBuilder().D("10:15:30", 4321).S("11:00:00", 3, "NEXT"),
       0, kBlank8, kBlank8, 0, false, 0x00},
      {"D closed by an earlier D",
       LogBuilder().D("10:15:30", 4321).D("10:00:00", 5),
       0, kBlank8, kBlank8, -1, true, 0x20},
      {"D closed by P of the day before",
       LogBuilder().D("10:15:30", 0).Date(1988, 3, 13).P("23:00:00", 5, "X.EXE"),
       0, kBlank8, kBlank8, -1, true, 0x10},
      {"closed at the same second",
       LogBuilder().S("08:58:10", 0, "START").I("08:58:10", 4, "OPS"),
       0, " 0.00000", "00 00 00", 4, false},
      {"100 hours",
       LogBuilder().S("08:00:00", 0, "START").Date(1988, 3, 18).I("12:00:00", 1, "OPS"),
       0, "100.0000", "100 00 00", 1, false},
      {"invalid kind passed as 8 bytes",
       LogBuilder().S("08:00:00", 0, "START").Header(0x30, "08:10:00", 9)
           .D("08:20:00", 10).S("09:00:00", 0, "NEXT"),
       0, " 0.33333", "00 20 00", 19, false},
  };
  for (const LookAheadCase& k : cases) CheckCase(k);
}

TEST(LookAhead, FurtherEdges) {
  // A P text holding bytes that would read as S and I kind bytes, and a
  // length byte that would read as an I record were the P record taken as
  // 8 bytes.
  const std::string tricky("\x04\x00\x20\x04", 4);
  const LookAheadCase cases[] = {
      // One byte behind a record is not "more of the log": unresolved, flag
      // kept. Two bytes are: the record there is read (time 00:00:00, date
      // zero, so timed before the record).
      {"S, one byte behind", LogBuilder().S("08:00:00", 0, "A").Raw({0x04}),
       0, kBlank8, kBlank8, -1, false},
      {"I, one byte behind", LogBuilder().I("08:00:00", 0, "A").Raw({0x20}),
       0, kBlank8, kBlank8, -1, false},
      {"P, one byte behind", LogBuilder().P("08:00:00", 0, "A").Raw({0x20}),
       0, kBlank8, kBlank8, -1, false},
      {"D, one byte behind", LogBuilder().D("08:00:00", 0).Raw({0x20}),
       0, kBlank8, kBlank8, -1, false},
      {"S, two bytes behind", LogBuilder().S("08:00:00", 0, "A").Raw({0x04, 0x00}),
       0, kBlank8, kBlank8, -1, true},
      {"P, two bytes behind", LogBuilder().P("08:00:00", 0, "A").Raw({0x20, 0x00}),
       0, kBlank8, kBlank8, -1, true, 0x20},
      // LookAheadSI skips a P text by its length byte.
      {"P text with 00h and 04h, closed by D before S",
       LogBuilder().S("08:00:00", 0, "A").P("08:10:00", 5, tricky)
           .D("08:20:00", 10).S("09:00:00", 0, "B"),
       0, " 0.33333", "00 20 00", 15, false},
      {"P text with 00h and 04h, closed by I",
       LogBuilder().S("08:00:00", 0, "A").P("08:10:00", 5, tricky)
           .I("09:00:00", 3, "B"),
       0, " 1.00000", "01 00 00", 8, false},
      // A record of an invalid kind is passed over by LookAheadSI and is not
      // a D record before an S record; LookAheadPD takes it as the closing
      // record, which the P rule then refuses for a P record.
      {"S, D, invalid kind, S",
       LogBuilder().S("08:00:00", 0, "A").D("08:10:00", 1).Header(0x30, "08:20:00", 2)
           .S("09:00:00", 0, "B"),
       0, kBlank8, kBlank8, -1, true},
      {"D closed by an invalid kind",
       LogBuilder().D("10:15:30", 0).Header(0x30, "10:20:00", 7),
       0, " 0.07500", "00 04 30", 7, false, 0x30},
      {"P closed by an invalid kind",
       LogBuilder().P("10:15:30", 0, "X.EXE").Header(0x30, "10:20:00", 7),
       0, kBlank8, kBlank8, -1, true, 0x30,
       BeforePRule{" 0.07500", "00 04 30", 7, false}},
      // A Control-C D record closes an S record as any D record does, also
      // with hour bit 4 in its kind byte.
      {"S closed by Control-C before S",
       LogBuilder().S("08:00:00", 0, "A").ControlC("08:30:00", 4).S("09:00:00", 0, "B"),
       0, " 0.50000", "00 30 00", 4, false},
      {"S closed by Control-C at 16:30 before S",
       LogBuilder().S("16:00:00", 0, "A").ControlC("16:30:00", 4).S("17:00:00", 0, "B"),
       0, " 0.50000", "00 30 00", 4, false},
      // Day numbers carry the elapsed time over midnight, month and year ends.
      {"D 23:30 to P 00:45 next day",
       LogBuilder().D("23:30:00", 0).Date(1988, 3, 15).P("00:45:00", 9, "X.EXE"),
       0, " 1.25000", "01 15 00", 9, false, 0x10},
      {"S 29 Feb 23:30 to I 1 Mar 00:45",
       LogBuilder().Date(1988, 2, 29).S("23:30:00", 0, "A").Date(1988, 3, 1)
           .I("00:45:00", 2, "B"),
       0, " 1.25000", "01 15 00", 2, false},
      {"I 31 Dec 23:30 to I 1 Jan 00:45",
       LogBuilder().Date(1987, 12, 31).I("23:30:00", 0, "A").Date(1988, 1, 1)
           .I("00:45:00", 3, "B"),
       0, " 1.25000", "01 15 00", 3, false},
  };
  for (const LookAheadCase& k : cases) CheckCase(k);
}

TEST(FormatHours, CutNotRoundedToEightCharacters) {
  const std::pair<int32_t, const char*> cases[] = {
      {0, " 0.00000"},        {1, " 0.00027"},        {30, " 0.00833"},
      {110, " 0.03055"},      {4500, " 1.25000"},     {7310, " 2.03055"},
      {36000, "10.00000"},    {86399, "23.99972"},    {359999, "99.99972"},
      {360000, "100.0000"},   {3600000, "1000.000"},  {36000000, "10000.00"},
      {360000000, "100000.0"}, {2147483647, "596523.2"},
  };
  for (const auto& [seconds, text] : cases) {
    char out[kMaxElapsedLength];
    size_t n = FormatHours(seconds, out);
    EXPECT_EQ(Str(out, n), text) << seconds;
  }
}

}  // namespace
