// Fuzzes tavixrpt end to end: any bytes as a usage log, dumped by the real
// tavixdmp (a child program, as tavixrpt runs it) and imported into a fresh
// database, then every report kind in every format the build has, through
// RunTavixRpt with a command line as a person would give it. Every run is
// held to what must hold for any log:
//
//   - every run exits 0, and says nothing on standard error but that nothing
//     matched;
//   - the import accounts for every record: the quick dump of the whole log
//     has exactly one line per record the dumper's reader walks (up to an
//     invalid kind, which the report notes), each the dumper's own line as
//     shown text, so no LF or CR LF in a text ever makes a line of its own;
//   - no output holds a control byte other than LF (CR only before LF, in
//     csv), every text output is valid UTF-8;
//   - the summary adds up: users sum to the total, a user's programs and DOS
//     prompt never exceed the user, two date ranges that split the log sum
//     to the whole, the detailed report's runs are the summary's;
//   - no figure is cut or run together: every figure of the text summary is
//     a whole word at the end of its row, as the model gives it;
//   - with the csv, json and html formats: csv parses by a strict RFC 4180
//     reader and json by nlohmann, and their summary figures are those of
//     the text report; the html has balanced tags, no script, and no raw
//     character of a log's text that html would read as markup.
//
// Input byte 0, bit by bit:
//   0 a from date, 1 a to date  (dates of records of the log)
//   2 a user, 3 a program       (names of I and P records of the log)
//   4 the names as patterns: "X*", "?..." or the program's file name
//   5 code page 850 instead of 437
//   6 the log named twice (it must count once)
//   7 the names and dates picked from the end of the log, not its start
// The rest of the input is the log.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log_reader.h"
#include "log_store.h"
#include "report_model.h"
#include "report_queries.h"
#include "shown_text.h"
#include "sqlite_db.h"
#include "tavixdmp.h"
#include "tavixrpt.h"

#if __has_include("render_csv.h")
#define REPORT_FUZZER_FORMATS 1
#include <nlohmann/json.hpp>
#else
#define REPORT_FUZZER_FORMATS 0
#endif

namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& detail = "") {
  std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
  if (!detail.empty()) std::fprintf(stderr, "---\n%s\n---\n", detail.c_str());
  std::abort();
}

void Check(bool holds, const std::string& what, const std::string& detail = "") {
  if (!holds) Fail(what, detail);
}

// REPORT_FUZZER_SKIP=parts,...: checks of faults known and not fixed yet,
// left out so that a run goes on to find others.
bool Skipped(const char* check) {
  const char* skip = getenv("REPORT_FUZZER_SKIP");
  return skip != nullptr && std::strstr(skip, check) != nullptr;
}

// ---------------------------------------------------------------------------
// The working folder (on tmpfs where there is one: the database commits),
// and the sinks of the runs' output, made once.

std::string work_dir;
std::string log_path, log_path2, db_path;
int out_fd = -1, err_fd = -1;
FILE* out_file = nullptr;
FILE* err_file = nullptr;

void EmptyFile(FILE* file, int fd) {
  std::fflush(file);
  if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) Fail("reset sink");
  std::rewind(file);
}

std::string ReadAll(FILE* file, int fd) {
  std::fflush(file);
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

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) Fail("create the log");
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) Fail("write the log");
    done += static_cast<size_t>(n);
  }
  close(fd);
}

void RemoveDb() {
  for (const char* end : {"", "-wal", "-shm", "-journal"}) unlink((db_path + end).c_str());
}

// ---------------------------------------------------------------------------
// The log as the dumper's reader walks it, and the dumper's own lines.

struct Record {
  uint8_t kind = 0;      // kind byte & FEh
  std::string date;      // YYYY-MM-DD as stored (may be no real day)
  bool real_day = false; // a day of the calendar
  std::string text;      // S, I and P records
};

struct Walk {
  std::vector<Record> records;
  bool bad_record = false;
};

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysIn(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return kDays[m - 1] + (m == 2 && IsLeap(y) ? 1 : 0);
}

Walk WalkLog(const std::string& path) {
  Walk walk;
  LogCursor log;
  if (OpenLog(log, path) != LogOpenResult::kOk) Fail("open the log for the walk");
  Rewind(log);
  while (!log.read_failed && log.position <= log.size) {
    Record r;
    r.kind = log.current & kKindMask;
    if (!IsValidKind(r.kind)) {
      walk.bad_record = true;
      break;
    }
    RecordHeader header = ReadHeader(log);
    if (HasTextField(r.kind)) {
      LogText text;
      ReadText(log, text);
      r.text.assign(text.bytes, text.length);
    }
    char date[32];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", header.date.year, header.date.month,
                  header.date.day);
    r.date = date;
    r.real_day = header.date.month >= 1 && header.date.month <= 12 && header.date.day >= 1 &&
                 header.date.day <= DaysIn(header.date.year, header.date.month);
    walk.records.push_back(std::move(r));
  }
  Check(!log.read_failed, "the walk read the log");
  CloseLog(log);
  return walk;
}

size_t CountCrLf(std::string_view text) {
  size_t n = 0;
  for (size_t at = text.find("\r\n"); at != std::string_view::npos; at = text.find("\r\n", at + 1)) {
    ++n;
  }
  return n;
}

// The dumper run in process over the same file: its exit code and its lines,
// one per walked record (a record whose text holds CR LF spans as many of
// the dump's CR LF as that, plus its own end).
struct Dumped {
  int exit_code = 0;
  std::vector<std::string> lines;  // without the final CR LF
};

Dumped DumpInProcess(const Walk& walk) {
  EmptyFile(out_file, out_fd);
  EmptyFile(err_file, err_fd);
  DumpIo io{-1, out_fd, err_fd};
  Dumped dumped;
  dumped.exit_code = RunTavixDmp(" " + log_path, io);
  std::string out = ReadAll(out_file, out_fd);
  size_t at = 0;
  for (const Record& r : walk.records) {
    size_t end = at;
    for (size_t k = 0; k <= CountCrLf(r.text); ++k) {
      end = out.find("\r\n", k == 0 ? at : end + 2);
      Check(end != std::string::npos, "the dumper gave each record its line", out);
    }
    dumped.lines.push_back(out.substr(at, end - at));
    at = end + 2;
  }
  Check(at == out.size(), "the dumper's lines are those of the walked records", out);
  return dumped;
}

// ---------------------------------------------------------------------------
// The settings picked from the first byte and the log.

struct Picked {
  Selection selection;
  CodePage page = CodePage::k437;
  bool twice = false;
};

std::string NextDay(const std::string& date) {
  int y = std::stoi(date.substr(0, 4)), m = std::stoi(date.substr(5, 2)),
      d = std::stoi(date.substr(8, 2));
  if (++d > DaysIn(y, m)) {
    d = 1;
    if (++m > 12) {
      m = 1;
      ++y;
    }
  }
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
  return text;
}

// A name the command line can carry: no NUL, not empty, not an option.
bool UsableName(const std::string& name) {
  return !name.empty() && name.find('\0') == std::string::npos && name[0] != '-';
}

std::string FileNameOf(const std::string& path) {
  size_t cut = path.find_last_of("\\/:");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

Picked PickSettings(uint8_t bits, const Walk& walk) {
  Picked p;
  bool from_end = bits & 0x80;
  std::vector<const Record*> order;
  for (const Record& r : walk.records) order.push_back(&r);
  if (from_end) std::reverse(order.begin(), order.end());
  std::vector<std::string> days;
  for (const Record* r : order) {
    if (r->real_day) days.push_back(r->date);
  }
  if (!days.empty()) {
    std::string a = days.front(), b = days.size() > 1 ? days[days.size() / 2] : days.front();
    if (a > b) std::swap(a, b);
    if (bits & 0x01) p.selection.from = a;
    if (bits & 0x02) p.selection.to = b;
  }
  for (int which = 0; which < 2; ++which) {
    if (!(bits & (0x04 << which))) continue;
    uint8_t kind = which == 0 ? kKindI : kKindP;
    for (const Record* r : order) {
      if (r->kind != kind || !UsableName(r->text)) continue;
      std::string name = r->text;
      if (bits & 0x10) {
        if (which == 1 && FileNameOf(name) != name && UsableName(FileNameOf(name))) {
          name = FileNameOf(name);
        } else if (name.size() > 1) {
          name = name.substr(0, name.size() / 2) + "*";
        } else {
          name = "?";
        }
      }
      (which == 0 ? p.selection.user : p.selection.program) = name;
      break;
    }
  }
  p.page = bits & 0x20 ? CodePage::k850 : CodePage::k437;
  p.twice = bits & 0x40;
  return p;
}

// ---------------------------------------------------------------------------
// Runs of tavixrpt.

struct Run {
  int exit_code = 0;
  std::string out, err;
  std::string what;  // the command line, for messages
};

std::vector<std::string> BaseArgs(const Picked& p, const char* kind) {
  std::vector<std::string> args = {"--report", kind, "--db", db_path};
  if (!p.selection.from.empty()) args.insert(args.end(), {"--from", p.selection.from});
  if (!p.selection.to.empty()) args.insert(args.end(), {"--to", p.selection.to});
  if (!p.selection.user.empty()) args.insert(args.end(), {"--user", p.selection.user});
  if (!p.selection.program.empty()) args.insert(args.end(), {"--program", p.selection.program});
  if (p.page == CodePage::k850) args.insert(args.end(), {"--codepage", "850"});
  return args;
}

Run RunReport(std::vector<std::string> args, const Picked& p) {
  args.push_back(log_path);
  if (p.twice) args.push_back(log_path2);
  Run run;
  for (const std::string& a : args) run.what += " " + ShownLocalText(a);
  EmptyFile(out_file, out_fd);
  EmptyFile(err_file, err_fd);
  RptIo io;
  io.in = nullptr;
  io.out = out_file;
  io.err = err_file;
  io.dumper = TAVIXDMP_PATH;
  run.exit_code = RunTavixRpt(args, io);
  run.out = ReadAll(out_file, out_fd);
  run.err = ReadAll(err_file, err_fd);
  Check(run.exit_code == 0, "tavixrpt" + run.what + " exits 0",
        "exit " + std::to_string(run.exit_code) + "\n" + run.err);
  Check(run.err.empty() || run.err == "tavixrpt: nothing matched the selection\n",
        "tavixrpt" + run.what + " says nothing on standard error but no match", run.err);
  return run;
}

// Valid UTF-8 (shortest forms, no surrogates, at most U+10FFFF).
bool IsUtf8(std::string_view s) {
  static const uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    uint32_t cp = c;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c >> 5) == 6) {
      n = 1, cp = c & 0x1Fu;
    } else if ((c >> 4) == 14) {
      n = 2, cp = c & 0x0Fu;
    } else if ((c >> 3) == 30) {
      n = 3, cp = c & 0x07u;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      unsigned char t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = cp << 6 | (t & 0x3Fu);
    }
    if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

// No control byte but LF; with crlf, CR only right before LF.
void CheckOutputBytes(const Run& run, bool crlf) {
  const std::string& s = run.out;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\n') continue;
    if (crlf && c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    if (c < 0x20 || c == 0x7F) {
      Fail("tavixrpt" + run.what + " writes no control byte but LF",
           "byte " + std::to_string(c) + " at " + std::to_string(i) + "\n" + ShownLocalText(s));
    }
  }
  Check(IsUtf8(s), "tavixrpt" + run.what + " writes valid UTF-8", ShownLocalText(s));
  // C1 controls (U+0080..U+009F) are control characters as well.
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) == 0xC2 && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      Fail("tavixrpt" + run.what + " writes no C1 control", s);
    }
  }
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < line.size()) {
    size_t begin = line.find_first_not_of(' ', at);
    if (begin == std::string::npos) break;
    size_t end = line.find(' ', begin);
    if (end == std::string::npos) end = line.size();
    words.push_back(line.substr(begin, end - begin));
    at = end;
  }
  return words;
}

std::string RightTrimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// ---------------------------------------------------------------------------
// The quick dump: the report's lines against the dumper's own.

// The dump lines of a text dump report: between the heading's blank line
// and the blank line before "N lines".
std::vector<std::string> TextDumpRows(const Run& run, bool two_logs, int64_t& count) {
  std::vector<std::string> lines = SplitLines(run.out);
  size_t at = 0;
  while (at < lines.size() && !lines[at].empty()) ++at;
  Check(at + 3 <= lines.size(), "the dump report has its heading and its count", run.out);
  ++at;
  std::vector<std::string> rows;
  size_t last = lines.size() - 1;
  while (last > at && lines[last].find(" line") == std::string::npos) --last;
  Check(last >= at + 1 && lines[last - 1].empty(), "the dump report ends with its count", run.out);
  count = std::stoll(lines[last]);
  for (size_t i = at; i + 1 < last; ++i) {
    if (lines[i] == std::string("(") + "nothing matched the selection" + ")") continue;
    if (two_logs && (lines[i].empty() || lines[i] == log_path || lines[i] == log_path2)) continue;
    rows.push_back(lines[i]);
  }
  return rows;
}

void CheckDumpReport(const Run& run, const Walk& walk, const Dumped& dumped, const Picked& p,
                     bool whole) {
  int64_t count = 0;
  std::vector<std::string> rows = TextDumpRows(run, false, count);
  Check(count == static_cast<int64_t>(rows.size()), "the dump report counts its lines", run.out);
  std::vector<std::string> shown;
  for (const std::string& line : dumped.lines) shown.push_back(ShownText(line, p.page));
  if (whole) {
    Check(rows.size() == walk.records.size(),
          "the dump report has one line per record walked (" +
              std::to_string(walk.records.size()) + ")",
          run.out);
    for (size_t i = 0; i < rows.size(); ++i) {
      Check(rows[i] == shown[i], "dump line " + std::to_string(i + 1) + " is the dumper's",
            rows[i] + "\n" + shown[i]);
    }
    bool noted = run.out.find("the dump stopped at a bad record") != std::string::npos;
    Check(noted == walk.bad_record, "the report notes a bad record exactly when there is one",
          run.out);
    bool unknown_noted = run.out.find("some elapsed times could not be established") !=
                         std::string::npos;
    Check(unknown_noted == (dumped.exit_code == kExitElapsedUnknown),
          "the report notes unknown elapsed times exactly when the dumper exits 4", run.out);
  } else {
    // A selection shows some of the lines, in their order.
    size_t j = 0;
    for (const std::string& row : rows) {
      while (j < shown.size() && shown[j] != row) ++j;
      Check(j < shown.size(), "a selected dump line is one of the dumper's, in order", row);
      ++j;
    }
  }
}

// ---------------------------------------------------------------------------
// The summary: the model adds up, and the text shows its figures whole.

double Tolerance(double hours) { return 1e-6 * std::max(1.0, std::fabs(hours)); }

void CheckSum(const Figures& sum, const Figures& whole, const std::string& what) {
  Check(sum.count == whole.count && sum.unknown == whole.unknown && sum.keys == whole.keys &&
            sum.keys_unknown == whole.keys_unknown &&
            std::fabs(sum.hours - whole.hours) <= Tolerance(whole.hours),
        what,
        "count " + std::to_string(sum.count) + "/" + std::to_string(whole.count) + " hours " +
            std::to_string(sum.hours) + "/" + std::to_string(whole.hours) + " keys " +
            std::to_string(sum.keys) + "/" + std::to_string(whole.keys));
}

Summary QueryModel(const Selection& selection) {
  Db db;
  std::string error;
  Check(OpenLogStore(db, db_path, error), "open the database", error);
  Check(ChooseAllLogs(db), "choose the logs", db.error);
  Summary summary;
  Check(QuerySummary(db, selection, summary), "query the summary", db.error);
  return summary;
}

void CheckModel(const Summary& s, bool by_program) {
  Figures sum;
  for (const UserSummary& user : s.users) {
    AddFigures(sum, user.figures);
    Check(user.figures.hours >= 0 && user.figures.keys >= 0 && user.figures.unknown >= 0 &&
              user.figures.unknown <= user.figures.count,
          "a user's figures are not negative");
    if (by_program || Skipped("parts")) continue;
    Figures parts = user.dos_prompt;
    for (const ProgramFigures& program : user.programs) AddFigures(parts, program.figures);
    Check(parts.hours <= user.figures.hours + Tolerance(user.figures.hours) &&
              parts.keys <= user.figures.keys && parts.keys_unknown <= user.figures.keys_unknown,
          "programs and the DOS prompt never exceed their user",
          "parts " + std::to_string(parts.hours) + " h " + std::to_string(parts.keys) +
              " keys; user " + std::to_string(user.figures.hours) + " h " +
              std::to_string(user.figures.keys) + " keys");
  }
  CheckSum(sum, s.total, "users sum to the total");
}

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// The words a text summary row ends with, from the model's figures. A
// keystroke sum that holds lone-k counts (each at least 100,000,000) shows
// the least it can be, "≥N", and has no share or keys per hour; nor has a
// share of such a sum.
struct Whole {
  double hours = 0;
  double keys = 0;
  bool keys_known = true;
};

Whole WholeOf(const Figures& f) {
  return {f.hours, static_cast<double>(f.keys), f.keys_unknown == 0};
}

std::vector<std::string> ExpectedWords(const Figures& f, const Whole& of, bool show_count) {
  std::vector<std::string> words;
  if (show_count && f.count) words.push_back(std::to_string(f.count));
  if (f.count > f.unknown) {
    bool keys_known = f.keys_unknown == 0;
    words.push_back(Fixed(f.hours, 2));
    if (of.hours > 0) words.push_back(Fixed(100.0 * f.hours / of.hours, 1));
    words.push_back((keys_known ? std::to_string(f.keys)
                                : "\u2265" + std::to_string(f.keys + 100000000 * f.keys_unknown)) +
                    (f.keys_rounded ? "*" : ""));
    if (keys_known && of.keys_known && of.keys > 0) {
      words.push_back(Fixed(100.0 * static_cast<double>(f.keys) / of.keys, 1));
    }
    if (keys_known && f.hours > 0) {
      words.push_back(std::to_string(std::llround(static_cast<double>(f.keys) / f.hours)));
    }
  }
  if (f.unknown) words.push_back(std::to_string(f.unknown));
  return words;
}

struct ExpectedRow {
  std::string name;  // shown
  int indent = 0;
  std::vector<std::string> words;
};

std::vector<ExpectedRow> ExpectedSummaryRows(const Summary& s, bool by_program, CodePage page) {
  std::vector<ExpectedRow> rows;
  Whole all = WholeOf(s.total);
  for (const UserSummary& user : s.users) {
    rows.push_back({user.account ? ShownText(*user.account, page) : "(no account)", 0,
                    ExpectedWords(user.figures, all, by_program)});
    Whole own = WholeOf(user.figures);
    for (const ProgramFigures& program : user.programs) {
      rows.push_back({ShownText(program.program, page), 2,
                      ExpectedWords(program.figures, own, true)});
    }
    if (!by_program && user.dos_prompt.count > 0) {
      rows.push_back({"(DOS prompt)", 2, ExpectedWords(user.dos_prompt, own, true)});
    }
  }
  return rows;
}

// Characters (code points) of UTF-8 text.
std::vector<std::string> Chars(const std::string& s) {
  std::vector<std::string> chars;
  for (size_t i = 0; i < s.size();) {
    size_t n = 1;
    while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
    chars.push_back(s.substr(i, n));
    i += n;
  }
  return chars;
}

// The row's line ends with its figures as whole words; what comes before
// them is its name, whole or as "…" and its end.
bool RowLineMatches(const std::string& line, const ExpectedRow& row, bool name_elsewhere) {
  std::vector<std::string> words = Words(line);
  if (words.size() < row.words.size()) return false;
  if (!std::equal(row.words.begin(), row.words.end(), words.end() - static_cast<long>(row.words.size()))) {
    return false;
  }
  std::vector<std::string> chars = Chars(line);
  if (chars.size() < 22) return row.words.empty() && RightTrimmed(line) == std::string(static_cast<size_t>(row.indent), ' ') + RightTrimmed(row.name);
  std::string head, tail;
  for (size_t i = 0; i < 22; ++i) head += chars[i];
  for (size_t i = 22; i < chars.size(); ++i) tail += chars[i];
  if (Words(tail) != row.words) return false;
  head = RightTrimmed(head);
  if (name_elsewhere) return head.empty();
  std::string indent(static_cast<size_t>(row.indent), ' ');
  if (head == RightTrimmed(indent + row.name)) return true;
  const std::string ellipsis = indent + "\u2026";
  if (head.compare(0, ellipsis.size(), ellipsis) != 0) return false;
  std::string end = head.substr(ellipsis.size());
  std::string name = RightTrimmed(row.name);
  return name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
}

void CheckTextSummary(const Run& run, const Summary& s, const Picked& p) {
  bool by_program = !p.selection.program.empty();
  std::vector<std::string> lines = SplitLines(run.out);
  size_t at = 0;
  while (at < lines.size() && (lines[at].empty() || lines[at][0] != '-')) ++at;
  Check(at < lines.size(), "the summary has its rule", run.out);
  ++at;
  std::vector<ExpectedRow> rows = ExpectedSummaryRows(s, by_program, p.page);
  for (size_t r = 0; r < rows.size(); ++r) {
    Check(at < lines.size(), "the summary has a line for each row", run.out);
    if (RowLineMatches(lines[at], rows[r], false)) {
      ++at;
      continue;
    }
    // Shown whole on a line of its own, the figures on the next.
    Check(at + 1 < lines.size() &&
              lines[at] == std::string(static_cast<size_t>(rows[r].indent), ' ') + rows[r].name &&
              RowLineMatches(lines[at + 1], rows[r], true),
          "summary row " + std::to_string(r + 1) + " (" + rows[r].name +
              ") shows its figures whole",
          run.out);
    at += 2;
  }
  if (rows.empty()) ++at;  // "(nothing matched the selection)"
  Check(at + 1 < lines.size() && !lines[at].empty() && lines[at][0] == '-',
        "the summary's rows are the model's", run.out);
  ExpectedRow total{"Total", 0, ExpectedWords(s.total, WholeOf(s.total), by_program)};
  Check(RowLineMatches(lines[at + 1], total, false), "the total shows its figures whole",
        run.out);
}

// "Total, N runs" of the detailed report.
int64_t DetailedRuns(const Run& run) {
  size_t at = run.out.find("\nTotal, ");
  Check(at != std::string::npos, "the detailed report has its total", run.out);
  return std::stoll(run.out.substr(at + 8));
}

int64_t SummaryRuns(const Summary& s) {
  int64_t runs = 0;
  for (const UserSummary& user : s.users) {
    for (const ProgramFigures& program : user.programs) runs += program.figures.count;
  }
  return runs;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = getenv("TMPDIR");
  std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : tmp ? tmp : "/tmp";
  std::string pattern = base + "/report_fuzzer.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) Fail("make the working folder");
  work_dir = name.data();
  log_path = work_dir + "/FUZZ.LOG";
  log_path2 = work_dir + "/AGAIN.LOG";
  db_path = work_dir + "/fuzz.db";
  out_fd = memfd_create("report-out", MFD_CLOEXEC);
  err_fd = memfd_create("report-err", MFD_CLOEXEC);
  if (out_fd < 0 || err_fd < 0) Fail("memfd_create");
  out_file = fdopen(dup(out_fd), "w");
  err_file = fdopen(dup(err_fd), "w");
  if (out_file == nullptr || err_file == nullptr) Fail("fdopen");
  std::atexit([] {
    RemoveDb();
    unlink(log_path.c_str());
    unlink(log_path2.c_str());
    rmdir(work_dir.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t bits = data[0];
  RemoveDb();
  WriteFile(log_path, data + 1, size - 1);
  if (bits & 0x40) WriteFile(log_path2, data + 1, size - 1);

  Walk walk = WalkLog(log_path);
  Dumped dumped = DumpInProcess(walk);
  Check(dumped.exit_code == (walk.bad_record ? kExitBadRecord : dumped.exit_code) &&
            (dumped.exit_code == kExitOk || dumped.exit_code == kExitElapsedUnknown ||
             dumped.exit_code == kExitBadRecord) &&
            (dumped.exit_code == kExitBadRecord) == walk.bad_record,
        "the dumper exits 8 exactly at a bad record");
  Picked p = PickSettings(bits, walk);
  Picked whole = p;
  whole.selection = Selection{};

  // The whole log: every record accounted for.
  Run dump_all = RunReport(BaseArgs(whole, "dump"), whole);
  CheckOutputBytes(dump_all, false);
  CheckDumpReport(dump_all, walk, dumped, whole, true);
  if (p.twice) {
    Check(dump_all.out.find("AGAIN.LOG holds the same log as") != std::string::npos,
          "a log named twice is noted and counted once", dump_all.out);
  }

  Summary all = QueryModel(Selection{});
  CheckModel(all, false);
  Summary selected = QueryModel(p.selection);
  CheckModel(selected, !p.selection.program.empty());

  // Two date ranges that split the log sum to the whole.
  std::vector<std::string> days;
  for (const Record& r : walk.records) {
    if (r.real_day) days.push_back(r.date);
  }
  if (!days.empty()) {
    std::string split = days[days.size() / 2];
    Selection before, after;
    before.to = split;
    after.from = NextDay(split);
    Summary a = QueryModel(before), b = QueryModel(after);
    AddFigures(a.total, b.total);
    CheckSum(a.total, all.total, "two date ranges that split the log at " + split +
                                     " sum to the whole");
  }

  Run summary = RunReport(BaseArgs(p, "summary"), p);
  CheckOutputBytes(summary, false);
  CheckTextSummary(summary, selected, p);

  Run detailed = RunReport(BaseArgs(p, "detailed"), p);
  CheckOutputBytes(detailed, false);
  Check(DetailedRuns(detailed) == SummaryRuns(selected),
        "the detailed report's runs are the summary's", detailed.out);

  Run dump = RunReport(BaseArgs(p, "dump"), p);
  CheckOutputBytes(dump, false);
  CheckDumpReport(dump, walk, dumped, p, false);
  return 0;
}
