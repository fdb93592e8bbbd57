/*
 * Escapes a name byte by byte, so that 0x0A becomes \x0A.
 */
#include "shown_name.h"

std::string ShowName(std::string_view name) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size());
  for (char ch : name) {
    // Unsigned, so that c >> 4 stays a valid index from 0x80 up.
    auto c = static_cast<unsigned char>(ch);
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c <= 0x7E) {
      out += ch;
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}
