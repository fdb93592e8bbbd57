#include "look_ahead.h"

#include <algorithm>
#include <cstring>

#include "output.h"

namespace {

struct Closing {
  bool found = false;
  int32_t seconds = 0;
  int32_t day = 0;
};

// Fills in the elapsed text and total from the closing record, or the
// unresolved result; false when unresolved (the caller decides about the
// elapsed-ok flag, whose rule differs between the two look-aheads).
bool Resolve(const LookAheadContext& context, const Closing& closing,
             int32_t start_seconds, int32_t start_day, int64_t total,
             Elapsed& out) {
  if (closing.found) {
    // Day numbers of the widest date range keep this inside 32 bits.
    int32_t elapsed = closing.seconds +
                      (closing.day - start_day) * kSecondsPerDay -
                      start_seconds;
    if (elapsed >= 0) {
      out.length = static_cast<uint8_t>(context.s_flag
                                            ? FormatHms(elapsed, out.text)
                                            : FormatHours(elapsed, out.text));
      out.total = total;
      return true;
    }
  }
  SetUnresolved(out);
  return false;
}

}  // namespace

void SetUnresolved(Elapsed& elapsed) {
  std::memset(elapsed.text, ' ', kElapsedWidth);
  elapsed.length = kElapsedWidth;
  elapsed.total = kNoTotal;
}

Elapsed LookAheadSI(LookAheadContext& context, int32_t start_seconds,
                    int32_t start_day) {
  LogCursor& cursor = context.cursor;
  const int64_t remembered = cursor.position;
  int64_t total = 0;
  uint8_t kind = cursor.current & kKindMask;
  uint8_t last_passed = kKindI;  // nothing passed yet; never a D record

  // Pass over every record that is neither S nor I: P records by their text
  // length, all others (D and invalid kinds) as bare 8-byte headers. The text
  // of a P record is jumped, so no byte inside it is taken for a kind byte.
  while (kind != kKindS && kind != kKindI && !AtEnd(cursor)) {
    last_passed = kind;
    // A record whose kind byte lies in the window before `safe_end` lies
    // there whole, with the byte behind it, and ends before the file does.
    const int64_t index = cursor.position - 1 - cursor.window_start;
    const int64_t safe_end =
        std::min(cursor.window_length, cursor.size - cursor.window_start) -
        kLongestRecord;
    if (index >= 0 && index < safe_end) {
      // Pass such records straight in the window, taking their counts and
      // lengths from there. The cursor ends as the moves and reads below
      // would leave it.
      const uint8_t* window = cursor.window.data();
      int64_t at = index;
      for (;;) {
        const uint8_t* record = window + at;
        total += record[5] | record[6] << 8 | record[7] << 16;
        at += kHeaderBytes + (kind == kKindP ? 1 + record[kHeaderBytes] : 0);
        kind = window[at] & kKindMask;
        if (kind == kKindS || kind == kKindI || at >= safe_end) break;
        last_passed = kind;
      }
      cursor.current = window[at];
      cursor.position = cursor.window_start + at + 1;
      cursor.offset = cursor.position;
    } else {
      MoveTo(cursor, cursor.position + kKeyCountOffset);
      total += ReadKeyCount(cursor);
      if (last_passed == kKindP) {
        MoveTo(cursor, cursor.position + cursor.current + 1);
      }
    }
    kind = cursor.current & kKindMask;
  }

  Closing closing;
  if (!AtEnd(cursor)) {
    if (kind == kKindI) {
      const RecordHeader& header = ReadHeader(cursor);
      closing = {true, header.time.seconds, header.date.day_number};
      total += header.key_count;
    } else if (IsDKind(last_passed)) {
      // An S record directly behind a D record: that D record closes, and
      // its count is already in the total.
      MoveTo(cursor, cursor.position - kHeaderBytes);
      closing.found = true;
      closing.seconds = ReadTime(cursor).seconds;
      closing.day = ReadDate(cursor).day_number;
    }
  }
  MoveTo(cursor, remembered);

  Elapsed result;
  if (!Resolve(context, closing, start_seconds, start_day, total, result) &&
      !AtEnd(cursor)) {
    context.elapsed_ok = false;
  }
  return result;
}

Elapsed LookAheadPD(LookAheadContext& context, int32_t start_seconds,
                    int32_t start_day) {
  LogCursor& cursor = context.cursor;
  const int64_t remembered = cursor.position;
  int64_t total = 0;
  Elapsed result;
  SetUnresolved(result);

  while ((cursor.current & kKindMask) == kKindI && !AtEnd(cursor)) {
    total += ReadHeader(cursor).key_count;
    SkipText(cursor);
  }

  if (AtEnd(cursor)) {
    result.ending_kind = kNoEndingKind;
    // No closing record: unresolved, and the flag stays as it is.
  } else {
    uint8_t ending = cursor.current & kKindMask;
    result.ending_kind = ending;
    if (ending == kKindS) {
      // Back at the prompt until a new interval: no time, and the counts of
      // the I records passed belong to no program run.
      result.total = 0;
    } else {
      // Read it and go back; the way back to the record follows below.
      const RecordHeader& header = ReadHeader(cursor);
      Closing closing{true, header.time.seconds, header.date.day_number};
      total += header.key_count;
      // Only a closing record timed before this one clears the flag.
      if (!Resolve(context, closing, start_seconds, start_day, total,
                   result)) {
        context.elapsed_ok = false;
      }
    }
  }
  MoveTo(cursor, remembered);
  return result;
}

namespace {

// 100 hours and more: the fraction keeps the digits that still fit. Out of
// line: the common case below then needs no stack frame.
[[gnu::noinline]] size_t FormatWideHours(uint32_t h, uint32_t r, char* out) {
  size_t n = FormatRight(h, 2, ' ', out);
  out[n++] = '.';
  if (n < kElapsedWidth) {
    size_t digits = kElapsedWidth - n;
    uint32_t scale = 1;
    for (size_t i = 0; i < digits; ++i) scale *= 10;
    FormatFixed(r * scale / kSecondsPerHour, digits, '0', out + n);
    n = kElapsedWidth;
  }
  return n;
}

}  // namespace

size_t FormatHours(int32_t seconds, char* out) {
  auto h = static_cast<uint32_t>(seconds) / kSecondsPerHour;
  auto r = static_cast<uint32_t>(seconds) % kSecondsPerHour;
  // The fraction digits that fill the width are cut, not rounded: digit by
  // digit long division of r by 3600 gives exactly r * 10^k div 3600.
  if (h >= 100) return FormatWideHours(h, r, out);
  // " h." or "hh.", then five digits: nearly every interval.
  FormatTwoDigits(h, out);
  if (h < 10) out[0] = ' ';
  out[2] = '.';
  FormatFiveDigits(r * 100000 / kSecondsPerHour, out + 3);
  return kElapsedWidth;
}
