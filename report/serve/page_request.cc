/*
 * Checks the path and query of a request into a PageRequest, and writes a selection back as an
 * address. ParsePageRequest finds route and format from the path, tells the page's own parameters
 * from the command line's, puts the latter in kPageOptions order and runs them through
 * ParseCommandLine under a mutex. Because of the fixed order, queries that differ only in order
 * end in one selection and so in one address. The first problem found ends the check and comes
 * back as text with status 400 or 404.
 */
#include "serve/page_request.h"

#include <cstdlib>
#include <mutex>

namespace {

struct Route {
  const char* path;
  PageKind kind;
};
const Route kRoutes[] = {
    {"/", PageKind::kOverview},     {"/summary", PageKind::kOverview},
    {"/user", PageKind::kUser},     {"/program", PageKind::kProgram},
    {"/period", PageKind::kPeriod}, {"/pc", PageKind::kPc},
    {"/runs", PageKind::kRuns},
};

struct FormatEnding {
  const char* ending;
  const char* name;  // of format=
  PageFormat format;
  const char* content_type;
};
// The rows must stand in the order of PageFormat, since PageContentType and PageFormatEnding index
// by its value.
const FormatEnding kFormats[] = {
    {"", "html", PageFormat::kHtml, "text/html; charset=utf-8"},
    {".csv", "csv", PageFormat::kCsv, "text/csv; charset=utf-8"},
    {".json", "json", PageFormat::kJson, "application/json"},
    {".xlsx", "xlsx", PageFormat::kXlsx,
     "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
};

const char* const kPageParameter = "page";
const char* const kFormatParameter = "format";

bool IsOptionParameter(const std::string& name) {
  for (const char* known : kPageOptions) {
    if (name == known) return true;
  }
  return false;
}

// getopt keeps its state in globals: one parse at a time.
std::mutex parse_mutex;

// Runs after the parse, on the settings it filled; returns what is missing, or "" when nothing is.
// A period needs both its ends: from= alone is refused, month= alone is enough.
std::string NeededParameter(PageKind kind, const Settings& s, const Parameters& selection) {
  auto given = [&](const char* name) {
    for (const auto& [key, value] : selection) {
      if (key == name) return true;
    }
    return false;
  };
  if (kind == PageKind::kUser && s.selection.user.empty()) return "the user page needs user=NAME";
  if (kind == PageKind::kProgram && s.selection.program.empty()) {
    return "the program page needs program=NAME";
  }
  if (kind == PageKind::kPc && s.selection.pc.empty()) return "the PC page needs pc=NAME";
  if (kind == PageKind::kPeriod && !given("month") && !given("year") &&
      (s.selection.from.empty() || s.selection.to.empty())) {
    return "the period page needs from= and to=, or month= or year=";
  }
  return "";
}

}  // namespace

// The parameters a page takes: the command line's options of a selection
// and a summary's layout, each checked by its parse, then the page's own;
// in the order an address gives them (it is the page's cache key).
const char* const kPageOptions[kPageOptionCount] = {
    "from", "to",  "month", "year", "user",     "program", "pc",
    "weekday", "hour", "by", "sort", "top", "codepage"};

std::string PercentEncoded(const std::string& text) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  for (char byte : text) {
    // Unsigned first: a plain char of 0x80 or more may be negative, and its shift would index
    // outside kHex. The two bytes C3 A9 become %C3%A9.
    auto c = static_cast<unsigned char>(byte);
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string PageAddress(const std::string& path, PageFormat format, const Parameters& selection,
                        int64_t page) {
  std::string ending = PageFormatEnding(format);
  // The overview has no name to hang an ending on: "/" as csv becomes /summary.csv, the form
  // ParsePageRequest accepts.
  std::string out = path == "/" && !ending.empty() ? "/summary" : path;
  out += ending;
  std::string query;
  for (const auto& [name, value] : selection) {
    query += (query.empty() ? "?" : "&") + name + "=" + PercentEncoded(value);
  }
  // Page 1 is left out, so the first page has one address whether or not the request said page=1.
  if (page > 1) query += (query.empty() ? "?" : "&") + std::string("page=") + std::to_string(page);
  return out + query;
}

const char* PageContentType(PageFormat format) {
  return kFormats[static_cast<int>(format)].content_type;
}

const char* PageFormatEnding(PageFormat format) {
  return kFormats[static_cast<int>(format)].ending;
}

int ParsePageRequest(const std::string& path, const Parameters& parameters, PageRequest& r,
                     std::string& problem) {
  // Starts from defaults, so nothing of an earlier request stays. After a status other than 200, r
  // may be only partly filled.
  r = PageRequest{};
  // The path: a page's, with the ending of one of its formats.
  const Route* route = nullptr;
  // The empty ending fits every path and comes first: /user.csv is tried whole, matches no route,
  // and is then found as /user on the .csv row.
  for (const FormatEnding& f : kFormats) {
    std::string ending = f.ending;
    if (path.size() < ending.size() || path.compare(path.size() - ending.size(), ending.size(), ending) != 0) {
      continue;
    }
    std::string base = path.substr(0, path.size() - ending.size());
    for (const Route& candidate : kRoutes) {
      // "/.csv" is no page: the overview's formats are /summary.csv, ...
      if (base == candidate.path && !(base == "/" && !ending.empty())) {
        route = &candidate;
        r.format = f.format;
      }
    }
    if (route != nullptr) break;
  }
  if (route == nullptr) {
    problem = "no such page";
    return 404;
  }
  r.kind = route->kind;
  // /summary becomes "/", so both share one address.
  r.path = route->kind == PageKind::kOverview ? "/" : route->path;
  if (parameters.size() > kMostParameters) {
    problem = "more than " + std::to_string(kMostParameters) + " parameters";
    return 400;
  }
  std::vector<std::string> args;
  // format and page never enter r.selection, so the duplicate test over it can't see them; these
  // flags do that.
  bool gave_format = false, gave_page = false;
  for (const auto& [name, value] : parameters) {
    for (const auto& [other, ignored] : r.selection) {
      if (other == name) {
        problem = "the parameter " + name + " is given twice";
        return 400;
      }
    }
    if ((name == kFormatParameter && gave_format) || (name == kPageParameter && gave_page)) {
      problem = "the parameter " + name + " is given twice";
      return 400;
    }
    // Text read as a C string ends at a NUL: strtoll below would take "3", NUL, "x" as page 3.
    if (value.find('\0') != std::string::npos) {
      problem = "the parameter " + name + " holds a NUL byte";
      return 400;
    }
    if (name == kFormatParameter) {
      gave_format = true;
      bool known = false;
      for (const FormatEnding& f : kFormats) {
        if (value == f.name) {
          known = true;
          // kHtml here also means that the path had no ending, so /user?format=json is taken,
          // while /user.csv?format=json is refused.
          if (r.format != PageFormat::kHtml && r.format != f.format) {
            problem = "format=" + value + " and the page's ending ask for two formats";
            return 400;
          }
          r.format = f.format;
        }
      }
      if (!known) {
        problem = "no such format: " + value + " (html, csv, json or xlsx)";
        return 400;
      }
    } else if (name == kPageParameter) {
      gave_page = true;
      char* end = nullptr;
      long long page = std::strtoll(value.c_str(), &end, 10);
      if (r.kind != PageKind::kRuns) {
        problem = "only the runs are in pages";
        return 400;
      }
      // On overflow strtoll gives its largest or smallest value, which the range refuses. The
      // upper bound keeps page times kRunsPerPage at or below 500,000,000,000, well within
      // int64_t.
      if (value.empty() || *end != '\0' || page < 1 || page > 1000000000) {
        problem = "not a page number: " + value + " (give 1 or more)";
        return 400;
      }
      r.page = page;
    } else if (IsOptionParameter(name)) {
      // An empty field of the form is a setting not given.
      if (value.empty()) continue;
      r.selection.emplace_back(name, value);
    } else {
      problem = "no such parameter: " + name;
      return 400;
    }
  }
  // In one order, whatever the query's: the page's address is its cache key.
  Parameters ordered;
  for (const char* known : kPageOptions) {
    for (const auto& [name, value] : r.selection) {
      if (name == known) {
        ordered.emplace_back(name, value);
        // Name and value go in one word, so a value that starts with a dash, as in --user=-x,
        // isn't taken for an option.
        args.push_back("--" + name + "=" + value);
      }
    }
  }
  r.selection = ordered;
  Settings& s = r.settings;
  CommandLine flags;
  {
    std::lock_guard<std::mutex> lock(parse_mutex);
    problem = ParseCommandLine(args, s, flags);
  }
  if (!problem.empty()) return 400;
  s.all_logs = true;
  s.report = r.kind == PageKind::kRuns ? ReportKind::kDetailed : ReportKind::kSummary;
  // Indexed by PageFormat, so it must keep that enum's order.
  const ReportFormat formats[] = {ReportFormat::kHtml, ReportFormat::kCsv, ReportFormat::kJson,
                                  ReportFormat::kXlsx};
  s.format = formats[static_cast<int>(r.format)];
  if (r.kind == PageKind::kRuns && r.format == PageFormat::kXlsx) {
    problem = "the runs have no xlsx page; take the csv or json of each page";
    return 404;
  }
  // Comes after report and format are set, so the check sees the settings as the page will use
  // them.
  problem = CheckSettings(s);
  if (problem.empty()) problem = NeededParameter(r.kind, s, r.selection);
  return problem.empty() ? 200 : 400;
}
