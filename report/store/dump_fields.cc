/*
 * Converts the keystroke and elapsed fields of a dump line between fixed-width text and numbers.
 * Both parsers clear their output first and return false on malformed text; a blank field is valid
 * and leaves the value empty. The formatters go the other way and write blanks for an empty value.
 */
#include "store/dump_fields.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "look_ahead.h"  // kElapsedWidth

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool ParseKeysField(std::string_view field, KeysField& k) {
  k = KeysField{};
  if (field.size() != 6 || (field[5] != ' ' && field[5] != 'k')) return false;
  std::string_view digits = field.substr(0, 5);
  size_t first = digits.find_first_not_of(' ');
  bool in_thousands = field[5] == 'k';
  if (first == std::string_view::npos) {
    k.lone_k = in_thousands;
    return true;
  }
  int64_t value = 0;
  digits = digits.substr(first);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars accepts a minus sign, so the first character must be a digit; the end check refuses
  // blanks or letters behind the digits.
  if (ec != std::errc() || end != digits.data() + digits.size() || !IsDigit(digits[0])) {
    return false;
  }
  k.rounded = in_thousands;
  // "  250k" gives 250000 with rounded set; FormatKeysField divides by 1000 again.
  k.keys = in_thousands ? value * 1000 : value;
  return true;
}

bool ParseElapsedField(std::string_view field, std::optional<double>& hours) {
  hours.reset();
  size_t first = field.find_first_not_of(' ');
  if (first == std::string_view::npos) return field.size() == kElapsedWidth;
  std::string_view number = field.substr(first);
  size_t point = number.find('.');
  if (point == 0 || point == std::string_view::npos) return false;
  for (size_t i = 0; i < number.size(); ++i) {
    // Keeps out the signs, exponents and second points that a floating-point field could otherwise
    // carry.
    if (i != point && !IsDigit(number[i])) return false;
  }
  double value = 0;
  // "1234567." has no digits behind the point: from_chars takes it whole.
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return false;
  hours = value;
  return true;
}

std::string FormatElapsedField(std::optional<double> hours) {
  if (!hours) return std::string(kElapsedWidth, ' ');
  char text[64];
  double whole = std::floor(*hours);
  // The whole hours take at least two columns: " 8.35000", "123.4567".
  int whole_digits = std::max(2, std::snprintf(text, sizeof text, "%.0f", whole));
  // What the whole digits and the point leave of 8 columns: 8.35 gives 8 - 2 - 1 = 5 decimals,
  // 1234567 gives 0 and takes the branch that writes the point itself.
  int decimals = static_cast<int>(kElapsedWidth) - whole_digits - 1;
  if (decimals > 0) {
    std::snprintf(text, sizeof text, "%*.*f", static_cast<int>(kElapsedWidth), decimals, *hours);
  } else {
    std::snprintf(text, sizeof text, "%.0f.", whole);
  }
  return text;
}

std::string FormatKeysField(const KeysField& k) {
  char text[32];
  if (k.lone_k) return "     k";
  // An exact 0 prints as blanks, like no value; a rounded 0 stays visible as "    0k".
  if (!k.keys || (*k.keys == 0 && !k.rounded)) return "      ";
  std::snprintf(text, sizeof text, "%5lld%c",
                static_cast<long long>(k.rounded ? *k.keys / 1000 : *k.keys),
                k.rounded ? 'k' : ' ');
  return text;
}

