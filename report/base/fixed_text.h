// A figure with decimals as printf's "%.*f" writes it into a buffer of 64
// (the exact decimal value rounded to that many places, cut at 63
// characters): made from the double's bits in integers where it fits (every
// figure of a report), else by std::to_chars; both are several times faster
// than printf, and a summary of 100k users writes a million of them.

#ifndef REPORT_BASE_FIXED_TEXT_H_
#define REPORT_BASE_FIXED_TEXT_H_

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The exact digits of |value| rounded to `decimals` places, halves to even
// as printf rounds them, as one integer (12.345 with 2: 1234); false when
// that is 2^63 or more. |value| is m * 2^e exactly, so m * 10^decimals
// (under 2^117 for decimals <= 19) is exact in 128 bits and only the
// shift by -e rounds.
inline bool FixedUnits(double value, int decimals, uint64_t& units) {
  constexpr uint64_t kPowersOfTen[20] = {1ull,
                                         10ull,
                                         100ull,
                                         1000ull,
                                         10000ull,
                                         100000ull,
                                         1000000ull,
                                         10000000ull,
                                         100000000ull,
                                         1000000000ull,
                                         10000000000ull,
                                         100000000000ull,
                                         1000000000000ull,
                                         10000000000000ull,
                                         100000000000000ull,
                                         1000000000000000ull,
                                         10000000000000000ull,
                                         100000000000000000ull,
                                         1000000000000000000ull,
                                         10000000000000000000ull};
  if (decimals < 0 || decimals > 19 || !std::isfinite(value)) return false;
  // The double's own fields: a normal one is (2^52 + fraction) * 2^(its
  // exponent - 1075), a subnormal one fraction * 2^-1074.
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  int biased = static_cast<int>((bits >> 52) & 0x7FF);
  uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
  if (biased != 0) mantissa |= uint64_t{1} << 52;
  int e = (biased != 0 ? biased : 1) - 1075;  // |value| = mantissa * 2^e
  __extension__ typedef unsigned __int128 U128;  // GCC and Clang
  U128 scaled = static_cast<U128>(mantissa) * kPowersOfTen[decimals];
  U128 whole = 0;
  if (mantissa == 0) {
    whole = 0;
  } else if (e >= 0) {
    if (e > 63 || (scaled >> (127 - e)) != 0) return false;
    whole = scaled << e;
  } else if (-e >= 127) {
    whole = 0;  // below a quarter of the last place: rounds to nothing
  } else {
    int shift = -e;
    whole = scaled >> shift;
    U128 rest = scaled & ((U128{1} << shift) - 1);
    U128 half = U128{1} << (shift - 1);
    if (rest > half || (rest == half && (whole & 1) != 0)) ++whole;
  }
  if (whole >> 63 != 0) return false;
  units = static_cast<uint64_t>(whole);
  return true;
}

inline std::string FixedText(double value, int decimals) {
  constexpr size_t kPrintfBuffer = 64;
  uint64_t units = 0;
  if (FixedUnits(value, decimals, units)) {
    // From the last digit back: the decimals, the point, the whole digits
    // (at least one), the sign.
    char text[48];
    char* at = text + sizeof text;
    int n = 0;
    do {
      if (n == decimals && decimals > 0) *--at = '.';
      *--at = static_cast<char>('0' + units % 10);
      units /= 10;
      ++n;
    } while (units > 0 || n <= decimals);
    if (std::signbit(value)) *--at = '-';
    return std::string(at, static_cast<size_t>(text + sizeof text - at));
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

// The double that reading FixedText(value, decimals) back gives (as strtod
// would): where the rounded figure is below 2^53 units, their quotient by
// 10^decimals, both exact doubles, which IEEE division rounds to the double
// nearest the figure, as strtod does; else the text read.
inline double RoundedToDecimals(double value, int decimals) {
  constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                     1e16, 1e17, 1e18, 1e19};
  uint64_t units = 0;
  if (FixedUnits(value, decimals, units) && units < (uint64_t{1} << 53)) {
    double read = static_cast<double>(units) / kPowersOfTen[decimals];
    return std::signbit(value) ? -read : read;
  }
  return std::strtod(FixedText(value, decimals).c_str(), nullptr);
}

#endif  // REPORT_BASE_FIXED_TEXT_H_
