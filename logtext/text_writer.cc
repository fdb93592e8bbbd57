/*
 * Turns the records of a log walk into lines of text. WriteLogText writes the head lines, then
 * pulls records one at a time and hands each to WriteRecordText, which reserves room in the sink
 * for the worst case, lets the Put helpers write straight into it and commits only what they used.
 * The helpers check no bounds: each takes the write position and returns the one after its last
 * byte, so the size constants below are what keeps them inside the reservation.
 */
#include "text_writer.h"

#include <cstring>

#include "log_reader.h"
#include "output.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// The longest line: kind, date, time, key count, and a text of 255 bytes
// all escaped; a comment and a raw line of a cut record stay below it.
constexpr size_t kLongestTextLine = 4 + 11 + 9 + 9 + 3 + 4 * kMaxTextLength + 1;
// The longest comment is the one for a cut record: 95 characters of fixed wording with " of at
// least ", and three more numbers beside the record number, each of up to 20 digits, make 155.
constexpr size_t kLongestComment = 160;
// A raw line takes "raw", three characters for each byte and the line feed, so 4 + 3n for n bytes.
static_assert(kLongestTextLine >= 4 + 3 * static_cast<size_t>(kLongestRecord));
static_assert(kLongestComment + kLongestTextLine <= kMemorySinkBufferBytes);

char* PutHex(uint8_t byte, char* out) {
  out[0] = kHexDigits[byte >> 4];
  out[1] = kHexDigits[byte & 0x0F];
  return out + 2;
}

char* PutText(std::string_view text, char* out) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// Digits come out lowest first and are copied back to front. Twenty places hold the largest 64-bit
// value, and testing at the loop's end gives 0 its one digit.
char* PutDecimal(uint64_t value, char* out) {
  char digits[20];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

char* PutKind(uint8_t kind, char* out) {
  switch (kind) {
    case kKindS: *out++ = 'S'; return out;
    case kKindI: *out++ = 'I'; return out;
    case kKindP: *out++ = 'P'; return out;
    case kKindDNibble: *out++ = 'D'; return out;
    case kKindDControlC: return PutText("D^C", out);
    default: break;
  }
  *out++ = IsDKind(kind) ? 'D' : '?';
  return PutHex(kind, out);
}

// A byte grows to four characters at most, as 0x0A does to \x0A; that is the factor 4 in
// kLongestTextLine.
char* PutQuoted(const uint8_t* text, size_t length, char* out) {
  *out++ = '"';
  for (size_t i = 0; i < length; ++i) {
    uint8_t c = text[i];
    if (c == '"' || c == '\\') {
      *out++ = '\\';
      *out++ = static_cast<char>(c);
    } else if (c >= 0x20 && c <= 0x7E) {
      *out++ = static_cast<char>(c);
    } else {
      *out++ = '\\';
      *out++ = 'x';
      out = PutHex(c, out);
    }
  }
  *out++ = '"';
  return out;
}

char* PutRecordLine(const WalkRecord& record, char* out) {
  HeaderFields h = DecodeHeader(record.bytes);
  out = PutKind(h.kind, out);
  *out++ = ' ';
  // The century and the rest are written apart, 1988 as 19 and 88. Up to the key count every field
  // has a fixed place, so out stays put until PutDecimal moves it by 20 and the digits written.
  FormatTwoDigits(h.year / 100u, out);
  FormatTwoDigits(h.year % 100u, out + 2);
  out[4] = '-';
  FormatTwoDigits(h.month, out + 5);
  out[7] = '-';
  FormatTwoDigits(h.day, out + 8);
  out[10] = ' ';
  FormatTwoDigits(h.time.hour, out + 11);
  out[13] = ':';
  FormatTwoDigits(h.time.minute, out + 14);
  out[16] = ':';
  FormatTwoDigits(h.time.second, out + 17);
  out[19] = ' ';
  out = PutDecimal(h.key_count, out + 20);
  // The shape is asked too because an invalid kind can still carry a text. The length byte and the
  // text are read unchecked here, which is why WriteRecordText sends cut records to PutRawLine
  // instead.
  if (HasTextField(h.kind) || record.shape == RecordShape::kHeaderAndText) {
    *out++ = ' ';
    out = PutQuoted(record.bytes + kShortestTextRecord,
                    record.bytes[kTextLengthOffset], out);
  }
  *out++ = '\n';
  return out;
}

// "# record N at offset O: " and what is wrong with it.
char* PutComment(const WalkRecord& record, char* out) {
  out = PutText("# record ", out);
  out = PutDecimal(static_cast<uint64_t>(record.number), out);
  out = PutText(" at offset ", out);
  out = PutDecimal(static_cast<uint64_t>(record.offset), out);
  if (record.shape == RecordShape::kCut && record.valid_kind) {
    out = PutText(": cut short by the end of the log, ", out);
    out = PutDecimal(record.length, out);
    // With no more than the header present the text's length is unknown, so the full length is
    // only a lower bound.
    out = PutText(HasTextField(record.kind) && record.length <= kHeaderBytes
                      ? " of at least "
                      : " of ",
                  out);
    out = PutDecimal(record.full_length, out);
    return PutText(" bytes\n", out);
  }
  // A cut record of an invalid kind lands here as well, and only its byte count is told.
  if (record.shape == RecordShape::kCut || record.shape == RecordShape::kJunk) {
    out = PutText(": ", out);
    out = PutDecimal(record.length, out);
    out = PutText(record.length == 1 ? " byte that is no record\n"
                                     : " bytes that are no record\n",
                  out);
    return out;
  }
  out = PutText(": invalid kind ", out);
  out = PutHex(record.kind, out);
  return PutText(record.shape == RecordShape::kBareHeader
                     ? "h, taken as a bare header\n"
                     : "h, with a text field\n",
                 out);
}

char* PutRawLine(const uint8_t* bytes, size_t length, char* out) {
  out = PutText("raw", out);
  for (size_t i = 0; i < length; ++i) {
    *out++ = ' ';
    out = PutHex(bytes[i], out);
  }
  *out++ = '\n';
  return out;
}

}  // namespace

void WriteTextHead(ByteSink& sink) {
  AppendSink(sink, kTextFormLine.data(), kTextFormLine.size());
  AppendSink(sink, "\n", 1);
  AppendSink(sink, kTextLegendLine.data(), kTextLegendLine.size());
  AppendSink(sink, "\n", 1);
}

// The reservation covers comment and line together, so both go out in one commit and the start
// pointer stays good throughout.
void WriteRecordText(const WalkRecord& record, ByteSink& sink) {
  char* start = ReserveSink(sink, kLongestComment + kLongestTextLine);
  char* out = start;
  if (record.shape != RecordShape::kWhole) out = PutComment(record, out);
  if (record.shape == RecordShape::kCut || record.shape == RecordShape::kJunk) {
    out = PutRawLine(record.bytes, record.length, out);
  } else {
    out = PutRecordLine(record, out);
  }
  CommitSink(sink, static_cast<size_t>(out - start));
}

TextResult WriteLogText(LogWalk& walk, ByteSink& sink) {
  WriteTextHead(sink);
  WalkRecord record;
  while (NextRecord(walk, record)) {
    WriteRecordText(record, sink);
    if (sink.write_failed) return TextResult::kWriteFailed;
  }
  // The walk also ends on a read failure, so the records before it are flushed first, and a failed
  // write is reported ahead of a failed read.
  if (!FlushSink(sink)) return TextResult::kWriteFailed;
  return walk.read_failed ? TextResult::kReadFailed : TextResult::kOk;
}

std::string LogToText(const uint8_t* bytes, size_t size) {
  LogWalk walk;
  AttachWalkBytes(walk, bytes, size);
  ByteSink sink;
  WriteLogText(walk, sink);
  return std::move(sink.collected);
}
