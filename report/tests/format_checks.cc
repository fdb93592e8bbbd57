/*
 * Turns the outputs of a report (csv, plain text, html and xlsx) into simple values that tests can
 * compare. The csv and xlsx readers run python3, so the files are judged by a separate
 * implementation, and its JSON output is parsed here. The text and html readers reduce a table to
 * one line per row. A text line can then be checked against its csv record, whose fields decide
 * which figures the line must show. Failures come back as messages or empty results for the caller
 * to look at.
 */
#include "format_checks.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "../../tests/tool_runner.h"

namespace {

// Splits on runs of whitespace, so column padding never affects a comparison. A blank line gives
// no tokens.
std::vector<std::string> Tokens(const std::string& line) {
  std::vector<std::string> tokens;
  std::istringstream in(line);
  std::string token;
  while (in >> token) tokens.push_back(token);
  return tokens;
}

std::string Trimmed(const std::string& text) {
  size_t begin = text.find_first_not_of(' ');
  if (begin == std::string::npos) return "";
  size_t end = text.find_last_not_of(' ');
  return text.substr(begin, end - begin + 1);
}

std::string Unescaped(std::string text) {
  // "&amp;" has to come last: "&amp;lt;" stands for the literal text "&lt;", and decoding the
  // ampersand first would turn it into "<".
  const std::pair<const char*, const char*> refs[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
  for (const auto& [ref, ch] : refs) {
    size_t at = 0;
    while ((at = text.find(ref, at)) != std::string::npos) {
      text.replace(at, std::string(ref).size(), ch);
      // Moving past the replacement keeps it from being read again, so "&amp;amp;" becomes "&amp;"
      // and not "&".
      at += std::string(ch).size();
    }
  }
  return text;
}

// One figure the text line must show. The kind picks the comparison: n and k must match character
// for character, h and p within a rounding tolerance.
struct Expected {
  char kind;  // n: integer, h: hours, p: percentage, k: keystrokes
  std::string value;
};

// The sheets of a workbook as its XML has them: per sheet its name,
// whether its first row is frozen, its filter, its columns' widths, and per
// row each cell's type, number format and value.
const char* const kReadXlsx = R"py(
import json, re, sys, zipfile
import xml.etree.ElementTree as ET
M = '{http://schemas.openxmlformats.org/spreadsheetml/2006/main}'
R = '{http://schemas.openxmlformats.org/officeDocument/2006/relationships}'
BUILTIN = {0: 'General', 14: 'mm-dd-yy'}
z = zipfile.ZipFile(sys.argv[1])
rels = {r.get('Id'): r.get('Target') for r in ET.fromstring(z.read('xl/_rels/workbook.xml.rels'))}
styles = ET.fromstring(z.read('xl/styles.xml'))
codes = dict(BUILTIN)
for f in styles.iter(M + 'numFmt'):
    codes[int(f.get('numFmtId'))] = f.get('formatCode')
xfs = [int(x.get('numFmtId', '0')) for x in styles.find(M + 'cellXfs').iter(M + 'xf')]
def column(ref):
    n = 0
    for ch in re.match('[A-Z]+', ref).group(0):
        n = n * 26 + ord(ch) - 64
    return n - 1
book = []
for s in ET.fromstring(z.read('xl/workbook.xml')).iter(M + 'sheet'):
    ws = ET.fromstring(z.read('xl/' + rels[s.get(R + 'id')]))
    pane = ws.find(M + 'sheetViews/' + M + 'sheetView/' + M + 'pane')
    frozen = pane is not None and pane.get('state') == 'frozen' and pane.get('ySplit') == '1'
    autofilter = ws.find(M + 'autoFilter')
    widths = {}
    for c in ws.iter(M + 'col'):
        for i in range(int(c.get('min')), int(c.get('max')) + 1):
            widths[i - 1] = float(c.get('width'))
    rows = []
    for row in ws.iter(M + 'row'):
        while len(rows) < int(row.get('r')) - 1:
            rows.append([])
        cells = []
        for c in row.iter(M + 'c'):
            while len(cells) < column(c.get('r')):
                cells.append(['', '', ''])
            t = c.get('t', 'n')
            if t == 'inlineStr':
                v = ''.join(x.text or '' for x in c.iter(M + 't'))
            else:
                v = c.findtext(M + 'v', '')
            cells.append([t, codes.get(xfs[int(c.get('s', '0'))], '?'), v])
        rows.append(cells)
    book.append({'name': s.get('name'), 'frozen': frozen,
                 'filter': autofilter.get('ref') if autofilter is not None else '',
                 'widths': [widths.get(i, 0) for i in range(len(widths))], 'rows': rows})
print(json.dumps(book))
)py";

}  // namespace

// Returns false with the reason in why, and leaves rows untouched, if python3 fails or its output
// is not JSON. The strict reader raises an error on malformed quoting instead of guessing, and
// newline='' keeps line breaks inside quoted fields as they were written.
bool ParseCsvWithPython(const std::string& csv, CsvRows& rows, std::string& why) {
  TempDir dir;
  dir.Write("in.csv", csv);
  ToolResult r = RunTool({"/usr/bin/python3",
                          {"-c",
                           "import csv, json, sys\n"
                           "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                           "    print(json.dumps(list(csv.reader(f, strict=True))))\n",
                           dir.File("in.csv")},
                          dir.path(),
                          "",
                          ""});
  if (r.exit_code != 0) {
    why = "python3 refused the csv: " + r.err;
    return false;
  }
  // The false turns exceptions off: bad JSON gives a discarded value, which is tested next.
  nlohmann::json parsed = nlohmann::json::parse(r.out, nullptr, false);
  if (parsed.is_discarded()) {
    why = "python3 printed no json: " + r.out;
    return false;
  }
  rows = parsed.get<CsvRows>();
  return true;
}

// Returns the rows between the first and second dashed rules, then the one line after the second.
// Headings above the first rule are skipped, and without a second rule there is no total line at
// the end.
std::vector<std::string> TextSummaryLines(const std::string& text) {
  std::vector<std::string> lines, out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  int rules = 0;
  for (const std::string& l : lines) {
    bool rule = l.size() > 20 && l.find_first_not_of('-') == std::string::npos;
    if (rule) {
      ++rules;
      continue;
    }
    // A name too long for its column stands whole on a line of its own,
    // its figures on the next line (which starts with blanks to the column).
    bool figures_below = !out.empty() && l.size() > 22 && l.find_first_not_of(' ') >= 22;
    if (rules == 1 && figures_below) {
      // No separator is needed, since the figures line begins with at least 22 blanks.
      out.back() += l;
    } else if (rules == 1 && !l.empty()) {
      out.push_back(l);
    }
    if (rules == 2) {
      out.push_back(l);  // the total line
      break;
    }
  }
  return out;
}

// Returns an empty string if the line agrees with the csv record, otherwise a message about the
// first difference. Field 0 is the kind of row, fields 1 to 3 serve the name, and the later ones
// hold figures and the flag for the "*".
std::string CompareSummaryLine(const std::string& line, const std::vector<std::string>& csv,
                               bool check_name) {
  if (csv.size() != 14) return "a csv record of " + std::to_string(csv.size()) + " fields";
  const std::string& row = csv[0];
  // Figures are compared by position, so they are pushed in the order the text shows them: field
  // 13 goes between 7 and 8. An empty field, or a "0" in field 10, adds nothing.
  std::vector<Expected> expected;
  if (!csv[4].empty()) expected.push_back({'n', csv[4]});
  if (!csv[5].empty()) expected.push_back({'h', csv[5]});
  if (!csv[6].empty()) expected.push_back({'p', csv[6]});
  if (!csv[7].empty()) expected.push_back({'k', csv[7] + (csv[11] == "1" ? "*" : "")});
  // A sum with a lone k: the text shows the least it can be after a "≥".
  if (!csv[13].empty()) {
    expected.push_back({'k', "\u2265" + csv[13] + (csv[11] == "1" ? "*" : "")});
  }
  if (!csv[8].empty()) expected.push_back({'p', csv[8]});
  if (!csv[9].empty()) expected.push_back({'n', csv[9]});
  if (csv[10] != "0") expected.push_back({'n', csv[10]});
  std::vector<std::string> tokens = Tokens(line);
  // The extra one is for the name, which takes at least one token. The check also keeps the
  // subtraction below from wrapping around.
  if (tokens.size() < expected.size() + 1) return "too few figures in: " + line;
  // Counted from the right because a name may contain blanks: "(no account) 3 1.25" has four
  // tokens, so with two expected figures first is 2 and the name is tokens 0 and 1.
  size_t first = tokens.size() - expected.size();
  for (size_t i = 0; i < expected.size(); ++i) {
    const std::string& shown = tokens[first + i];
    const Expected& e = expected[i];
    bool same = false;
    if (e.kind == 'n' || e.kind == 'k') {
      same = shown == e.value;
    } else {
      // csv: 5 and 2 decimals; text: 2 and 1, rounded from the same figure.
      double tolerance = e.kind == 'h' ? 0.00501 : 0.0501;
      char* end = nullptr;
      double value = std::strtod(shown.c_str(), &end);
      // The end test demands that the whole token is a number, so "12.3x" fails.
      same = *end == '\0' && std::fabs(value - std::atof(e.value.c_str())) <= tolerance;
    }
    if (!same) return "figure " + std::to_string(i) + ": " + shown + " against " + e.value +
                      " in: " + line;
  }
  if (!check_name) return "";
  // The name: everything before the figures.
  std::string name;
  for (size_t i = 0; i < first; ++i) name += (i ? " " : "") + tokens[i];
  std::string want = row == "total"     ? "Total"
                     : row == "dos"     ? "(DOS prompt)"
                     : row == "program" ? csv[2]
                     : csv[1].empty()   ? "(no account)"
                                        : csv[1];
  if (row == "total" && !csv[3].empty()) return "";  // a period's total, named by the period
  size_t ellipsis = name.find("\xE2\x80\xA6");
  if (ellipsis != std::string::npos) {
    // The ellipsis takes three bytes in UTF-8. A shortened name needs only its part after the
    // ellipsis to match the end of the full name; the size test comes first so that the offset
    // cannot go below zero.
    std::string tail = name.substr(ellipsis + 3);
    if (want.size() < tail.size() || want.compare(want.size() - tail.size(), tail.size(), tail)) {
      return "name " + name + " against " + want;
    }
    return "";
  }
  // The text's own columns can hold blanks within a name; tokens joined by
  // one blank stand for it.
  std::string want_joined;
  for (const std::string& t : Tokens(want)) want_joined += (want_joined.empty() ? "" : " ") + t;
  return name == want_joined ? "" : "name " + name + " against " + want;
}

// Counts the figures by the same conditions CompareSummaryLine uses, so the two must change
// together. With fields 4, 5 and 7 filled and "2" in field 10, the result is 4. The size tests let
// shorter records through.
size_t SummaryFigureCount(const std::vector<std::string>& csv) {
  size_t n = 0;
  for (size_t i = 4; i < 10 && i < csv.size(); ++i) n += !csv[i].empty();
  n += csv.size() > 13 && !csv[13].empty();
  return n + (csv.size() > 10 && csv[10] != "0");
}

// Joins the last n tokens with single blanks, or all of them if there are fewer. With
// SummaryFigureCount as n, it cuts a name off the front of a line.
std::string LastTokens(const std::string& line, size_t n) {
  std::vector<std::string> tokens = Tokens(line);
  std::string out;
  for (size_t i = tokens.size() > n ? tokens.size() - n : 0; i < tokens.size(); ++i) {
    out += (out.empty() ? "" : " ") + tokens[i];
  }
  return out;
}

// Gives one line per table row, its non-empty cells joined by a blank. Rows without td text, such
// as headings made of th cells, are dropped, and a missing table gives an empty result.
std::vector<std::string> HtmlTableLines(const std::string& html, const std::string& table_class) {
  std::vector<std::string> out;
  size_t start = html.find("<table class=\"report " + table_class + "\"");
  if (start == std::string::npos) return out;
  size_t end = html.find("</table>", start);
  std::string table = html.substr(start, end - start);
  // The lazy group stops at the nearest closing tag; a greedy one would swallow several rows at
  // once. The dot does not match a line break, so a row has to stand on one line of the html.
  std::regex row_pattern("<tr[^>]*>(.*?)</tr>");
  std::regex cell_pattern("<td[^>]*>(.*?)</td>");
  std::regex tag("<[^>]*>");
  std::regex figure("(\u2265)?[0-9]{1,3}(,[0-9]{3})+(\\.[0-9]+)?\\*?");
  for (auto r = std::sregex_iterator(table.begin(), table.end(), row_pattern);
       r != std::sregex_iterator(); ++r) {
    std::string cells = (*r)[1];
    std::string line;
    for (auto c = std::sregex_iterator(cells.begin(), cells.end(), cell_pattern);
         c != std::sregex_iterator(); ++c) {
      // The cell's text: its markup (a name's parts, a date's span) left out.
      std::string cell = Trimmed(Unescaped(std::regex_replace(std::string((*c)[1]), tag, "")));
      // A figure with its thousands grouped (2,497,232) as the text has it.
      if (std::regex_match(cell, figure)) cell.erase(std::remove(cell.begin(), cell.end(), ','), cell.end());
      if (!cell.empty()) line += (line.empty() ? "" : " ") + cell;
    }
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// Returns an array of sheets, or an empty array with the reason in why. The script fills skipped
// rows and cells with empty ones, so an index is a sheet position counted from zero: column "AB"
// is 1 * 26 + 2 - 1 = 27.
nlohmann::json ReadXlsxWithPython(const std::string& path, std::string& why) {
  ToolResult r = RunTool({"/usr/bin/python3", {"-c", kReadXlsx, path}, "", "", ""});
  nlohmann::json book = nlohmann::json::parse(r.out, nullptr, false);
  if (r.exit_code != 0 || book.is_discarded()) {
    why = "python3 could not read " + path + ": " + r.err;
    return nlohmann::json::array();
  }
  return book;
}

