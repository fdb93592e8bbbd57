// The text form of a log: one line per record, exact for any bytes.
//
//   # tavixlog text 1
//   S 1988-03-14 08:58:10 0 "START"
//   D 1988-03-14 10:15:30 4321
//   D^C 1988-03-14 17:20:45 104250
//
// Kind, date, time, the record's own keystroke count, and for S, I and P
// records the text in double quotes, where every byte that is not printable
// ASCII, and the quote and backslash, is escaped (\xNN, \", \\). Fields are
// written as stored, out-of-range values too (hour 0..31, minute and second
// 0..63, month and day 0..31). Kinds without a letter of their own keep their
// value: D22 to D2C for the other D kinds, ?XX for an invalid kind (a bare
// header, or one with a text, as the walk takes it). A cut record and bytes
// that are no record are a "raw" line of their bytes in hex. Every record
// that is not a whole one of a valid kind gets a comment line before it.

#ifndef LOGTEXT_TEXT_WRITER_H_
#define LOGTEXT_TEXT_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "byte_sink.h"
#include "log_walk.h"

inline constexpr std::string_view kTextFormLine = "# tavixlog text 1";
inline constexpr std::string_view kTextLegendLine =
    "# kind date time keystrokes \"text\"";

// The first lines of every text.
void WriteTextHead(ByteSink& sink);

// The line of one record, with the comment before it if it has one.
void WriteRecordText(const WalkRecord& record, ByteSink& sink);

enum class TextResult { kOk, kReadFailed, kWriteFailed };

// The whole text of the walk's log; flushes the sink.
TextResult WriteLogText(LogWalk& walk, ByteSink& sink);

// The text of an in-memory log.
std::string LogToText(const uint8_t* bytes, size_t size);

#endif  // LOGTEXT_TEXT_WRITER_H_
