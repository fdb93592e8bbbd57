#include "dif_export.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

#include "output.h"

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kCountLine = "0,xxxxx";  // patched when finished
constexpr size_t kCountDigits = 5;

enum class CellKind : uint8_t { kSkip, kNumber, kHours, kText };
enum class When : uint8_t { kAlways, kSFlagSet, kSFlagClear, kKFlagSet };

struct CutStep {
  uint8_t width;  // 0: all that remains
  CellKind kind;
  When when;
  const char* label;  // of the column a non-skip step fills
};

// How a dump line is cut into cells, front to back. Steps whose condition
// does not hold take nothing. The columns of the table, their labels and
// their count all come from this one table.
constexpr CutStep kDifCutTable[kDifCutSteps] = {
    {2, CellKind::kSkip, When::kAlways, nullptr},  // century of the year
    {2, CellKind::kNumber, When::kAlways, "YR"},
    {1, CellKind::kSkip, When::kAlways, nullptr},
    {2, CellKind::kNumber, When::kAlways, "MO"},
    {1, CellKind::kSkip, When::kAlways, nullptr},
    {2, CellKind::kNumber, When::kAlways, "DA"},
    {2, CellKind::kSkip, When::kAlways, nullptr},  // gap
    {2, CellKind::kNumber, When::kAlways, "HR"},
    {1, CellKind::kSkip, When::kAlways, nullptr},
    {2, CellKind::kNumber, When::kAlways, "MN"},
    {1, CellKind::kSkip, When::kAlways, nullptr},
    {2, CellKind::kNumber, When::kSFlagSet, "SC"},
    {1, CellKind::kSkip, When::kSFlagSet, nullptr},
    {1, CellKind::kText, When::kAlways, "TY"},       // marker letter
    {2, CellKind::kSkip, When::kAlways, nullptr},    // "> "
    {5, CellKind::kNumber, When::kKFlagSet, "KEYS"},
    {1, CellKind::kSkip, When::kKFlagSet, nullptr},  // "k" or blank
    {2, CellKind::kHours, When::kSFlagSet, "EH"},
    {1, CellKind::kSkip, When::kSFlagSet, nullptr},
    {2, CellKind::kNumber, When::kSFlagSet, "EM"},
    {1, CellKind::kSkip, When::kSFlagSet, nullptr},
    {2, CellKind::kNumber, When::kSFlagSet, "ES"},
    {1, CellKind::kSkip, When::kSFlagSet, nullptr},
    {8, CellKind::kNumber, When::kSFlagClear, "ETIME"},
    {1, CellKind::kSkip, When::kSFlagClear, nullptr},
    {0, CellKind::kText, When::kAlways, "INFO"},
};

bool Applies(const DifState& dif, When when) {
  switch (when) {
    case When::kAlways: return true;
    case When::kSFlagSet: return dif.s_flag;
    case When::kSFlagClear: return !dif.s_flag;
    case When::kKFlagSet: return dif.k_flag;
  }
  return false;
}

// Room for `count` more bytes at the end of the buffer. Every piece is far
// smaller than the buffer: a cell holds at most one dump line.
char* Reserve(DifState& dif, size_t count) {
  if (count > kDifBufferBytes - dif.buffered) DifFlush(dif);
  return dif.buffer + dif.buffered;
}

char* Put(char* to, std::string_view bytes) {
  std::memcpy(to, bytes.data(), bytes.size());
  return to + bytes.size();
}

void Commit(DifState& dif, const char* end) {
  dif.buffered = static_cast<size_t>(end - dif.buffer);
}

void WriteLine(DifState& dif, std::string_view text) {
  char* to = Reserve(dif, text.size() + kLineEnd.size());
  Commit(dif, Put(Put(to, text), kLineEnd));
}

// The cells of one tuple are written into room reserved once: at most the
// tuple's frame, twelve cell frames and the characters of the line itself.
constexpr size_t kTupleFrameBytes = 11;  // "-1,0" CR LF "BOT" CR LF
constexpr size_t kCellFrameBytes = 9;    // "1,0" CR LF, quotes, CR LF
constexpr size_t kMaxCells = 12;

template <size_t N>
char* PutLiteral(char* to, const char (&literal)[N]) {
  std::memcpy(to, literal, N - 1);
  return to + N - 1;
}

// Numeric values are a few characters: a plain loop beats a call.
char* PutShort(char* to, std::string_view bytes) {
  for (char c : bytes) *to++ = c;
  return to;
}

char* DifBeginTuple(DifState& dif, char* to) {
  ++dif.tuple_count;  // 16 bits: wraps after 65535
  return PutLiteral(to, "-1,0\r\nBOT\r\n");
}

char* DifStringCell(char* to, std::string_view text) {
  to = PutLiteral(to, "1,0\r\n\"");
  to = Put(to, text);
  return PutLiteral(to, "\"\r\n");
}

char* DifNumberValue(char* to, std::string_view field) {
  while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
  while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
  if (field.empty()) field = "0";
  to = PutLiteral(to, "0,");
  to = PutShort(to, field);
  return PutLiteral(to, "\r\nV\r\n");
}

// The front of the line not yet cut. No step takes beyond its end.
struct Cutter {
  std::string_view rest;

  std::string_view Take(size_t width) {
    std::string_view taken = rest.substr(0, width);
    rest.remove_prefix(taken.size());
    return taken;
  }
};

char* DifNumberCell(char* to, Cutter& cut, size_t width) {
  return DifNumberValue(to, cut.Take(width));
}

// Elapsed hours of 100 and more have more than two digits: they all belong
// to this cell, and the cells behind it keep their usual places.
char* DifHoursCell(char* to, Cutter& cut, size_t width) {
  size_t digits = width;
  while (digits < cut.rest.size() && cut.rest[digits] >= '0' &&
         cut.rest[digits] <= '9') {
    ++digits;
  }
  return DifNumberValue(to, cut.Take(digits));
}

char* DifTextCell(char* to, Cutter& cut, size_t width) {
  return DifStringCell(to, width == 0 ? cut.Take(cut.rest.size())
                                      : cut.Take(width));
}

void DifSkip(Cutter& cut, size_t width) { cut.Take(width); }

}  // namespace

bool DifCreate(DifState& dif, bool s_flag, bool k_flag) {
  dif = DifState{};
  dif.s_flag = s_flag;
  dif.k_flag = k_flag;
  dif.fd = CreateDifTemp(kDifFileName, dif.temp_name);
  if (dif.fd < 0) return false;

  uint32_t columns = 0;
  for (uint8_t i = 0; i < std::size(kDifCutTable); ++i) {
    const CutStep& step = kDifCutTable[i];
    if (!Applies(dif, step.when)) continue;
    dif.steps[dif.step_count++] = i;
    if (step.kind != CellKind::kSkip) ++columns;
  }
  char vectors[12] = "0,";
  size_t n = 2 + FormatRight(columns, 1, ' ', vectors + 2);

  WriteLine(dif, "TABLE");
  WriteLine(dif, "0,1");
  WriteLine(dif, "\"\"");
  WriteLine(dif, "VECTORS");
  WriteLine(dif, std::string_view(vectors, n));
  WriteLine(dif, "\"\"");
  WriteLine(dif, "TUPLES");
  dif.count_offset = dif.flushed + static_cast<int64_t>(dif.buffered) + 2;
  WriteLine(dif, kCountLine);
  WriteLine(dif, "\"\"");
  WriteLine(dif, "DATA");
  WriteLine(dif, "0,0");
  WriteLine(dif, "\"\"");

  char* to = Reserve(dif, kTupleFrameBytes + kMaxCells * (kCellFrameBytes + 5));
  to = DifBeginTuple(dif, to);
  for (uint8_t i = 0; i < dif.step_count; ++i) {
    const CutStep& step = kDifCutTable[dif.steps[i]];
    if (step.kind != CellKind::kSkip) to = DifStringCell(to, step.label);
  }
  Commit(dif, to);
  // A file that takes no bytes at all is found before the log is opened.
  DifFlush(dif);
  return true;
}

void DifAddLine(DifState& dif, const char* line, size_t length) {
  char* to = Reserve(dif, kTupleFrameBytes + kMaxCells * kCellFrameBytes +
                              kMaxCells * 2 + length);  // "0" for empty cells
  to = DifBeginTuple(dif, to);
  Cutter cut{std::string_view(line, length)};
  for (uint8_t i = 0; i < dif.step_count; ++i) {
    const CutStep& step = kDifCutTable[dif.steps[i]];
    if (step.width == 0) {
      // The record's text: the line end is no part of it.
      if (!cut.rest.empty() && cut.rest.back() == '\n') cut.rest.remove_suffix(1);
      if (!cut.rest.empty() && cut.rest.back() == '\r') cut.rest.remove_suffix(1);
    }
    switch (step.kind) {
      case CellKind::kSkip: DifSkip(cut, step.width); break;
      case CellKind::kNumber: to = DifNumberCell(to, cut, step.width); break;
      case CellKind::kHours: to = DifHoursCell(to, cut, step.width); break;
      case CellKind::kText: to = DifTextCell(to, cut, step.width); break;
    }
  }
  Commit(dif, to);
}

bool DifFlush(DifState& dif) {
  // After a failed write the rest is dropped: the run is being stopped.
  if (dif.fd >= 0 && !dif.write_failed &&
      !WriteHandle(dif.fd, dif.buffer, static_cast<long>(dif.buffered))) {
    dif.write_failed = true;
  }
  dif.flushed += static_cast<int64_t>(dif.buffered);
  dif.buffered = 0;
  return !dif.write_failed;
}

bool DifFinish(DifState& dif) {
  WriteLine(dif, "-1,0");
  WriteLine(dif, "EOD");
  bool ok = DifFlush(dif);

  // The count plus 100000 has six digits for every 16-bit count; the five
  // behind the leading 1 are the count with leading zeros.
  char digits[kCountDigits + 1];
  FormatFixed(dif.tuple_count + 100000u, sizeof digits, '0', digits);
  for (size_t done = 0; ok && done < kCountDigits;) {
    ssize_t n = pwrite(dif.fd, digits + 1 + done, kCountDigits - done,
                       dif.count_offset + static_cast<int64_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  if (!PlaceDifTemp(dif.fd, dif.temp_name, kDifFileName)) ok = false;
  dif.fd = -1;
  if (!ok) dif.write_failed = true;
  return ok;
}

bool DifKeep(DifState& dif) {
  if (dif.fd < 0) return !dif.write_failed;
  DifFlush(dif);
  if (!PlaceDifTemp(dif.fd, dif.temp_name, kDifFileName)) dif.write_failed = true;
  dif.fd = -1;
  return !dif.write_failed;
}

void DifDiscard(DifState& dif) {
  DropDifTemp(dif.fd, dif.temp_name);
  dif.fd = -1;
}
