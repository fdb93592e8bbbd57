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
//   - once tavixrpt has --format (found out at start): csv parses by a
//     strict RFC 4180 reader, json and jsonl by nlohmann; the summary's csv
//     figures are the text report's (every csv number a whole word of its
//     text row), json and jsonl hold the csv's rows; the detailed and dump
//     reports have as many rows in every format; the html has balanced tags,
//     escaped text and attributes, no script and no outside reference; by
//     period (--by, --sort, --top from the input's size) the periods' users
//     sum to their period's total and the periods to the whole; the xlsx
//     workbook is a whole zip whose parts all inflate, its first sheet has
//     a row per csv record and an About sheet follows it.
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
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <zlib.h>

#include "log_reader.h"
#include "store/log_store.h"
#include "report_checks.h"
#include "base/report_model.h"
#include "query/report_queries.h"
#include "base/shown_text.h"
#include "store/sqlite_db.h"
#include "tavixdmp.h"
#include "cli/tavixrpt.h"

namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& detail = "") {
  std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
  // Enough of the output to see where; the input reproduces the rest.
  if (!detail.empty()) {
    std::fprintf(stderr, "---\n%.*s%s\n---\n", static_cast<int>(std::min<size_t>(detail.size(), 4000)),
                 detail.c_str(), detail.size() > 4000 ? "\n[...]" : "");
  }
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
  CodePage page = bits & 0x20 ? CodePage::k850 : CodePage::k437;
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
      // As a person types it: the text shown, which the report encodes
      // into the code page again (a control's picture matches nothing).
      (which == 0 ? p.selection.user : p.selection.program) = ShownText(name, page);
      break;
    }
  }
  p.page = page;
  p.selection.code_page = page;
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

// A note of the report's heading says words: only there, for a record's
// text may say the same.
bool HasNote(const std::string& out, const std::string& words) {
  for (const std::string& line : SplitLines(out)) {
    if (line.rfind("Note:", 0) == 0 && line.find(words) != std::string::npos) return true;
  }
  return false;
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

// The dump report's lines; returns how many.
int64_t CheckDumpReport(const Run& run, const Walk& walk, const Dumped& dumped, const Picked& p,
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
    bool noted = HasNote(run.out, "the dump stopped at a bad record");
    Check(noted == walk.bad_record, "the report notes a bad record exactly when there is one",
          run.out);
    bool unknown_noted = HasNote(run.out, "some elapsed times could not be established");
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
  return count;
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
    // A user with an interval of unknown length has only a least figure.
    if (by_program || user.figures.unknown > 0 || Skipped("parts")) continue;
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
  // A blank interval lasts at least its runs: shown when they give it any.
  if (f.count > f.unknown || f.hours > 0 || f.keys > 0 || f.keys_unknown > 0) {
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
  // A user's Unknown holds its runs' and returns' too.
  if (UnknownCount(f)) words.push_back(std::to_string(UnknownCount(f)));
  return words;
}

struct ExpectedRow {
  std::string name;  // shown
  int indent = 0;
  std::vector<std::string> words;
};

// A log's name as the summary shows it: its blanks at the ends visible, and
// quoted when it reads like one of the report's own rows.
std::string ExpectedName(const std::string& raw, CodePage page) {
  std::string shown = ShownName(raw, page);
  if (shown == "(no account)" || shown == "(DOS prompt)") return "\u201C" + shown + "\u201D";
  return shown;
}

std::vector<ExpectedRow> ExpectedSummaryRows(const Summary& s, bool by_program, CodePage page) {
  std::vector<ExpectedRow> rows;
  Whole all = WholeOf(s.total);
  for (const UserSummary& user : s.users) {
    rows.push_back({user.account ? ExpectedName(*user.account, page) : "(no account)", 0,
                    ExpectedWords(user.figures, all, by_program)});
    Whole own = WholeOf(user.figures);
    for (const ProgramFigures& program : user.programs) {
      rows.push_back({ExpectedName(program.program, page), 2,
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
  // Nothing matched: the whole is a known nothing, 0.00 hours and 0 keystrokes.
  if (s.total.count == 0) total.words = {"0.00", "0"};
  Check(RowLineMatches(lines[at + 1], total, false), "the total shows its figures whole",
        run.out);
}

// "Total, N runs" of the detailed report.
int64_t DetailedRuns(const Run& run) {
  size_t at = run.out.rfind("\nTotal, ");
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

// ---------------------------------------------------------------------------
// The csv, json, jsonl and html formats.

bool have_formats = false;  // tavixrpt takes --format

const char* const kSummaryColumns[] = {"row",      "user",          "program",
                                       "period",   "runs",          "hours",
                                       "hours_pct", "keystrokes",   "keystrokes_pct",
                                       "keys_per_hour", "unknown",  "keystrokes_rounded"};
constexpr size_t kSummaryWidth = sizeof kSummaryColumns / sizeof kSummaryColumns[0];

enum Column { kRow, kUser, kProgram, kPeriod, kRuns, kHours, kHoursPct, kKeys, kKeysPct,
              kPerHour, kUnknownCol, kRounded };

using Records = std::vector<std::vector<std::string>>;

Records ParseCsv(const Run& run) {
  Records records;
  std::string problem = ReadCsv(run.out, records);
  Check(problem.empty(), "tavixrpt" + run.what + " writes RFC 4180 csv: " + problem, run.out);
  Check(!records.empty(), "the csv has its header", run.out);
  for (const auto& record : records) {
    Check(record.size() == records[0].size(), "every csv record has the header's fields", run.out);
  }
  return records;
}

nlohmann::json ParseJson(const std::string& text, const std::string& what) {
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  Check(!doc.is_discarded(), what + " parses as json", text);
  return doc;
}

// The json document: its parts, and its rows.
nlohmann::json JsonRows(const Run& run) {
  nlohmann::json doc = ParseJson(run.out, "tavixrpt" + run.what);
  Check(doc.is_object(), "the json is an object", run.out);
  for (const char* key : {"report", "settings", "logs", "notes", "rows"}) {
    Check(doc.contains(key), std::string("the json has ") + key, run.out);
  }
  Check(doc["rows"].is_array(), "the json rows are an array", run.out);
  return doc["rows"];
}

nlohmann::json JsonlRows(const Run& run) {
  nlohmann::json rows = nlohmann::json::array();
  for (const std::string& line : SplitLines(run.out)) {
    nlohmann::json row = ParseJson(line, "a line of tavixrpt" + run.what);
    Check(row.is_object(), "a jsonl line is an object", line);
    rows.push_back(row);
  }
  return rows;
}

bool IsNumberText(const std::string& text) {
  if (text.empty()) return false;
  size_t i = text[0] == '-' ? 1 : 0, dots = 0, digits = 0;
  for (; i < text.size(); ++i) {
    if (text[i] == '.') {
      ++dots;
    } else if (text[i] >= '0' && text[i] <= '9') {
      ++digits;
    } else {
      return false;
    }
  }
  return digits > 0 && dots <= 1;
}

// The json rows hold the csv's rows: the same keys, numbers and texts (the
// csv's with controls as pictures), null for an empty cell.
void CheckJsonHoldsCsv(const nlohmann::json& rows, const Records& csv, const std::string& what) {
  Check(rows.size() + 1 == csv.size(),
        what + ": as many json rows (" + std::to_string(rows.size()) + ") as csv rows (" +
            std::to_string(csv.size() - 1) + ")");
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t c = 0; c < csv[0].size(); ++c) {
      const std::string& key = csv[0][c];
      const std::string& cell = csv[r + 1][c];
      std::string where = what + " row " + std::to_string(r + 1) + " " + key;
      Check(rows[r].contains(key), where + ": the json row has the csv's column",
            rows[r].dump());
      const nlohmann::json& v = rows[r][key];
      if (v.is_null()) {
        // An other row: json has no name but the count folded, the csv a label.
        bool label = rows[r].contains("folded") && cell.size() > 2 && cell.front() == '(' &&
                     cell.find(" other") != std::string::npos;
        Check(cell.empty() || label, where + ": null in json, empty in csv", cell);
      } else if (v.is_number()) {
        Check(IsNumberText(cell), where + ": a number in json and csv", cell);
        double x = std::stod(cell), y = v.get<double>();
        Check(std::fabs(x - y) <= 1e-9 * std::max(1.0, std::fabs(x)), where + ": the same number",
              cell + " / " + v.dump());
      } else if (v.is_string()) {
        // json keeps a control character (escaped); csv shows its picture.
        // A text a spreadsheet would take for a formula gets a ' in csv.
        std::string shown = ShownLocalText(v.get<std::string>());
        bool formula = !shown.empty() && std::string("=+-@").find(shown[0]) != std::string::npos;
        Check((formula ? "'" + shown : shown) == cell, where + ": the same text",
              cell + " / " + v.dump());
      } else {
        Fail(where + ": a json cell is a number, a text or null", v.dump());
      }
    }
  }
}

std::optional<double> CellNumber(const std::string& cell) {
  if (cell.empty()) return std::nullopt;
  Check(IsNumberText(cell), "a csv figure is a plain number", cell);
  return std::stod(cell);
}

// A csv figure, as the text shows it: a whole word of its row.
bool InWords(const std::string& cell, const std::vector<std::string>& words) {
  for (std::string w : words) {
    if (w.compare(0, 3, "\u2265") == 0) w = w.substr(3);
    while (!w.empty() && (w.back() == '*' || w.back() == '+')) w.pop_back();
    if (w == cell) return true;
  }
  return false;
}

bool HoursInWords(double hours, const std::vector<std::string>& words) {
  for (const std::string& w : words) {
    if (w.find('.') != std::string::npos && IsNumberText(w) &&
        std::fabs(std::stod(w) - hours) <= 0.005 + 1e-9) {
      return true;
    }
  }
  return false;
}

// The summary csv, row for row, against the model the text report showed.
void CheckCsvSummary(const Records& csv, const Summary& s, const Picked& p, const Run& run) {
  // The documented columns first; a lone k's columns may follow.
  Check(csv[0].size() >= kSummaryWidth &&
            std::equal(kSummaryColumns, kSummaryColumns + kSummaryWidth, csv[0].begin()),
        "the summary csv has its columns", run.out);
  auto column = [&](const char* name) {
    return static_cast<size_t>(std::find(csv[0].begin(), csv[0].end(), name) - csv[0].begin());
  };
  size_t at_least = column("keystrokes_at_least"), keys_unknown = column("keystrokes_unknown");
  bool by_program = !p.selection.program.empty();
  std::vector<ExpectedRow> rows = ExpectedSummaryRows(s, by_program, p.page);
  std::vector<const Figures*> figures;
  std::vector<std::string> kinds;
  for (const UserSummary& user : s.users) {
    figures.push_back(&user.figures);
    kinds.push_back("user");
    for (const ProgramFigures& program : user.programs) {
      figures.push_back(&program.figures);
      kinds.push_back("program");
    }
    if (!by_program && user.dos_prompt.count > 0) {
      figures.push_back(&user.dos_prompt);
      kinds.push_back("dos");
    }
  }
  rows.push_back({"Total", 0, ExpectedWords(s.total, WholeOf(s.total), by_program)});
  figures.push_back(&s.total);
  kinds.push_back("total");
  Check(csv.size() == rows.size() + 1,
        "the summary csv has the text report's rows (" + std::to_string(rows.size()) + ")",
        run.out);
  for (size_t r = 0; r < rows.size(); ++r) {
    const std::vector<std::string>& cells = csv[r + 1];
    const Figures& f = *figures[r];
    std::string where = "summary csv row " + std::to_string(r + 1) + " (" + cells[kRow] + ")";
    Check(cells[kRow] == kinds[r], where + " is a " + kinds[r] + " row", run.out);
    Check(cells[kPeriod].empty(), where + " has no period without --by", run.out);
    if (std::optional<double> hours = CellNumber(cells[kHours])) {
      // Nothing at all (a total of nothing matched) is 0 in csv, blank in the text.
      bool nothing = f.count == 0 && *hours == 0;
      Check((f.count > f.unknown || f.hours > 0 || f.keys > 0 || f.keys_unknown > 0 || nothing) &&
                std::fabs(*hours - f.hours) <= 5e-6 + Tolerance(f.hours),
            where + ": its hours are the text report's", run.out);
      Check(nothing || HoursInWords(*hours, rows[r].words), where + ": its hours show in the text",
            run.out);
    } else {
      Check(f.count == f.unknown && f.hours == 0 && f.keys == 0,
            where + ": hours empty only when none is known", run.out);
    }
    if (keys_unknown < cells.size()) {
      Check(cells[keys_unknown] == std::to_string(f.keys_unknown),
            where + ": its lone-k count", run.out);
    }
    if (at_least < cells.size() && f.keys_unknown > 0) {
      Check(cells[at_least] == std::to_string(f.keys + 100000000 * f.keys_unknown),
            where + ": the least its keystrokes can be", run.out);
      Check(InWords(cells[at_least], rows[r].words),
            where + ": keystrokes_at_least shows whole in the text report", run.out);
    }
    if (std::optional<double> keys = CellNumber(cells[kKeys])) {
      Check(f.keys_unknown == 0 && *keys == static_cast<double>(f.keys),
            where + ": its keystrokes are the text report's", run.out);
    } else {
      Check(f.keys_unknown > 0 || !(f.count > f.unknown || f.hours > 0 || f.keys > 0),
            where + ": keystrokes empty only when not known", run.out);
    }
    Check(cells[kUnknownCol] == std::to_string(UnknownCount(f)), where + ": its unknown count",
          run.out);
    Check(cells[kRounded] == (f.keys_rounded ? "1" : "0"), where + ": its rounded mark", run.out);
    if (!cells[kRuns].empty()) {
      Check(cells[kRuns] == std::to_string(f.count), where + ": its runs", run.out);
    }
    // No figure is cut: each shows whole in the text report's row (which
    // leaves the figures of nothing at all blank).
    for (int c : {kRuns, kKeys, kPerHour}) {
      if (f.count == 0) break;
      const std::string& cell = cells[static_cast<size_t>(c)];
      // The text leaves a count of 0 blank.
      if (cell.empty() || (c == kRuns && cell == "0") ||
          (c == kRuns && kinds[r] != "program" && kinds[r] != "dos" && !by_program)) {
        continue;
      }
      Check(InWords(cell, rows[r].words),
            where + ": " + kSummaryColumns[c] + " " + cell + " shows whole in the text report",
            run.out);
    }
    if (!cells[kUnknownCol].empty() && cells[kUnknownCol] != "0") {
      Check(InWords(cells[kUnknownCol], rows[r].words),
            where + ": unknown shows whole in the text report", run.out);
    }
  }
}

// By period: each period's users (and the other row of folded users) sum
// to the period's total, and the periods' totals to the whole.
void CheckPeriods(const Records& csv, const Figures& whole, const Run& run) {
  struct Sum {
    double hours = 0;
    int64_t keys = 0;
    bool keys_known = true;
    size_t rows = 0;
  };
  auto add = [](Sum& sum, const std::vector<std::string>& cells) {
    if (std::optional<double> h = CellNumber(cells[kHours])) sum.hours += *h;
    if (std::optional<double> k = CellNumber(cells[kKeys])) {
      sum.keys += static_cast<int64_t>(*k);
    } else if (!cells[kHours].empty()) {
      sum.keys_known = false;
    }
    ++sum.rows;
  };
  std::map<std::string, Sum> users;
  Sum periods;
  const std::vector<std::string>* grand = nullptr;
  for (size_t r = 1; r < csv.size(); ++r) {
    const std::vector<std::string>& cells = csv[r];
    bool folded_users = cells[kRow] == "other" && cells[kProgram].empty();
    if (cells[kRow] == "user" || folded_users) add(users[cells[kPeriod]], cells);
    if (cells[kRow] != "total") continue;
    if (cells[kPeriod].empty()) {
      grand = &cells;
      continue;
    }
    Sum& sum = users[cells[kPeriod]];
    std::optional<double> hours = CellNumber(cells[kHours]);
    Check(std::fabs(sum.hours - hours.value_or(0)) <= 6e-6 * static_cast<double>(sum.rows + 1),
          "the users of period " + cells[kPeriod] + " sum to its total", run.out);
    if (sum.keys_known && !cells[kKeys].empty()) {
      Check(sum.keys == static_cast<int64_t>(*CellNumber(cells[kKeys])),
            "the users' keystrokes of period " + cells[kPeriod] + " sum to its total", run.out);
    }
    add(periods, cells);
  }
  Check(grand != nullptr, "the csv by period ends with the whole total", run.out);
  double grand_hours = CellNumber((*grand)[kHours]).value_or(0);
  Check(std::fabs(periods.hours - grand_hours) <= 6e-6 * static_cast<double>(periods.rows + 1),
        "the periods sum to the whole", run.out);
  Check(std::fabs(grand_hours - whole.hours) <= 5e-6 + Tolerance(whole.hours),
        "the whole by period is the whole without", run.out);
  if (periods.keys_known && !(*grand)[kKeys].empty()) {
    Check(periods.keys == static_cast<int64_t>(*CellNumber((*grand)[kKeys])),
          "the periods' keystrokes sum to the whole", run.out);
  }
}

// ---------------------------------------------------------------------------
// The xlsx workbook.

uint32_t LittleEndian(const std::string& bytes, size_t at, size_t size) {
  uint32_t value = 0;
  for (size_t i = 0; i < size && at + i < bytes.size(); ++i) {
    value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return value;
}

// The parts of a zip archive by name, each inflated, as its central
// directory lists them; what is wrong with it, or "".
std::string ZipParts(const std::string& zip, std::map<std::string, std::string>& parts) {
  size_t end = zip.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos || end + 22 > zip.size()) return "no end of the central directory";
  size_t entries = LittleEndian(zip, end + 10, 2);
  size_t at = LittleEndian(zip, end + 16, 4);
  for (size_t i = 0; i < entries; ++i) {
    if (at + 46 > zip.size() || LittleEndian(zip, at, 4) != 0x02014b50) return "a bad directory entry";
    uint32_t method = LittleEndian(zip, at + 10, 2);
    size_t packed = LittleEndian(zip, at + 20, 4), size = LittleEndian(zip, at + 24, 4);
    size_t name_size = LittleEndian(zip, at + 28, 2);
    size_t local = LittleEndian(zip, at + 42, 4);
    std::string name = zip.substr(at + 46, name_size);
    at += 46 + name_size + LittleEndian(zip, at + 30, 2) + LittleEndian(zip, at + 32, 2);
    if (local + 30 > zip.size() || LittleEndian(zip, local, 4) != 0x04034b50) return "a bad local header: " + name;
    size_t data = local + 30 + LittleEndian(zip, local + 26, 2) + LittleEndian(zip, local + 28, 2);
    if (data + packed > zip.size()) return "a part past the end: " + name;
    std::string out(size, '\0');
    if (method == 0 && packed == size) {
      out = zip.substr(data, packed);
    } else if (method == 8) {
      z_stream z = {};
      if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return "no inflater";
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.data() + data));
      z.avail_in = static_cast<uInt>(packed);
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(size);
      int rc = inflate(&z, Z_FINISH);
      bool whole = rc == Z_STREAM_END && z.total_out == size;
      inflateEnd(&z);
      if (!whole) return "a part that does not inflate: " + name;
    } else {
      return "a part of an unknown method: " + name;
    }
    parts[name] = out;
  }
  return "";
}

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// The workbook of a report whose csv has records (its header included),
// none so many that they go on in a second sheet.
void CheckXlsx(const Run& run, size_t records) {
  std::map<std::string, std::string> parts;
  std::string problem = ZipParts(run.out, parts);
  Check(problem.empty(), "tavixrpt" + run.what + " writes a whole zip: " + problem, "");
  const std::string& first = parts["xl/worksheets/sheet1.xml"];
  Check(Occurrences(first, "<row ") == records,
        "tavixrpt" + run.what + " has a row per csv record (" + std::to_string(records) + ")",
        first);
  Check(parts["xl/workbook.xml"].find("name=\"About\"") != std::string::npos,
        "tavixrpt" + run.what + " has its About sheet", parts["xl/workbook.xml"]);
}

void CheckFormats(const Picked& p, const Summary& selected, int64_t detailed_runs, int64_t dump_lines, size_t input_size) {
  // The summary.
  std::vector<std::string> args = BaseArgs(p, "summary");
  args.insert(args.end(), {"--format", "csv"});
  Run csv = RunReport(args, p);
  CheckOutputBytes(csv, true);
  Records records = ParseCsv(csv);
  CheckCsvSummary(records, selected, p, csv);
  args.back() = "json";
  Run json = RunReport(args, p);
  CheckOutputBytes(json, false);
  CheckJsonHoldsCsv(JsonRows(json), records, "summary json");
  args.back() = "jsonl";
  Run jsonl = RunReport(args, p);
  CheckOutputBytes(jsonl, false);
  CheckJsonHoldsCsv(JsonlRows(jsonl), records, "summary jsonl");
  args.back() = "html";
  Run html = RunReport(args, p);
  CheckOutputBytes(html, false);
  std::string problem = HtmlProblem(html.out);
  Check(problem.empty(), "tavixrpt" + html.what + " writes sound html: " + problem, html.out);
  args.back() = "xlsx";
  CheckXlsx(RunReport(args, p), records.size());

  // The detailed and dump reports: as many rows in every format.
  for (const char* kind : {"detailed", "dump"}) {
    int64_t want = std::string(kind) == "dump" ? dump_lines : detailed_runs;
    std::vector<std::string> a = BaseArgs(p, kind);
    a.insert(a.end(), {"--format", "csv"});
    Run c = RunReport(a, p);
    CheckOutputBytes(c, true);
    Records r = ParseCsv(c);
    Check(static_cast<int64_t>(r.size()) - 1 == want,
          std::string(kind) + " csv has a row per text row (" + std::to_string(want) + ")", c.out);
    a.back() = "json";
    Run j = RunReport(a, p);
    CheckOutputBytes(j, false);
    CheckJsonHoldsCsv(JsonRows(j), r, std::string(kind) + " json");
    a.back() = "jsonl";
    Run l = RunReport(a, p);
    CheckOutputBytes(l, false);
    CheckJsonHoldsCsv(JsonlRows(l), r, std::string(kind) + " jsonl");
    a.back() = "html";
    Run h = RunReport(a, p);
    CheckOutputBytes(h, false);
    problem = HtmlProblem(h.out);
    Check(problem.empty(), "tavixrpt" + h.what + " writes sound html: " + problem, h.out);
    a.back() = "xlsx";
    CheckXlsx(RunReport(a, p), r.size());
  }

  // By period, sorted and cut: the periods add up to the summary without.
  static const char* const kBy[] = {"day", "week", "month", "year"};
  static const char* const kSort[] = {"name", "hours", "keys", "runs"};
  std::vector<std::string> a = BaseArgs(p, "summary");
  a.insert(a.end(), {"--by", kBy[input_size % 4], "--sort", kSort[input_size / 4 % 4]});
  if (input_size & 16) a.insert(a.end(), {"--top", std::to_string(1 + input_size % 3)});
  a.insert(a.end(), {"--format", "csv"});
  Run c = RunReport(a, p);
  CheckOutputBytes(c, true);
  CheckPeriods(ParseCsv(c), selected.total, c);
  a.back() = "html";
  Run h = RunReport(a, p);
  CheckOutputBytes(h, false);
  problem = HtmlProblem(h.out);
  Check(problem.empty(), "tavixrpt" + h.what + " writes sound html: " + problem, h.out);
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
  // Whether this tavixrpt has the csv, json, html and xlsx formats yet.
  {
    EmptyFile(out_file, out_fd);
    EmptyFile(err_file, err_fd);
    RptIo io;
    io.in = nullptr;
    io.out = out_file;
    io.err = err_file;
    have_formats = RunTavixRpt({"--format", "xlsx", "--version"}, io) == 0;
    std::fprintf(stderr, "report_fuzzer: %s\n",
                 have_formats ? "text, csv, json, jsonl, html and xlsx" : "text only");
  }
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
    std::string heading = dump_all.out.substr(0, dump_all.out.find("\n\n"));
    Check(heading.find("Note:     " + log_path2 + " holds the same log as " + log_path) !=
              std::string::npos,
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
  int64_t dump_lines = CheckDumpReport(dump, walk, dumped, p, false);

  if (have_formats) CheckFormats(p, selected, DetailedRuns(detailed), dump_lines, size);
  return 0;
}
