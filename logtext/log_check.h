// The check of a log: one finding per line, each naming the byte offset
// (from 0) and the number (from 1) of the record it is about.
//
// Errors, which stop the dumper or make it read past the end: an invalid
// kind (or bytes that are no record), a record cut short by the end of the
// log. Warnings, which the dumper
// shows as stored: a month of 0 or 13 to 31, a day of 0, an hour of 24 to
// 31, a minute or second of 60 to 63, a date or time before the one of the
// record before (fields compared as stored, in the order year, month, day,
// hour, minute, second).

#ifndef LOGTEXT_LOG_CHECK_H_
#define LOGTEXT_LOG_CHECK_H_

#include <cstdint>
#include <string>

#include "byte_sink.h"
#include "log_reader.h"
#include "log_walk.h"

struct CheckState {
  int64_t errors = 0;
  int64_t warnings = 0;
  bool have_previous = false;  // a whole record of a valid kind was checked
  HeaderFields previous{};
  int64_t previous_number = 0;
};

// Writes the findings of one record to `out`.
void CheckRecord(CheckState& state, const WalkRecord& record, ByteSink& out);

// "NAME: R records, B bytes: sound" or what was found.
void WriteCheckSummary(const CheckState& state, const LogWalk& walk,
                       const std::string& name, ByteSink& out);

// The findings and summary of a whole in-memory log (tests, the fuzzer).
std::string CheckLogBytes(const uint8_t* bytes, size_t size,
                          CheckState& state);

#endif  // LOGTEXT_LOG_CHECK_H_
