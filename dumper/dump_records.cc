#include "dump_records.h"

#include <cstring>

#include "look_ahead.h"

namespace {

constexpr char kGap[] = "  ";
constexpr char kLineEnd[] = "\r\n";
constexpr char kControlCMark[] = " ^C";
constexpr size_t kShortTimeLength = 5;  // "hh mm"

void Emit(DumpRun& run, const char* chars, size_t count) {
  EmitText(run.line, chars, count);
}

template <size_t N>
void EmitLiteral(DumpRun& run, const char (&literal)[N]) {
  Emit(run, literal, N - 1);
}

void Field(DumpRun& run, const char* chars, size_t count) {
  AppendField(run.line, chars, count);
}

template <size_t N>
void FieldLiteral(DumpRun& run, const char (&literal)[N]) {
  Field(run, literal, N - 1);
}

void EmitLineStart(DumpRun& run, const RecordHeader& header,
                   const char (&marker)[5]) {
  const DateField& d = header.date;
  uint32_t date_key = static_cast<uint32_t>(d.year) << 16 |
                      static_cast<uint32_t>(d.month) << 8 | d.day;
  if (date_key != run.date_key) {
    FormatDateText(d, run.date_text);
    run.date_key = date_key;
  }
  Field(run, run.date_text, kDateTextLength);
  FieldLiteral(run, kGap);
  char time[kTimeTextLength];
  FormatTimeText(header.time, time);
  Field(run, time, run.flags.s_flag ? kTimeTextLength : kShortTimeLength);
  FieldLiteral(run, marker);
}

void EmitFigures(DumpRun& run, const Elapsed& elapsed) {
  if (run.flags.k_flag) {
    char keys[kKeystrokeFieldWidth];
    FormatKeystrokes(elapsed.total, keys);
    Field(run, keys, sizeof keys);
  }
  Field(run, elapsed.text, elapsed.length);
}

// A record during which the log could not be read gives no line: its fields
// are not what the log holds.
void EndLine(DumpRun& run) {
  if (run.cursor.read_failed) {
    run.line.length = 0;
    return;
  }
  EmitLiteral(run, kLineEnd);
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
  constexpr int64_t kMostShown = 99999;
  std::memset(out, ' ', kKeystrokeFieldWidth);
  if (total == kNoTotal) return;
  if (total > kMostShown) {
    total /= 1000;
    out[5] = 'k';
  }
  if (total > 0 && total <= kMostShown) {
    FormatFiveDigits(static_cast<uint32_t>(total), out);
    for (size_t i = 0; i < 4 && out[i] == '0'; ++i) out[i] = ' ';
  }
}
