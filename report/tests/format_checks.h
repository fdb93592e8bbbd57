// Helpers of the format tests: real parsers for what tavixrpt wrote (python3's
// csv module, nlohmann's json reader, the browser's DOM), and the comparison
// of a report row's figures with the text report's line for it.

#ifndef REPORT_TESTS_FORMAT_CHECKS_H_
#define REPORT_TESTS_FORMAT_CHECKS_H_

#include <string>
#include <nlohmann/json.hpp>
#include <vector>

using CsvRows = std::vector<std::vector<std::string>>;

// The records of csv text as python3's csv module reads them (strict
// mode); false with why when it refuses the text or python3 is missing.
bool ParseCsvWithPython(const std::string& csv, CsvRows& rows, std::string& why);

// The lines of the text summary's table: the rows between the rules and
// the total line under them.
std::vector<std::string> TextSummaryLines(const std::string& text);

// Whether a text line (name, then the figures) shows the figures of one
// summary csv record (the csv columns, without the header). With
// check_name the name is checked too, unless the text shortened it with "…".
// "" or what differs.
std::string CompareSummaryLine(const std::string& line, const std::vector<std::string>& csv,
                               bool check_name = true);

// How many figures a text line shows for a summary csv record, and the last
// n blank-separated words of a line, joined by one blank.
size_t SummaryFigureCount(const std::vector<std::string>& csv);
std::string LastTokens(const std::string& line, size_t n);

// The rows of html tables as text lines: each row's cells, the empty ones
// left out, joined by blanks, the first cell first. Character references of
// &, <, >, " and ' are turned back.
std::vector<std::string> HtmlTableLines(const std::string& html, const std::string& table_class);

// An xlsx workbook read by python3's zipfile and XML reader: an array of
// sheets in the workbook's order, each {"name", "frozen" (the first row),
// "filter" (its range, "" for none), "widths" (per column), "rows" (per row
// the cells [type, number format, value], type "" for no cell, "inlineStr"
// for a string, "n" for a number)}. Empty with why when python3 cannot read it.
nlohmann::json ReadXlsxWithPython(const std::string& path, std::string& why);

#endif  // REPORT_TESTS_FORMAT_CHECKS_H_
