// What a request to tavixrpt serve asks for: one of a fixed set of pages,
// in one of its formats, with a selection. Every parameter is one of the
// command line's options and is checked by the command line's own parse
// (cli/settings.h), so that a page refuses what the command line refuses,
// in the same words.
//
//   /                the overview: the summary with its charts (/summary too)
//   /user            one user or account (user= required)
//   /program         one program (program= required)
//   /period          one period (from= and to=, or month= or year=)
//   /pc              one PC (pc= required)
//   /runs            the program runs behind a row, kRunsPerPage a page (page=N);
//                    weekday= and hour= choose those of a slot of the week
//
// Each page also as PAGE.csv, PAGE.json and, but the runs, PAGE.xlsx (or
// format=csv|json|xlsx); the overview's are /summary.csv and so on.

#ifndef REPORT_SERVE_PAGE_REQUEST_H_
#define REPORT_SERVE_PAGE_REQUEST_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cli/settings.h"

enum class PageKind { kOverview, kUser, kProgram, kPeriod, kPc, kRuns };
enum class PageFormat { kHtml, kCsv, kJson, kXlsx };

inline constexpr int64_t kRunsPerPage = 500;
// The limits of a request: the whole of its target (path and query), its
// parameters, and the bytes of one value.
inline constexpr size_t kMostTargetBytes = 4096;
inline constexpr size_t kMostParameters = 16;

using Parameters = std::vector<std::pair<std::string, std::string>>;

struct PageRequest {
  PageKind kind = PageKind::kOverview;
  PageFormat format = PageFormat::kHtml;
  std::string path;      // the page's path without its format: "/", "/user", ...
  Parameters selection;  // the parameters that make the selection, in kParameters' order
  Settings settings;     // the report they ask for, over every log the database holds
  int64_t page = 1;      // of the runs
};

// Checks path and parameters (as decoded from the query, in their order)
// into request; the HTTP status: 200, 404 (no such page) or 400 (problem
// says what is wrong).
int ParsePageRequest(const std::string& path, const Parameters& parameters, PageRequest& request,
                     std::string& problem);

// The page's path, with its format's ending, and its query ("" or "?..."),
// percent-encoded: the page's address, which is also its cache key.
std::string PageAddress(const std::string& path, PageFormat format, const Parameters& selection,
                        int64_t page = 1);
// The options a page's address may give, in their order in an address.
inline constexpr size_t kPageOptionCount = 13;
extern const char* const kPageOptions[kPageOptionCount];

std::string PercentEncoded(const std::string& text);

const char* PageContentType(PageFormat format);
const char* PageFormatEnding(PageFormat format);  // "", ".csv", ".json", ".xlsx"

#endif  // REPORT_SERVE_PAGE_REQUEST_H_
