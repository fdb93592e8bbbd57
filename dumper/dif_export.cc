#include "dif_export.h"

#include <bit>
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

// kDigits: a number cell that a record's own line always fills with two
// digits (date and time); cut like kNumber, but planned as a straight copy.
enum class CellKind : uint8_t { kSkip, kDigits, kNumber, kHours, kText };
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
    {2, CellKind::kDigits, When::kAlways, "YR"},
    {1, CellKind::kSkip, When::kAlways, nullptr},
    {2, CellKind::kDigits, When::kAlways, "MO"},
    {1, CellKind::kSkip, When::kAlways, nullptr},
    {2, CellKind::kDigits, When::kAlways, "DA"},
    {2, CellKind::kSkip, When::kAlways, nullptr},  // gap
    {2, CellKind::kDigits, When::kAlways, "HR"},
    {1, CellKind::kSkip, When::kAlways, nullptr},
    {2, CellKind::kDigits, When::kAlways, "MN"},
    {1, CellKind::kSkip, When::kAlways, nullptr},
    {2, CellKind::kDigits, When::kSFlagSet, "SC"},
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

constexpr bool Applies(bool s_flag, bool k_flag, When when) {
  switch (when) {
    case When::kAlways: return true;
    case When::kSFlagSet: return s_flag;
    case When::kSFlagClear: return !s_flag;
    case When::kKFlagSet: return k_flag;
  }
  return false;
}

bool Applies(const DifState& dif, When when) {
  return Applies(dif.s_flag, dif.k_flag, when);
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
// A planned cut copies the whole front and writes figures of up to eight
// characters: more than the cut by the table needs ("0" for empty cells).
constexpr size_t kTupleRoomBytes =
    kDifFrontBytes + kMaxCells * (kCellFrameBytes + 8);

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

// The plan puts the digits and the marker letter into the front, so they
// must come before every figure.
constexpr bool FrontCellsComeFirst() {
  bool figure_seen = false;
  for (const CutStep& step : kDifCutTable) {
    bool front = step.kind == CellKind::kDigits ||
                 (step.kind == CellKind::kText && step.width != 0);
    if (front && figure_seen) return false;
    figure_seen |=
        step.kind == CellKind::kNumber || step.kind == CellKind::kHours;
  }
  return true;
}
static_assert(FrontCellsComeFirst());

// The plan's arrays hold the cells of every flag set.
constexpr bool PlanFits() {
  for (int flags = 0; flags < 4; ++flags) {
    size_t pairs = 0, figures = 0, at = 0, pairs_end = 0;
    for (const CutStep& step : kDifCutTable) {
      if (!Applies(flags & 1, flags & 2, step.when)) continue;
      if (step.kind == CellKind::kDigits) {
        if (step.width != 2) return false;
        ++pairs;
        pairs_end = at + 2;
      }
      if (step.kind == CellKind::kNumber || step.kind == CellKind::kHours) {
        if (step.width > 8 || at + step.width < 8) return false;
        ++figures;
      }
      at += step.width;
    }
    if (pairs > kDifMaxPairs || figures > kDifMaxFigures) return false;
    // The pairs' words lie inside every line the plan cuts (longer than
    // `at`), and so do the eight characters before each figure's end.
    if (pairs_end > 8 * kDifPairWords || at < 8 * kDifPairWords) return false;
  }
  // The frame, the pairs' cells and the letter's cell.
  return kTupleFrameBytes + kDifMaxPairs * 9 + kCellFrameBytes + 1 <=
         kDifFrontBytes;
}
static_assert(PlanFits());

char* PutHole(char* to, size_t width) {
  std::memset(to, ' ', width);
  return to + width;
}

// Walks the steps that apply under the flags once, front to back, noting
// where each cell of a usual line lies and where its value goes.
void PlanCut(DifState& dif) {
  DifCutPlan& plan = dif.plan;
  char* to = plan.front;
  to = PutLiteral(to, "-1,0\r\nBOT\r\n");
  size_t at = 0;  // in the line
  for (uint8_t i = 0; i < dif.step_count; ++i) {
    const CutStep& step = kDifCutTable[dif.steps[i]];
    switch (step.kind) {
      case CellKind::kSkip: break;
      case CellKind::kDigits:
        to = PutLiteral(to, "0,");
        plan.pair_from[plan.pair_count] = static_cast<uint8_t>(at);
        for (size_t b = at; b < at + 2; ++b) {
          plan.pair_bytes[b / 8] |= uint64_t{0xFF} << 8 * (b % 8);
        }
        plan.pair_to[plan.pair_count++] =
            static_cast<uint8_t>(to - plan.front);
        to = PutLiteral(PutHole(to, 2), "\r\nV\r\n");
        break;
      case CellKind::kHours:
        plan.hours_end = static_cast<uint8_t>(at + step.width);
        [[fallthrough]];
      case CellKind::kNumber:
        plan.figure_end[plan.figure_count] =
            static_cast<uint8_t>(at + step.width);
        plan.figure_field[plan.figure_count++] =
            step.width >= 8 ? ~uint64_t{0}
                            : ~uint64_t{0} << 8 * (8 - step.width);
        break;
      case CellKind::kText:
        if (step.width == 0) break;  // INFO: the rest
        to = PutLiteral(to, "1,0\r\n\"");
        plan.letter_from = static_cast<uint8_t>(at);
        plan.letter_to = static_cast<uint8_t>(to - plan.front);
        to = PutLiteral(PutHole(to, 1), "\"\r\n");
        break;
    }
    at += step.width;
  }
  plan.front_length = static_cast<uint8_t>(to - plan.front);
  plan.fixed_width = static_cast<uint8_t>(at);
  // Every plan copies kDifMaxPairs pairs: the last one again where there are
  // fewer, which changes nothing and spares the count.
  for (size_t i = plan.pair_count; i < kDifMaxPairs; ++i) {
    plan.pair_from[i] = plan.pair_from[i - 1];
    plan.pair_to[i] = plan.pair_to[i - 1];
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Eight characters as a word, the first in the lowest byte, and back.
uint64_t LoadEight(const char* from) {
  uint64_t word;
  std::memcpy(&word, from, 8);
  if constexpr (std::endian::native == std::endian::big) {
    word = __builtin_bswap64(word);
  }
  return word;
}

void StoreEight(uint64_t word, char* to) {
  if constexpr (std::endian::native == std::endian::big) {
    word = __builtin_bswap64(word);
  }
  std::memcpy(to, &word, 8);
}

constexpr uint64_t kEightBlanks = 0x2020202020202020;
constexpr uint64_t kLowSeven = 0x7F7F7F7F7F7F7F7F;
constexpr uint64_t kHighBits = 0x8080808080808080;
constexpr uint64_t kLowBits = 0x0101010101010101;

// The number cell of a figure, as DifNumberValue makes it, from the eight
// line characters that end with its field (`field`: the bytes of those
// that are the field's; the others count as blanks). Every figure ends at
// or behind the eighth character of the line, so all eight lie inside it.
// The value is copied as one word; the characters behind it that come
// along are overwritten by the cell's end or lie behind the tuple.
char* PutFigure(char* to, const char* line_end, uint64_t field) {
  uint64_t word = (LoadEight(line_end - 8) & field) | (kEightBlanks & ~field);
  uint64_t other = word ^ kEightBlanks;  // zero bytes where blanks are
  uint64_t shown = (((other & kLowSeven) + kLowSeven) | other) & kHighBits;
  to = PutLiteral(to, "0,");
  if (shown == 0) {
    *to++ = '0';
  } else {
    int first = std::countr_zero(shown) / 8;
    int last = 7 - std::countl_zero(shown) / 8;
    StoreEight(word >> 8 * first, to);
    to += last - first + 1;
  }
  return PutLiteral(to, "\r\nV\r\n");
}

// The tuple of a line as the plan cuts it, or nullptr when the line has not
// the shape the plan is for and must be cut by the table: it is too short
// for the fixed cells, a two-digit field holds a blank (the rest of a line
// behind an LF in a text) or the elapsed hours have more than two digits.
// Where it gives a tuple, it is the one the table gives.
char* CutByPlan(const DifCutPlan& plan, const char* line, size_t length,
                char* to) {
  if (length <= plan.fixed_width) return nullptr;  // beyond the pairs' words
  if (plan.hours_end != 0 && IsDigit(line[plan.hours_end])) return nullptr;
  // Two digits trim to themselves unless one of them is a blank. Blanks
  // become zero bytes, other bytes of the words are made nonzero; the
  // borrow test finds any zero byte.
  uint64_t blanks = 0;
  for (size_t w = 0; w < kDifPairWords; ++w) {
    uint64_t word =
        (LoadEight(line + 8 * w) ^ kEightBlanks) | ~plan.pair_bytes[w];
    blanks |= (word - kLowBits) & ~word & kHighBits;
  }
  if (blanks != 0) return nullptr;
  std::memcpy(to, plan.front, kDifFrontBytes);
  for (size_t i = 0; i < kDifMaxPairs; ++i) {
    std::memcpy(to + plan.pair_to[i], line + plan.pair_from[i], 2);
  }
  to[plan.letter_to] = line[plan.letter_from];
  to += plan.front_length;
  for (size_t i = 0; i < plan.figure_count; ++i) {
    to = PutFigure(to, line + plan.figure_end[i], plan.figure_field[i]);
  }
  // INFO: what follows the fixed cells, without a final LF and then CR.
  const char* info = line + plan.fixed_width;
  size_t n = length - plan.fixed_width;
  if (info[n - 1] == '\n') --n;
  if (n != 0 && info[n - 1] == '\r') --n;
  return DifStringCell(to, std::string_view(info, n));
}

// The tuple of any line, step by step through the table.
char* CutByTable(DifState& dif, const char* line, size_t length, char* to) {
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
      case CellKind::kDigits:
      case CellKind::kNumber: to = DifNumberCell(to, cut, step.width); break;
      case CellKind::kHours: to = DifHoursCell(to, cut, step.width); break;
      case CellKind::kText: to = DifTextCell(to, cut, step.width); break;
    }
  }
  return to;
}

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
  PlanCut(dif);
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
  char* to = Reserve(dif, kTupleRoomBytes + length);
  char* end = CutByPlan(dif.plan, line, length, to);
  if (end != nullptr) {
    ++dif.tuple_count;  // its frame came with the plan's front
  } else {
    end = CutByTable(dif, line, length, to);
  }
  Commit(dif, end);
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
  if (!ok) {
    DropDifTemp(dif.fd, dif.temp_name);
  } else if (!PlaceDifTemp(dif.fd, dif.temp_name, kDifFileName)) {
    ok = false;
  }
  dif.fd = -1;
  if (!ok) dif.write_failed = true;
  return ok;
}

bool DifKeep(DifState& dif) {
  if (dif.fd < 0) return !dif.write_failed;
  if (!DifFlush(dif)) {
    DropDifTemp(dif.fd, dif.temp_name);
  } else if (!PlaceDifTemp(dif.fd, dif.temp_name, kDifFileName)) {
    dif.write_failed = true;
  }
  dif.fd = -1;
  return !dif.write_failed;
}

void DifDiscard(DifState& dif) {
  DropDifTemp(dif.fd, dif.temp_name);
  dif.fd = -1;
}
