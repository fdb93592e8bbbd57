#include "dump_records.h"

#include <cstring>

#include "look_ahead.h"

namespace {

constexpr char kGap[] = "  ";
constexpr char kControlCMark[] = " ^C";
constexpr size_t kShortTimeLength = 5;  // "hh mm"

void Emit(DumpRun& run, const char* chars, size_t count) {
  EmitText(run.line, chars, count);
}

void Field(DumpRun& run, const char* chars, size_t count) {
  AppendField(run.line, chars, count);
}

template <size_t N>
void FieldLiteral(DumpRun& run, const char (&literal)[N]) {
  Field(run, literal, N - 1);
}

// Date, gap, time and marker, formatted straight into the line. Inlined
// into each routine: a call costs as much as the work.
[[gnu::always_inline]] inline void EmitLineStart(DumpRun& run,
                                                 const RecordHeader& header,
                                                 const char (&marker)[5]) {
  const DateField& d = header.date;
  uint32_t date_key = static_cast<uint32_t>(d.year) << 16 |
                      static_cast<uint32_t>(d.month) << 8 | d.day;
  if (date_key != run.date_key) {
    FormatDateText(d, run.date_text);
    run.date_key = date_key;
  }
  char* to = FieldRoom(run.line, kDateTextLength + 2 + kTimeTextLength + 4);
  if (to == nullptr) return;
  std::memcpy(to, run.date_text, kDateTextLength);
  std::memcpy(to + kDateTextLength, kGap, 2);
  to += kDateTextLength + 2;
  FormatTimeText(header.time, to);  // the marker covers the seconds unless S
  to += run.flags.s_flag ? kTimeTextLength : kShortTimeLength;
  std::memcpy(to, marker, 4);
  CommitFields(run.line, to + 4);
}

// The keystroke field and the elapsed field, straight into the line.
void EmitFigures(DumpRun& run, const Elapsed& elapsed) {
  char* to = FieldRoom(run.line, kKeystrokeFieldWidth + kMaxElapsedLength);
  if (to == nullptr) return;
  if (run.flags.k_flag) {
    FormatKeystrokes(elapsed.total, to);
    to += kKeystrokeFieldWidth;
  }
  // Every elapsed text has eight characters but a wide one under S.
  std::memcpy(to, elapsed.text, kElapsedWidth);
  if (elapsed.length > kElapsedWidth) {
    std::memcpy(to + kElapsedWidth, elapsed.text + kElapsedWidth,
                elapsed.length - kElapsedWidth);
  }
  CommitFields(run.line, to + elapsed.length);
}

// A record during which the log could not be read gives no line: its fields
// are not what the log holds.
void EndLine(DumpRun& run) {
  if (run.cursor.read_failed) {
    run.line.length = 0;
    return;
  }
  EmitLineEnd(run.line);
}

LookAheadContext ContextOf(DumpRun& run) {
  return LookAheadContext{run.cursor, run.flags.s_flag, run.elapsed_ok};
}

// S and I lines differ only in their marker and in the blank before the
// text: an S text that already begins with a blank gets none.
void DumpIntervalRecord(DumpRun& run, const char (&marker)[5],
                        bool blank_unless_present) {
  // A copy: the look-ahead reads further headers through the cursor.
  RecordHeader header = ReadHeader(run.cursor);
  EmitLineStart(run, header, marker);
  LogText text;
  ReadText(run.cursor, text);
  LookAheadContext context = ContextOf(run);
  Elapsed elapsed =
      LookAheadSI(context, header.time.seconds, header.date.day_number);
  EmitFigures(run, elapsed);
  if (!blank_unless_present || text.length == 0 || text.bytes[0] != ' ') {
    FieldLiteral(run, " ");
  }
  Emit(run, text.bytes, text.length);
  EndLine(run);
}

}  // namespace

void DumpSRecord(DumpRun& run) { DumpIntervalRecord(run, " S> ", true); }

void DumpIRecord(DumpRun& run) { DumpIntervalRecord(run, " I> ", false); }

void DumpPRecord(DumpRun& run) {
  RecordHeader header = ReadHeader(run.cursor);
  LogText text;
  ReadText(run.cursor, text);
  if (!run.flags.show_p) return;
  EmitLineStart(run, header, " P> ");
  LookAheadContext context = ContextOf(run);
  Elapsed elapsed =
      LookAheadPD(context, header.time.seconds, header.date.day_number);
  // A program run is closed only by the return to the prompt.
  if (elapsed.ending_kind == kNoEndingKind ||
      !IsDKind(static_cast<uint8_t>(elapsed.ending_kind))) {
    SetUnresolved(elapsed);
    if (!AtEnd(run.cursor)) run.elapsed_ok = false;
  }
  EmitFigures(run, elapsed);
  FieldLiteral(run, " ");
  Emit(run, text.bytes, text.length);
  EndLine(run);
}

void DumpDRecord(DumpRun& run) {
  RecordHeader header = ReadHeader(run.cursor);
  if (!run.flags.show_d) return;
  EmitLineStart(run, header, " D> ");
  LookAheadContext context = ContextOf(run);
  Elapsed elapsed =
      LookAheadPD(context, header.time.seconds, header.date.day_number);
  EmitFigures(run, elapsed);
  if (run.record_kind == kKindDControlC) FieldLiteral(run, kControlCMark);
  EndLine(run);
}

void FormatKeystrokes(int64_t total, char* out) {
  std::memset(out, ' ', kKeystrokeFieldWidth);
  if (total <= 0) return;  // no total (-1), or none typed
  if (total > kMostShownKeys) {
    total /= 1000;
    out[5] = 'k';
    if (total > kMostShownKeys) return;
  }
  // Right-justified in five, two digits at a time.
  auto value = static_cast<uint32_t>(total);
  char* to = out + 5;
  for (; value >= 100; value /= 100) {
    to -= 2;
    FormatTwoDigits(value % 100, to);
  }
  if (value >= 10) {
    FormatTwoDigits(value, to - 2);
  } else {
    to[-1] = static_cast<char>('0' + value);
  }
}
