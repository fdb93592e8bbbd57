#include "format_names.h"

namespace {

// The C0 controls, which a json writer escapes (\n, \u001b); DEL is not
// escaped by json, so it keeps its picture like every other byte.
bool IsC0Control(unsigned char c) { return c < 0x20; }

}  // namespace

std::string VisibleName(std::string_view raw, CodePage codepage) {
  return ShownText(raw, codepage);
}

std::string DecodedName(std::string_view raw, CodePage codepage) {
  std::string out;
  size_t start = 0;
  for (size_t i = 0; i <= raw.size(); ++i) {
    if (i < raw.size() && !IsC0Control(static_cast<unsigned char>(raw[i]))) continue;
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
