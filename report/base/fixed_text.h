// A figure with decimals as printf's "%.*f" writes it into a buffer of 64
// (the exact decimal value rounded to that many places, cut at 63
// characters), made by std::to_chars, which is several times faster: a
// summary of 100k users writes a million of them.

#ifndef REPORT_BASE_FIXED_TEXT_H_
#define REPORT_BASE_FIXED_TEXT_H_

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

inline std::string FixedText(double value, int decimals) {
  constexpr size_t kPrintfBuffer = 64;
  // Up to three decimals of a figure below 1e15 (every hour and share a
  // report shows): the product of the double and 10^decimals needs at most
  // 53 + 10 bits, so in a long double of 64 it is exact, and rint rounds
  // it, halves to even, as printf rounds the exact value.
  if constexpr (std::numeric_limits<long double>::digits >= 64) {
    constexpr long double kScale[4] = {1.0L, 10.0L, 100.0L, 1000.0L};
    if (decimals >= 0 && decimals <= 3 && std::fabs(value) < 1e15) {
      long double scaled = std::rint(static_cast<long double>(std::fabs(value)) * kScale[decimals]);
      uint64_t units = static_cast<uint64_t>(scaled);
      char digits[24];
      int n = 0;
      do {
        digits[n++] = static_cast<char>('0' + units % 10);
        units /= 10;
      } while (units > 0 || n <= decimals);
      std::string text;
      text.reserve(static_cast<size_t>(n) + 2);
      if (std::signbit(value)) text += '-';
      while (n > 0) {
        if (n == decimals) text += '.';
        text += digits[--n];
      }
      return text;
    }
  }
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
