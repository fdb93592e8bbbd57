// The usage log and its one reader, LogCursor.
//
// A usage log is a bare run of records from offset 0 to the end of the file:
// no header, no trailer, no padding. Every record starts with an 8-byte header;
// S, I and P records carry a counted text behind it, D records do not.
//
//   offset 0..2  time field, 24 bits, most significant byte first
//                  bits 23..17  record kind      byte 0 bits 7..1
//                  bits 16..12  hour   (0..23)   byte 0 bit 0 = hour bit 4,
//                                                byte 1 bits 7..4 = hour bits 3..0
//                  bits 11..6   minute (0..59)   byte 1 bits 3..0, byte 2 bits 7..6
//                  bits  5..0   second (0..59)   byte 2 bits 5..0
//   offset 3..4  date field, 16 bits, most significant byte first
//                  bits 15..10  year - 1980      byte 3 bits 7..2
//                  bits  9..5   month            byte 3 bits 1..0, byte 4 bits 7..5
//                  bits  4..0   day              byte 4 bits 4..0
//   offset 5..7  keystroke count, 24 bits, LEAST significant byte first
//   offset 8     text length n                   S, I and P records only
//   offset 9..   n bytes of text, no terminator  S, I and P records only
//
// The byte orders are mixed on purpose of the logger; the date is a packing of
// its own (6-bit year, 5-bit month), not the DOS directory date.
//
// Because bit 0 of the kind byte is hour bit 4, the record kind is always
// `kind byte & kKindMask`. Kinds: 00h S, 04h I, 10h P, 20h..2Eh D (2Eh: the
// program was broken off with Control-C); every other kind is invalid.
//
// No field is range-checked: a month of 13 or a minute of 63 is decoded and
// shown as stored.

#ifndef DUMPER_LOG_READER_H_
#define DUMPER_LOG_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint8_t kKindMask = 0xFE;
inline constexpr uint8_t kKindS = 0x00;
inline constexpr uint8_t kKindI = 0x04;
inline constexpr uint8_t kKindP = 0x10;
inline constexpr uint8_t kKindDNibble = 0x20;  // D records: kind & 0xF0 == 20h
inline constexpr uint8_t kKindDControlC = 0x2E;

inline constexpr int kHeaderBytes = 8;          // time + date + keystroke count
inline constexpr int kDateOffset = 3;           // from the record's kind byte
inline constexpr int kKeyCountOffset = 5;       // from the record's kind byte
inline constexpr int kTextLengthOffset = kHeaderBytes;  // S, I and P records
inline constexpr size_t kMaxTextLength = 255;
inline constexpr int64_t kShortestTextRecord = kHeaderBytes + 1;
inline constexpr int64_t kLongestRecord = kHeaderBytes + 1 + kMaxTextLength;

// What the fields can hold at all; the logger's ranges are narrower (hours
// 0..23, minutes and seconds 0..59, months 1..12, days 1..31).
inline constexpr int kFirstYear = 1980;
inline constexpr int kLastYear = kFirstYear + 63;
inline constexpr int kMaxStoredHour = 31;
inline constexpr int kMaxStoredMinute = 63;  // also seconds
inline constexpr int kMaxStoredMonth = 31;   // also days
inline constexpr uint32_t kMaxKeyCount = 0xFFFFFF;

inline bool IsDKind(uint8_t kind) { return (kind & 0xF0) == kKindDNibble; }
inline bool HasTextField(uint8_t kind) {
  return kind == kKindS || kind == kKindI || kind == kKindP;
}
inline bool IsValidKind(uint8_t kind) {
  return HasTextField(kind) || IsDKind(kind);
}

inline constexpr int32_t kSecondsPerDay = 86400;
inline constexpr int32_t kSecondsPerHour = 3600;
inline constexpr int32_t kSecondsPerMinute = 60;

// The cursor reads the log through a one-byte window, `current`, at a 1-based
// `position`. Underneath, the bytes come from a buffer: for a regular file a
// fixed window that is refilled with pread() when a fetch leaves it, for a
// pipe the whole content, read once. Either way Fetch, SeekTo and MoveTo give
// the results of one read per byte on the file itself:
//
//   - while reading forward inside the file, `current` is the byte at
//     `position` and `offset` (0-based, the next byte to deliver) equals
//     `position`;
//   - a fetch at or behind `size` delivers nothing and leaves `current` as it
//     was, so fields that run off the end repeat the file's last byte.
//
// One departure: a fetch of a byte before `size` that cannot be read (an
// I/O error, or a file that shrank after Rewind) sets `read_failed`, and the
// dump stops there instead of going on with a stale byte.
//
// The cursor is "at the end" when position >= size, already on the last byte.
// `size` and `position` are 64-bit so that logs of 2 GiB and more are read
// whole; all time and date arithmetic stays 32-bit.
// A decoded time field and date field. Their texts, which only a dump line
// needs, are made from them on demand: the look-ahead decodes many more
// fields than the dump shows.
struct TimeField {
  int32_t seconds;  // of the day; its text is made from this alone
};

struct DateField {
  int32_t day_number;
  uint16_t year;  // 1980..2043
  uint8_t month, day;
};

// The 8-byte header every record starts with: time, date and the record's
// own keystroke count, read as ReadTime, ReadDate and ReadKeyCount would.
struct RecordHeader {
  TimeField time;
  DateField date;
  int32_t key_count;
};

struct LogCursor {
  int fd = -1;             // -1 when the whole log sits in `window`
  int64_t size = 0;
  int64_t position = 1;
  uint8_t current = 0;

  int64_t offset = 0;        // the file's read offset, 0-based
  int64_t window_start = 0;  // file offset of window[0]
  int64_t window_length = 0; // valid bytes in window
  std::vector<uint8_t> window;

  bool read_failed = false;  // a byte before `size` could not be read

  // The header last decoded from the window, and where: most headers are
  // decoded twice, once by the look-ahead of the record before them.
  int64_t memo_position = 0;
  RecordHeader memo_header{};
  // Records come in runs of one date: the date field last decoded there,
  // as its two bytes (above 0xFFFF for none).
  uint32_t memo_date_bytes = 0x10000;
  DateField memo_date{};
};

enum class LogOpenResult { kOk, kCannotOpen, kCannotRead };

// Opens `path` read-only for the cursor. A directory cannot be opened; a log
// that cannot seek (pipe, FIFO, terminal) is read whole into memory here.
// A name holding a NUL byte is refused: it would open a shorter name.
LogOpenResult OpenLog(LogCursor& cursor, const std::string& path);

// Puts `bytes` under the cursor as the whole log, as for a pipe. For tests
// and the fuzzer; Rewind must follow.
void AttachLogBytes(LogCursor& cursor, std::vector<uint8_t> bytes);

void CloseLog(LogCursor& cursor);

// Refills the window so that it holds `cursor.offset`; false, with
// `read_failed` set, when that byte cannot be read.
bool FillWindow(LogCursor& cursor);

// size := length of the log, position := 1, read offset 0, then Fetch.
void Rewind(LogCursor& cursor);

inline bool AtEnd(const LogCursor& cursor) {
  return cursor.position >= cursor.size;
}

inline void Fetch(LogCursor& cursor) {
  if (cursor.offset >= cursor.size) return;  // nothing behind the end
  int64_t index = cursor.offset - cursor.window_start;
  if (index < 0 || index >= cursor.window_length) {
    if (!FillWindow(cursor)) return;
    index = cursor.offset - cursor.window_start;
  }
  cursor.current = cursor.window[static_cast<size_t>(index)];
  ++cursor.offset;
}

inline void SeekTo(LogCursor& cursor, int64_t position) {
  cursor.offset = position - 1;
}

inline void MoveTo(LogCursor& cursor, int64_t position) {
  SeekTo(cursor, position);
  Fetch(cursor);
  cursor.position = position;
}

struct FieldBytes {
  uint8_t b0, b1, b2;
};

// The field of `kCount` bytes starting at `current`: zeros when it starts at
// the end, else the bytes with a fetch after each (so copies of the last byte
// behind the end). Moves `position` over the field in either case.
template <int kCount>
inline FieldBytes ReadFieldBytes(LogCursor& cursor) {
  FieldBytes f{0, 0, 0};
  // Fast path: every fetch of the field delivers a byte of the window.
  int64_t index = cursor.offset - cursor.window_start;
  if (!AtEnd(cursor) && cursor.offset + kCount <= cursor.size && index >= 0 &&
      index + kCount <= cursor.window_length) {
    const uint8_t* next = cursor.window.data() + index;
    f.b0 = cursor.current;
    f.b1 = next[0];
    if constexpr (kCount == 3) f.b2 = next[1];
    cursor.current = next[kCount - 1];
    cursor.offset += kCount;
    cursor.position += kCount;
    return f;
  }
  if (!AtEnd(cursor)) {
    f.b0 = cursor.current;
    Fetch(cursor);
    f.b1 = cursor.current;
    Fetch(cursor);
    if constexpr (kCount == 3) {
      f.b2 = cursor.current;
      Fetch(cursor);
    }
  }
  cursor.position += kCount;
  return f;
}

// Three bytes, least significant first.
inline int32_t DecodeKeyCount(FieldBytes f) {
  return f.b0 | (f.b1 << 8) | (f.b2 << 16);
}

// 0 when the field starts at the end.
inline int32_t ReadKeyCount(LogCursor& cursor) {
  return DecodeKeyCount(ReadFieldBytes<3>(cursor));
}

// Consecutive calendar days give consecutive numbers; only differences count.
inline int32_t ToDayNumber(uint16_t year_offset, uint16_t month, uint16_t day) {
  int32_t y, m;
  if (month > 2) {
    y = year_offset + 1980;
    m = month + 1;
  } else {  // January, February and a month of 0 count with the year before
    y = year_offset + 1979;
    m = month + 13;
  }
  return y * 1461 / 4 + m * 306001 / 10000 + day;
}

// The time field as stored: hour 0..31 (bit 4 is the kind byte's bit 0),
// minute and second 0..63.
struct TimeParts {
  uint8_t hour, minute, second;
};

inline TimeParts DecodeTimeParts(FieldBytes f) {
  return {static_cast<uint8_t>((f.b0 & 0x01) << 4 | f.b1 >> 4),
          static_cast<uint8_t>((f.b1 & 0x0F) << 2 | f.b2 >> 6),
          static_cast<uint8_t>(f.b2 & 0x3F)};
}

inline TimeField DecodeTime(FieldBytes f) {
  TimeParts t = DecodeTimeParts(f);
  return {t.hour * kSecondsPerHour + t.minute * kSecondsPerMinute + t.second};
}

inline DateField DecodeDate(FieldBytes f) {
  auto year_offset = static_cast<uint16_t>(f.b0 >> 2);
  DateField date;
  date.year = static_cast<uint16_t>(1980 + year_offset);
  date.month = static_cast<uint8_t>((f.b0 & 0x03) << 3 | f.b1 >> 5);
  date.day = static_cast<uint8_t>(f.b1 & 0x1F);
  date.day_number = ToDayNumber(year_offset, date.month, date.day);
  return date;
}

// A record header field by field as stored, nothing range-checked, so that
// EncodeHeader(DecodeHeader(b)) gives back any 8 bytes b.
struct HeaderFields {
  uint8_t kind;  // the kind byte & kKindMask
  TimeParts time;
  uint16_t year;       // kFirstYear..kLastYear
  uint8_t month, day;  // 0..31
  uint32_t key_count;  // 0..kMaxKeyCount
};

inline HeaderFields DecodeHeader(const uint8_t* bytes) {
  HeaderFields h;
  h.kind = bytes[0] & kKindMask;
  h.time = DecodeTimeParts({bytes[0], bytes[1], bytes[2]});
  DateField date = DecodeDate({bytes[3], bytes[4], 0});
  h.year = date.year;
  h.month = date.month;
  h.day = date.day;
  h.key_count = static_cast<uint32_t>(
      DecodeKeyCount({bytes[5], bytes[6], bytes[7]}));
  return h;
}

// Whether the fields lie in the logger's ranges, which the dumper does not
// test: hour 0..23, minute and second 0..59, month 1..12, day 1..31.
inline bool InLoggerRanges(const HeaderFields& h) {
  return h.time.hour < 24 && h.time.minute < 60 && h.time.second < 60 &&
         h.month >= 1 && h.month <= 12 && h.day >= 1;
}

// Writes the 8 header bytes of `h`, whose fields must lie in the ranges
// above (the bits of a field too wide would spill into its neighbours).
inline void EncodeHeader(const HeaderFields& h, uint8_t* out) {
  uint32_t t = static_cast<uint32_t>(h.kind) << 16 |
               static_cast<uint32_t>(h.time.hour) << 12 |
               static_cast<uint32_t>(h.time.minute) << 6 | h.time.second;
  uint32_t d = static_cast<uint32_t>(h.year - kFirstYear) << 10 |
               static_cast<uint32_t>(h.month) << 5 | h.day;
  out[0] = static_cast<uint8_t>(t >> 16);
  out[1] = static_cast<uint8_t>(t >> 8);
  out[2] = static_cast<uint8_t>(t);
  out[3] = static_cast<uint8_t>(d >> 8);
  out[4] = static_cast<uint8_t>(d);
  out[5] = static_cast<uint8_t>(h.key_count);
  out[6] = static_cast<uint8_t>(h.key_count >> 8);
  out[7] = static_cast<uint8_t>(h.key_count >> 16);
}

TimeField ReadTime(LogCursor& cursor);
DateField ReadDate(LogCursor& cursor);

// A header cut by the end of the file or of the window, field by field.
const RecordHeader& ReadHeaderByFields(LogCursor& cursor);

// The header stays valid until the cursor's next ReadHeader.
inline const RecordHeader& ReadHeader(LogCursor& cursor) {
  // Fast path: the cursor is in step with the file and the header and the
  // byte behind it lie in the window and inside the file, so none of the
  // three fields starts at the end and every fetch delivers.
  int64_t index = cursor.offset - cursor.window_start;
  if (cursor.offset != cursor.position ||
      cursor.position + kHeaderBytes > cursor.size || index < 0 ||
      index + kHeaderBytes > cursor.window_length) {
    return ReadHeaderByFields(cursor);
  }
  const uint8_t* next = cursor.window.data() + index;  // behind `current`
  if (cursor.memo_position != cursor.position) {
    RecordHeader& header = cursor.memo_header;
    header.time = DecodeTime({cursor.current, next[0], next[1]});
    uint32_t date_bytes = uint32_t{next[2]} << 8 | next[3];
    if (date_bytes != cursor.memo_date_bytes) {
      cursor.memo_date = DecodeDate({next[2], next[3], 0});
      cursor.memo_date_bytes = date_bytes;
    }
    header.date = cursor.memo_date;
    header.key_count = DecodeKeyCount({next[4], next[5], next[6]});
    cursor.memo_position = cursor.position;
  }
  cursor.current = next[7];
  cursor.offset += kHeaderBytes;
  cursor.position += kHeaderBytes;
  return cursor.memo_header;
}

// "hh mm ss" of the seconds of day and "yyyy mm dd" of the fields as stored,
// not terminated.
inline constexpr size_t kTimeTextLength = 8;
inline constexpr size_t kDateTextLength = 10;
void FormatTimeText(const TimeField& time, char* out);
void FormatDateText(const DateField& date, char* out);

struct LogText {
  uint8_t length = 0;
  char bytes[kMaxTextLength];
};

// A length byte and that many characters; no end test: behind the end the
// characters are copies of the byte that `current` last held.
void ReadText(LogCursor& cursor, LogText& text);

// Moves over a text field exactly as ReadText does, keeping nothing.
void SkipText(LogCursor& cursor);


// "hh mm ss" with at least two hour digits (more from 100 hours on).
// Returns the length written to `out`, which must hold kMaxHmsLength.
inline constexpr size_t kMaxHmsLength = 14;
size_t FormatHms(int32_t seconds, char* out);

#endif  // DUMPER_LOG_READER_H_
