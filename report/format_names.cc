#include "format_names.h"

namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

std::string VisibleName(std::string_view raw, CodePage codepage) {
  return ShownText(raw, codepage);
}

std::string DecodedName(std::string_view raw, CodePage codepage) {
  std::string out;
  size_t start = 0;
  for (size_t i = 0; i <= raw.size(); ++i) {
    if (i < raw.size() && !IsControl(static_cast<unsigned char>(raw[i]))) continue;
    AppendShownText(out, raw.substr(start, i - start), codepage);
    if (i < raw.size()) out += raw[i];
    start = i + 1;
  }
  return out;
}

std::string EscapeXml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}
