// Names from a log (raw code-page bytes) as the csv, json and html renderers
// write them. The log's texts are untrusted: any byte, control characters,
// forged line ends. Every renderer goes through one of these forms, both
// made by shown_text.

#ifndef REPORT_RENDER_FORMAT_NAMES_H_
#define REPORT_RENDER_FORMAT_NAMES_H_

#include <string>
#include <string_view>
#include <unordered_map>

#include "base/shown_text.h"

// The form a person sees (csv, html): decoded to UTF-8, every control
// character as its picture. Never holds a control character.
std::string VisibleName(std::string_view raw, CodePage codepage);

// For json, whose writer escapes control characters (\n, \u001b): decoded
// as above, but the C0 controls (00h-1Fh) kept as the characters they are,
// so a script gets the name back exactly; DEL, which json leaves unescaped,
// shows as its picture. Always valid UTF-8.
std::string DecodedName(std::string_view raw, CodePage codepage);

// A name's text as a renderer writes it, kept for the rows after: a summary
// writes each user's name on every row of the user's, and the same few
// programs for many users. At most kMostNameTexts are kept; past that the
// kept ones are let go, so memory stays flat whatever the number of names.
constexpr size_t kMostNameTexts = size_t{1} << 12;

struct NameTexts {
  std::unordered_map<std::string, std::string> held;  // raw -> text
};

template <typename Make>
const std::string& NameText(NameTexts& texts, const std::string& raw, Make make) {
  auto at = texts.held.find(raw);
  if (at != texts.held.end()) return at->second;
  if (texts.held.size() >= kMostNameTexts) texts.held.clear();
  return texts.held.emplace(raw, make(raw)).first->second;
}

// &, <, >, " and ' as character references, for html text and attributes.
std::string EscapeXml(std::string_view text);
void AppendEscapedXml(std::string& out, std::string_view text);

// Shown text (with control pictures) escaped for html or SVG text, each
// control picture as an element that holds the control's short name (ESC,
// LF, NUL, DEL): browsers' fonts often lack the pictures' glyphs. html gets
// <span class="ctl" title="ESC, 1Bh">ESC</span>; SVG <tspan class="ctl">.
// Tooltips (title elements, attributes) cannot hold markup: they keep the
// pictures (EscapeXml alone).
// kHtmlName: html for a name (an account, a program, a file name), which
// may break onto the next line only after a /, \ or . : each part up to
// and with one is a <span class="nb"> (white-space: nowrap in the page's
// style, so no break at a blank or a hyphen inside it), the parts joined by
// <wbr>. The text is the same as kHtml's.
enum class Markup { kHtml, kSvg, kHtmlName };
std::string MarkedText(std::string_view shown, Markup markup);
void AppendMarkedText(std::string& out, std::string_view shown, Markup markup);

// The short name of the control a picture stands for ("ESC"), also of the
// pictures of a name's blanks at its ends ("SP", "NBSP"); nullptr when the
// code point is none of them.
const char* ControlName(char32_t picture);

#endif  // REPORT_RENDER_FORMAT_NAMES_H_
