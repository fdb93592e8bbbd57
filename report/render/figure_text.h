// The figures as the text and html reports write them, one home for both:
// hours with two decimals, percentages with one, keystrokes as their sum
// (with counts the dump gave as a lone k, the least it can be after a "≥")
// and keys per hour rounded. The csv, json and xlsx reports write the
// unrounded figures (format_rows.h).

#ifndef REPORT_RENDER_FIGURE_TEXT_H_
#define REPORT_RENDER_FIGURE_TEXT_H_

#include <cmath>
#include <cstdint>
#include <string>

#include "base/fixed_text.h"
#include "render/format_rows.h"

inline std::string HoursText(double hours) { return FixedText(hours, 2); }

// "" when whole is 0.
inline std::string PercentText(double part, double whole) {
  if (whole <= 0) return "";
  return FixedText(100.0 * part / whole, 1);
}

// A keystroke sum, "*" behind it when rounded (some count was given in
// thousands); with keys_unknown lone k's in it, the least it can be.
inline std::string KeysText(int64_t keys, bool rounded, int64_t keys_unknown) {
  std::string text = keys_unknown > 0 ? "\u2265" : "";
  text += std::to_string(keys + kLeastLoneK * keys_unknown);
  if (rounded) text += '*';
  return text;
}

// "" without hours.
inline std::string PerHourText(int64_t keys, double hours) {
  if (hours <= 0) return "";
  return std::to_string(std::llround(static_cast<double>(keys) / hours));
}

#endif  // REPORT_RENDER_FIGURE_TEXT_H_
