// End-to-end runs of tavixdmp on logs that are short, cut off, not regular
// files or that change under it, and with output files that fill up: each
// run must end with the lines and messages the end-of-file and failure rules
// give, the right exit code, and nothing already written lost.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "log_builder.h"
#include "tool_runner.h"

namespace {

const std::string kTitle = "\r\n    Tavix!(R) LOG DUMPER -- Version 3.02S\r\n\r\n";
const std::string kBadRecord =
    "Bad tavix record found\a\r\nTavix time dump aborted!\a\r\n";
const std::string kDifWriteFailed =
    "\aUnable to write \"tavixlog.dif\"\r\n"
    "Table not written, \"tavixlog.dif\" left as it was\r\n"
    "Tavix LOG dump aborted!\r\n";
const std::string kStdoutWriteFailed =
    "\aUnable to write \"standard output\"\r\nTavix LOG dump aborted!\r\n";

// ---------------------------------------------------------------------------
// Dump lines, written out field by field (default switches: S off, K on).

const std::string kDate = "1988 03 14";
const std::string kZeroDate = "1980 00 00";  // a date field read as zeros
const std::string kNoKeys = "      ";
const std::string kNoTime = "        ";

std::string Line(const std::string& date, const std::string& time, char kind,
                 const std::string& keys, const std::string& elapsed,
                 const std::string& tail) {
  return date + "  " + time + " " + kind + "> " + keys + elapsed + tail +
         "\r\n";
}

// A line whose keystroke and elapsed fields stay blank.
std::string Open(const std::string& date, const std::string& time, char kind,
                 const std::string& tail) {
  return Line(date, time, kind, kNoKeys, kNoTime, tail);
}

std::string Rep(size_t count, char c) { return std::string(count, c); }

// A text of which only the first `have` characters are in the file: the
// rest repeat the last of them.
std::string Cut(std::string_view text, size_t have) {
  std::string cut(text.substr(0, have));
  cut.resize(text.size(), cut.back());
  return cut;
}

// The example log's lines when the whole log is there.
const std::string kS1 = Line(kDate, "08 58", 'S', "   12 ", " 0.03055", " START");
const std::string kI2 =
    Line(kDate, "09 00", 'I', "  108k", " 8.35000", " OPS/BUDGET");
const std::string kP3 =
    Line(kDate, "09 00", 'P', " 4321 ", " 1.25000", " LEDGER.EXE");
const std::string kD4 = Line(kDate, "10 15", 'D', "   17 ", " 0.00833", "");
const std::string kP5 = Line(kDate, "10 16", 'P', "  104k", " 7.07916", " SORT.EXE");
const std::string kD6 = Open(kDate, "17 20", 'D', " ^C");
const std::string kI7 = Open(kDate, "17 21", 'I', " OPS/PAYROLL");
// The first I record while the log ends before the I record that closes it.
const std::string kI2Open = Open(kDate, "09 00", 'I', " OPS/BUDGET");

std::string Join(const std::vector<std::string>& lines) {
  std::string joined;
  for (const std::string& line : lines) joined += line;
  return joined;
}

size_t CountLines(std::string_view out) {
  size_t lines = 0;
  for (char c : out) lines += c == '\n';
  return lines;
}

// The five count digits of a DIF file's header, "xxxxx" while unfinished.
std::string DifCount(const std::string& dif) {
  size_t at = dif.find("TUPLES\r\n0,");
  return at == std::string::npos ? "" : dif.substr(at + 10, 5);
}

std::string FiveDigits(size_t count) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%05zu", count % 65536);
  return digits;
}

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() &&
         text.substr(text.size() - end.size()) == end;
}

// A finished DIF file holds one tuple per line on standard output and the
// label tuple, and ends with EOD; an unfinished one has neither.
void ExpectDifMatches(const std::string& dif, const std::string& out,
                      bool finished) {
  if (finished) {
    EXPECT_EQ(DifCount(dif), FiveDigits(CountLines(out) + 1));
    EXPECT_TRUE(EndsWith(dif, "-1,0\r\nEOD\r\n"));
  } else {
    EXPECT_EQ(DifCount(dif), "xxxxx");
    EXPECT_FALSE(EndsWith(dif, "EOD\r\n"));
  }
}

ToolResult DumpIn(const TempDir& dir, std::vector<std::string> args) {
  return RunTool({TAVIXDMP_PATH, std::move(args), dir.path(), "", ""});
}

// ---------------------------------------------------------------------------
// A child run with a file size limit, or with an action taken while it runs.

struct ChildRun {
  std::vector<std::string> args;
  std::string cwd;
  // RLIMIT_FSIZE of the child in bytes, -1 for none. SIGXFSZ is ignored in
  // the child (an ignored disposition survives exec), so a write past the
  // limit fails with EFBIG as on a full disk, after a short write up to it.
  long long file_size_limit = -1;
  std::string stdout_path;  // standard output to this file, else a pipe
  // Called once, as soon as the first bytes of standard output arrived.
  std::function<void()> on_first_output;
};

ToolResult RunChild(const ChildRun& run) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> command = ToolCommand(TAVIXDMP_PATH, run.args);
  std::vector<char*> argv;
  for (std::string& a : command) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    if (!run.cwd.empty() && chdir(run.cwd.c_str()) != 0) _exit(126);
    if (run.stdout_path.empty()) {
      dup2(out[1], 1);
    } else {
      int fd = open(run.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) _exit(126);
      dup2(fd, 1);
    }
    dup2(err[1], 2);
    if (run.file_size_limit >= 0) {
      rlimit limit{static_cast<rlim_t>(run.file_size_limit),
                   static_cast<rlim_t>(run.file_size_limit)};
      signal(SIGXFSZ, SIG_IGN);
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  ToolResult result;
  bool out_open = true, err_open = true, told = false;
  while (out_open || err_open) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    if (!out_open) fds[0].fd = -1;
    if (!err_open) fds[1].fd = -1;
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      char buf[65536];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        (i == 0 ? out_open : err_open) = false;
        continue;
      }
      (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
      if (i == 0 && !told && run.on_first_output) {
        told = true;
        run.on_first_output();
      }
    }
  }
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

// `count` D records of 10:15:30 with 5 keystrokes each: every one but the
// last is closed by the next after no time.
std::string DRecords(size_t count) {
  LogBuilder one;
  one.D("10:15:30", 5);
  std::string log;
  log.reserve(count * 8);
  for (size_t i = 0; i < count; ++i) log += one.str();
  return log;
}

const std::string kClosedDLine = Line(kDate, "10 15", 'D', "    5 ", " 0.00000", "");

std::string DLines(size_t closed, bool last_open) {
  std::string out;
  out.reserve((closed + 1) * kClosedDLine.size());
  for (size_t i = 0; i < closed; ++i) out += kClosedDLine;
  if (last_open) out += Open(kDate, "10 15", 'D', "");
  return out;
}

// ---------------------------------------------------------------------------
// Logs of 0 to 9 bytes: cut inside the first record, or a record and one
// more byte. A field starting at or behind the last byte reads as zeros, one
// running past the end repeats the last byte, a text's length byte behind the
// end is a copy of the last byte too, and a record followed by a single byte
// is not "followed by more of the log" (its open figures leave exit code 0).

struct TinyLogCase {
  const char* name;
  std::string log;
  std::vector<std::string> lines;
  int exit_code;
};

std::vector<TinyLogCase> TinyLogCases() {
  const std::string d_record = LogBuilder().D("10:15:30", 4321).str();
  return {
      {"Empty", "", {}, 0},
      {"OneByteS", "\x01", {Open(kZeroDate, "00 00", 'S', " \x01")}, 0},
      {"OneByteControlC", "\x2E", {Open(kZeroDate, "00 00", 'D', " ^C")}, 0},
      {"OneByteInvalid", "\x02", {}, 8},
      // 20 A3, A3 again: 10:14:35; the date starts behind the end.
      {"TwoBytesD", "\x20\xA3", {Open(kZeroDate, "10 14", 'D', "")}, 0},
      // 04 04, 04 again: 00:16:04, and four characters 04h.
      {"TwoBytesI", std::string("\x04\x04", 2),
       {Open(kZeroDate, "00 16", 'I', " " + Rep(4, '\x04'))}, 0},
      {"SevenBytesD", d_record.substr(0, 7), {Open(kDate, "10 15", 'D', "")}, 0},
      // The length byte is behind the end: a copy of the last byte, 00h.
      {"SevenBytesP", LogBuilder().P("09:00:30", 5, "").str().substr(0, 7),
       {Open(kDate, "09 00", 'P', " ")}, 0},
      {"EightBytesD", d_record, {Open(kDate, "10 15", 'D', "")}, 0},
      // Count bytes 07 00 03: the length byte repeats the 03h.
      {"EightBytesSHeader",
       LogBuilder().S("08:58:10", 0x030007, "").str().substr(0, 8),
       {Open(kDate, "08 58", 'S', " " + Rep(3, '\x03'))}, 0},
      {"NineBytesEmptyS", LogBuilder().S("08:58:10", 0, "").str(),
       {Open(kDate, "08 58", 'S', " ")}, 0},
      {"NineBytesEmptyP", LogBuilder().P("09:00:30", 5, "").str(),
       {Open(kDate, "09 00", 'P', " ")}, 0},
      // The I kind byte is the last byte: zeros, four characters 04h; the D
      // record before it is followed by one byte only.
      {"NineBytesDThenI", d_record + "\x04",
       {Open(kDate, "10 15", 'D', ""),
        Open(kZeroDate, "00 00", 'I', " " + Rep(4, '\x04'))},
       0},
      {"NineBytesDThenInvalid", d_record + "\x02",
       {Open(kDate, "10 15", 'D', "")}, 8},
  };
}

class TinyLog : public testing::TestWithParam<TinyLogCase> {};

TEST_P(TinyLog, DumpsWhatTheEndOfFileRulesRead) {
  const TinyLogCase& c = GetParam();
  TempDir dir;
  dir.Write("LOG.DAT", c.log);
  const std::string err = kTitle + (c.exit_code == 8 ? kBadRecord : "");
  for (bool dif : {false, true}) {
    SCOPED_TRACE(dif ? "with -d" : "without -d");
    ToolResult r = dif ? DumpIn(dir, {"LOG.DAT", "-d"}) : DumpIn(dir, {"LOG.DAT"});
    EXPECT_EQ(r.out, Join(c.lines));
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.exit_code, c.exit_code);
    if (dif) ExpectDifMatches(dir.Read("tavixlog.dif"), r.out, c.exit_code != 8);
  }
}

INSTANTIATE_TEST_SUITE_P(
    ZeroToNineBytes, TinyLog, testing::ValuesIn(TinyLogCases()),
    [](const testing::TestParamInfo<TinyLogCase>& param_info) {
      return std::string(param_info.param.name);
    });

// ---------------------------------------------------------------------------
// The 105-byte example log cut after every byte. Record offsets: S 0, I 14,
// P 33, D 52, P 60, D (Control-C) 77, I 85. A cut record is read with the
// end-of-file rules; a record whose closing record is cut gets the figures
// those rules give (or blanks: a closing record whose date reads as zeros is
// timed before it, so its elapsed time is open, and exit code 4 follows
// where the record was followed by two bytes or more).

struct PrefixCase {
  size_t length;
  int exit_code;
  std::vector<std::string> lines;
};

std::vector<PrefixCase> PrefixCases() {
  const std::string s_open = Open(kDate, "08 58", 'S', " START");
  const std::string s_no_keys = Line(kDate, "08 58", 'S', kNoKeys, " 0.03055", " START");
  const std::string p3_open = Open(kDate, "09 00", 'P', " LEDGER.EXE");
  const std::string p3_no_keys =
      Line(kDate, "09 00", 'P', kNoKeys, " 1.25000", " LEDGER.EXE");
  const std::string d4_open = Open(kDate, "10 15", 'D', "");
  const std::string d4_no_keys = Line(kDate, "10 15", 'D', kNoKeys, " 0.00833", "");
  const std::string p5_open = Open(kDate, "10 16", 'P', " SORT.EXE");
  const std::string p5_no_keys =
      Line(kDate, "10 16", 'P', kNoKeys, " 7.07916", " SORT.EXE");
  auto s = [](const std::string& date, const std::string& time,
              const std::string& tail) { return Open(date, time, 'S', tail); };
  auto i = [](const std::string& date, const std::string& time,
              const std::string& text) { return Open(date, time, 'I', " " + text); };
  auto p = [](const std::string& date, const std::string& time,
              const std::string& text) { return Open(date, time, 'P', " " + text); };
  auto d = [](const std::string& date, const std::string& time,
              const std::string& tail) { return Open(date, time, 'D', tail); };
  const std::string& z = kZeroDate;
  const std::string& y = kDate;

  std::vector<PrefixCase> cases = {
      {0, 0, {}},
      // S cut. Its text length byte (offset 8) is a copy of the last byte
      // until it is in the file; its look-ahead starts at the end.
      {1, 0, {s(z, "00 00", " ")}},
      {2, 0, {s(z, "08 58", " " + Rep(0x8E, '\x8E'))}},  // 08:58:14
      {3, 0, {s(z, "08 58", " " + Rep(0x8A, '\x8A'))}},
      {4, 0, {s(z, "08 58", Rep(0x20, ' '))}},  // begins with a blank
      {5, 0, {s(y, "08 58", " " + Rep(0x6E, 'n'))}},
      {6, 0, {s(y, "08 58", " ")}},
      {7, 0, {s(y, "08 58", " ")}},
      {8, 0, {s(y, "08 58", " ")}},
      {9, 0, {s(y, "08 58", " " + Rep(5, '\x05'))}},
      {10, 0, {s(y, "08 58", " " + Cut("START", 1))}},
      {11, 0, {s(y, "08 58", " " + Cut("START", 2))}},
      {12, 0, {s(y, "08 58", " " + Cut("START", 3))}},
      {13, 0, {s(y, "08 58", " " + Cut("START", 4))}},
      {14, 0, {s_open}},
      // I cut. The S record closes on it once its date is in (19 bytes);
      // before that its time is set against a zero date.
      {15, 0, {s_open, i(z, "00 00", Rep(4, '\x04'))}},
      {16, 4, {s_open, i(z, "09 02", Rep(0x90, '\x90'))}},  // 09:02:16
      {17, 4, {s_open, i(z, "09 00", "")}},
      {18, 4, {s_open, i(z, "09 00", Rep(0x20, ' '))}},
      {19, 0, {s_no_keys, i(y, "09 00", Rep(0x6E, 'n'))}},
      {20, 0, {s_no_keys, i(y, "09 00", Rep(0x0C, '\x0C'))}},
      {21, 0, {kS1, i(y, "09 00", "")}},
      {22, 0, {kS1, i(y, "09 00", "")}},
      // Length byte 0Ah is the last byte: ten line feeds as the text.
      {23, 0, {kS1, i(y, "09 00", Rep(10, '\n'))}},
  };
  for (size_t have = 1; have <= 10; ++have) {
    cases.push_back({23 + have, 0, {kS1, i(y, "09 00", Cut("OPS/BUDGET", have))}});
  }
  // P cut. From 35 bytes on the I record's look-ahead passes into the P
  // record and meets the end there: open, and followed by more: exit 4.
  cases.push_back({34, 0, {kS1, kI2Open, p(z, "00 00", Rep(0x10, '\x10'))}});
  const std::vector<std::pair<size_t, std::string>> cut_p3 = {
      {35, p(z, "09 02", Rep(0x90, '\x90'))},  // 09:02:16
      {36, p(z, "09 00", Rep(0x1E, '\x1E'))},
      {37, p(z, "09 00", Rep(0x20, ' '))},
      {38, p(y, "09 00", Rep(0x6E, 'n'))},
      {39, p(y, "09 00", Rep(5, '\x05'))},
      {40, p(y, "09 00", "")},
      {41, p(y, "09 00", "")},
      {42, p(y, "09 00", Rep(10, '\n'))},
  };
  for (const auto& [length, line] : cut_p3) {
    cases.push_back({length, 4, {kS1, kI2Open, line}});
  }
  for (size_t have = 1; have <= 10; ++have) {
    cases.push_back(
        {42 + have, 4, {kS1, kI2Open, p(y, "09 00", Cut("LEDGER.EXE", have))}});
  }
  // D cut: it closes the P record once its date is in (57 bytes), with the
  // keystrokes once its count is (59: E1 10, 10 again).
  const std::vector<std::vector<std::string>> cut_d4 = {
      {p3_open, d(z, "00 00", "")},                                  // 53
      {p3_open, d(z, "10 14", "")},                                  // 54
      {p3_open, d(z, "10 15", "")},                                  // 55
      {p3_open, d(z, "10 15", "")},                                  // 56
      {p3_no_keys, d(y, "10 15", "")},                               // 57
      {p3_no_keys, d(y, "10 15", "")},                               // 58
      {Line(y, "09 00", 'P', " 1052k", " 1.25000", " LEDGER.EXE"),  // 59
       d(y, "10 15", "")},
      {kP3, d(y, "10 15", "")},                                      // 60
  };
  for (size_t k = 0; k < cut_d4.size(); ++k) {
    std::vector<std::string> lines = {kS1, kI2Open};
    lines.insert(lines.end(), cut_d4[k].begin(), cut_d4[k].end());
    cases.push_back({53 + k, 4, lines});
  }
  // Second P cut; it closes the D record once its date is in (65 bytes).
  const std::vector<std::pair<std::string, std::string>> cut_p5 = {
      {d4_open, p(z, "00 00", Rep(0x10, '\x10'))},     // 61
      {d4_open, p(z, "10 18", Rep(0xA4, '\xA4'))},     // 62: 10:18:36
      {d4_open, p(z, "10 16", "")},                    // 63
      {d4_open, p(z, "10 16", Rep(0x20, ' '))},        // 64
      {d4_no_keys, p(y, "10 16", Rep(0x6E, 'n'))},     // 65
      {d4_no_keys, p(y, "10 16", Rep(0x11, '\x11'))},  // 66
      {kD4, p(y, "10 16", "")},                        // 67
      {kD4, p(y, "10 16", "")},                        // 68
      {kD4, p(y, "10 16", Rep(8, '\x08'))},            // 69
  };
  for (size_t k = 0; k < cut_p5.size(); ++k) {
    cases.push_back({61 + k, 4, {kS1, kI2Open, kP3, cut_p5[k].first, cut_p5[k].second}});
  }
  for (size_t have = 1; have <= 8; ++have) {
    cases.push_back(
        {69 + have, 4, {kS1, kI2Open, kP3, kD4, p(y, "10 16", Cut("SORT.EXE", have))}});
  }
  // Control-C D cut; it closes the P record once its date is in (82).
  const std::vector<std::pair<std::string, std::string>> cut_d6 = {
      {p5_open, d(z, "00 00", " ^C")},                                // 78
      {p5_open, d(z, "17 20", " ^C")},                                // 79: 17:20:21
      {p5_open, d(z, "17 20", " ^C")},                                // 80
      {p5_open, d(z, "17 20", " ^C")},                                // 81
      {p5_no_keys, d(y, "17 20", " ^C")},                             // 82
      {p5_no_keys, d(y, "17 20", " ^C")},                             // 83
      {Line(y, "10 16", 'P', " 9934k", " 7.07916", " SORT.EXE"), kD6},  // 84: 3A 97 97
      {kP5, kD6},                                                     // 85
  };
  for (size_t k = 0; k < cut_d6.size(); ++k) {
    cases.push_back({78 + k, 4, {kS1, kI2Open, kP3, kD4, cut_d6[k].first, cut_d6[k].second}});
  }
  // Last I cut. It closes the first I record once its date is in (90 bytes);
  // its own count adds the last 6 keystrokes from 92 on (108593 and 108599
  // both show as 108k).
  const std::vector<std::string> cut_i7 = {
      i(z, "00 00", Rep(5, '\x05')),     // 86
      i(z, "17 20", Rep(0x15, '\x15')),  // 87: 17:20:21
      i(z, "17 21", Rep(0x40, '@')),     // 88
      i(z, "17 21", Rep(0x20, ' ')),     // 89
      i(y, "17 21", Rep(0x6E, 'n')),     // 90
      i(y, "17 21", Rep(6, '\x06')),     // 91
      i(y, "17 21", ""),                 // 92
      i(y, "17 21", ""),                 // 93
      i(y, "17 21", Rep(11, '\x0B')),    // 94
  };
  for (size_t k = 0; k < cut_i7.size(); ++k) {
    size_t length = 86 + k;
    bool closed = length >= 90;
    cases.push_back({length, closed ? 0 : 4,
                     {kS1, closed ? kI2 : kI2Open, kP3, kD4, kP5, kD6, cut_i7[k]}});
  }
  for (size_t have = 1; have <= 11; ++have) {
    cases.push_back({94 + have, 0,
                     {kS1, kI2, kP3, kD4, kP5, kD6,
                      i(y, "17 21", Cut("OPS/PAYROLL", have))}});
  }
  return cases;
}

class ExamplePrefix : public testing::TestWithParam<size_t> {};

TEST(ExamplePrefixTable, HasEveryPrefixOnceAndTheWholeLogLast) {
  std::vector<PrefixCase> cases = PrefixCases();
  ASSERT_EQ(cases.size(), 106u);
  std::vector<bool> seen(106, false);
  for (const PrefixCase& c : cases) {
    ASSERT_LT(c.length, 106u);
    EXPECT_FALSE(seen[c.length]) << c.length;
    seen[c.length] = true;
    if (c.length == 105) {
      EXPECT_EQ(c.lines, (std::vector<std::string>{kS1, kI2, kP3, kD4, kP5, kD6, kI7}));
    }
  }
  EXPECT_EQ(ExampleLog().bytes().size(), 105u);
}

TEST_P(ExamplePrefix, DumpFollowsEndOfFileRules) {
  const size_t length = GetParam();
  const PrefixCase* found = nullptr;
  std::vector<PrefixCase> cases = PrefixCases();
  for (const PrefixCase& c : cases) {
    if (c.length == length) found = &c;
  }
  ASSERT_NE(found, nullptr);
  TempDir dir;
  dir.Write("LOG.DAT", ExampleLog().str().substr(0, length));
  for (bool dif : {false, true}) {
    SCOPED_TRACE(dif ? "with -d" : "without -d");
    ToolResult r = dif ? DumpIn(dir, {"LOG.DAT", "-d"}) : DumpIn(dir, {"LOG.DAT"});
    EXPECT_EQ(r.out, Join(found->lines));
    EXPECT_EQ(r.err, kTitle);
    EXPECT_EQ(r.exit_code, found->exit_code);
    if (dif) ExpectDifMatches(dir.Read("tavixlog.dif"), r.out, true);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryCut, ExamplePrefix, testing::Range<size_t>(0, 106),
                         [](const testing::TestParamInfo<size_t>& param_info) {
                           return "Bytes" + std::to_string(param_info.param);
                         });

// ---------------------------------------------------------------------------
// A FIFO as the log: it cannot seek, so it is read whole and dumped as a
// file with that content.

// Writes `bytes` into the FIFO at `path` in pieces once a reader has opened
// it. Gives up (and the test fails) if no reader comes.
void FeedFifo(const std::string& path, const std::string& bytes, bool& fed) {
  int fd = -1;
  for (int tries = 0; tries < 3000 && fd < 0; ++tries) {
    fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (fd < 0) return;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Two pieces with a pause between: the reader meets a short read.
  size_t half = bytes.size() / 2;
  bool ok = write(fd, bytes.data(), half) == static_cast<ssize_t>(half);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  size_t done = half;
  while (ok && done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  close(fd);
  fed = ok;
}

ToolResult DumpFifo(const TempDir& dir, const std::string& log,
                    std::vector<std::string> args) {
  std::string path = dir.File("LOG.FIFO");
  EXPECT_EQ(mkfifo(path.c_str(), 0644), 0);
  bool fed = false;
  std::thread writer(FeedFifo, path, log, std::ref(fed));
  ToolResult r = DumpIn(dir, std::move(args));
  writer.join();
  EXPECT_TRUE(fed);
  unlink(path.c_str());
  return r;
}

TEST(FaultLogSources, FifoGivesTheDumpOfItsContent) {
  TempDir dir;
  ToolResult r = DumpFifo(dir, ExampleLog().str(), {"LOG.FIFO", "-d"});
  EXPECT_EQ(r.out, Join({kS1, kI2, kP3, kD4, kP5, kD6, kI7}));
  EXPECT_EQ(r.err, kTitle);
  EXPECT_EQ(r.exit_code, 0);
  ExpectDifMatches(dir.Read("tavixlog.dif"), r.out, true);
}

TEST(FaultLogSources, FifoLargerThanAPipeBufferEqualsTheFile) {
  TempDir dir;
  const std::string log = DRecords(40000);  // 320000 bytes
  dir.Write("LOG.DAT", log);
  ToolResult from_file = DumpIn(dir, {"LOG.DAT"});
  ToolResult from_fifo = DumpFifo(dir, log, {"LOG.FIFO"});
  EXPECT_EQ(from_file.out, DLines(39999, true));
  EXPECT_EQ(from_fifo.out, from_file.out);
  EXPECT_EQ(from_fifo.err, kTitle);
  EXPECT_EQ(from_fifo.exit_code, 0);
}

TEST(FaultLogSources, EmptyFifoIsAnEmptyLog) {
  TempDir dir;
  ToolResult r = DumpFifo(dir, "", {"LOG.FIFO", "-d"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kTitle);
  EXPECT_EQ(r.exit_code, 0);
  ExpectDifMatches(dir.Read("tavixlog.dif"), r.out, true);
}

// A log of a few MiB read through the file's window, which it leaves and
// re-enters many times, must dump as the same bytes read whole from a pipe.
// An I record opens an interval of P and D records longer than the window,
// so its look-ahead reads far past the window and comes back; then records
// of every kind follow, with texts of any bytes (LFs among them) and times
// that now and then go backwards.
std::string ManyWindowLog() {
  std::mt19937 random(20240229);
  auto pick = [&random](uint32_t below) {
    return static_cast<uint32_t>(random() % below);
  };
  auto text = [&]() {
    std::string t(pick(256), ' ');
    for (char& c : t) c = static_cast<char>(pick(256));
    return t;
  };
  auto time = [&](int hour) {
    char hms[16];
    std::snprintf(hms, sizeof hms, "%02d:%02u:%02u", hour, pick(60), pick(60));
    return std::string(hms);
  };
  LogBuilder log;
  log.I("08:00:00", 1, "OPS/LONG");
  while (log.bytes().size() < (size_t{3} << 19)) {  // 1.5 MiB of P and D
    log.P(time(9), pick(1 << 24), text()).D(time(10), pick(1 << 24));
  }
  while (log.bytes().size() < (size_t{13} << 18)) {  // 3.25 MiB in all
    uint32_t kind = pick(20);
    int hour = 8 + static_cast<int>(pick(10));
    if (kind == 0) {
      log.S(time(hour), pick(1 << 24), text());
    } else if (kind <= 2) {
      log.I(time(hour), pick(1 << 24), text());
    } else if (kind <= 10) {
      log.P(time(hour), pick(1 << 24), text());
    } else {
      log.D(time(hour), pick(1 << 24), pick(2) ? 0x2E : 0x20);
    }
  }
  return log.str();
}

TEST(FaultLogSources, LogOverManyReadWindowsDumpsAsFromAPipe) {
  const std::string log = ManyWindowLog();
  for (const char* switches : {"-d", "-dks", "-di"}) {
    SCOPED_TRACE(switches);
    TempDir file_dir, pipe_dir;
    file_dir.Write("LOG.DAT", log);
    ToolResult from_file = DumpIn(file_dir, {"LOG.DAT", switches});
    ToolResult from_pipe =
        RunTool({TAVIXDMP_PATH, {"/dev/stdin", switches}, pipe_dir.path(), log, ""});
    EXPECT_EQ(from_file.err, kTitle);
    EXPECT_TRUE(from_file.exit_code == 0 || from_file.exit_code == 4);
    EXPECT_GT(CountLines(from_file.out), 5000u);
    EXPECT_TRUE(from_pipe.out == from_file.out) << "standard output differs";
    EXPECT_EQ(from_pipe.err, from_file.err);
    EXPECT_EQ(from_pipe.exit_code, from_file.exit_code);
    EXPECT_TRUE(pipe_dir.Read("tavixlog.dif") == file_dir.Read("tavixlog.dif"))
        << "DIF files differ";
  }
}

// ---------------------------------------------------------------------------
// A log that changes while it is read. The change is made as soon as the
// first line arrives, so after the child took the log's size; and before it
// can read the part that changes: it reads through a window of 1 MiB, and
// the 2 MiB kept of the log give over 9 MB of lines, of which the pipe to
// the test holds 64 KiB until the test reads on. (A read window of 2 MiB or
// more would let the child read past the cut before it; these tests would
// then have to grow with it.)

constexpr size_t kChangingLogRecords = size_t{1} << 19;  // 4 MiB of D records

TEST(FaultLogChanges, ShrunkLogStopsWithReadFailureAfterAllItStillHolds) {
  TempDir dir;
  dir.Write("LOG.DAT", DRecords(kChangingLogRecords));
  const size_t kept = kChangingLogRecords / 2;
  std::string path = dir.File("LOG.DAT");
  ChildRun run;
  run.args = {"LOG.DAT"};
  run.cwd = dir.path();
  run.on_first_output = [&] {
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(kept * 8)), 0);
  };
  ToolResult r = RunChild(run);
  // Every byte the file still holds is read, however far the read window
  // reaches: the read fails only at the first byte gone. That is the fetch
  // behind the last record's count, made by the look-ahead of the record
  // before it, so the dump stops there, before that record's line.
  EXPECT_EQ(r.err, kTitle + "\aUnable to read \"LOG.DAT\"\r\nTavix LOG dump aborted!\r\n");
  EXPECT_EQ(r.exit_code, 16);
  EXPECT_EQ(CountLines(r.out), kept - 2);
  EXPECT_TRUE(r.out == DLines(kept - 2, false)) << "the lines are not those of the records kept";
}

TEST(FaultLogChanges, RemovedLogIsDumpedWhole) {
  TempDir dir;
  dir.Write("LOG.DAT", DRecords(kChangingLogRecords));
  std::string path = dir.File("LOG.DAT");
  ChildRun run;
  run.args = {"LOG.DAT"};
  run.cwd = dir.path();
  run.on_first_output = [&] { ASSERT_EQ(unlink(path.c_str()), 0); };
  ToolResult r = RunChild(run);
  EXPECT_EQ(r.err, kTitle);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.out == DLines(kChangingLogRecords - 1, true));
}

// ---------------------------------------------------------------------------
// Output files that fill up mid-run: a file size limit on the child makes a
// write past it fail with EFBIG, as a full disk fails with ENOSPC.

std::string FullExampleDump() { return Join({kS1, kI2, kP3, kD4, kP5, kD6, kI7}); }

TEST(FaultFullFiles, DifFullMidRunStopsAndLeavesTheEarlierTable) {
  TempDir dir;
  // Enough lines that the DIF file is written out while the dump goes on.
  dir.Write("LOG.DAT", DRecords(3000));
  ToolResult whole = DumpIn(dir, {"LOG.DAT", "-d"});
  ASSERT_EQ(whole.exit_code, 0);
  const std::string whole_dif = dir.Read("tavixlog.dif");
  ASSERT_GT(whole_dif.size(), 200000u);

  const long long kLimit = 10000;
  ToolResult r = RunChild({{"LOG.DAT", "-d"}, dir.path(), kLimit, "", nullptr});
  EXPECT_EQ(r.err, kTitle + kDifWriteFailed);
  EXPECT_EQ(r.exit_code, 16);
  // The cut table is dropped: the earlier run's stays.
  EXPECT_TRUE(dir.Read("tavixlog.dif") == whole_dif) << "the earlier table changed";
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"LOG.DAT", "tavixlog.dif"}));
  // Standard output stops at a line end, before the end of the dump.
  EXPECT_TRUE(whole.out.compare(0, r.out.size(), r.out) == 0);
  EXPECT_TRUE(EndsWith(r.out, "\r\n"));
  EXPECT_LT(r.out.size(), whole.out.size());
}

TEST(FaultFullFiles, DifFullAtTheEndStopsAfterAllLines) {
  TempDir dir;
  dir.Write("LOG.DAT", ExampleLog().str());
  ToolResult whole = DumpIn(dir, {"LOG.DAT", "-d"});
  ASSERT_EQ(whole.exit_code, 0);
  const std::string whole_dif = dir.Read("tavixlog.dif");

  // A limit of the file's own size is no failure.
  ToolResult fits = RunChild({{"LOG.DAT", "-d"}, dir.path(),
                              static_cast<long long>(whole_dif.size()), "", nullptr});
  EXPECT_EQ(fits.err, kTitle);
  EXPECT_EQ(fits.exit_code, 0);
  EXPECT_EQ(dir.Read("tavixlog.dif"), whole_dif);

  // The header and label tuple are written when the file is created: a
  // file that cannot take them stops the run before the first line, before
  // the log is opened. A file that takes them stops it when the rest is
  // written, after every line. Either way the earlier file stays.
  const size_t head = whole_dif.find("-1,0\r\nBOT\r\n", whole_dif.find("BOT\r\n"));
  ASSERT_NE(head, std::string::npos);
  for (size_t limit : {size_t{0}, size_t{43}, head - 1, head, head + 30,
                       whole_dif.size() - 1}) {
    SCOPED_TRACE(limit);
    const std::string before = dir.Read("tavixlog.dif");
    ToolResult r = RunChild({{"LOG.DAT", "-d"}, dir.path(),
                             static_cast<long long>(limit), "", nullptr});
    EXPECT_EQ(r.out, limit < head ? "" : FullExampleDump());
    EXPECT_EQ(r.err, kTitle + kDifWriteFailed);
    EXPECT_EQ(r.exit_code, 16);
    EXPECT_EQ(dir.Read("tavixlog.dif"), before);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"LOG.DAT", "tavixlog.dif"}));
  }
}

TEST(FaultFullFiles, StdoutFileFullStopsAndKeepsTheLinesBefore) {
  TempDir dir;
  dir.Write("LOG.DAT", ExampleLog().str());
  const std::string whole = FullExampleDump();
  const size_t three_lines = kS1.size() + kI2.size() + kP3.size();
  // At a line end the next write fails whole; inside a line a short write
  // comes first, and the rest of that line fails.
  for (size_t limit : {three_lines, three_lines + 10, size_t{0}, whole.size() - 1}) {
    SCOPED_TRACE(limit);
    ChildRun run{{"LOG.DAT"}, dir.path(), static_cast<long long>(limit),
                 dir.File("out.txt"), nullptr};
    ToolResult r = RunChild(run);
    EXPECT_EQ(r.err, kTitle + kStdoutWriteFailed);
    EXPECT_EQ(r.exit_code, 16);
    EXPECT_EQ(dir.Read("out.txt"), whole.substr(0, limit));
  }
  ChildRun fits{{"LOG.DAT"}, dir.path(), static_cast<long long>(whole.size()),
                dir.File("out.txt"), nullptr};
  ToolResult r = RunChild(fits);
  EXPECT_EQ(r.err, kTitle);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(dir.Read("out.txt"), whole);
}

}  // namespace
