// Strict readers of what the report formats promise, for the report fuzzer:
// csv as RFC 4180 has it, and html whose tags balance, whose text and
// attributes hold no raw markup character, and that runs nothing.

#ifndef FUZZ_REPORT_CHECKS_H_
#define FUZZ_REPORT_CHECKS_H_

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

// RFC 4180: records end with CR LF (the last one too); a field is bare
// (no quote, comma, CR or LF in it) or quoted, with "" for a quote inside.
// "" or why not.
inline std::string ReadCsv(std::string_view text, std::vector<std::vector<std::string>>& records) {
  records.clear();
  size_t i = 0;
  while (i < text.size()) {
    std::vector<std::string> record;
    for (;;) {
      std::string field;
      if (i < text.size() && text[i] == '"') {
        ++i;
        for (;;) {
          if (i >= text.size()) return "a quoted field is not closed";
          if (text[i] == '"') {
            if (i + 1 < text.size() && text[i + 1] == '"') {
              field += '"';
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          field += text[i++];
        }
      } else {
        while (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n') {
          if (text[i] == '"') return "a quote inside a bare field";
          field += text[i++];
        }
      }
      record.push_back(std::move(field));
      if (i < text.size() && text[i] == ',') {
        ++i;
        continue;
      }
      if (text.substr(i, 2) == "\r\n") {
        i += 2;
        break;
      }
      return i >= text.size() ? "the last record has no CR LF" : "a field runs on behind its end";
    }
    records.push_back(std::move(record));
  }
  return "";
}

inline std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// "" when `text` (of a text node or an attribute value) has every & as the
// start of a character reference and no < in it.
inline std::string HtmlTextProblem(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '<') return "a raw < in text";
    if (text[i] != '&') continue;
    size_t j = i + 1;
    if (j < text.size() && text[j] == '#') {
      ++j;
      bool hex = j < text.size() && (text[j] == 'x' || text[j] == 'X');
      if (hex) ++j;
      size_t digits = j;
      while (j < text.size() && (hex ? std::isxdigit(static_cast<unsigned char>(text[j]))
                                     : std::isdigit(static_cast<unsigned char>(text[j])))) {
        ++j;
      }
      if (j == digits) return "a & that starts no character reference";
    } else {
      size_t letters = j;
      while (j < text.size() && std::isalnum(static_cast<unsigned char>(text[j]))) ++j;
      if (j == letters) return "a & that starts no character reference";
    }
    if (j >= text.size() || text[j] != ';') return "a character reference without ;";
  }
  return "";
}

// "" when the page is well formed as far as a report needs: every element
// closed in order (void elements and <.../> aside), text and attribute values
// escaped, no script, no event handler attribute, no javascript: URL, and no
// link, src or url() to anything outside the page.
inline std::string HtmlProblem(std::string_view html) {
  static const char* const kVoid[] = {"area", "base", "br",    "col",  "embed",  "hr",   "img",
                                      "input", "link", "meta", "param", "source", "track", "wbr"};
  std::string lower = LowerAscii(html);
  if (lower.find("<script") != std::string::npos) return "a script element";
  if (lower.find("javascript:") != std::string::npos) return "a javascript: URL";
  std::vector<std::string> open;
  size_t i = 0;
  while (i < html.size()) {
    size_t lt = html.find('<', i);
    std::string problem = HtmlTextProblem(html.substr(i, lt == std::string::npos ? html.size() - i : lt - i));
    if (!problem.empty()) return problem;
    if (lt == std::string::npos) break;
    i = lt;
    if (html.compare(i, 4, "<!--") == 0) {
      size_t end = html.find("-->", i + 4);
      if (end == std::string::npos) return "a comment is not closed";
      i = end + 3;
      continue;
    }
    if (html.compare(i, 2, "<!") == 0) {
      size_t end = html.find('>', i);
      if (end == std::string::npos) return "a declaration is not closed";
      i = end + 1;
      continue;
    }
    bool closing = html.compare(i, 2, "</") == 0;
    size_t at = i + (closing ? 2 : 1);
    size_t name_begin = at;
    while (at < html.size() && (std::isalnum(static_cast<unsigned char>(html[at])) || html[at] == '-')) ++at;
    if (at == name_begin) return "a < that starts no tag";
    std::string name = LowerAscii(html.substr(name_begin, at - name_begin));
    bool self_closed = false;
    // Attributes: name, name=value, name="value" or name='value'.
    for (;;) {
      while (at < html.size() && std::isspace(static_cast<unsigned char>(html[at]))) ++at;
      if (at >= html.size()) return "a tag is not closed";
      if (html[at] == '>') {
        ++at;
        break;
      }
      if (html.compare(at, 2, "/>") == 0) {
        self_closed = true;
        at += 2;
        break;
      }
      if (closing) return "attributes in a closing tag";
      size_t attr = at;
      while (at < html.size() && !std::isspace(static_cast<unsigned char>(html[at])) &&
             html[at] != '=' && html[at] != '>' && html[at] != '/' && html[at] != '"' &&
             html[at] != '\'' && html[at] != '<') {
        ++at;
      }
      if (at == attr) return "a stray character in a tag";
      std::string attr_name = LowerAscii(html.substr(attr, at - attr));
      if (attr_name.compare(0, 2, "on") == 0) return "an event handler attribute";
      if (attr_name == "src" || attr_name == "srcset") return "a src attribute";
      if (at < html.size() && html[at] == '=') {
        ++at;
        if (at >= html.size()) return "a tag is not closed";
        char quote = html[at];
        if (quote != '"' && quote != '\'') return "an attribute value without quotes";
        size_t end = html.find(quote, at + 1);
        if (end == std::string::npos) return "an attribute value is not closed";
        std::string_view value = html.substr(at + 1, end - at - 1);
        problem = HtmlTextProblem(value);
        if (!problem.empty()) return problem + " (attribute " + attr_name + ")";
        bool is_href = attr_name == "href" || attr_name == "xlink:href";
        if (is_href && (value.empty() || value[0] != '#')) return "a link outside the page";
        if (LowerAscii(value).find("url(") != std::string::npos &&
            LowerAscii(value).find("url(#") == std::string::npos) {
          return "a url() in an attribute";
        }
        at = end + 1;
      }
    }
    i = at;
    if (closing) {
      if (open.empty() || open.back() != name) {
        return "</" + name + "> closes " + (open.empty() ? std::string("nothing") : "<" + open.back() + ">");
      }
      open.pop_back();
      continue;
    }
    bool is_void = false;
    for (const char* v : kVoid) is_void = is_void || name == v;
    if (self_closed || is_void) continue;
    if (name == "style" || name == "title" || name == "textarea") {
      // Raw text up to its end tag; a style's CSS may hold > but no <.
      size_t end = lower.find("</" + name, i);
      if (end == std::string::npos) return "<" + name + "> is not closed";
      std::string_view raw = html.substr(i, end - i);
      if (raw.find('<') != std::string_view::npos) return "a < inside <" + name + ">";
      std::string css = name == "style" ? LowerAscii(raw) : "";
      if (css.find("@import") != std::string::npos) return "an @import";
      for (size_t u = css.find("url("); u != std::string::npos; u = css.find("url(", u + 1)) {
        if (css.compare(u, 5, "url(#") != 0) return "a url() that leaves the page";
      }
      if (name != "style") {
        problem = HtmlTextProblem(raw);
        if (!problem.empty()) return problem + " (in <" + name + ">)";
      }
      size_t close = html.find('>', end);
      if (close == std::string::npos) return "</" + name + "> is not closed";
      i = close + 1;
      continue;
    }
    open.push_back(name);
  }
  if (!open.empty()) return "<" + open.back() + "> is not closed";
  return "";
}

#endif  // FUZZ_REPORT_CHECKS_H_
