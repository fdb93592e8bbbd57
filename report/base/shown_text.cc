#include "base/shown_text.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iconv.h>

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kControlPictures = 0x2400;  // U+2400 + byte for 00h-1Fh
constexpr char32_t kDeletePicture = 0x2421;
// A name's blanks at its ends and a name of none (see ShownName).
const char* const kEdgeBlank = "\u2420";
const char* const kEdgeNoBreakBlank = "\u237D";
const char* const kEmptyName = "\u201C\u201D";

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Code points that a terminal acts on or hides instead of showing: C0, DEL,
// C1, the soft hyphen, zero-width and direction marks, line and paragraph
// separators, the byte order mark; also what is no character at all.
bool IsNonPrinting(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
         (c >= 0xD800 && c <= 0xDFFF) || (c >= 0xFFF9 && c <= 0xFFFB) || c > 0x10FFFF;
}

// What one character is shown as.
char32_t Visible(char32_t c) {
  if (c < 0x20) return kControlPictures + c;
  if (c == 0x7F) return kDeletePicture;
  return IsNonPrinting(c) ? kReplacement : c;
}


// The UTF-8 shown for each of the 256 bytes of a code page, decoded once.
struct ShownTable {
  std::array<std::string, 256> shown;
  std::string error;  // "" when iconv decoded the code page
};

ShownTable MakeTable(CodePage page) {
  ShownTable table;
  iconv_t cd = OpenCodePageIconv(page, "UTF-32LE", false);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    table.error = std::string("iconv cannot decode code page ") + CodePageName(page) + ": " +
                  std::strerror(errno);
  }
  for (int b = 0; b < 256; ++b) {
    char32_t c = kReplacement;
    if (b < 0x80) {
      c = static_cast<char32_t>(b);  // both code pages are ASCII below 80h
    } else if (table.error.empty()) {
      char in = static_cast<char>(b);
      unsigned char out[8] = {};
      char* in_p = &in;
      char* out_p = reinterpret_cast<char*>(out);
      size_t in_left = 1, out_left = sizeof out;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      // Exactly one code point out, or the byte has none to show.
      if (iconv(cd, &in_p, &in_left, &out_p, &out_left) != static_cast<size_t>(-1) &&
          in_left == 0 && out_left == sizeof out - 4) {
        uint32_t code = 0;
        for (int k = 3; k >= 0; --k) code = code << 8 | out[k];
        c = static_cast<char32_t>(code);
      }
    }
    AppendUtf8(table.shown[static_cast<size_t>(b)], Visible(c));
  }
  if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  return table;
}

const ShownTable& TableOf(CodePage page) {
  static const ShownTable k437 = MakeTable(CodePage::k437);
  static const ShownTable k850 = MakeTable(CodePage::k850);
  return page == CodePage::k850 ? k850 : k437;
}

// The code point of the UTF-8 sequence at text[i], with its length in n;
// kReplacement with n 1 for a byte that starts no valid sequence (overlong
// forms and surrogates included).
char32_t DecodeUtf8(std::string_view text, size_t i, size_t& n) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b = byte(i);
  n = 1;
  if (b < 0x80) return b;
  size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
  if (length == 0 || b > 0xF4 || i + length > text.size()) return kReplacement;
  char32_t c = b & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return kReplacement;
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  const char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kLeast[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kReplacement;
  n = length;
  return c;
}

}  // namespace

bool ParseCodePage(std::string_view text, CodePage& page) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const char* prefix : {"cp", "ibm"}) {
    size_t size = std::strlen(prefix);
    if (lower.compare(0, size, prefix) == 0) {
      lower.erase(0, size);
      break;
    }
  }
  if (lower == "437") {
    page = CodePage::k437;
  } else if (lower == "850") {
    page = CodePage::k850;
  } else {
    return false;
  }
  return true;
}

const char* CodePageName(CodePage page) { return page == CodePage::k850 ? "850" : "437"; }

iconv_t OpenCodePageIconv(CodePage page, const char* other, bool to_page) {
  // glibc knows the code pages as CP437 and CP850, others as IBM437, IBM850.
  const char* names[] = {page == CodePage::k850 ? "CP850" : "CP437",
                         page == CodePage::k850 ? "IBM850" : "IBM437"};
  iconv_t cd = reinterpret_cast<iconv_t>(-1);
  for (const char* name : names) {
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      cd = to_page ? iconv_open(name, other) : iconv_open(other, name);
    }
  }
  return cd;
}

std::string CheckCodePage(CodePage page) { return TableOf(page).error; }

void AppendShownText(std::string& out, std::string_view bytes, CodePage page) {
  const ShownTable& table = TableOf(page);
  for (char b : bytes) {
    unsigned char u = static_cast<unsigned char>(b);
    if (u >= 0x20 && u < 0x7F) {
      out += b;
    } else {
      out += table.shown[u];
    }
  }
}

std::string ShownText(std::string_view bytes, CodePage page) {
  std::string out;
  out.reserve(bytes.size());
  AppendShownText(out, bytes, page);
  return out;
}

namespace {

// What a blank byte at a name's end shows as; nullptr for any other byte.
const char* EdgeBlank(char b, const ShownTable& table) {
  unsigned char u = static_cast<unsigned char>(b);
  if (u == 0x20) return kEdgeBlank;
  return table.shown[u] == "\u00A0" ? kEdgeNoBreakBlank : nullptr;
}

}  // namespace

std::string ShownName(std::string_view bytes, CodePage page) {
  if (bytes.empty()) return kEmptyName;
  const ShownTable& table = TableOf(page);
  size_t start = 0, end = bytes.size();
  while (start < end && EdgeBlank(bytes[start], table)) ++start;
  while (end > start && EdgeBlank(bytes[end - 1], table)) --end;
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < start; ++i) out += EdgeBlank(bytes[i], table);
  AppendShownText(out, bytes.substr(start, end - start), page);
  for (size_t i = end; i < bytes.size(); ++i) out += EdgeBlank(bytes[i], table);
  return out;
}

bool NameShowsBlanks(std::string_view bytes, CodePage page) {
  const ShownTable& table = TableOf(page);
  return bytes.empty() || EdgeBlank(bytes.front(), table) || EdgeBlank(bytes.back(), table);
}

std::string ShownLocalText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0, n = 0; i < text.size(); i += n) {
    AppendUtf8(out, Visible(DecodeUtf8(text, i, n)));
  }
  return out;
}

size_t ShownWidth(std::string_view shown) {
  size_t width = 0;
  for (char b : shown) {
    if ((static_cast<unsigned char>(b) & 0xC0) != 0x80) ++width;
  }
  return width;
}

std::string ShownTail(std::string_view shown, size_t width) {
  size_t have = ShownWidth(shown);
  if (have <= width) return std::string(shown);
  if (width == 0) return "";
  // Skip the first (have - (width - 1)) characters, keep the rest.
  size_t skip = have - (width - 1);
  size_t i = 0;
  for (; i < shown.size(); ++i) {
    if ((static_cast<unsigned char>(shown[i]) & 0xC0) != 0x80 && skip-- == 0) break;
  }
  return "\u2026" + std::string(shown.substr(i));
}

std::string ShownHead(std::string_view shown, size_t width) {
  if (ShownWidth(shown) <= width) return std::string(shown);
  if (width == 0) return "";
  // Keep the first (width - 1) characters: cut before the next one's lead byte.
  size_t keep = width - 1;
  size_t i = 0;
  for (; i < shown.size(); ++i) {
    if ((static_cast<unsigned char>(shown[i]) & 0xC0) != 0x80 && keep-- == 0) break;
  }
  return std::string(shown.substr(0, i)) + "\u2026";
}
