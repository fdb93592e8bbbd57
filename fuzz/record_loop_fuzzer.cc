// Fuzzes the dumper's record loop in-process: any bytes as the usage log,
// under switch letters taken from the input's first byte, through DumpLog
// with the DIF table written for real. Beyond "no crash", every run is held
// to what must hold for any input:
//
//   - the exit code is 0, 4 or 8, and 8 exactly when the walk below meets a
//     record of an invalid kind; standard error then carries the two
//     bad-record lines, else nothing;
//   - standard output is the lines of the records that give one, in order:
//     date and time text as the end-of-file rules decode them, the marker, a
//     well-formed keystroke field and elapsed field, the record's text as
//     those rules read it, CR LF. So every line ends with CR LF unless the
//     record's own text holds the LF that ended it;
//   - with the D flag the DIF file is well formed and holds one tuple per
//     line on standard output plus the label tuple; a run that ends normally
//     closes it with EOD and patches that count (mod 65536) into the header,
//     a run stopped by a bad record leaves "xxxxx" and no EOD; either way the
//     file is closed and in place of tavixlog.dif when the loop returns;
//   - in a second pass over the same bytes, at every record, each look-ahead
//     gives the cursor back as it found it (position and current byte), and a
//     second call gives the same result as the first;
//   - standard output, standard error, the exit code and the DIF file are
//     byte for byte those of a plain model of the rules (dump_model.h).
//
// Input byte 0, bit by bit:
//   0 D, 1 I, 2 K, 3 S        the switch letters given
//   4                         lower-case letters
//   5                         the letters twice (I, K, S cancel; D stays)
//   6                         the switches before the name ("-dk FUZZ.LOG")
//   7                         the log as a file in the directory (the read
//                             window over a descriptor) instead of bytes
// The rest of the input is the log.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dif_export.h"
#include "dump_model.h"
#include "dump_records.h"
#include "log_reader.h"
#include "look_ahead.h"
#include "tavixdmp.h"

namespace {

constexpr std::string_view kLogName = "FUZZ.LOG";
constexpr std::string_view kBadRecord =
    "Bad tavix record found\a\r\nTavix time dump aborted!\a\r\n";
constexpr std::string_view kBlankElapsed = "        ";

// The sinks standard output and standard error of the run go to; created
// once, emptied before every run.
int out_sink = -1;
int err_sink = -1;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

void Check(bool holds, const char* what) {
  if (!holds) Fail(what);
}

int MakeSink(const char* name) {
  int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) Fail("memfd_create");
  return fd;
}

void EmptySink(int fd) {
  if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) Fail("reset sink");
}

std::string ReadAll(int fd) {
  std::string bytes;
  char chunk[65536];
  off_t at = 0;
  for (;;) {
    ssize_t n = pread(fd, chunk, sizeof chunk, at);
    if (n < 0) Fail("read back");
    if (n == 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
    at += n;
  }
  return bytes;
}

std::string ReadFile(const char* name) {
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("open a file written by the run");
  std::string bytes = ReadAll(fd);
  close(fd);
  return bytes;
}

// ---------------------------------------------------------------------------
// The log as the end-of-file rules read it, worked out from the bytes alone.

struct LogView {
  const uint8_t* data;
  size_t size;

  // What a forward read delivers at `offset`: the byte itself inside the
  // log, else the last byte (a fetch behind the end changes nothing).
  uint8_t At(size_t offset) const {
    return offset < size ? data[offset] : data[size - 1];
  }
  // A field that begins at the log's last byte or behind it reads as zeros.
  void Field(size_t offset, size_t count, uint8_t* out) const {
    for (size_t i = 0; i < count; ++i) {
      out[i] = offset + 1 >= size ? 0 : At(offset + i);
    }
  }
};

struct WalkedRecord {
  size_t offset;   // of the kind byte
  size_t next;     // of the record behind it
  uint8_t kind;    // kind byte & FEh
  uint8_t time[3];
  uint8_t date[2];
  std::string text;  // S, I and P records
};

struct Walk {
  std::vector<WalkedRecord> records;
  bool bad_record = false;  // the walk stopped at an invalid kind
};

Walk WalkLog(const LogView& log) {
  Walk walk;
  size_t offset = 0;
  while (offset < log.size) {
    WalkedRecord r{};
    r.offset = offset;
    r.kind = log.data[offset] & kKindMask;
    bool has_text = r.kind == kKindS || r.kind == kKindI || r.kind == kKindP;
    if (!has_text && !IsDKind(r.kind)) {
      walk.bad_record = true;
      break;
    }
    log.Field(offset, 3, r.time);
    log.Field(offset + 3, 2, r.date);
    if (has_text) {
      size_t n = log.At(offset + 8);
      for (size_t i = 0; i < n; ++i) {
        r.text += static_cast<char>(log.At(offset + 9 + i));
      }
      r.next = offset + 9 + n;
    } else {
      r.next = offset + 8;
    }
    offset = r.next;
    walk.records.push_back(r);
  }
  return walk;
}

int32_t SecondsOf(const uint8_t* t) {
  int32_t hour = (t[0] & 0x01) << 4 | t[1] >> 4;
  int32_t minute = (t[1] & 0x0F) << 2 | t[2] >> 6;
  int32_t second = t[2] & 0x3F;
  return hour * 3600 + minute * 60 + second;
}

std::string TwoDigits(int value) {
  char text[3];
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

// The text of the seconds of day: a minute or second of 60 to 63 carries
// into the field before it.
std::string TimeText(const uint8_t* t, bool seconds) {
  int hour = (t[0] & 0x01) << 4 | t[1] >> 4;
  int minute = (t[1] & 0x0F) << 2 | t[2] >> 6;
  int of_day = hour * 3600 + minute * 60 + (t[2] & 0x3F);
  std::string text = TwoDigits(of_day / 3600) + " " + TwoDigits(of_day % 3600 / 60);
  if (seconds) text += " " + TwoDigits(of_day % 60);
  return text;
}

std::string DateText(const uint8_t* d) {
  int year = (d[0] >> 2) + 1980;
  int month = (d[0] & 0x03) << 3 | d[1] >> 5;
  int day = d[1] & 0x1F;
  return std::to_string(year) + " " + TwoDigits(month) + " " + TwoDigits(day);
}

int32_t DayNumberOf(const uint8_t* d) {
  int32_t year = (d[0] >> 2) + 1980;
  int32_t month = (d[0] & 0x03) << 3 | d[1] >> 5;
  int32_t day = d[1] & 0x1F;
  if (month <= 2) {
    year -= 1;
    month += 12;
  }
  return year * 1461 / 4 + (month + 1) * 306001 / 10000 + day;
}

// ---------------------------------------------------------------------------
// Shapes of the two computed fields of a dump line.

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Six characters: blanks, or a number of 1 to 5 digits without leading zero
// right-justified in five; then a blank or the thousands "k".
bool IsKeystrokeField(std::string_view f) {
  if (f.size() != kKeystrokeFieldWidth) return false;
  if (f[5] != ' ' && f[5] != 'k') return false;
  size_t i = 0;
  while (i < 5 && f[i] == ' ') ++i;
  if (i < 5 && f[i] == '0') return false;
  for (; i < 5; ++i) {
    if (!IsDigit(f[i])) return false;
  }
  return true;
}

// Decimal hours in eight characters: " h.fffff", "hh.fffff", "hhh.ffff"...
bool IsDecimalHours(std::string_view f) {
  if (f.size() != 8) return false;
  size_t dot = f.find('.');
  if (dot == std::string_view::npos || dot < 2) return false;
  size_t first = f[0] == ' ' ? 1 : 0;
  if (first == 1 && dot != 2) return false;
  if (dot - first > 1 && f[first] == '0') return false;
  for (size_t i = first; i < f.size(); ++i) {
    if (i != dot && !IsDigit(f[i])) return false;
  }
  return true;
}

// Hours (two digits at least), minutes and seconds: "hh mm ss"; the length
// of the field at the front of `rest`, or 0 when there is none.
size_t HmsFieldLength(std::string_view rest) {
  size_t h = 0;
  while (h < rest.size() && IsDigit(rest[h])) ++h;
  if (h < 2 || (h > 2 && rest[0] == '0') || rest.size() < h + 6) return 0;
  std::string_view tail = rest.substr(h, 6);
  if (tail[0] != ' ' || tail[3] != ' ') return 0;
  constexpr size_t kDigitAt[] = {1, 2, 4, 5};
  for (size_t i : kDigitAt) {
    if (!IsDigit(tail[i])) return 0;
  }
  if (tail[1] > '5' || tail[4] > '5') return 0;
  return h + 6;
}

// ---------------------------------------------------------------------------
// Standard output against the walk.

bool GivesLine(const WalkedRecord& r, const DumpSwitches& flags) {
  if (r.kind == kKindP) return flags.show_p;
  if (IsDKind(r.kind)) return flags.show_d;
  return true;
}

std::string_view MarkerOf(uint8_t kind) {
  if (kind == kKindS) return " S> ";
  if (kind == kKindI) return " I> ";
  if (kind == kKindP) return " P> ";
  return " D> ";
}

// What follows the elapsed field up to the line end.
std::string TailOf(const WalkedRecord& r) {
  if (IsDKind(r.kind)) return r.kind == kKindDControlC ? " ^C" : "";
  if (r.kind == kKindS && !r.text.empty() && r.text[0] == ' ') return r.text;
  return " " + r.text;
}

bool ConsumeLiteral(std::string_view& out, std::string_view expected) {
  if (out.substr(0, expected.size()) != expected) return false;
  out.remove_prefix(expected.size());
  return true;
}

std::string Escaped(std::string_view text) {
  std::string shown;
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      shown += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      shown += hex;
    }
  }
  return shown;
}

// As ConsumeLiteral, failing with both texts shown.
void ExpectLiteral(std::string_view& out, std::string_view expected,
                   const char* what) {
  if (ConsumeLiteral(out, expected)) return;
  std::fprintf(stderr, "expected: \"%s\"\nfound:    \"%s\"\n",
               Escaped(expected).c_str(),
               Escaped(out.substr(0, expected.size() + 16)).c_str());
  Fail(what);
}

// Returns the number of lines (LFs) the walk's records account for.
size_t CheckOutput(std::string_view out, const Walk& walk,
                   const DumpSwitches& flags) {
  size_t lines = 0;
  for (const WalkedRecord& r : walk.records) {
    if (!GivesLine(r, flags)) continue;
    std::string start = DateText(r.date) + "  " +
                        TimeText(r.time, flags.s_flag) +
                        std::string(MarkerOf(r.kind));
    ExpectLiteral(out, start, "date, time and marker of a line");
    if (flags.k_flag) {
      Check(IsKeystrokeField(out.substr(0, kKeystrokeFieldWidth)),
            "keystroke field");
      out.remove_prefix(kKeystrokeFieldWidth);
    }
    size_t elapsed = kElapsedWidth;
    if (out.substr(0, kElapsedWidth) != kBlankElapsed) {
      if (flags.s_flag) {
        elapsed = HmsFieldLength(out);
        Check(elapsed != 0, "elapsed field in hours, minutes and seconds");
      } else {
        Check(IsDecimalHours(out.substr(0, kElapsedWidth)),
              "elapsed field in decimal hours");
      }
    }
    Check(out.size() >= elapsed, "line cut short");
    out.remove_prefix(elapsed);
    std::string tail = TailOf(r) + "\r\n";
    ExpectLiteral(out, tail, "text and line end of a line");
    for (char c : tail) lines += c == '\n';
  }
  Check(out.empty(), "standard output holds more than the records' lines");
  return lines;
}

// ---------------------------------------------------------------------------
// The DIF file.

enum class Cell { kNumber, kText };

std::vector<Cell> ColumnsOf(const DumpSwitches& flags) {
  std::vector<Cell> columns(5, Cell::kNumber);          // YR MO DA HR MN
  if (flags.s_flag) columns.push_back(Cell::kNumber);   // SC
  columns.push_back(Cell::kText);                       // TY
  if (flags.k_flag) columns.push_back(Cell::kNumber);   // KEYS
  columns.insert(columns.end(), flags.s_flag ? 3 : 1, Cell::kNumber);
  columns.push_back(Cell::kText);                       // INFO
  return columns;
}

std::string LabelTuple(const DumpSwitches& flags) {
  std::vector<const char*> labels = {"YR", "MO", "DA", "HR", "MN"};
  if (flags.s_flag) labels.push_back("SC");
  labels.push_back("TY");
  if (flags.k_flag) labels.push_back("KEYS");
  if (flags.s_flag) {
    labels.insert(labels.end(), {"EH", "EM", "ES"});
  } else {
    labels.push_back("ETIME");
  }
  labels.push_back("INFO");
  std::string tuple = "-1,0\r\nBOT\r\n";
  for (const char* label : labels) {
    tuple += "1,0\r\n\"" + std::string(label) + "\"\r\n";
  }
  return tuple;
}

// Parses the file and checks it against the lines of standard output.
void CheckDif(const std::string& dif, const DumpSwitches& flags, size_t lines,
              bool finished) {
  std::vector<Cell> columns = ColumnsOf(flags);
  std::string_view rest = dif;
  std::string head = "TABLE\r\n0,1\r\n\"\"\r\nVECTORS\r\n0," +
                     std::to_string(columns.size()) +
                     "\r\n\"\"\r\nTUPLES\r\n0,";
  Check(ConsumeLiteral(rest, head), "DIF header up to the count");
  std::string_view count = rest.substr(0, 5);
  rest.remove_prefix(count.size());
  Check(ConsumeLiteral(rest, "\r\n\"\"\r\nDATA\r\n0,0\r\n\"\"\r\n"),
        "DIF header after the count");
  Check(ConsumeLiteral(rest, LabelTuple(flags)), "DIF label tuple");
  size_t tuples = 1;
  while (ConsumeLiteral(rest, "-1,0\r\nBOT\r\n")) {
    ++tuples;
    for (Cell cell : columns) {
      if (cell == Cell::kNumber) {
        // A value is cut from one line: it can end with that line's LF but
        // holds no other, so the first "CR LF V CR LF" ends it.
        Check(ConsumeLiteral(rest, "0,"), "DIF numeric cell");
        size_t end = rest.find("\r\nV\r\n");
        Check(end != std::string_view::npos, "DIF numeric cell end");
        std::string_view value = rest.substr(0, end);
        Check(!value.empty() && value.front() != ' ' && value.back() != ' ',
              "DIF numeric value trimmed, never empty");
        rest.remove_prefix(end + 5);
      } else {
        Check(ConsumeLiteral(rest, "1,0\r\n\""), "DIF string cell");
        // The text is neither escaped nor holds an LF (a lone LF of a cut
        // line at most, in TY): the first quote, CR, LF ends it.
        size_t end = rest.find("\"\r\n");
        Check(end != std::string_view::npos, "DIF string cell end");
        rest.remove_prefix(end + 3);
      }
    }
  }
  Check(tuples == lines + 1, "one DIF tuple per line plus the label tuple");
  if (finished) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%05zu", tuples % 65536);
    Check(count == digits, "patched DIF tuple count");
    Check(rest == "-1,0\r\nEOD\r\n", "DIF end of data");
  } else {
    Check(count == "xxxxx", "count placeholder of an unfinished DIF file");
    Check(rest.empty(), "nothing behind the tuples of an unfinished DIF file");
  }
}

// Fails showing where `got` first differs from the model's `want`.
void ExpectSame(const std::string& got, const std::string& want,
                const char* what) {
  if (got == want) return;
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  size_t from = at < 60 ? 0 : at - 60;
  std::fprintf(stderr, "first difference at byte %zu of %zu (model %zu)\n"
               "model: \"%s\"\nfound: \"%s\"\n",
               at, got.size(), want.size(),
               Escaped(std::string_view(want).substr(from, 120)).c_str(),
               Escaped(std::string_view(got).substr(from, 120)).c_str());
  Fail(what);
}

// ---------------------------------------------------------------------------
// Look-aheads at every record, outside the record loop.

bool SameElapsed(const Elapsed& a, const Elapsed& b) {
  return a.length == b.length && a.total == b.total &&
         a.ending_kind == b.ending_kind &&
         std::memcmp(a.text, b.text, a.length) == 0;
}

void CheckElapsedShape(const Elapsed& e, bool s_flag) {
  std::string_view text(e.text, e.length);
  if (e.total == kNoTotal) Check(text == kBlankElapsed, "no total, no time");
  if (text == kBlankElapsed) return;
  if (s_flag) {
    Check(HmsFieldLength(text) == text.size(), "look-ahead hms text");
  } else {
    Check(IsDecimalHours(text), "look-ahead decimal hours text");
  }
}

// Calls `look_ahead` twice where the cursor stands; both must hand the
// cursor back untouched and agree.
template <typename LookAhead>
void CheckLookAhead(LogCursor& cursor, bool s_flag, LookAhead look_ahead) {
  const int64_t position = cursor.position;
  const uint8_t current = cursor.current;
  bool elapsed_ok = true;
  LookAheadContext context{cursor, s_flag, elapsed_ok};
  Elapsed first = look_ahead(context);
  Check(cursor.position == position && cursor.current == current,
        "look-ahead gives the cursor back");
  Elapsed second = look_ahead(context);
  Check(cursor.position == position && cursor.current == current,
        "second look-ahead gives the cursor back");
  Check(SameElapsed(first, second), "look-ahead repeats its result");
  CheckElapsedShape(first, s_flag);
}

void CheckCursorPass(const LogView& log, const Walk& walk, bool s_flag) {
  LogCursor cursor;
  AttachLogBytes(cursor, std::vector<uint8_t>(log.data, log.data + log.size));
  Rewind(cursor);
  for (const WalkedRecord& r : walk.records) {
    Check(cursor.position == static_cast<int64_t>(r.offset) + 1,
          "cursor at the record's kind byte");
    Check((cursor.current & kKindMask) == r.kind, "record kind under cursor");
    TimeField time = ReadTime(cursor);
    DateField date = ReadDate(cursor);
    ReadKeyCount(cursor);
    // The texts of both fields are held to the walk on standard output.
    Check(time.seconds == SecondsOf(r.time), "seconds of day");
    Check(date.day_number == DayNumberOf(r.date), "day number");
    if (!IsDKind(r.kind)) {
      LogText text;
      ReadText(cursor, text);
      Check(std::string_view(text.bytes, text.length) == r.text,
            "text as the end-of-file rules read it");
    }
    Check(cursor.position == static_cast<int64_t>(r.next) + 1,
          "cursor behind the record");
    CheckLookAhead(cursor, s_flag, [&](LookAheadContext& c) {
      return LookAheadSI(c, time.seconds, date.day_number);
    });
    CheckLookAhead(cursor, s_flag, [&](LookAheadContext& c) {
      return LookAheadPD(c, time.seconds, date.day_number);
    });
  }
}

// ---------------------------------------------------------------------------

struct Switches {
  std::string entry;     // as typed on the command line
  DumpSwitches expected; // the flags it must give
  bool log_as_file;
};

Switches SwitchesOf(uint8_t b) {
  Switches s;
  std::string letters;
  const char* names = (b & 0x10) ? "diks" : "DIKS";
  for (int bit = 0; bit < 4; ++bit) {
    if (b & (1 << bit)) letters += names[bit];
  }
  bool twice = (b & 0x20) != 0;
  if (twice) letters += letters;
  s.entry = (b & 0x40) ? " -" + letters + " " + std::string(kLogName)
                       : " " + std::string(kLogName) + " -" + letters;
  bool toggled_once = !twice;
  s.expected.d_flag = (b & 0x01) != 0;
  s.expected.show_p = s.expected.show_d = !((b & 0x02) && toggled_once);
  s.expected.k_flag = !((b & 0x04) && toggled_once);
  s.expected.s_flag = (b & 0x08) && toggled_once;
  s.log_as_file = (b & 0x80) != 0;
  return s;
}

bool SameFlags(const DumpSwitches& a, const DumpSwitches& b) {
  return a.d_flag == b.d_flag && a.show_p == b.show_p &&
         a.show_d == b.show_d && a.k_flag == b.k_flag && a.s_flag == b.s_flag;
}

// The run works in a directory of its own (it writes tavixlog.dif there), so
// the paths libFuzzer is given, read later, must not depend on the working
// directory: relative corpus directories and artifact paths are made
// absolute here, before libFuzzer parses its arguments, and crash artifacts
// go to the directory the fuzzer was started in unless told otherwise.
void MakePathsAbsolute(int* argc, char*** argv) {
  static std::vector<std::string> args;
  static std::vector<char*> pointers;
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) Fail("getcwd");
  auto absolute = [&](std::string_view path) {
    return path.empty() || path[0] == '/' ? std::string(path)
                                          : std::string(cwd) + "/" +
                                                std::string(path);
  };
  bool artifact_prefix = false;
  for (int i = 0; i < *argc; ++i) {
    std::string_view arg = (*argv)[i];
    std::string fixed(arg);
    if (i > 0 && !arg.empty() && arg[0] != '-') fixed = absolute(arg);
    for (std::string_view flag :
         {"-artifact_prefix=", "-exact_artifact_path=", "-dict="}) {
      if (arg.substr(0, flag.size()) == flag) {
        fixed = std::string(flag) + absolute(arg.substr(flag.size()));
        artifact_prefix |= flag == "-artifact_prefix=";
      }
    }
    args.push_back(fixed);
  }
  if (!artifact_prefix) {
    args.insert(args.begin() + 1, "-artifact_prefix=" + std::string(cwd) + "/");
  }
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  *argc = static_cast<int>(args.size());
  *argv = pointers.data();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  MakePathsAbsolute(argc, argv);
  const char* base = std::getenv("TMPDIR");
  std::string dir = std::string(base && *base ? base : "/tmp") +
                    "/record-loop-fuzz-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr || chdir(dir.c_str()) != 0) {
    Fail("temporary directory");
  }
  // Removed when the fuzzer ends normally; a crash leaves it to look into.
  static std::string work_dir = dir;
  std::atexit([] {
    for (const char* name : {kDifFileName, kLogName.data()}) {
      unlink((work_dir + "/" + name).c_str());
    }
    rmdir(work_dir.c_str());
  });
  out_sink = MakeSink("stdout");
  err_sink = MakeSink("stderr");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Switches switches = SwitchesOf(data[0]);
  LogView log{data + 1, size - 1};

  auto run = std::make_unique<DumpRun>();
  NameAndSwitches entry = SplitEntry(switches.entry);
  Check(entry.name == kLogName, "name split off the switches");
  ApplySwitches(entry.switches, run->flags);
  Check(SameFlags(run->flags, switches.expected), "switch letters applied");

  EmptySink(out_sink);
  EmptySink(err_sink);
  run->line.out_fd = out_sink;
  if (run->flags.d_flag) {
    Check(DifCreate(run->dif, run->flags.s_flag, run->flags.k_flag),
          "DIF file created");
    run->line.dif = &run->dif;
  }
  std::vector<uint8_t> bytes(log.data, log.data + log.size);
  if (switches.log_as_file) {
    int fd = open(kLogName.data(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                  0644);
    Check(fd >= 0 && WriteHandle(fd, reinterpret_cast<const char*>(log.data),
                                 static_cast<long>(log.size)),
          "log file written");
    close(fd);
    Check(OpenLog(run->cursor, std::string(kLogName)) == LogOpenResult::kOk,
          "log file opened");
  } else {
    AttachLogBytes(run->cursor, std::move(bytes));
  }
  Rewind(run->cursor);
  run->elapsed_ok = true;
  DumpIo io;
  io.in_fd = -1;
  io.out_fd = out_sink;
  io.err_fd = err_sink;
  int exit_code = DumpLog(*run, kLogName, io);
  // Every end of the record loop puts the table in place, finished or not.
  Check(run->dif.fd < 0 && run->dif.temp_name[0] == '\0',
        "DIF file closed and in place when the loop ends");
  CloseLog(run->cursor);

  Walk walk = WalkLog(log);
  Check(exit_code == kExitOk || exit_code == kExitElapsedUnknown ||
            exit_code == kExitBadRecord,
        "exit code 0, 4 or 8");
  Check((exit_code == kExitBadRecord) == walk.bad_record,
        "exit code 8 exactly at a bad record");
  std::string err = ReadAll(err_sink);
  Check(err == (walk.bad_record ? kBadRecord : ""), "standard error");

  std::string out = ReadAll(out_sink);
  size_t lines = CheckOutput(out, walk, run->flags);
  size_t lfs = 0;
  for (char c : out) lfs += c == '\n';
  Check(lfs == lines, "line count");

  ModelFlags model_flags;
  model_flags.d_flag = run->flags.d_flag;
  model_flags.show_p = run->flags.show_p;
  model_flags.show_d = run->flags.show_d;
  model_flags.k_flag = run->flags.k_flag;
  model_flags.s_flag = run->flags.s_flag;
  ModelResult model = ModelDump(log.data, log.size, model_flags);
  ExpectSame(out, model.out, "standard output as the model has it");
  ExpectSame(err, model.err, "standard error as the model has it");
  if (exit_code != model.exit_code) {
    std::fprintf(stderr, "exit code %d, model %d\n", exit_code, model.exit_code);
    Fail("exit code as the model has it");
  }
  if (run->flags.d_flag) {
    std::string dif = ReadFile(kDifFileName);
    CheckDif(dif, run->flags, lines, !walk.bad_record);
    ExpectSame(dif, model.dif, "DIF file as the model has it");
  }
  CheckCursorPass(log, walk, run->flags.s_flag);
  return 0;
}
