/*
 * Builds one self-contained HTML page by appending to a string: a heading with the report's
 * settings, then charts, a summary table, run rows or dump rows. BeginHtml comes first, as it
 * resets the HtmlWriter and opens the elements that EndHtml closes. In between, the writer carries
 * the state that calls share: the code page, whether a table is open, the row count, the last
 * account shown and which footnotes are needed. Run and dump tables open themselves at their first
 * row, while summary tables are opened by their own Begin functions. Text from logs or users is
 * made visible and escaped before it enters the markup.
 */
#include "render_html.h"

#include <cmath>
#include <cstdio>

#include "fixed_text.h"
#include "format_names.h"
#include "svg_chart.h"

namespace {

// The style sheet is embedded in the page head, so the page needs no separate file. Its selectors
// have to match the class names written by the functions below. For print, the sticky table head
// goes back to static and becomes a header group, which lets it repeat on each page.
const char* const kStyle = R"css(
:root { --ink: #1f2328; --muted: #57606a; --rule: #d0d7de; --band: #f6f8fa; --accent: #0072B2; }
* { box-sizing: border-box; }
body { margin: 0; color: var(--ink); background: #fff;
  font: 14px/1.45 "DejaVu Sans", "Segoe UI", Helvetica, Arial, sans-serif; }
main { max-width: 1000px; margin: 0 auto; padding: 28px 32px 40px; }
header { border-bottom: 3px solid var(--accent); padding-bottom: 12px; margin-bottom: 20px; }
h1 { font-size: 24px; margin: 0 0 8px; font-weight: 600; }
h2 { font-size: 17px; margin: 28px 0 10px; font-weight: 600; }
dl.facts { display: grid; grid-template-columns: max-content 1fr; gap: 2px 16px; margin: 0;
  color: var(--muted); }
dl.facts dt { font-weight: 600; }
dl.facts dd { margin: 0; }
ul.notes { background: #fff8e5; border-left: 4px solid #E69F00; padding: 8px 12px 8px 28px; }
.key-figures { display: flex; flex-wrap: wrap; gap: 12px; margin: 0 0 18px; }
.key-figures div { flex: 1 1 150px; border: 1px solid var(--rule); border-radius: 6px;
  padding: 10px 14px; border-top: 4px solid var(--accent); }
.key-figures b { display: block; font-size: 20px; font-weight: 600;
  font-variant-numeric: tabular-nums; }
.key-figures div.dates { flex-basis: 230px; }
.key-figures div.dates b { font-size: 17px; padding-top: 2px; }
.key-figures span { color: var(--muted); font-size: 12.5px; }
.charts { display: grid; grid-template-columns: 1fr 1fr; gap: 18px 24px; }
figure { margin: 0; padding: 12px 14px; border: 1px solid var(--rule); border-radius: 6px;
  break-inside: avoid; page-break-inside: avoid; }
figure.wide { grid-column: 1 / -1; }
svg.chart { width: 100%; height: auto; display: block; }
.chart-title { font-size: 15px; font-weight: 600; fill: var(--ink); }
.label, .value, .legend { font-size: 12px; fill: var(--ink); }
.value { fill: var(--muted); }
.tick { font-size: 11px; fill: var(--muted); }
.axis-label { font-size: 12px; fill: var(--muted); font-style: italic; }
line.grid { stroke: #e6e9ed; stroke-width: 1; }
line.axis { stroke: #8c959f; stroke-width: 1; }
table.report { border-collapse: collapse; width: 100%; font-size: 13px; }
table.report th, table.report td { padding: 3px 8px; border-bottom: 1px solid #eaeef2; }
table.report thead th { text-align: left; border-bottom: 2px solid var(--ink); white-space: nowrap;
  position: sticky; top: 0; background: #fff; }
table.report td.n, table.report th.n { text-align: right; font-variant-numeric: tabular-nums;
  white-space: nowrap; }
table.report tr.user td { font-weight: 600; background: var(--band); }
table.report tr.period td { font-weight: 600; background: #e7f0f8; }
table.report tr.total td { font-weight: 700; border-top: 2px solid var(--ink); }
table.report tr.subtotal td { font-style: italic; border-bottom: 1px solid var(--rule); }
table.report td.sub { padding-left: 26px; }
table.report td.n, table.report th.n { width: 1%; }
table.report td.name { overflow-wrap: anywhere; }
table.report td.pseudo { font-style: italic; color: var(--muted); }
table.dump td { font-family: "DejaVu Sans Mono", Consolas, monospace; white-space: pre; }
.muted { color: var(--muted); }
.ctl { font: 600 0.72em/1 "DejaVu Sans Mono", Consolas, monospace; color: #8a3b12;
  background: #fdf0e6; border: 1px solid #e2b79a; border-radius: 3px; padding: 0 2px;
  margin: 0 1px; vertical-align: 0.1em; white-space: nowrap; }
tspan.ctl { font-size: 0.8em; font-weight: 700; fill: #D55E00; }
.foot { color: var(--muted); font-size: 12.5px; margin-top: 14px; }
@media (max-width: 760px) { .charts { grid-template-columns: 1fr; } }
@page { margin: 14mm 12mm; }
@media print {
  body { font-size: 10pt; -webkit-print-color-adjust: exact; print-color-adjust: exact; }
  main { max-width: none; padding: 0; }
  .charts { grid-template-columns: 1fr 1fr; gap: 8mm 6mm; }
  figure { border-color: #bbb; }
  table.report { font-size: 8.5pt; }
  table.report th, table.report td { padding: 2px 4px; }
  table.report td.sub { padding-left: 14px; }
  table.report thead { display: table-header-group; }
  table.report thead th { position: static; }
  table.report tr { break-inside: avoid; page-break-inside: avoid; }
  h2 { break-after: avoid; page-break-after: avoid; }
}
)css";

std::string Html(const std::string& text) { return EscapeXml(text); }

// "1234567.89" as "1,234,567.89", for the key figures read at a glance.
std::string GroupedText(const std::string& number) {
  // Only the leading digits are grouped; the rest, such as a fraction or a star, is copied
  // unchanged. For "1234567.89" end is 7, so commas go in at i = 1 and i = 4, where 6 and 3 digits
  // remain. Text that starts with another character has end 0 and comes back as it was.
  size_t end = number.find_first_not_of("0123456789");
  if (end == std::string::npos) end = number.size();
  std::string out;
  for (size_t i = 0; i < end; ++i) {
    if (i > 0 && (end - i) % 3 == 0) out += ',';
    out += number[i];
  }
  return out + number.substr(end);
}

// A log's text in html: control characters as their marked short names.
std::string Name(const std::string& raw, CodePage codepage) {
  return MarkedText(VisibleName(raw, codepage), Markup::kHtml);
}

// A text of this machine (a file name, a note, a name typed) alike.
std::string LocalName(const std::string& text) {
  return MarkedText(ShownLocalText(text), Markup::kHtml);
}

// The text goes in as markup, so a caller must escape anything that is not a plain number. The
// default class n right-aligns figures.
std::string Cell(const std::string& text, const char* cls = "n") {
  return std::string("<td class=\"") + cls + "\">" + text + "</td>";
}

// Either end of the range may be empty, which means it is open on that side.
std::string DateRange(const Selection& s) {
  if (s.from.empty() && s.to.empty()) return "all dates";
  if (s.to.empty()) return "from " + s.from;
  if (s.from.empty()) return "up to " + s.to;
  return s.from + " to " + s.to;
}

// A missing account is not the same as an empty name: the first gets the fixed "(no account)"
// label, the second goes through Name like other names. The extra class is added to the cell's
// own.
std::string AccountCell(const std::optional<std::string>& account, CodePage codepage,
                        const char* extra) {
  if (!account) return std::string("<td class=\"pseudo ") + extra + "\">(no account)</td>";
  return std::string("<td class=\"name ") + extra + "\">" + Name(*account, codepage) + "</td>";
}

// The noun is passed in the singular and gets its s here: 1 gives "(1 other user)", 3 gives "(3
// other users)".
std::string FoldedText(int64_t folded, const char* what) {
  return "(" + std::to_string(folded) + " other " + what + (folded == 1 ? ")" : "s)");
}

// Runs, hours, %, keystrokes, %, keys/hour, unknown: blanks as the text has.
// A sum holding a lone k (unknown, at least 100,000,000) has no share and no
// keys per hour; a share of such a sum neither.
std::string FiguresCells(HtmlWriter& w, const Figures& f, const Figures& of, bool show_count) {
  // These flags are only ever switched on here, so one affected row anywhere in the table is
  // enough for EndHtmlSummary to print the matching footnote.
  w.rounded = w.rounded || f.keys_rounded;
  w.unknown = w.unknown || f.unknown > 0;
  w.lone_k = w.lone_k || f.keys_unknown > 0;
  // Each path yields seven cells: the count, five figures and the unknown count. They fill the
  // columns after the first in SummaryTableHead, so a column added there needs a cell in both
  // branches here.
  std::string out = Cell(show_count && f.count ? std::to_string(f.count) : "");
  if (AnyEstablished(f)) {
    bool keys_known = f.keys_unknown == 0;
    out += Cell(TextHours(f.hours)) + Cell(TextPercent(f.hours, of.hours)) +
           Cell(TextKeys(f.keys, f.keys_rounded, f.keys_unknown)) +
           Cell(keys_known && of.keys_unknown == 0
                    ? TextPercent(static_cast<double>(f.keys), static_cast<double>(of.keys))
                    : "");
    // The rate needs hours above zero, as it divides by them. 900 keystrokes in 0.25 hours give
    // 3600; with zero hours the cell stays blank.
    out += Cell(keys_known && f.hours > 0
                    ? std::to_string(std::llround(static_cast<double>(f.keys) / f.hours))
                    : "");
  } else {
    out += Cell("") + Cell("") + Cell("") + Cell("") + Cell("");
  }
  out += Cell(f.unknown ? std::to_string(f.unknown) : "");
  return out;
}

// Does nothing when no table is open. EndHtml relies on this, since EndHtmlSummary or
// AddHtmlRunsTotal may have closed the table already.
void CloseTable(HtmlWriter& w, std::string& out) {
  if (w.in_table) out += "</tbody></table>\n";
  w.in_table = false;
}

}  // namespace

std::string TextHours(double hours) { return FixedText(hours, 2); }

// A whole of zero or less gives a blank rather than a division by zero. A part of 1 in a whole of
// 8 is formatted from 12.5.
std::string TextPercent(double part, double whole) {
  if (whole <= 0) return "";
  return FixedText(100.0 * part / whole, 1);
}

// Each unknown count adds kLeastLoneK, the least it can stand for, and the sum is then marked as a
// lower bound. 500 known keystrokes and two unknown counts give 500 + 2 * kLeastLoneK behind the
// sign. A star at the end tells that rounded counts are included.
std::string TextKeys(int64_t keys, bool rounded, int64_t keys_unknown) {
  std::string text = std::to_string(keys + kLeastLoneK * keys_unknown);
  return (keys_unknown > 0 ? "\u2265" + text : text) + (rounded ? "*" : "");
}

void BeginHtml(HtmlWriter& w, const ReportHeading& heading, const FormatSettings& settings,
               std::string& out) {
  // Clears whatever an earlier report left behind: an open table, rows counted, footnote flags.
  // Called after rows have been added, it would lose that state.
  w = HtmlWriter{};
  w.codepage = settings.codepage;
  // Settled before any row, because the table heads, row cells and column spans of runs and dump
  // lines all depend on it and have to agree.
  w.several_logs = heading.logs.size() > 1;
  std::string title = "Tavix usage report: " + settings.report;
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<title>" + Html(title) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n"
         "<main>\n<header>\n<h1>" + Html(title) + "</h1>\n<dl class=\"facts\">\n";
  for (const LogCovered& log : heading.logs) {
    std::string facts = LocalName(log.name);
    // A log without records is still listed, by its name alone; the date range is added only when
    // there is a first date.
    if (log.records > 0) {
      facts += " <span class=\"muted\">(" + std::to_string(log.records) + " records";
      if (!log.first_date.empty()) facts += ", " + log.first_date + " to " + log.last_date;
      facts += ")</span>";
    }
    out += "<dt>Log</dt><dd>" + facts + "</dd>\n";
  }
  const Selection& s = heading.selection;
  out += "<dt>Dates</dt><dd>" + Html(DateRange(s)) + "</dd>\n";
  // The names as typed are this machine's text: made valid UTF-8, controls shown.
  out += "<dt>User</dt><dd>" + LocalName(s.user.empty() ? "all users and accounts" : s.user) +
         "</dd>\n";
  out += "<dt>Program</dt><dd>" + LocalName(s.program.empty() ? "all programs" : s.program) +
         "</dd>\n";
  if (settings.by != PeriodLevel::kNone) {
    out += std::string("<dt>By</dt><dd>") + PeriodLevelName(settings.by) + "</dd>\n";
  }
  out += "</dl>\n</header>\n";
  // An empty list is left out altogether, since the notes box would otherwise show with nothing in
  // it.
  if (!heading.notes.empty()) {
    out += "<ul class=\"notes\">\n";
    for (const std::string& note : heading.notes) {
      out += "<li>" + LocalName(note) + "</li>\n";
    }
    out += "</ul>\n";
  }
}

// Needs BeginHtml to have run, because the names in the charts are decoded with the writer's code
// page. It leaves the table state alone, so it belongs before a table is opened.
void AddHtmlCharts(HtmlWriter& w, const ChartSet& charts, std::string& out) {
  out += "<h2>At a glance</h2>\n<div class=\"key-figures\">";
  // Both value and caption are inserted as markup, so the callers below escape the dates
  // themselves and may pass entities.
  auto figure = [&out](const std::string& value, const std::string& what,
                       const char* cls = "") {
    out += std::string("<div class=\"") + cls + "\"><b>" + value + "</b><span>" + what +
           "</span></div>";
  };
  const Figures& t = charts.total;
  // Nothing matched: 0 hours and 0 keystrokes, known; unknown only when
  // every elapsed time was left blank.
  bool known = AnyEstablished(t) || t.count == 0;
  figure(known ? GroupedText(TextHours(t.hours)) : "unknown", "hours");
  // The sign is put in front after grouping, because GroupedText stops at the first character that
  // is not a digit. For the same reason the unknown counts are added to the sum here and TextKeys
  // is given 0 for them, which keeps it from adding a sign of its own. A rounded 108000 comes out
  // as "108,000*".
  figure(known ? (t.keys_unknown ? "\u2265" : "") +
                                     GroupedText(TextKeys(t.keys + 100000000 * t.keys_unknown,
                                                          t.keys_rounded, 0)) : "unknown",
         "keystrokes");
  figure(std::to_string(charts.users_count),
         charts.users_count == 1 ? "user or account" : "users and accounts");
  // With no first date there is no range to show, so the box is left out.
  if (!charts.first_date.empty()) {
    figure(Html(charts.first_date) + " &ndash; " + Html(charts.last_date), "dates with figures",
           "dates");
  }
  out += "</div>\n<div class=\"charts\">\n";
  out += "<figure>" + SvgHoursBars(charts.users, "Hours per user or account", w.codepage) +
         "</figure>\n";
  out += "<figure>" +
         SvgHoursBars(charts.programs, "Programs with the most hours", w.codepage) +
         "</figure>\n";
  std::string level = PeriodLevelName(charts.over_time.level);
  out += "<figure class=\"wide\">" +
         SvgStackedColumns(charts.over_time, "Hours per " + level + " by user or account",
                           w.codepage) +
         "</figure>\n";
  out += "<figure class=\"wide\">" +
         SvgUsageGrid(charts.grid, "When the PC was used: hours by weekday and hour of day") +
         "</figure>\n";
  out += "<figure class=\"wide\">" +
         SvgKeysPerHourBars(charts.keys_per_hour,
                            "Keystrokes per hour by program: typing or only looking",
                            w.codepage) +
         "</figure>\n";
  out += "</div>\n";
}

namespace {

void SummaryTableHead(HtmlWriter& w, const std::string& title, const char* cls,
                      const char* first_column, std::string& out) {
  // The title is escaped, but the class and the first column's heading are inserted as they are
  // and must be valid markup. The eight columns set the width that the summary rows have to fill.
  out += "<h2>" + Html(title) + "</h2>\n<table class=\"report " + cls + "\"><thead><tr><th>" +
         first_column +
         "</th><th class=\"n\">Runs</th><th class=\"n\">Hours</th>"
         "<th class=\"n\">%</th><th class=\"n\">Keystrokes</th><th class=\"n\">%</th>"
         "<th class=\"n\">Keys/hour</th><th class=\"n\">Unknown</th></tr></thead><tbody>\n";
  w.in_table = true;
}

}  // namespace

void BeginHtmlSummary(HtmlWriter& w, std::string& out) {
  SummaryTableHead(w, "Summary", "summary", "User or account / program", out);
}

// Decides once for the whole table whether periods list their users, so that all its periods look
// alike. A count of exactly kMostHtmlPeriodRows still lists them; one more leaves a single total
// row per period and adds a paragraph that says so.
void BeginHtmlPeriods(HtmlWriter& w, PeriodLevel by, int64_t most_rows, std::string& out) {
  w.period_users = most_rows <= kMostHtmlPeriodRows;
  std::string level = PeriodLevelName(by);
  if (!w.period_users) {
    out += "<p class=\"foot\">So many periods that each " + level +
           " shows its total only; the csv and json reports hold every " + level +
           "'s users and programs, and a shorter range (--from, --to) shows them here.</p>\n";
  }
  SummaryTableHead(w, "Summary by " + level, "periods",
                   w.period_users ? "Period / user or account" : "Period", out);
}

// Only closes the table, as each period has already had its own total row; no sum over the periods
// is written.
void EndHtmlPeriods(HtmlWriter& w, std::string& out) { CloseTable(w, out); }

// Returns whether the caller should go on with the period's users. On false the period is complete
// in its one total row, and calling EndHtmlSummaryPeriod as well would show the total twice.
// Without periods it writes nothing and returns true.
bool BeginHtmlSummaryPeriod(HtmlWriter& w, const std::string& period, const Figures& total,
                            bool by_period, bool by_program, std::string& out) {
  if (by_period && !w.period_users) {
    out += "<tr class=\"ptotal\"><td>" + Html(period) + "</td>" +
           FiguresCells(w, total, total, by_program) + "</tr>\n";
    return false;
  }
  if (by_period) {
    // The span of 8 covers the first column and the seven cells of FiguresCells.
    out += "<tr class=\"period\"><td colspan=\"8\">" + Html(period) + "</td></tr>\n";
  }
  return true;
}

// The user's shares are taken of the total passed in, which is the period's own when called from
// AddHtmlSummaryPeriod. The runs cell is filled only when by_program is set.
void AddHtmlSummaryUser(HtmlWriter& w, const UserLine& user, const Figures& total,
                        bool by_program, std::string& out) {
  out += "<tr class=\"user\">";
  out += user.folded > 0 ? "<td class=\"pseudo\">" + FoldedText(user.folded, "user") + "</td>"
                         : AccountCell(user.account, w.codepage, "");
  out += FiguresCells(w, user.figures, total, by_program) + "</tr>\n";
}

// Shares are of the user's figures, not of the report's total: a program with 2 of its user's 8
// hours shows 25%, whatever the other users did.
void AddHtmlSummaryProgram(HtmlWriter& w, const UserLine& user, const ProgramLine& p,
                           std::string& out) {
  out += "<tr class=\"program\">";
  out += p.folded > 0
             ? "<td class=\"sub pseudo\">" + FoldedText(p.folded, "program") + "</td>"
             : "<td class=\"sub name\">" + Name(p.program, w.codepage) + "</td>";
  out += FiguresCells(w, p.figures, user.figures, true) + "</tr>\n";
}

// The row appears only when by_program is false, the user has returns to the prompt, and the line
// is not a folded group of users. Its shares, like a program's, are of the user's figures.
void AddHtmlSummaryDosPrompt(HtmlWriter& w, const UserLine& user, bool by_program,
                             std::string& out) {
  if (!by_program && user.dos_prompt.count > 0 && user.folded == 0) {
    out += "<tr class=\"dos\"><td class=\"sub pseudo\">(DOS prompt)</td>" +
           FiguresCells(w, user.dos_prompt, user.figures, true) + "</tr>\n";
  }
}

// Writes a total only for a real period. Without periods the one total comes from EndHtmlSummary,
// so a row here would repeat it.
void EndHtmlSummaryPeriod(HtmlWriter& w, const std::string& period, const Figures& total,
                          bool by_period, bool by_program, std::string& out) {
  if (by_period) {
    out += "<tr class=\"total\"><td>Total " + Html(period) + "</td>" +
           FiguresCells(w, total, total, by_program) + "</tr>\n";
  }
}

void AddHtmlSummaryPeriod(HtmlWriter& w, const PeriodLines& period, bool by_period,
                          bool by_program, std::string& out) {
  // False means the period's only row is already written, so its users and closing total are both
  // skipped.
  if (!BeginHtmlSummaryPeriod(w, period.period, period.total, by_period, by_program, out)) return;
  for (const UserLine& user : period.users) {
    AddHtmlSummaryUser(w, user, period.total, by_program, out);
    if (by_period) continue;  // a period's programs: in the whole range's table, and csv
    for (const ProgramLine& p : user.programs) AddHtmlSummaryProgram(w, user, p, out);
    AddHtmlSummaryDosPrompt(w, user, by_program, out);
  }
  EndHtmlSummaryPeriod(w, period.period, period.total, by_period, by_program, out);
}

void EndHtmlSummary(HtmlWriter& w, const Figures& total, bool by_program, std::string& out) {
  // The total row has to come before the footnotes, because its FiguresCells call can still set
  // the flags read below. The total is measured against itself, so its share is 100% wherever one
  // can be shown.
  out += "<tr class=\"total\"><td>Total</td>" + FiguresCells(w, total, total, by_program) +
         "</tr>\n";
  CloseTable(w, out);
  out += "<p class=\"foot\">";
  out += by_program ? "Users: % of all hours and keystrokes of the program's runs."
                    : "Users: % of all hours and keystrokes; programs and the DOS prompt: "
                      "% of the user's or account's.";
  // Each of these notes explains a mark or column that rows of this report have really used; the
  // flags were gathered by FiguresCells.
  if (w.rounded) {
    out += " * includes keystroke counts that the dump gave in thousands (108k as 108000).";
  }
  if (w.lone_k) {
    out += " \u2265: the least a sum can be that holds counts the dump gave as a lone k, each "
           "at least 100,000,000 and not known; it has no % or keys/hour.";
  }
  if (w.unknown) {
    out += " Unknown: intervals, runs or returns to the DOS prompt whose elapsed time the dump "
           "left blank; they are not in the hours, keystrokes or %, but for the runs and "
           "returns of such an interval.";
  }
  out += "</p>\n";
}

// Runs the streaming calls in their required order for a view held whole in memory. It does not
// set period_users, so with periods the writer's present value decides whether users are listed.
void AddHtmlSummary(HtmlWriter& w, const SummaryView& view, std::string& out) {
  BeginHtmlSummary(w, out);
  for (const PeriodLines& period : view.periods) {
    AddHtmlSummaryPeriod(w, period, view.by != PeriodLevel::kNone, view.by_program, out);
  }
  EndHtmlSummary(w, view.total, view.by_program, out);
}

// The first run opens the table, so a report without runs never gets an empty one. Runs are
// expected grouped by account: a heading row is written whenever the account differs from the row
// before, and an account that comes back later gets another.
void AddHtmlRunRow(HtmlWriter& w, const DetailedRow& run, std::string& out) {
  if (!w.in_table) {
    out += "<h2>Program runs</h2>\n<table class=\"report detailed\"><thead><tr>";
    if (w.several_logs) out += "<th>Log</th>";
    out += "<th>Date</th><th>Start</th><th>Program</th><th class=\"n\">Hours</th>"
           "<th class=\"n\">Keystrokes</th><th class=\"n\">Keys/hour</th></tr></thead><tbody>\n";
    w.in_table = true;
  }
  // The prefix keeps a missing account apart from any name: no account is "n", while an account
  // named "n" becomes "un" and an empty name "u".
  std::string user = run.account ? "u" + *run.account : "n";
  if (w.rows == 0 || user != w.last_user) {
    // The account cell and the span fill the row together: 1 + 6 for the seven columns with Log, 1
    // + 5 without it.
    out += "<tr class=\"user\">" +
           AccountCell(run.account, w.codepage, "") + "<td colspan=\"" +
           std::to_string(w.several_logs ? 6 : 5) + "\"></td></tr>\n";
    w.last_user = user;
  }
  ++w.rows;
  out += "<tr>";
  if (w.several_logs) out += "<td class=\"name\">" + LocalName(run.log) + "</td>";
  out += "<td>" + Html(run.date) + "</td><td>" + Html(run.time) + "</td><td class=\"name\">" +
         Name(run.program, w.codepage) + "</td>";
  out += Cell(run.hours ? TextHours(*run.hours) : "unknown");
  // The order of the tests matters. A run without hours shows no keystrokes at all; next, an
  // unknown count shows its lower bound, with any known keystrokes added to it; only then is a
  // plain count shown, or a blank if there is none.
  out += Cell(!run.hours                ? ""
              : run.keys_unknown        ? TextKeys(run.keys.value_or(0), run.keys_rounded, 1)
              : run.keys                ? TextKeys(*run.keys, run.keys_rounded, 0)
                                        : "");
  std::optional<int64_t> rate = KeysPerHour(run.keys, run.hours);
  out += Cell(run.hours && rate ? std::to_string(*rate) : "") + "</tr>\n";
}

namespace {

// "Total, 21 runs, 1 unknown" and the figures of the runs, as the text has.
void RunsFiguresRow(HtmlWriter& w, const char* cls, const std::string& label,
                    const Figures& total, std::string& out) {
  std::string runs = std::to_string(total.count) + (total.count == 1 ? " run" : " runs");
  if (total.unknown) runs += ", " + std::to_string(total.unknown) + " unknown";
  // The label spans the text columns, four with Log and three without, which leaves the three
  // figure cells below to line up with Hours, Keystrokes and Keys/hour.
  out += std::string("<tr class=\"") + cls + "\"><td colspan=\"" +
         std::to_string(w.several_logs ? 4 : 3) + "\">" + label + ", " + runs + "</td>";
  if (AnyEstablished(total)) {
    // A sum that holds an unknown count shows its lower bound but no rate, since dividing a lower
    // bound would give a figure that looks exact.
    out += Cell(TextHours(total.hours)) + Cell(TextKeys(total.keys, total.keys_rounded, total.keys_unknown)) +
           Cell(total.hours > 0 && total.keys_unknown == 0
                    ? std::to_string(std::llround(static_cast<double>(total.keys) / total.hours))
                    : "");
  } else {
    out += Cell("") + Cell("") + Cell("");
  }
  out += "</tr>\n";
}

}  // namespace

void AddHtmlRunsSubtotal(HtmlWriter& w, const Figures& subtotal, std::string& out) {
  // An open table means that at least one run was written; without one there is nothing to
  // subtotal and no table to put the row in.
  if (w.in_table) RunsFiguresRow(w, "subtotal", "Subtotal", subtotal, out);
}

void AddHtmlRunsTotal(HtmlWriter& w, const Figures& total, std::string& out) {
  // No open table is taken to mean that no run matched, and a sentence stands in for the table.
  // The call must therefore come before EndHtml, which closes the table.
  if (!w.in_table) {
    out += "<h2>Program runs</h2>\n<p>No program runs within the settings.</p>\n";
    return;
  }
  RunsFiguresRow(w, "total", "Total", total, out);
  CloseTable(w, out);
}

void AddHtmlDumpRow(HtmlWriter& w, const DumpRow& line, std::string& out) {
  // The same in_table flag serves the runs and summary tables, so a table still open from one of
  // those must be closed first or these rows would land in it without their own head.
  if (!w.in_table) {
    out += "<h2>Dump lines</h2>\n<table class=\"report dump\"><thead><tr>";
    if (w.several_logs) out += "<th>Log</th>";
    out += "<th>Date</th><th>Time</th><th>Kind</th><th class=\"n\">Keystrokes</th>"
           "<th class=\"n\">Hours</th><th>Text</th></tr></thead><tbody>\n";
    w.in_table = true;
  }
  ++w.rows;
  const DumpRow& f = line;
  out += "<tr>";
  if (w.several_logs) out += "<td>" + LocalName(line.log) + "</td>";
  out += "<td>" + Html(f.date) + "</td><td>" + Html(f.time) + "</td><td>" +
         std::string(1, f.kind) + "</td>";
  // An unknown count shows the fixed lower bound and takes precedence over f.keys; with neither,
  // the cell is blank.
  out += Cell(f.keys_unknown ? "\u2265100000000"
              : f.keys       ? TextKeys(*f.keys, f.keys_rounded, 0)
                             : "");
  // Starting as an empty string makes the cell blank when the line has no hours. Dump lines show
  // five decimals, where TextHours gives the other tables two.
  char hours[64] = "";
  if (f.hours) std::snprintf(hours, sizeof hours, "%.5f", *f.hours);
  out += Cell(hours);
  out += "<td>" + Name(f.text, w.codepage) + (f.control_c ? " ^C" : "") + "</td></tr>\n";
}

void EndHtml(HtmlWriter& w, std::string& out) {
  CloseTable(w, out);
  // Only run and dump rows are counted, not account headings or totals, so a page with just a
  // summary gets no row count.
  if (w.rows > 0) {
    out += "<p class=\"foot\">" + std::to_string(w.rows) + (w.rows == 1 ? " row" : " rows") +
           ".</p>\n";
  }
  out += "</main>\n</body>\n</html>\n";
}
