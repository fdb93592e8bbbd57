#include "render/format_names.h"

#include <cstdio>

namespace {

// The C0 controls, which a json writer escapes (\n, \u001b); DEL is not
// escaped by json, so it keeps its picture like every other byte.
bool IsC0Control(unsigned char c) { return c < 0x20; }

}  // namespace

namespace {

const char* const kControlNames[32] = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT", "LF",
    "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
    "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

}  // namespace

const char* ControlName(char32_t picture) {
  if (picture >= 0x2400 && picture < 0x2420) return kControlNames[picture - 0x2400];
  if (picture == 0x2420) return "SP";  // a blank at a name's end
  if (picture == 0x2421) return "DEL";
  if (picture == 0x237D) return "NBSP";  // a no-break blank (FFh) there
  return nullptr;
}

void AppendMarkedText(std::string& out, std::string_view shown, Markup markup) {
  if (markup == Markup::kHtmlName) {
    // The parts split at ASCII bytes, which UTF-8 never holds inside a
    // character, nor a control's picture.
    size_t start = 0;
    while (start < shown.size()) {
      size_t end = shown.find_first_of("/\\.", start);
      end = end == std::string_view::npos ? shown.size() : end + 1;
      if (start > 0) out += "<wbr>";
      out += "<span class=\"nb\">";
      AppendMarkedText(out, shown.substr(start, end - start), Markup::kHtml);
      out += "</span>";
      start = end;
    }
    return;
  }
  size_t start = 0;
  // The pictures are E2 90 80-A1 in UTF-8, and E2 8D BD the no-break blank's.
  for (size_t i = 0; i + 2 < shown.size(); ++i) {
    if (shown[i] != '\xE2' || (shown[i + 1] != '\x90' && shown[i + 1] != '\x8D')) continue;
    unsigned char middle = static_cast<unsigned char>(shown[i + 1]);
    unsigned char last = static_cast<unsigned char>(shown[i + 2]);
    if (last < 0x80 || last > 0xBF) continue;
    char32_t picture = 0x2000 + ((middle & 0x3Fu) << 6) + (last & 0x3Fu);
    const char* name = ControlName(picture);
    if (name == nullptr) continue;
    AppendEscapedXml(out, shown.substr(start, i - start));
    char code[8];
    int byte = picture == 0x2421   ? 0x7F
               : picture == 0x237D ? 0xFF
                                   : static_cast<int>(picture - 0x2400);
    std::snprintf(code, sizeof code, "%02Xh", byte);
    if (markup == Markup::kHtml) {
      out += std::string("<span class=\"ctl\" title=\"") + name + ", " + code + "\">" + name +
             "</span>";
    } else {
      // Thin spaces keep two controls in a row apart (CR LF, not CRLF).
      out += std::string("<tspan class=\"ctl\">\u2009") + name + "\u2009</tspan>";
    }
    i += 2;
    start = i + 1;
  }
  AppendEscapedXml(out, shown.substr(start));
}

std::string MarkedText(std::string_view shown, Markup markup) {
  std::string out;
  AppendMarkedText(out, shown, markup);
  return out;
}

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

void AppendEscapedXml(std::string& out, std::string_view text) {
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
}

std::string EscapeXml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendEscapedXml(out, text);
  return out;
}
