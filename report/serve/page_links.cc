/*
 * Turns a page request into the html that leads on from it: the href behind a row, the form and
 * format links at the top, and the pager of the runs. Each address starts from the request's
 * selection and is written by PageAddress, so a link keeps whatever it does not replace or drop.
 * MakePageLinks hands LinkBehind out as a callback for the rows, while the navigation and the form
 * are built at once as text.
 */
#include "serve/page_links.h"

#include "query/report_periods.h"
#include "render/format_names.h"

namespace {

// Replaces the first value of this name or appends a new pair, so a name that was unique stays so.
// An appended name is out of address order until InOrder runs.
void SetParameter(Parameters& p, const std::string& name, const std::string& value) {
  for (auto& [key, old] : p) {
    if (key == name) {
      old = value;
      return;
    }
  }
  p.emplace_back(name, value);
}

void DropParameter(Parameters& p, const std::string& name) {
  for (auto at = p.begin(); at != p.end(); ++at) {
    if (at->first == name) {
      p.erase(at);
      return;
    }
  }
}

std::string Parameter(const Parameters& p, const std::string& name) {
  for (const auto& [key, value] : p) {
    if (key == name) return value;
  }
  return "";
}

// The level a period's page shows its own periods by: a year by month, a
// month by week, a week by day; a day none.
const char* FinerLevel(PeriodLevel level) {
  switch (level) {
    case PeriodLevel::kYear: return "month";
    case PeriodLevel::kMonth: return "week";
    case PeriodLevel::kWeek: return "day";
    default: return "";
  }
}

// Back into the order of the page request's parameters, which the address
// is made in.
Parameters InOrder(const Parameters& p) {
  Parameters out;
  for (const char* name : kPageOptions) {
    for (const auto& [key, value] : p) {
      if (key == name) out.emplace_back(key, value);
    }
  }
  return out;
}

std::string Html(const std::string& text) { return EscapeXml(text); }

std::string Field(const char* label, const char* name, const std::string& value,
                  const char* type = "text") {
  // Only the value is escaped; label, name and type go in as they are, so they must be literals
  // fit for html.
  return std::string("<label>") + label + " <input type=\"" + type + "\" name=\"" + name +
         "\" value=\"" + Html(value) + "\"></label>\n";
}

std::string Choice(const char* label, const char* name, const std::string& value,
                   std::initializer_list<const char*> choices) {
  std::string out = std::string("<label>") + label + " <select name=\"" + name + "\">";
  for (const char* choice : choices) {
    // An empty choice shows as "none" but submits an empty value, which ParsePageRequest takes as
    // not given.
    out += std::string("<option value=\"") + choice + "\"" + (value == choice ? " selected" : "") +
           ">" + (*choice ? choice : "none") + "</option>";
  }
  return out + "</select></label>\n";
}

const char* const kNavStyle =
    "<style>nav.serve { display: flex; flex-wrap: wrap; gap: 4px 14px; align-items: baseline;"
    " font-size: 13px; margin: 0 0 12px; }"
    " form.selection { display: flex; flex-wrap: wrap; gap: 6px 12px; align-items: end;"
    " font-size: 13px; margin: 0 0 16px; padding: 8px 10px; border: 1px solid var(--rule);"
    " border-radius: 6px; }"
    " form.selection label { display: flex; flex-direction: column; gap: 2px; }"
    " form.selection input { width: 10em; }"
    " form.selection input[name=top], form.selection input[name=hour] { width: 5em; }"
    " a { color: var(--accent); } table.report a { color: inherit; }"
    " p.pager { display: flex; gap: 18px; }</style>\n";

}  // namespace

std::string LinkBehind(const PageRequest& r, const HtmlLinkTarget& t) {
  if (t.of_user && !t.account) return "";
  Parameters p = r.selection;
  CodePage page = r.settings.code_page;
  std::string path = r.path;
  // A slot of the week chooses runs: no page but the runs' keeps one.
  DropParameter(p, "weekday");
  DropParameter(p, "hour");
  // The tests run from PC to user to program, and the last that applies sets the path: a target
  // with a PC and a program leads to /program, with pc= narrowing it.
  if (t.pc) {
    // A PC's name is local text, matched as a pattern of its own.
    SetParameter(p, "pc", *t.pc);
    path = "/pc";
  }
  if (t.of_user) {
    SetParameter(p, "user", DecodedName(*t.account, page));
    path = "/user";
  }
  if (!t.program.empty()) {
    SetParameter(p, "program", DecodedName(t.program, page));
    path = "/program";
  }
  if (!t.period.empty()) {
    // The period within the dates already chosen.
    std::string first, last;
    PeriodLevel level = t.level.value_or(r.settings.by);
    if (!PeriodBounds(t.period, level, first, last)) return "";
    const Selection& s = r.settings.selection;
    // The dates compare as text, which works for dates written year first with padded fields. With
    // from 2024-03-10 chosen, a row for 2024-03-01 to 2024-03-31 links to 2024-03-10 to
    // 2024-03-31.
    if (!s.from.empty() && s.from > first) first = s.from;
    if (!s.to.empty() && s.to < last) last = s.to;
    // from= and to= now say the whole range; a month= or year= left beside them would state a
    // second one.
    DropParameter(p, "month");
    DropParameter(p, "year");
    SetParameter(p, "from", first);
    SetParameter(p, "to", last);
    // A row that also names a user, program or PC keeps that name's page, and the period only
    // narrows it.
    if (!t.of_user && t.program.empty() && !t.pc) path = "/period";
    std::string finer = FinerLevel(level);
    if (finer.empty()) {
      DropParameter(p, "by");
    } else {
      SetParameter(p, "by", finer);
    }
  } else if ((path == "/user" || path == "/program") && Parameter(p, "by").empty()) {
    // An account's or a program's page shows its weeks.
    SetParameter(p, "by", "week");
  }
  if (t.runs) {
    path = "/runs";
    for (const char* layout : {"by", "sort", "top"}) DropParameter(p, layout);
    // Negative means no slot chosen; 0 is a real weekday or hour.
    if (t.weekday >= 0) SetParameter(p, "weekday", WeekdayKey(t.weekday));
    if (t.hour >= 0) SetParameter(p, "hour", std::to_string(t.hour));
  }
  // No page number is passed, so a link starts at page 1 whatever page of the runs it is on.
  return PageAddress(path, PageFormat::kHtml, InOrder(p));
}

HtmlLinks MakePageLinks(const PageRequest& r) {
  HtmlLinks links;
  // The callback holds its own copy of the request, so it stays valid after r is gone.
  links.href = [r](const HtmlLinkTarget& target) { return LinkBehind(r, target); };
  std::string& top = links.top;
  top += kNavStyle;
  top += "<nav class=\"serve\"><a href=\"/\">Overview</a>";
  for (PageFormat f : {PageFormat::kCsv, PageFormat::kJson, PageFormat::kXlsx}) {
    if (r.kind == PageKind::kRuns && f == PageFormat::kXlsx) continue;
    // r.page goes along, so page 3 of the runs links to the csv of page 3. The + 1 skips the
    // ending's dot: ".csv" is shown as "csv".
    top += std::string("<a class=\"format\" href=\"") +
           Html(PageAddress(r.path, f, r.selection, r.page)) + "\">" +
           (PageFormatEnding(f) + 1) + "</a>";
  }
  top += "</nav>\n";
  const Parameters& p = r.selection;
  bool runs = r.kind == PageKind::kRuns;
  // On submit the browser replaces the whole query by the form's fields, so what has no field
  // here, such as month= or the page number, is dropped.
  top += std::string("<form class=\"selection\" method=\"get\" action=\"") + Html(r.path) + "\">\n";
  // A month or year given in the address shows as its dates.
  top += Field("From", "from", r.settings.selection.from, "date");
  top += Field("To", "to", r.settings.selection.to, "date");
  top += Field("User", "user", Parameter(p, "user"));
  top += Field("Program", "program", Parameter(p, "program"));
  top += Field("PC", "pc", Parameter(p, "pc"));
  if (runs) {
    // As the parse took them: "Tuesday" in the address is the form's tue.
    const Selection& s = r.settings.selection;
    top += Choice("Weekday", "weekday", WeekdayKey(s.weekday),
                  {"", "mon", "tue", "wed", "thu", "fri", "sat", "sun"});
    top += Field("Hour", "hour", s.hour >= 0 ? std::to_string(s.hour) : "", "number");
  } else {
    top += Choice("By", "by", Parameter(p, "by"), {"", "day", "week", "month", "year"});
    top += Choice("Sort", "sort", Parameter(p, "sort"), {"name", "hours", "keys", "runs"});
    top += Field("Top", "top", Parameter(p, "top"), "number");
  }
  // The code page has no visible field, so a hidden one carries it over the submit that would
  // otherwise lose it.
  if (!Parameter(p, "codepage").empty()) {
    top += "<input type=\"hidden\" name=\"codepage\" value=\"" + Html(Parameter(p, "codepage")) +
           "\">\n";
  }
  top += "<button type=\"submit\">Show</button>\n</form>\n";
  return links;
}

std::string RunsPager(const PageRequest& r, bool more_after) {
  std::string out = "<p class=\"pager\">";
  if (r.page > 1) {
    // From page 2 this gives page 1, whose address carries no page= at all.
    out += "<a rel=\"prev\" href=\"" + Html(PageAddress(r.path, r.format, r.selection, r.page - 1)) +
           "\">Previous " + std::to_string(kRunsPerPage) + " runs</a>";
  }
  out += "<span>Page " + std::to_string(r.page) + "</span>";
  if (more_after) {
    out += "<a rel=\"next\" href=\"" + Html(PageAddress(r.path, r.format, r.selection, r.page + 1)) +
           "\">Next " + std::to_string(kRunsPerPage) + " runs</a>";
  }
  return out + "</p>\n";
}
