// The xlsx report read back three ways, each cell against the csv report of
// the same logs and settings: its own XML (python3's zipfile and XML
// reader: cell types, number formats, frozen header, filter, widths), and
// two spreadsheets, headless: LibreOffice (soffice --convert-to csv, every
// sheet, the values unformatted and every text cell quoted, so that a
// number read as text shows) and gnumeric (ssconvert, every sheet, as
// shown: the thousands separators and places the formats give). The
// spreadsheets' tests skip, saying so, when the program is not installed.
// Logs: the office sample and a generated log of awkward names (code page
// letters, a control character, blanks at the ends, formula-like starts)
// and figures (thousands, a lone k, unknown times), over some two months.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <regex>
#include <nlohmann/json.hpp>

#include "../../tests/log_builder.h"
#include "../../tests/tool_runner.h"
#include "rpt_fixture.h"
#include "format_checks.h"

namespace {

using nlohmann::json;

// The kind of a csv column, which says how its cell is compared.
enum class Col { kText, kCount, kFlag, kHours, kDumpHours, kPercent, kDate, kTime, kPeriod };

const std::vector<Col> kSummaryCols = {Col::kText,    Col::kText,  Col::kText,  Col::kPeriod,
                                       Col::kCount,   Col::kHours, Col::kPercent, Col::kCount,
                                       Col::kPercent, Col::kCount, Col::kCount, Col::kFlag,
                                       Col::kCount,   Col::kCount};
const std::vector<Col> kRunCols = {Col::kText,  Col::kDate,  Col::kTime,  Col::kText,
                                   Col::kText,  Col::kHours, Col::kCount, Col::kCount,
                                   Col::kFlag,  Col::kCount, Col::kText};
const std::vector<Col> kDumpCols = {Col::kText, Col::kDate,      Col::kTime, Col::kText,
                                    Col::kCount, Col::kFlag,     Col::kDumpHours, Col::kText,
                                    Col::kFlag,  Col::kCount, Col::kText};

// One cell as a reader gives it back.
struct Cell {
  std::string value;
  bool quoted = false;  // csv readers: the field was quoted
  std::string type;     // the XML reader: "n", "inlineStr", ...; "" for no cell
  std::string format;   // the XML reader: the number format's code
};
using Sheet = std::vector<std::vector<Cell>>;
using Workbook = std::map<std::string, Sheet>;

// RFC 4180 records, each field with whether it was quoted (LF or CR LF).
Sheet ParseQuotedCsv(const std::string& text) {
  Sheet rows;
  std::vector<Cell> row;
  Cell field;
  bool in_quotes = false, any = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_quotes) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field.value += '"';
        ++i;
      } else if (c == '"') {
        in_quotes = false;
      } else {
        field.value += c;
      }
      continue;
    }
    any = true;
    if (c == '"') {
      in_quotes = field.quoted = true;
    } else if (c == ',') {
      row.push_back(field);
      field = Cell{};
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      row.push_back(field);
      rows.push_back(row);
      row.clear();
      field = Cell{};
      any = false;
    } else {
      field.value += c;
    }
  }
  if (any) {
    row.push_back(field);
    rows.push_back(row);
  }
  return rows;
}

// The csv's formula guard: a text that a spreadsheet would run begins with
// an apostrophe there; the workbook's string cells need none.
std::string Unguarded(const std::string& csv) {
  if (csv.size() >= 2 && csv[0] == '\'' && std::string("=+-@\t\r").find(csv[1]) != std::string::npos) {
    return csv.substr(1);
  }
  return csv;
}

bool IsIsoDate(const std::string& text) {
  static const std::regex kDate(R"(\d{4}-\d{2}-\d{2})");
  return std::regex_match(text, kDate);
}

bool ParseNumber(const std::string& text, double& value) {
  static const std::regex kNumber(R"(-?\d+(\.\d+)?([Ee][-+]?\d+)?)");
  if (!std::regex_match(text, kNumber)) return false;
  value = std::stod(text);
  return true;
}

// Without the separators of a #,##0 format, which must stand where they belong.
bool WithoutSeparators(const std::string& text, std::string& plain) {
  static const std::regex kGrouped(R"(-?\d{1,3}(,\d{3})*(\.\d+)?)");
  if (!std::regex_match(text, kGrouped)) return false;
  plain.clear();
  for (char c : text) {
    if (c != ',') plain += c;
  }
  return true;
}

// The places the csv prints a column with, and the places the workbook's
// format shows.
int CsvPlaces(Col col) { return col == Col::kPercent ? 2 : 5; }
int ShownPlaces(Col col) { return col == Col::kDumpHours ? 5 : 2; }

// Two printed numbers agree when they differ by no more than the rounding
// of each (half a unit of its last place).
bool Within(double a, int a_places, double b, int b_places) {
  return std::fabs(a - b) <= 0.5 * std::pow(10.0, -a_places) + 0.5 * std::pow(10.0, -b_places) + 1e-9;
}

// Days since 1899-12-30, the spreadsheets' serial date (from 1900-03-01 on).
std::string DateOfSerial(double serial) {
  int64_t days = std::llround(std::floor(serial)) - 25569;  // to days since 1970-01-01
  // Civil from days (H. Hinnant's algorithm).
  days += 719468;
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t doe = days - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", static_cast<int>(y + (m <= 2)),
                static_cast<int>(m), static_cast<int>(d));
  return text;
}

enum class Reader { kXml, kLibreOffice, kGnumeric };

// "" or how the cell a reader gave back differs from the csv's.
std::string CompareCell(Reader reader, Col col, const std::string& csv, const Cell& got) {
  if (col == Col::kPeriod) col = IsIsoDate(csv) ? Col::kDate : Col::kText;
  std::string said = "\"" + got.value + "\" for \"" + csv + "\"";
  if (csv.empty()) {
    bool empty = reader == Reader::kXml ? got.type.empty() : got.value.empty() && !got.quoted;
    return empty ? "" : "not empty: " + said;
  }
  if (col == Col::kText) {
    if (reader == Reader::kXml && got.type != "inlineStr") return "not a string: " + said;
    if (reader == Reader::kLibreOffice && !got.quoted) return "not read as text: " + said;
    return got.value == Unguarded(csv) ? "" : "another text: " + said;
  }
  if (reader == Reader::kXml && got.type != "n") return "not a number: " + said + " " + got.type;
  if (reader == Reader::kLibreOffice && got.quoted) return "read as text: " + said;
  double value = 0, expected = std::stod(col == Col::kDate || col == Col::kTime ? "0" : csv);
  switch (col) {
    case Col::kCount:
    case Col::kFlag: {
      std::string plain = got.value;
      if (reader == Reader::kXml && got.format != (col == Col::kCount ? "#,##0" : "General")) {
        return "format " + got.format + ": " + said;
      }
      if (reader == Reader::kGnumeric && col == Col::kCount && !WithoutSeparators(got.value, plain)) {
        return "not shown with separators: " + said;
      }
      return ParseNumber(plain, value) && value == expected ? "" : "another number: " + said;
    }
    case Col::kHours:
    case Col::kDumpHours:
    case Col::kPercent: {
      const char* format = col == Col::kHours ? "#,##0.00" : col == Col::kDumpHours ? "0.00000" : "0.00";
      if (reader == Reader::kXml && got.format != format) return "format " + got.format + ": " + said;
      std::string plain = got.value;
      int places = 15;  // the value itself
      if (reader == Reader::kGnumeric) {
        places = ShownPlaces(col);
        size_t point = got.value.find('.');
        if (!WithoutSeparators(got.value, plain) || point == std::string::npos ||
            got.value.size() - point - 1 != static_cast<size_t>(places)) {
          return "not shown to " + std::to_string(places) + " places: " + said;
        }
      }
      if (!ParseNumber(plain, value)) return "no number: " + said;
      return Within(value, places, expected, CsvPlaces(col)) ? "" : "another number: " + said;
    }
    case Col::kDate: {
      if (reader == Reader::kXml) {
        if (got.format != "yyyy-mm-dd") return "format " + got.format + ": " + said;
        return ParseNumber(got.value, value) && value == std::floor(value) &&
                       DateOfSerial(value) == csv
                   ? ""
                   : "another date: " + said;
      }
      return got.value == csv ? "" : "another date: " + said;
    }
    case Col::kTime: {
      int minutes = std::stoi(csv.substr(0, 2)) * 60 + std::stoi(csv.substr(3, 2));
      if (reader == Reader::kXml) {
        if (got.format != "hh:mm") return "format " + got.format + ": " + said;
        return ParseNumber(got.value, value) && std::fabs(value * 1440 - minutes) < 1e-6
                   ? ""
                   : "another time: " + said;
      }
      std::smatch m;
      // LibreOffice prints a time unformatted as h:mm:ss AM/PM; the seconds are 0.
      static const std::regex kTwelveHours(R"((\d{1,2}):(\d{2}):00 (AM|PM))");
      if (reader == Reader::kLibreOffice && std::regex_match(got.value, m, kTwelveHours)) {
        int hour = std::stoi(m[1]) % 12 + (m[3] == "PM" ? 12 : 0);
        return hour * 60 + std::stoi(m[2]) == minutes ? "" : "another time: " + said;
      }
      return got.value == csv ? "" : "another time: " + said;
    }
    default:
      return "no such column";
  }
}

// "" or the first difference between a sheet and the csv rows it holds
// (header first), at most a few said.
std::string CompareSheet(Reader reader, const std::string& name, const std::vector<Col>& cols,
                         const CsvRows& csv, const Sheet& sheet) {
  std::string problems;
  int said = 0;
  if (sheet.size() != csv.size()) {
    return name + ": " + std::to_string(sheet.size()) + " rows for " + std::to_string(csv.size());
  }
  for (size_t r = 0; r < csv.size() && said < 5; ++r) {
    const std::vector<Cell>& row = sheet[r];
    if (row.size() > cols.size() || csv[r].size() != cols.size()) {
      return name + " row " + std::to_string(r + 1) + ": " + std::to_string(row.size()) + " cells";
    }
    for (size_t c = 0; c < cols.size(); ++c) {
      Cell got = c < row.size() ? row[c] : Cell{};
      std::string why;
      if (r == 0) {
        bool text = reader == Reader::kXml ? got.type == "inlineStr" : true;
        if (!text || got.value != csv[0][c]) why = "header \"" + got.value + "\"";
      } else {
        why = CompareCell(reader, cols[c], csv[r][c], got);
      }
      if (!why.empty() && said++ < 5) {
        problems += name + " row " + std::to_string(r + 1) + " column " + csv[0][c] + ": " + why + "\n";
      }
    }
  }
  return problems;
}

// One report: its options, the csv it is compared with, and its workbook.
struct Case {
  std::string name;
  std::vector<std::string> options;
  bool one_periods_sheet = false;  // --by over more periods than the tabs take
};

const std::vector<Case> kCases = {
    {"summary", {}},
    {"top", {"--sort", "hours", "--top", "2"}},  // other rows: "(3 others)"
    {"week", {"--by", "week"}},
    {"day", {"--by", "day"}, true},
    {"detailed", {"--report", "detailed"}},
    {"dump", {"--report", "dump"}},
};

// Two months of an office PC under awkward names and figures.
std::string GeneratedLog() {
  const char* const users[] = {"M\x9aLLER", "=SUM(A1)", "-FLAG", " BLANKS ", "CTRL\x1BX", "@HOME"};
  const char* const programs[] = {"WP.EXE", "+PLUS.EXE", "C:\\DIR\\LONG\\PATH\\TO\\NAME.EXE",
                                  "K\x84SE.EXE", ""};
  LogBuilder log;
  int n = 0;
  for (int day = 0; day < 60; ++day) {
    int month = 1 + (day >= 31) + (day >= 59);
    log.Date(1990, month, 1 + day - (day >= 31 ? 31 : 0) - (day >= 59 ? 28 : 0));
    log.S("08:00:00", static_cast<uint32_t>(day), "START");
    for (int u = 0; u < 3; ++u, ++n) {
      char hms[16];
      std::snprintf(hms, sizeof hms, "%02d:%02d:%02d", 8 + u * 3, 5 + day % 50, day % 60);
      log.I(hms, static_cast<uint32_t>(n * 37 % 500), users[(day + u) % 6]);
      std::snprintf(hms, sizeof hms, "%02d:%02d:00", 9 + u * 3, 1 + n % 55);
      // Now and then a count past 99999, which the dump gives in thousands.
      log.P(hms, static_cast<uint32_t>(n % 7 == 0 ? 123456 + n : n * 13 % 9000),
            programs[n % 5]);
      std::snprintf(hms, sizeof hms, "%02d:%02d:00", 10 + u * 3, n % 60);
      log.D(hms, static_cast<uint32_t>(n * 7 % 3000));
    }
  }
  // A lone k: runs whose counts add up past 99,999,999, closed by the next run.
  log.I("20:00:00", 0, "HEAVY");
  for (int i = 0; i < 15; ++i) log.P("20:" + std::to_string(10 + i) + ":00", 16777215, "X.EXE");
  // The last record's figures are never known.
  log.I("21:00:00", 16777215, "LIGHT").I("21:30:00", 50, "END");
  return log.str();
}

// The logs the reports are made of.
struct LogSet {
  std::string name;
  std::vector<std::string> logs;
};

// Every report of every log set made once, as csv and as xlsx, in one folder.
class XlsxReports : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    dir_->Write("GEN.LOG", GeneratedLog());
    sets_ = {{"office",
              {kSamples + "office/ACCOUNTS.LOG", kSamples + "office/MANAGER.LOG",
               kSamples + "office/RECEPT.LOG"}},
             {"generated", {dir_->File("GEN.LOG")}}};
    std::string path = DefaultPath();
    for (const LogSet& set : sets_) {
      for (const Case& c : kCases) {
        std::string base = set.name + "-" + c.name;
        for (const char* format : {"csv", "xlsx"}) {
          std::vector<std::string> args = {"PATH=" + path, TAVIXRPT_PATH, "--db",
                                           dir_->File(set.name + ".db")};
          args.insert(args.end(), c.options.begin(), c.options.end());
          args.insert(args.end(), {"--file", dir_->File(base + "." + format)});
          args.insert(args.end(), set.logs.begin(), set.logs.end());
          ToolResult r = RunTool({"/usr/bin/env", args, dir_->path(), "", ""});
          if (r.exit_code != 0) failures_ += base + "." + format + ": " + r.err;
        }
      }
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // The sheets the workbook of a case must have, each with its csv rows
  // and columns; the About sheet is checked apart.
  struct Expected {
    std::string sheet;
    std::vector<Col> cols;
    CsvRows rows;
  };
  static std::vector<Expected> ExpectedSheets(const LogSet& set, const Case& c, std::string& why) {
    CsvRows csv, whole;
    if (!ParseCsvWithPython(dir_->Read(set.name + "-" + c.name + ".csv"), csv, why) ||
        !ParseCsvWithPython(dir_->Read(set.name + "-summary.csv"), whole, why) || csv.empty()) {
      return {};
    }
    if (c.name == "detailed") return {{"Runs", kRunCols, csv}};
    if (c.name == "dump") return {{"Dump", kDumpCols, csv}};
    std::vector<Expected> sheets = {{"Summary", kSummaryCols, whole}};
    if (c.name == "top") return {{"Summary", kSummaryCols, csv}};
    if (c.options.empty()) return sheets;
    // The csv's --by rows, a period at a time, then the whole range's
    // total, which the Summary sheet ends with.
    if (csv.back() != whole.back()) why = "the last total is not the Summary's";
    for (size_t r = 1; r + 1 < csv.size(); ++r) {
      std::string sheet = c.one_periods_sheet ? "Periods" : csv[r][3];
      if (sheets.back().sheet != sheet) sheets.push_back({sheet, kSummaryCols, {csv[0]}});
      sheets.back().rows.push_back(csv[r]);
    }
    return sheets;
  }

  // Compares every workbook with its csv, as reader read it.
  void CompareAll(Reader reader, const std::map<std::string, Workbook>& books) {
    ASSERT_EQ(failures_, "");
    for (const LogSet& set : sets_) {
      for (const Case& c : kCases) {
        std::string base = set.name + "-" + c.name;
        std::string why;
        std::vector<Expected> sheets = ExpectedSheets(set, c, why);
        ASSERT_FALSE(sheets.empty()) << base << ": " << why;
        EXPECT_EQ(why, "") << base;
        auto book = books.find(base);
        ASSERT_NE(book, books.end()) << base << ": not read";
        std::vector<std::string> names;
        for (const Expected& e : sheets) names.push_back(e.sheet);
        names.push_back("About");
        std::vector<std::string> got;
        for (const auto& [name, sheet] : book->second) got.push_back(name);
        std::vector<std::string> sorted = names;
        std::sort(sorted.begin(), sorted.end());
        ASSERT_EQ(got, sorted) << base;
        for (const Expected& e : sheets) {
          EXPECT_EQ(CompareSheet(reader, base + " " + e.sheet, e.cols, e.rows,
                                 book->second.at(e.sheet)),
                    "");
        }
        const Sheet& about = book->second.at("About");
        std::string logs;
        for (const auto& row : about) {
          if (!row.empty() && row[0].value == "log" && row.size() > 1) logs += row[1].value + ";";
        }
        std::string wanted;
        for (const std::string& log : set.logs) wanted += log + ";";
        EXPECT_EQ(logs, wanted) << base;
      }
    }
  }

  static TempDir* dir_;
  static std::vector<LogSet> sets_;
  static std::string failures_;
};

TempDir* XlsxReports::dir_ = nullptr;
std::vector<LogSet> XlsxReports::sets_;
std::string XlsxReports::failures_;

// A program on PATH; "" when there is none.
std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (candidate[0] == '/' && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

Workbook XmlSheets(const json& book) {
  Workbook sheets;
  for (const json& s : book) {
    Sheet& sheet = sheets[s["name"].get<std::string>()];
    for (const json& row : s["rows"]) {
      std::vector<Cell> cells;
      for (const json& c : row) {
        Cell cell;
        cell.type = c[0].get<std::string>();
        cell.format = c[1].get<std::string>();
        cell.value = c[2].get<std::string>();
        cells.push_back(cell);
      }
      sheet.push_back(cells);
    }
  }
  return sheets;
}

// The sheets a converter wrote, each to BASE-SHEET.csv, by base and sheet.
std::map<std::string, Workbook> ReadSheetFiles(const TempDir& dir) {
  std::map<std::string, Workbook> books;
  for (const std::string& file : dir.Entries()) {
    for (const Case& c : kCases) {
      for (const char* set : {"office-", "generated-"}) {
        std::string base = set + c.name;
        if (file.rfind(base + "-", 0) == 0 && file.size() > base.size() + 5) {
          books[base][file.substr(base.size() + 1, file.size() - base.size() - 5)] =
              ParseQuotedCsv(dir.Read(file));
        }
      }
    }
  }
  return books;
}

// Column letters of a 0-based index (A, B, ..., N).
std::string ColumnName(size_t col) { return std::string(1, static_cast<char>('A' + col)); }

}  // namespace

TEST_F(XlsxReports, ItsXmlHoldsEveryCellTypedFrozenFilteredAndFitted) {
  std::map<std::string, Workbook> books;
  for (const LogSet& set : sets_) {
    for (const Case& c : kCases) {
      std::string base = set.name + "-" + c.name;
      std::string why;
      json book = ReadXlsxWithPython(dir_->File(base + ".xlsx"), why);
      ASSERT_FALSE(book.empty()) << why;
      books[base] = XmlSheets(book);
      for (const json& s : book) {
        std::string name = base + " " + s["name"].get<std::string>();
        const json& rows = s["rows"];
        ASSERT_FALSE(rows.empty()) << name;
        size_t cols = rows[0].size();
        EXPECT_TRUE(s["frozen"].get<bool>()) << name;
        EXPECT_EQ(s["filter"], "A1:" + ColumnName(cols - 1) + std::to_string(rows.size())) << name;
        // Each column as wide as its widest text and a little, at most 60.
        ASSERT_EQ(s["widths"].size(), cols) << name;
        for (size_t col = 0; col < cols; ++col) {
          size_t widest = 0;
          for (const json& row : rows) {
            if (col < row.size() && row[col][0] == "inlineStr") {
              std::string text = row[col][2].get<std::string>();
              size_t chars = 0;
              for (unsigned char ch : text) chars += (ch & 0xC0) != 0x80;
              widest = std::max(widest, chars);
            }
          }
          double width = s["widths"][col].get<double>();
          EXPECT_GE(width, std::min<double>(static_cast<double>(widest) + 1, 60)) << name << " " << col;
          // The library adds the cell's margins to the width it is given.
          EXPECT_LE(width, 61) << name << " " << col;
        }
      }
    }
  }
  CompareAll(Reader::kXml, books);
}

TEST_F(XlsxReports, LibreOfficeReadsEveryCellAsTheCsvHasIt) {
  std::string soffice = FindProgram("soffice");
  if (soffice.empty()) GTEST_SKIP() << "soffice is not installed (scripts/setup-tests.sh)";
  // One start of LibreOffice for every workbook, with a profile of its own.
  // Every sheet to a file of its own (NAME-SHEET.csv), in UTF-8, the values
  // unformatted, every text cell quoted.
  TempDir home, csv;
  std::vector<std::string> args = {
      "180", "/usr/bin/env", "HOME=" + home.path(), soffice,
      "-env:UserInstallation=file://" + home.File("profile"), "--headless", "--norestore",
      "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,true,true,false,false,false,-1",
      "--outdir", csv.path()};
  for (const LogSet& set : sets_) {
    for (const Case& c : kCases) args.push_back(dir_->File(set.name + "-" + c.name + ".xlsx"));
  }
  ToolResult r = RunTool({"/usr/bin/timeout", args, home.path(), "", ""});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  std::map<std::string, Workbook> books = ReadSheetFiles(csv);
  CompareAll(Reader::kLibreOffice, books);
}

TEST_F(XlsxReports, GnumericShowsEveryCellAsTheCsvHasIt) {
  std::string ssconvert = FindProgram("ssconvert");
  if (ssconvert.empty()) GTEST_SKIP() << "ssconvert (gnumeric) is not installed (scripts/setup-tests.sh)";
  TempDir home, out;
  for (const LogSet& set : sets_) {
    for (const Case& c : kCases) {
      std::string base = set.name + "-" + c.name;
      // Every sheet as shown (its number format), in a file named by its sheet.
      ToolResult r = RunTool({"/usr/bin/env",
                              {"HOME=" + home.path(), ssconvert, "-S", "-T",
                               "Gnumeric_stf:stf_assistant", "-O",
                               "format=preserve separator=, quoting-mode=auto eol=unix",
                               dir_->File(base + ".xlsx"), out.File(base + "-%s.csv")},
                              home.path(),
                              "",
                              ""});
      ASSERT_EQ(r.exit_code, 0) << base << ": " << r.err;
    }
  }
  std::map<std::string, Workbook> books = ReadSheetFiles(out);
  CompareAll(Reader::kGnumeric, books);
}

// The csv has no byte order mark; gnumeric reads its UTF-8 as it is, and
// LibreOffice with the import setting that tavixrpt(1) gives.
TEST_F(XlsxReports, TheCsvReadsRightWithTheImportTheManualGives) {
  ASSERT_EQ(failures_, "");
  std::string csv = dir_->Read("office-summary.csv");
  ASSERT_EQ(csv.rfind("row,user,", 0), 0u);
  ASSERT_NE(csv.find("\"M\u00dcLLER\""), std::string::npos);
  std::string soffice = FindProgram("soffice"), ssconvert = FindProgram("ssconvert");
  if (soffice.empty() && ssconvert.empty()) GTEST_SKIP() << "neither soffice nor ssconvert is installed";
  TempDir home, out;
  if (!ssconvert.empty()) {
    ToolResult r = RunTool({"/usr/bin/env",
                            {"HOME=" + home.path(), ssconvert, dir_->File("office-summary.csv"),
                             out.File("gnumeric.csv")},
                            home.path(), "", ""});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(out.Read("gnumeric.csv").find("M\u00dcLLER"), std::string::npos);
  }
  if (!soffice.empty()) {
    ToolResult r = RunTool({"/usr/bin/timeout",
                            {"120", "/usr/bin/env", "HOME=" + home.path(), soffice,
                             "-env:UserInstallation=file://" + home.File("profile"), "--headless",
                             "--infilter=CSV:44,34,76", "--convert-to",
                             "csv:Text - txt - csv (StarCalc):44,34,76", "--outdir", out.path(),
                             dir_->File("office-summary.csv")},
                            home.path(), "", ""});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string read = out.Read("office-summary.csv");
    EXPECT_NE(read.find("M\u00dcLLER"), std::string::npos) << read.substr(0, 400);
  }
}
