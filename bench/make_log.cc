// make_log: writes big usage logs for the benchmark, the same bytes for the
// same shape, record count and seed.
//
//   make_log --shape SHAPE --records N [--seed S] [--per-account K] --out FILE
//
// Shapes:
//   realistic   working days of an office PC: an S record at the start of the
//               day, a few I records (accounts), each followed by many P/D
//               pairs; some Control-C D records, the afternoon past 16:00,
//               keystroke counts of D records up to tens of thousands.
//               The shape of a day does not depend on N, so that time per
//               record is comparable between sizes; dates run on from
//               1985-01-02 over working days and wrap from 2043 to 1980.
//   i_then_pd   one I record, then P/D pairs: the I record's look-ahead
//               passes the whole log.
//   p_then_i    one P record, then I records: the P record's look-ahead
//               reads every I record in full.
//   s_only      S records only: no interval is ever closed.
//   zeros       N × 9 zero bytes, read as N empty S records at 00:00:00.
//   accounts    blocks of 100 records (--per-account K: of K, at least 2),
//               each an I record of an account of its own (ACCT00001, ...)
//               and then P/D pairs: N / K accounts, the shape that makes a
//               report per account slow and its groups many.
//
// Record layout (8-byte header, S/I/P records add a counted text):
//   0..2 time, most significant first: kind bits 7..1 of byte 0, hour bit 4
//        in byte 0 bit 0, hour bits 3..0, minute (6 bits), second (6 bits)
//   3..4 date, most significant first: year - 1980 (6), month (5), day (5)
//   5..7 keystroke count, least significant first
//   8    text length n, then n bytes (S, I, P only)

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr uint8_t kKindS = 0x00;
constexpr uint8_t kKindI = 0x04;
constexpr uint8_t kKindP = 0x10;
constexpr uint8_t kKindD = 0x20;
constexpr uint8_t kKindDControlC = 0x2E;
constexpr int32_t kLastSecondOfDay = 86399;
constexpr int64_t kMaxRecords = 100'000'000;

// splitmix64: small, fast and the same on every platform (the standard
// library's distributions are not).
struct Random {
  uint64_t state;
};

uint64_t NextRandom(Random& random) {
  uint64_t z = (random.state += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

// Uniform in [low, high]; the tiny modulo bias does not matter here.
int32_t PickBetween(Random& random, int32_t low, int32_t high) {
  auto span = static_cast<uint64_t>(high - low) + 1;
  return low + static_cast<int32_t>(NextRandom(random) % span);
}

bool PickChance(Random& random, int32_t percent) {
  return PickBetween(random, 0, 99) < percent;
}

// Skewed towards the low end: the smallest of two uniform picks.
int32_t PickMostlyLow(Random& random, int32_t low, int32_t high) {
  int32_t a = PickBetween(random, low, high);
  int32_t b = PickBetween(random, low, high);
  return a < b ? a : b;
}

struct Calendar {
  int32_t year = 1985;  // 1980..2043
  int32_t month = 1;
  int32_t day = 2;
  int32_t weekday = 3;  // 0 Sunday: 1985-01-02 was a Wednesday
};

int32_t DaysInMonth(int32_t year, int32_t month) {
  constexpr int32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && year % 4 == 0) return 29;  // 1980..2043: no century rule
  return kDays[month - 1];
}

void AdvanceDay(Calendar& calendar) {
  calendar.weekday = (calendar.weekday + 1) % 7;
  if (++calendar.day <= DaysInMonth(calendar.year, calendar.month)) return;
  calendar.day = 1;
  if (++calendar.month <= 12) return;
  calendar.month = 1;
  if (++calendar.year > 2043) calendar.year = 1980;
}

void AdvanceWorkingDay(Calendar& calendar) {
  do {
    AdvanceDay(calendar);
  } while (calendar.weekday == 0 || calendar.weekday == 6);
}

struct LogWriter {
  std::FILE* file = nullptr;
  int64_t records = 0;
  int64_t limit = 0;
  bool failed = false;
};

bool Full(const LogWriter& writer) { return writer.records >= writer.limit; }

void WriteBytes(LogWriter& writer, const void* bytes, size_t count) {
  if (std::fwrite(bytes, 1, count, writer.file) != count) writer.failed = true;
}

void WriteHeader(LogWriter& writer, uint8_t kind, int32_t seconds,
                 const Calendar& calendar, uint32_t keys) {
  auto hour = static_cast<uint32_t>(seconds / 3600);
  auto minute = static_cast<uint32_t>(seconds / 60 % 60);
  auto second = static_cast<uint32_t>(seconds % 60);
  uint32_t time = static_cast<uint32_t>(kind & 0xFE) << 16 | hour << 12 |
                  minute << 6 | second;
  uint32_t date = static_cast<uint32_t>(calendar.year - 1980) << 10 |
                  static_cast<uint32_t>(calendar.month) << 5 |
                  static_cast<uint32_t>(calendar.day);
  uint8_t bytes[8] = {
      static_cast<uint8_t>(time >> 16), static_cast<uint8_t>(time >> 8),
      static_cast<uint8_t>(time),       static_cast<uint8_t>(date >> 8),
      static_cast<uint8_t>(date),       static_cast<uint8_t>(keys),
      static_cast<uint8_t>(keys >> 8),  static_cast<uint8_t>(keys >> 16)};
  WriteBytes(writer, bytes, sizeof bytes);
  ++writer.records;
}

void WriteRecord(LogWriter& writer, uint8_t kind, int32_t seconds,
                 const Calendar& calendar, uint32_t keys,
                 std::string_view text) {
  WriteHeader(writer, kind, seconds, calendar, keys);
  auto length = static_cast<uint8_t>(text.size());
  WriteBytes(writer, &length, 1);
  WriteBytes(writer, text.data(), text.size());
}

constexpr std::string_view kAccounts[] = {
    "OPS/BUDGET", "OPS/PAYROLL", "SALES/NORTH", "SALES/SOUTH", "ADMIN",
    "ENG/DRAWINGS", "LEGAL", "PERSONNEL/HIRING", "STORES", "TRAINING"};

constexpr std::string_view kPrograms[] = {
    "WP.EXE", "LEDGER.EXE", "SORT.EXE", "DBASE.EXE", "LOTUS.COM", "EDLIN.COM",
    "FORMAT.COM", "CHKDSK.COM", "PRINT.COM", "BACKUP.COM", "XCOPY.EXE",
    "C:\\WORD\\WORD.EXE", "C:\\ACCOUNTS\\PAYROLL\\PAYRUN.EXE",
    "C:\\UTIL\\NORTON\\NU.EXE", "D:\\CAD\\DRAW.EXE", "MORE.COM",
    "C:\\DB\\APPS\\INVENTRY\\STOCKTAK.EXE", "TERM.EXE", "PKZIP.EXE",
    "C:\\GAMES\\CHESS.EXE"};

template <size_t N>
std::string_view PickName(Random& random, const std::string_view (&names)[N]) {
  return names[static_cast<size_t>(PickBetween(random, 0, int32_t{N} - 1))];
}

// One working day: S, then accounts with their program runs, until the
// record limit or the evening. Times only go forward within the day.
void WriteWorkingDay(LogWriter& writer, Random& random, Calendar& calendar) {
  int32_t now = PickBetween(random, 7 * 3600 + 1800, 9 * 3600);
  WriteRecord(writer, kKindS, now, calendar,
              static_cast<uint32_t>(PickBetween(random, 0, 12)),
              PickChance(random, 10) ? " START" : "START");
  int32_t accounts = PickBetween(random, 1, 4);
  int32_t end_of_day = PickBetween(random, 16 * 3600 + 1800, 19 * 3600);
  for (int32_t a = 0; a < accounts && now < end_of_day && !Full(writer); ++a) {
    now += PickBetween(random, 20, 600);
    WriteRecord(writer, kKindI, now, calendar,
                static_cast<uint32_t>(PickBetween(random, 0, 60)),
                PickName(random, kAccounts));
    int32_t runs = PickBetween(random, 8, 60);
    for (int32_t r = 0; r < runs && !Full(writer); ++r) {
      now += PickMostlyLow(random, 2, 240);
      if (now > end_of_day) break;
      WriteRecord(writer, kKindP, now, calendar,
                  static_cast<uint32_t>(PickMostlyLow(random, 0, 200)),
                  PickName(random, kPrograms));
      if (Full(writer)) break;
      now += PickMostlyLow(random, 5, 1200);
      uint8_t kind = PickChance(random, 4) ? kKindDControlC : kKindD;
      // Most runs see few keys; word processing and data entry many.
      int32_t keys = PickChance(random, 15) ? PickBetween(random, 2000, 60000)
                                            : PickMostlyLow(random, 0, 3000);
      WriteHeader(writer, kind, now, calendar, static_cast<uint32_t>(keys));
    }
  }
  AdvanceWorkingDay(calendar);
}

void WriteRealistic(LogWriter& writer, Random& random) {
  Calendar calendar;
  while (!Full(writer) && !writer.failed) {
    WriteWorkingDay(writer, random, calendar);
  }
}

// Runs of records one minute apart, moving to the next day at midnight.
struct Clock {
  Calendar calendar;
  int32_t seconds = 8 * 3600;
};

void Tick(Clock& clock) {
  clock.seconds += 60;
  if (clock.seconds > kLastSecondOfDay) {
    clock.seconds = 0;
    AdvanceDay(clock.calendar);
  }
}

void WriteIThenPd(LogWriter& writer, Random& random) {
  Clock clock;
  WriteRecord(writer, kKindI, clock.seconds, clock.calendar, 3, "OPS/BUDGET");
  while (!Full(writer) && !writer.failed) {
    Tick(clock);
    WriteRecord(writer, kKindP, clock.seconds, clock.calendar, 5,
                PickName(random, kPrograms));
    if (Full(writer)) break;
    Tick(clock);
    WriteHeader(writer, kKindD, clock.seconds, clock.calendar,
                static_cast<uint32_t>(PickBetween(random, 0, 30000)));
  }
}

void WritePThenI(LogWriter& writer, Random& random) {
  Clock clock;
  WriteRecord(writer, kKindP, clock.seconds, clock.calendar, 5, "WP.EXE");
  while (!Full(writer) && !writer.failed) {
    Tick(clock);
    WriteRecord(writer, kKindI, clock.seconds, clock.calendar,
                static_cast<uint32_t>(PickBetween(random, 0, 60)),
                PickName(random, kAccounts));
  }
}

void WriteSOnly(LogWriter& writer, Random& random) {
  Clock clock;
  while (!Full(writer) && !writer.failed) {
    WriteRecord(writer, kKindS, clock.seconds, clock.calendar,
                static_cast<uint32_t>(PickBetween(random, 0, 60)), "START");
    Tick(clock);
  }
}

void WriteAccounts(LogWriter& writer, Random& random, int64_t per_account) {
  Clock clock;
  for (int64_t account = 1; !Full(writer) && !writer.failed; ++account) {
    char name[32];
    std::snprintf(name, sizeof name, "ACCT%05lld", static_cast<long long>(account));
    WriteRecord(writer, kKindI, clock.seconds, clock.calendar, 3, name);
    // With 100: 49 runs, then one more return to the prompt.
    for (int64_t i = 0; i < per_account - 1 && !Full(writer); ++i) {
      Tick(clock);
      if (i % 2 == 0 && i < per_account - 2) {
        WriteRecord(writer, kKindP, clock.seconds, clock.calendar, 5,
                    PickName(random, kPrograms));
      } else {
        WriteHeader(writer, kKindD, clock.seconds, clock.calendar,
                    static_cast<uint32_t>(PickBetween(random, 0, 30000)));
      }
    }
    Tick(clock);
  }
}

std::string MixedName(Random& random, int32_t pool, bool program) {
  int32_t n = PickBetween(random, 0, pool - 1);
  // Long paths of one file name in three folders: cut to their ends, alike.
  std::string name = program ? (n % 7 == 0 ? "C:\\APPS\\DEPT" +
                                                 std::to_string(PickBetween(random, 0, 2)) +
                                                 "\\LONGNAMED\\PROG" + std::to_string(n) + ".EXE"
                                           : "PROG" + std::to_string(n) + ".EXE")
                             : "USER" + std::to_string(n);
  if (n % 5 == 0) name += n % 10 == 0 ? "M\x81" : "M\x9A";  // u-umlaut, lower and upper
  if (PickChance(random, 20)) {
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return name;
}

void WriteMixed(LogWriter& writer, Random& random) {
  Clock clock;
  int32_t accounts = static_cast<int32_t>(writer.limit / 10 + 1);
  // Runs before any S or I record: intervals of no account of their own.
  WriteRecord(writer, kKindP, clock.seconds, clock.calendar, 2, "EARLY.EXE");
  Tick(clock);
  WriteHeader(writer, kKindD, clock.seconds, clock.calendar, 7);
  while (!Full(writer) && !writer.failed) {
    Tick(clock);
    if (PickChance(random, 6)) {
      WriteRecord(writer, kKindS, clock.seconds, clock.calendar,
                  static_cast<uint32_t>(PickBetween(random, 0, 40)), "START");
    } else {
      WriteRecord(writer, kKindI, clock.seconds, clock.calendar,
                  static_cast<uint32_t>(PickBetween(random, 0, 90)),
                  MixedName(random, accounts, false));
    }
    int32_t runs = PickBetween(random, 0, 4);
    for (int32_t r = 0; r < runs && !Full(writer); ++r) {
      Tick(clock);
      WriteRecord(writer, kKindP, clock.seconds, clock.calendar,
                  static_cast<uint32_t>(PickMostlyLow(random, 0, 900)),
                  MixedName(random, 300, true));
      if (Full(writer)) break;
      for (int32_t t = PickBetween(random, 0, 30); t > 0; --t) Tick(clock);
      uint8_t kind = PickChance(random, 5) ? kKindDControlC : kKindD;
      int32_t keys = PickChance(random, 3) ? PickBetween(random, 100000, 9000000)
                                           : PickMostlyLow(random, 0, 20000);
      WriteHeader(writer, kind, clock.seconds, clock.calendar, static_cast<uint32_t>(keys));
    }
  }
}

void WriteZeros(LogWriter& writer) {
  static const uint8_t kZeros[9 * 1024] = {};
  while (!Full(writer) && !writer.failed) {
    int64_t batch = writer.limit - writer.records;
    if (batch > 1024) batch = 1024;
    WriteBytes(writer, kZeros, static_cast<size_t>(batch) * 9);
    writer.records += batch;
  }
}

struct Options {
  std::string_view shape;
  int64_t records = -1;
  uint64_t seed = 1;
  int64_t per_account = 100;  // records of each account of the accounts shape
  const char* out = nullptr;
};

bool ParseNumber(const char* text, int64_t& value) {
  char* end = nullptr;
  errno = 0;
  long long parsed = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || parsed < 0) return false;
  value = parsed;
  return true;
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view name = argv[i];
    const char* value = argv[i + 1];
    int64_t number = 0;
    if (name == "--shape") {
      options.shape = value;
    } else if (name == "--records") {
      if (!ParseNumber(value, number)) return false;
      options.records = number;
    } else if (name == "--seed") {
      if (!ParseNumber(value, number)) return false;
      options.seed = static_cast<uint64_t>(number);
    } else if (name == "--per-account") {
      if (!ParseNumber(value, number) || number < 2) return false;
      options.per_account = number;
    } else if (name == "--out") {
      options.out = value;
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && options.records >= 0 &&
         options.records <= kMaxRecords && options.out != nullptr &&
         !options.shape.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: make_log --shape realistic|i_then_pd|p_then_i|"
                 "s_only|zeros|accounts|mixed --records N [--seed S]\n"
                 "                [--per-account K] --out FILE\n");
    return 2;
  }
  LogWriter writer;
  writer.limit = options.records;
  writer.file = std::fopen(options.out, "wb");
  if (writer.file == nullptr) {
    std::fprintf(stderr, "make_log: cannot create %s: %s\n", options.out,
                 std::strerror(errno));
    return 1;
  }
  static char buffer[1 << 20];
  std::setvbuf(writer.file, buffer, _IOFBF, sizeof buffer);
  Random random{options.seed};
  if (options.shape == "realistic") {
    WriteRealistic(writer, random);
  } else if (options.shape == "i_then_pd") {
    WriteIThenPd(writer, random);
  } else if (options.shape == "p_then_i") {
    WritePThenI(writer, random);
  } else if (options.shape == "s_only") {
    WriteSOnly(writer, random);
  } else if (options.shape == "zeros") {
    WriteZeros(writer);
  } else if (options.shape == "accounts") {
    WriteAccounts(writer, random, options.per_account);
  } else if (options.shape == "mixed") {
    WriteMixed(writer, random);
  } else {
    std::fprintf(stderr, "make_log: unknown shape %.*s\n",
                 static_cast<int>(options.shape.size()), options.shape.data());
    std::fclose(writer.file);
    return 2;
  }
  if (std::fclose(writer.file) != 0) writer.failed = true;
  if (writer.failed) {
    std::fprintf(stderr, "make_log: writing %s failed\n", options.out);
    return 1;
  }
  return 0;
}
