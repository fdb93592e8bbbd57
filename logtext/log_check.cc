/*
 * Checks a log record by record and writes one line per finding, then a summary line. CheckRecord
 * turns the shape the walk gave a record into an error, or decodes a whole record's header and
 * warns about odd fields and stamps that run backwards. CheckState carries the counts and the last
 * whole record's header from call to call, so records must be passed in log order and the summary
 * written after the last one.
 */
#include "log_check.h"

#include <cstdio>
#include <string_view>

namespace {

void Finding(CheckState& state, const WalkRecord& record, bool error,
             const std::string& what, ByteSink& out) {
  (error ? state.errors : state.warnings) += 1;
  char head[96];
  // `n` is the length wanted, not the length stored, so `head` must hold the longest case: two
  // numbers of 20 characters and "warning" make 67.
  int n = std::snprintf(head, sizeof head, "offset %lld, record %lld: %s: ",
                        static_cast<long long>(record.offset),
                        static_cast<long long>(record.number),
                        error ? "error" : "warning");
  AppendSink(out, head, static_cast<size_t>(n));
  AppendSink(out, what.data(), what.size());
  AppendSink(out, "\n", 1);
}

// `bad` alone decides; `range` is just text for the message, so the two must be kept in step at
// each call.
void OutOfRange(CheckState& state, const WalkRecord& record, const char* name,
                int value, bool bad, const char* range, ByteSink& out) {
  if (!bad) return;
  Finding(state, record, false,
          std::string(name) + " " + std::to_string(value) +
              " out of range (" + range + ")",
          out);
}

std::string Stamp(const HeaderFields& h) {
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", h.year,
                h.month, h.day, h.time.hour, h.time.minute, h.time.second);
  return text;
}

// Fields as stored, most significant first: -1, 0 or 1.
int CompareStamps(const HeaderFields& a, const HeaderFields& b) {
  // A date difference gives -2 or 2 and outranks the time, which gives -1 or 1; CheckRecord uses
  // this to say "date" or "time". Jan 2 00:00:00 against Jan 1 23:59:59 gives 2.
  const int left[] = {a.year, a.month, a.day};
  const int right[] = {b.year, b.month, b.day};
  for (int i = 0; i < 3; ++i) {
    if (left[i] != right[i]) return left[i] < right[i] ? -2 : 2;
  }
  const int left_time[] = {a.time.hour, a.time.minute, a.time.second};
  const int right_time[] = {b.time.hour, b.time.minute, b.time.second};
  for (int i = 0; i < 3; ++i) {
    if (left_time[i] != right_time[i]) {
      return left_time[i] < right_time[i] ? -1 : 1;
    }
  }
  return 0;
}

// Every other value comes out as "D", so check that the kind is valid before calling.
const char* KindName(uint8_t kind) {
  if (kind == kKindS) return "S";
  if (kind == kKindI) return "I";
  if (kind == kKindP) return "P";
  return "D";
}

}  // namespace

// A shape other than kWhole ends in one error and an early return. It leaves `previous` alone, so
// the next whole record is compared with the last whole one before the damage.
void CheckRecord(CheckState& state, const WalkRecord& record, ByteSink& out) {
  char what[160];
  switch (record.shape) {
    case RecordShape::kWhole:
      break;
    case RecordShape::kCut:
      // With a text field and no byte past the header, `full_length` is given only as a lower
      // bound, hence "at least".
      if (record.valid_kind) {
        std::snprintf(what, sizeof what,
                      "%s record cut short by the end of the log: %zu of %s%zu "
                      "bytes",
                      KindName(record.kind), record.length,
                      HasTextField(record.kind) && record.length <= kHeaderBytes
                          ? "at least "
                          : "its ",
                      record.full_length);
      } else {
        std::snprintf(what, sizeof what,
                      "%zu bytes at the end of the log that are no record "
                      "(invalid kind %02Xh)",
                      record.length, record.kind);
      }
      Finding(state, record, true, what, out);
      return;
    case RecordShape::kJunk:
      std::snprintf(what, sizeof what,
                    "%zu %s no record (invalid kind %02Xh): tavixdmp stops "
                    "here; records go on at offset %lld",
                    record.length,
                    record.length == 1 ? "byte that is" : "bytes that are",
                    record.kind,
                    static_cast<long long>(record.offset) +
                        static_cast<long long>(record.length));
      Finding(state, record, true, what, out);
      return;
    case RecordShape::kBareHeader:
    case RecordShape::kHeaderAndText:
      std::snprintf(what, sizeof what,
                    "invalid kind %02Xh (kind byte %02Xh%s): tavixdmp stops here",
                    record.kind, record.bytes[0],
                    record.shape == RecordShape::kHeaderAndText
                        ? ", with a text field"
                        : "");
      Finding(state, record, true, what, out);
      return;
  }
  HeaderFields h = DecodeHeader(record.bytes);
  OutOfRange(state, record, "month", h.month, h.month == 0 || h.month > 12,
             "1 to 12", out);
  OutOfRange(state, record, "day", h.day, h.day == 0, "1 to 31", out);
  OutOfRange(state, record, "hour", h.time.hour, h.time.hour > 23, "0 to 23",
             out);
  OutOfRange(state, record, "minute", h.time.minute, h.time.minute > 59,
             "0 to 59", out);
  OutOfRange(state, record, "second", h.time.second, h.time.second > 59,
             "0 to 59", out);
  if (state.have_previous) {
    // Equal stamps pass; only a negative order is reported.
    int order = CompareStamps(h, state.previous);
    if (order < 0) {
      Finding(state, record, false,
              std::string(order == -2 ? "date" : "time") +
                  " goes backwards: " + Stamp(h) + " after " +
                  Stamp(state.previous) + " of record " +
                  std::to_string(state.previous_number),
              out);
    }
  }
  state.have_previous = true;
  // Stored even when the stamp went backwards, so one step back warns once: 10:00, 09:00, 09:30
  // gives a single warning, at 09:00.
  state.previous = h;
  state.previous_number = record.number;
}

void WriteCheckSummary(const CheckState& state, const LogWalk& walk,
                       const std::string& name, ByteSink& out) {
  std::string line = name + ": " + std::to_string(walk.records) +
                     (walk.records == 1 ? " record, " : " records, ") +
                     std::to_string(walk.offset) + " bytes: ";
  // Warnings don't spoil "sound": no errors and one warning read "sound, 1 warning".
  if (state.errors == 0) {
    line += "sound";
    if (state.warnings > 0) line += ", ";
  } else {
    line += std::to_string(state.errors) +
            (state.errors == 1 ? " error" : " errors");
    if (state.warnings > 0) line += ", ";
  }
  if (state.warnings > 0) {
    line += std::to_string(state.warnings) +
            (state.warnings == 1 ? " warning" : " warnings");
  }
  line += '\n';
  AppendSink(out, line.data(), line.size());
}

// The counts add to what `state` already holds, and a `previous` left from another log would be
// compared with this one's first whole record, so pass a fresh state for each log.
std::string CheckLogBytes(const uint8_t* bytes, size_t size,
                          CheckState& state) {
  LogWalk walk;
  AttachWalkBytes(walk, bytes, size);
  ByteSink out;
  WalkRecord record;
  while (NextRecord(walk, record)) CheckRecord(state, record, out);
  WriteCheckSummary(state, walk, "log", out);
  // The default sink has no descriptor, so this moves the buffered text into `collected`; without
  // it the end of the report would be missing.
  FlushSink(out);
  return std::move(out.collected);
}
