// Logs and helpers shared by the tavixlog tests.

#ifndef LOGTEXT_TESTS_LOGS_H_
#define LOGTEXT_TESTS_LOGS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "log_builder.h"
#include "log_reader.h"

// The 8 header bytes of any field values, as stored.
inline std::string HeaderBytes(uint8_t kind_byte, int hour, int minute,
                               int second, int year, int month, int day,
                               uint32_t keys) {
  HeaderFields h;
  h.kind = kind_byte & kKindMask;
  h.time = {static_cast<uint8_t>(hour), static_cast<uint8_t>(minute),
            static_cast<uint8_t>(second)};
  h.year = static_cast<uint16_t>(year);
  h.month = static_cast<uint8_t>(month);
  h.day = static_cast<uint8_t>(day);
  h.key_count = keys;
  uint8_t out[kHeaderBytes];
  EncodeHeader(h, out);
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

inline std::string TextField(const std::string& text) {
  return std::string(1, static_cast<char>(text.size())) + text;
}

// Offsets of the records of the example log: S, I, P, D, P, D, I.
inline constexpr int kExampleOffsets[] = {0, 14, 33, 52, 60, 77, 85, 105};

#endif  // LOGTEXT_TESTS_LOGS_H_
