// A figure with decimals as printf's "%.*f" writes it into a buffer of 64
// (the exact decimal value rounded to that many places, cut at 63
// characters), made by std::to_chars, which is several times faster: a
// summary of 100k users writes a million of them.

#ifndef REPORT_BASE_FIXED_TEXT_H_
#define REPORT_BASE_FIXED_TEXT_H_

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

inline std::string FixedText(double value, int decimals) {
  constexpr size_t kPrintfBuffer = 64;
  if (!std::isfinite(value)) {
    char text[kPrintfBuffer];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
  }
  // The longest: a sign, 309 digits, the point and the decimals.
  char text[400];
  std::to_chars_result end =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  size_t size = end.ec == std::errc() ? static_cast<size_t>(end.ptr - text) : 0;
  return std::string(text, size < kPrintfBuffer ? size : kPrintfBuffer - 1);
}

#endif  // REPORT_BASE_FIXED_TEXT_H_
