/*
 * Writes a report as one html page with its style and charts inside it, appended piece by piece to
 * a string. The free functions share an HtmlWriter: BeginHtml resets it, in_table says whether a
 * table is open, and rows and last_user decide when a new user heading is due. The order is
 * BeginHtml, the charts if any, the tables with their rows, then EndHtml. HtmlReport makes these
 * calls as the rows arrive, keeps the period in hand and flushes the text to the sink after each
 * step. Helpers return html that is already escaped, so their results are joined to the markup as
 * they are.
 */
#include "render/render_html.h"

#include <cmath>
#include <cstdio>

#include "query/report_periods.h"
#include "render/figure_text.h"
#include "render/renderer.h"
#include "render/format_names.h"
#include "render/svg_chart.h"

namespace {

// The selectors must match the class names written by the functions below. Both forms of a chart
// are on the page and these rules show one: the narrow form on a screen less than 800px wide, the
// wide form on other screens and in print. Colours are variables, so the dark scheme mostly sets
// the same names again; the rect.g0 to g5 fills it sets one by one.
const char* const kStyle = R"css(
:root { --ink: #1f2328; --muted: #57606a; --rule: #d0d7de; --line: #eaeef2; --band: #f6f8fa;
  --period: #e7f0f8; --page: #fff; --accent: #0072B2; --note: #fff8e5; --grid: #e6e9ed;
  --axis: #8c959f; --ctl-ink: #8a3b12; --ctl-page: #fdf0e6; --ctl-rule: #e2b79a;
  --ctl-mark: #D55E00; }
* { box-sizing: border-box; }
body { margin: 0; color: var(--ink); background: var(--page);
  font: 14px/1.45 "DejaVu Sans", "Segoe UI", Helvetica, Arial, sans-serif; }
main { max-width: 1000px; margin: 0 auto; padding: 28px 32px 40px; }
header { border-bottom: 3px solid var(--accent); padding-bottom: 12px; margin-bottom: 20px; }
h1 { font-size: 24px; margin: 0 0 8px; font-weight: 600; }
h2 { font-size: 17px; margin: 28px 0 10px; font-weight: 600; }
dl.facts { display: grid; grid-template-columns: max-content minmax(0, 1fr); gap: 2px 16px;
  margin: 0; color: var(--muted); }
dl.facts dt { font-weight: 600; }
dl.facts dd { margin: 0; min-width: 0; }
.nb, .date { white-space: nowrap; }
ul.notes { background: var(--note); border-left: 4px solid #E69F00; padding: 8px 12px 8px 28px; }
.key-figures { display: flex; flex-wrap: wrap; gap: 12px; margin: 0 0 18px; }
.key-figures div { flex: 1 1 150px; border: 1px solid var(--rule); border-radius: 6px;
  padding: 10px 14px; border-top: 4px solid var(--accent); }
.key-figures b { display: block; font-size: 20px; font-weight: 600;
  font-variant-numeric: tabular-nums; }
.key-figures div.dates { flex-basis: 250px; }
.key-figures div.dates b { font-size: 17px; padding-top: 2px; }
.key-figures span { color: var(--muted); font-size: 12.5px; }
.charts { display: grid; grid-template-columns: minmax(0, 1fr); gap: 18px 24px; }
figure { margin: 0; padding: 12px 14px; border: 1px solid var(--rule); border-radius: 6px;
  break-inside: avoid; page-break-inside: avoid; min-width: 0; }
figure.wide { grid-column: 1 / -1; }
figcaption { font-size: 15px; font-weight: 600; margin: 0 0 8px; }
figure p.note { color: var(--muted); font-size: 12.5px; margin: 6px 0 0; }
svg.chart { width: 100%; height: auto; display: block; }
svg.chart.narrow { display: none; max-width: 480px; }
figure.half svg.chart.wide { max-width: 560px; }
.label, .value, .legend { font-size: 12px; fill: var(--ink); }
.value { fill: var(--muted); }
.tick { font-size: 11px; fill: var(--muted); }
.axis-label { font-size: 12px; fill: var(--muted); font-style: italic; }
line.grid { stroke: var(--grid); stroke-width: 1; }
line.axis { stroke: var(--axis); stroke-width: 1; }
table.report { border-collapse: collapse; width: 100%; font-size: 13px; }
table.report tbody tr { background: var(--page); }
table.report th, table.report td { padding: 3px 8px; border-bottom: 1px solid var(--line); }
table.report thead th { text-align: left; border-bottom: 2px solid var(--ink); white-space: nowrap;
  position: sticky; top: 0; background: var(--page); }
table.report td.n, table.report th.n { text-align: right; font-variant-numeric: tabular-nums;
  white-space: nowrap; width: 1%; }
table.report tr.user { background: var(--band); }
table.report tr.user td { font-weight: 600; }
table.report tr.period { background: var(--period); }
table.report tr.period td { font-weight: 600; }
table.report tr.total td { font-weight: 700; border-top: 2px solid var(--ink); }
table.report tr.subtotal td { font-style: italic; border-bottom: 1px solid var(--rule); }
table.report tr.note td { font-style: italic; color: var(--muted); }
table.report td.sub { padding-left: 26px; }
table.report td.pseudo { font-style: italic; color: var(--muted); }
table.report .part { font-weight: 400; color: var(--muted); }
table.dump td { font-family: "DejaVu Sans Mono", Consolas, monospace; white-space: pre; }
.muted { color: var(--muted); }
.ctl { font: 600 0.72em/1 "DejaVu Sans Mono", Consolas, monospace; color: var(--ctl-ink);
  background: var(--ctl-page); border: 1px solid var(--ctl-rule); border-radius: 3px;
  padding: 0 2px; margin: 0 1px; vertical-align: 0.1em; white-space: nowrap; }
tspan.ctl { font-size: 0.9em; font-weight: 700; fill: var(--ctl-mark); }
.foot { color: var(--muted); font-size: 12.5px; margin-top: 14px; }
@media screen and (min-width: 1000px) {
  .charts { grid-template-columns: minmax(0, 1fr) minmax(0, 1fr); }
}
/* A phone: the charts in their narrow form (drawn for this width, their
   text the size it is written in), tables scroll inside their own box with
   the names' column kept in view. */
@media screen and (max-width: 799.98px) {
  main { padding: 16px 12px 28px; }
  h1 { font-size: 21px; }
  figure { padding: 10px 8px; }
  svg.chart.wide { display: none; }
  svg.chart.narrow { display: block; }
  .scroll { overflow-x: auto; }
  table.report thead th { position: static; }
  table.report tr > :first-child { position: sticky; left: 0; z-index: 1;
    background: inherit; }
  table.report td.name, table.report td.pseudo { min-width: 10em; }
}
@media screen and (prefers-color-scheme: dark) {
  :root { color-scheme: dark; --ink: #e6edf3; --muted: #a3adb8; --rule: #3d444d; --line: #262c34;
    --band: #161b22; --period: #12293d; --page: #0d1117; --accent: #4ea8de; --note: #2b2111;
    --grid: #2a313a; --axis: #77808b; --ctl-ink: #ffb38a; --ctl-page: #3a2317;
    --ctl-rule: #7a4a33; --ctl-mark: #ff9a5c; }
  rect.g0 { fill: #1b222c; } rect.g1 { fill: #133d63; } rect.g2 { fill: #1b5c91; }
  rect.g3 { fill: #2f7fbf; } rect.g4 { fill: #5fa8e0; } rect.g5 { fill: #a9d3f5; }
}
@page { margin: 14mm 12mm; }
@media print {
  body { font-size: 10pt; -webkit-print-color-adjust: exact; print-color-adjust: exact; }
  main { max-width: none; padding: 0; }
  header { padding-bottom: 2mm; margin-bottom: 4mm; }
  h1 { font-size: 16pt; margin-bottom: 2mm; }
  h2 { font-size: 12pt; margin: 5mm 0 2mm; break-after: avoid; page-break-after: avoid; }
  dl.facts { font-size: 9pt; }
  .key-figures { gap: 3mm; margin-bottom: 4mm; flex-wrap: nowrap; }
  .key-figures div { padding: 2mm 3mm; flex: 1 1 0; }
  .key-figures div.dates { flex: 1.7 1 0; }
  .key-figures b { font-size: 13pt; }
  .key-figures div.dates b { font-size: 11pt; }
  .charts { grid-template-columns: minmax(0, 1fr) minmax(0, 1fr); gap: 4mm 5mm; }
  figure { border-color: #bbb; padding: 2.5mm 3mm; }
  figcaption { font-size: 10.5pt; margin-bottom: 1.5mm; }
  figure.wide svg.chart { max-height: 75mm; }
  table.report { font-size: 8.5pt; }
  table.report th, table.report td { padding: 2px 4px; }
  table.report td.sub { padding-left: 14px; }
  table.report thead { display: table-header-group; }
  table.report thead th { position: static; }
  table.report tr { break-inside: avoid; page-break-inside: avoid; }
}
)css";

// The grids side by side of a page of several logs (several PCs): a style
// of their own, so that a page of one log is as it was.
const char* const kPcGridStyle =
    "<style>\nfigure.pc-grid svg.chart.wide { max-width: 400px; }\n"
    "@media print { figure.pc-grid svg.chart { max-height: 52mm; } }\n</style>\n";

// For plain text between tags or inside a quoted attribute. Names from a log go through Name or
// LocalName, which also mark control characters.
std::string Html(const std::string& text) { return EscapeXml(text); }

// A figure's thousands grouped, whatever comes before or after its digits
// ("≥100000000*" as "≥100,000,000*").
void AddGrouped(std::string& out, std::string_view figure) {
  // Without a digit, at runs to the end: the whole text is copied and an empty rest is grouped.
  // Blank figures pass this way.
  size_t at = 0;
  while (at < figure.size() && (figure[at] < '0' || figure[at] > '9')) ++at;
  out.append(figure.substr(0, at));
  AppendGroupedNumber(out, figure.substr(at));
}

std::string Grouped(const std::string& figure) {
  std::string out;
  AddGrouped(out, figure);
  return out;
}

std::string Count(int64_t n) { return Grouped(std::to_string(n)); }

// A log's text in html: control characters, and blanks at the ends of a
// name (which html would not show), as their marked short names; a name
// breaks onto the next line only after a /, \ or . of its own.
void AppendName(std::string& out, const std::string& raw, CodePage codepage) {
  AppendMarkedText(out, ShownName(raw, codepage), Markup::kHtmlName);
}

std::string Name(const std::string& raw, CodePage codepage) {
  std::string out;
  AppendName(out, raw, codepage);
  return out;
}

// A text of this machine (a file name, a name typed) alike.
std::string LocalName(const std::string& text) {
  return MarkedText(ShownLocalText(text), Markup::kHtmlName);
}

// A note: sentences, which break at their blanks as any text does.
std::string LocalText(const std::string& text) {
  return MarkedText(ShownLocalText(text), Markup::kHtml);
}

// A date or period key (YYYY-MM-DD, YYYY-Www) kept on one line.
std::string DateHtml(const std::string& date) {
  return "<span class=\"date\">" + Html(date) + "</span>";
}

// A summary of many accounts writes some two million cells: each is put
// with few appends of texts of known size.
constexpr std::string_view kFigureCell = "<td class=\"n\">", kEndCell = "</td>";

// The html is appended as it stands, so the caller must have escaped it. The class "n" marks a
// right-aligned figure and has its opening tag ready made.
void AddCell(std::string& out, std::string_view html, std::string_view cls = "n") {
  if (cls == "n") {
    out.append(kFigureCell);
  } else {
    out.append("<td class=\"").append(cls).append("\">");
  }
  out.append(html).append(kEndCell);
}

// The same cell as a string of its own, for rows that are joined with +.
std::string Cell(const std::string& text, const char* cls = "n") {
  std::string out;
  AddCell(out, text, cls);
  return out;
}

// A cell of a figure, its thousands grouped.
void AddGroupedCell(std::string& out, std::string_view figure) {
  out.append(kFigureCell);
  AddGrouped(out, figure);
  out.append(kEndCell);
}

// An empty from or to is an open end. The result holds span tags and must not be escaped again.
std::string DateRange(const Selection& s) {
  if (s.from.empty() && s.to.empty()) return "all dates";
  if (s.to.empty()) return "from " + DateHtml(s.from);
  if (s.from.empty()) return "up to " + DateHtml(s.to);
  return DateHtml(s.from) + " to " + DateHtml(s.to);
}

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Looked up with WeekdayOfDayNumber's result, so Monday has to stay at index 0.
const char* const kDays[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

// "30 Jan" of a YYYY-MM-DD date (with its year when asked); "" when it is none.
std::string DayAndMonth(const std::string& date, bool with_year) {
  int64_t days = 0;
  // This check must come before the digits are read: std::stoi throws on text without a number,
  // and month - 1 has to fall within kMonths.
  if (!DayNumberOfDate(date, days)) return "";
  int month = std::stoi(date.substr(5, 2)), day = std::stoi(date.substr(8, 2));
  // No-break spaces keep the day, month and year together on one line.
  return std::to_string(day) + "\u00A0" + kMonths[month - 1] +
         (with_year ? "\u00A0" + date.substr(0, 4) : "");
}

// "30 Jan – 5 Feb" (years named when they differ), "1 – 28 Feb", "1 Feb".
std::string DaySpan(const std::string& first, const std::string& last) {
  if (first == last) return DayAndMonth(first, false);
  // The first 4 characters are the year and the first 7 the year and month. 1989-02-01 to
  // 1989-02-28 share all 7, so the start is just "1"; 1988-12-26 to 1989-01-01 differ in the year
  // and give "26 Dec 1988 – 1 Jan 1989". Both arguments must be full dates, as the day is read
  // from position 8.
  bool years = first.substr(0, 4) != last.substr(0, 4);
  std::string from = first.substr(0, 7) == last.substr(0, 7)
                         ? std::to_string(std::stoi(first.substr(8, 2)))
                         : DayAndMonth(first, years);
  return from + " \u2013 " + DayAndMonth(last, years);
}

// A period as a reader finds it: its key, its dates ("1989-W05, 30 Jan –
// 5 Feb"; a day its weekday) and, when the logs cover only part of it,
// which part.
std::string CalendarLabel(const HtmlWriter& w, const std::string& key) {
  std::string first, last;
  std::string out = DateHtml(key);
  // A key that has no bounds at this level is shown alone, without dates or a note on coverage.
  if (!PeriodBounds(key, w.by, first, last)) return out;
  int64_t day = 0;
  if (w.by == PeriodLevel::kDay) {
    if (DayNumberOfDate(key, day)) out += ", " + std::string(kDays[WeekdayOfDayNumber(day)]);
    return out;
  }
  out += ", <span class=\"nb\">" + DaySpan(first, last) + "</span>";
  // Dates written YYYY-MM-DD sort as text in calendar order, so max and min clip the period to the
  // covered days. For the week 1989-01-30 to 1989-02-05 and logs that end on 1989-02-02 the note
  // says "30 Jan – 2 Feb". A period wholly outside the covered days gives from > to and gets no
  // note.
  std::string from = std::max(first, w.covered_first), to = std::min(last, w.covered_last);
  if (!w.covered_first.empty() && from <= to && (from != first || to != last)) {
    out += " <span class=\"part\">(the logs cover <span class=\"nb\">" + DaySpan(from, to) +
           "</span>)</span>";
  }
  return out;
}

// By PC, a period's key is its PC's name and then its period of the
// calendar, if any: the calendar's part.
std::string CalendarPart(const HtmlWriter& w, const std::string& key) {
  const std::string& pc = w.period_pc;
  // One separator stands between the name and the calendar part, hence the + 1: with a PC name of
  // 7 characters the calendar part begins at index 8. A key no longer than the name has no
  // calendar part. w.period_pc must already be that of this key.
  return key.size() > pc.size() ? key.substr(pc.size() + 1) : "";
}

// A period's key as its total row names it.
std::string PeriodName(const HtmlWriter& w, const std::string& key) {
  return w.by_pc ? LocalName(key) : DateHtml(key);
}

// The PC a log is from: its file name without folder and extension, in
// capitals (/logs/manager.log: MANAGER).
std::string PcName(const std::string& log) {
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is taken.
  std::string name = log.substr(log.find_last_of('/') + 1);
  size_t dot = name.rfind('.');
  // Only the last extension goes, so a.b.log becomes A.B. A name whose only dot comes first, such
  // as .log, is kept whole.
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  for (char& c : name) {
    // Changes ASCII letters alone; the bytes of a longer UTF-8 character are left as they are.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

// The browser tab's title: the PCs and the dates, then what the report is.
constexpr size_t kTitlePcs = 4;
std::string PageTitle(const HtmlWriter& w, const ReportHeading& heading,
                      const std::string& report) {
  std::string pcs;
  // Names at most kTitlePcs logs and counts the rest: with 6 logs the title has four names "and 2
  // more".
  for (size_t i = 0; i < heading.logs.size() && i < kTitlePcs; ++i) {
    // The stored PC name, shown as local text (a file name may hold any byte).
    const LogCovered& log = heading.logs[i];
    // A log without a stored PC name is called by its file name.
    pcs += (i ? ", " : "") + ShownLocalText(log.pc.empty() ? PcName(log.name) : log.pc);
  }
  if (heading.logs.size() > kTitlePcs) {
    pcs += " and " + std::to_string(heading.logs.size() - kTitlePcs) + " more";
  }
  std::string dates = w.covered_first.empty() ? ""
                      : w.covered_first == w.covered_last
                          ? w.covered_first
                          : w.covered_first + " \u2013 " + w.covered_last;
  std::string title = pcs;
  if (!dates.empty()) title += (title.empty() ? "" : " \u00B7 ") + dates;
  // A missing part takes its separator with it. The title is plain text, which BeginHtml escapes.
  return (title.empty() ? "" : title + " \u00B7 ") + "Tavix usage report: " + report;
}

// html wrapped in a link to where target leads, when the page has links.
bool HasLinks(const HtmlWriter& w) { return w.links != nullptr && w.links->href; }

// html must already be escaped; only the address is escaped here. An empty address means there is
// no page to lead to, and the html comes back without a link.
std::string Linked(const HtmlWriter& w, const HtmlLinkTarget& target, const std::string& html) {
  if (!HasLinks(w) || html.empty()) return html;
  std::string href = w.links->href(target);
  return href.empty() ? html : "<a href=\"" + Html(href) + "\">" + html + "</a>";
}

// A target within the period whose rows are being written: by PC, its PC
// and its period of the calendar.
HtmlLinkTarget PeriodTarget(const HtmlWriter& w) {
  // Reads w.period and w.period_pc, so both must be set for the current period first. On the whole
  // range w.period is empty, and the target then names neither a PC nor a period.
  HtmlLinkTarget t;
  if (w.by_pc && !w.period.empty()) {
    t.pc = w.period_pc;
    t.period = CalendarPart(w, w.period);
  } else {
    t.period = w.period;
  }
  return t;
}

HtmlLinkTarget UserTarget(const HtmlWriter& w, const std::optional<std::string>& account,
                          bool runs = false) {
  HtmlLinkTarget t = PeriodTarget(w);
  t.runs = runs;
  // Set even when account is nullopt: this tells a link to the runs of no account from a target
  // that asks for no user in particular.
  t.of_user = true;
  t.account = account;
  return t;
}

HtmlLinkTarget PcTarget(const std::string& pc) {
  HtmlLinkTarget t;
  t.pc = pc;
  return t;
}

// A PC's name (local text), a link to its page on a served page.
std::string PcLink(const HtmlWriter& w, const std::string& pc) {
  return Linked(w, PcTarget(pc), LocalName(pc));
}

// A period's row: its label, by PC the PC's name and its period of the
// calendar each leading to its page.
std::string PeriodLabel(const HtmlWriter& w, const std::string& key) {
  if (!w.by_pc) return Linked(w, PeriodTarget(w), CalendarLabel(w, key));
  std::string calendar = CalendarPart(w, key);
  // With --by pc alone the calendar part is empty and the label is just the PC. Otherwise it holds
  // two links, the PC's own page and the page of this PC in this period.
  return "PC " + PcLink(w, w.period_pc) +
         (calendar.empty() ? "" : ", " + Linked(w, PeriodTarget(w), CalendarLabel(w, calendar)));
}

void AddAccountCell(const HtmlWriter& w, const std::optional<std::string>& account,
                    std::string_view extra, std::string& out) {
  // A row of no account gets fixed words and no link, even on a page that has links.
  if (!account) {
    out.append("<td class=\"pseudo ").append(extra).append("\">(no account)</td>");
    return;
  }
  out.append("<td class=\"name ").append(extra).append("\">");
  // Without links neither a target nor a temporary string is made, which matters for a cell
  // written once per user.
  if (HasLinks(w)) {
    out += Linked(w, UserTarget(w, account), Name(*account, w.codepage));
  } else {
    AppendName(out, *account, w.codepage);
  }
  out.append(kEndCell);
}

std::string AccountCell(const HtmlWriter& w, const std::optional<std::string>& account,
                        const char* extra) {
  std::string out;
  AddAccountCell(w, account, extra, out);
  return out;
}

// Gives "(1 other user)" or "(3 other users)"; what must be a noun that takes a plain s.
std::string FoldedText(int64_t folded, const char* what) {
  return "(" + std::to_string(folded) + " other " + what + (folded == 1 ? ")" : "s)");
}

// Runs, hours, %, keystrokes, %, keys/hour, unknown: blanks as the text has,
// thousands grouped as the key figures have them. A sum holding a lone k
// (unknown, at least 100,000,000) has no share and no keys per hour; a share
// of such a sum neither. runs: what the Runs cell shows (nullopt: blank).
void AddFiguresCells(HtmlWriter& w, const Figures& f, const Figures& of,
                     std::optional<int64_t> runs, const HtmlLinkTarget* runs_behind,
                     std::string& out) {
  // What is noted here decides which footnotes EndHtmlSummary writes, so each row has to pass
  // through this call.
  NoteFigures(w.notes, f);
  // A count of 0 is left blank, just as an absent one is.
  if (runs && *runs) {
    std::string shown = Count(*runs);
    AddCell(out, runs_behind ? Linked(w, *runs_behind, shown) : shown);
  } else {
    AddCell(out, "");
  }
  if (AnyEstablished(f)) {
    bool keys_known = f.keys_unknown == 0;
    AddGroupedCell(out, HoursText(f.hours));
    AddCell(out, PercentText(f.hours, of.hours));
    AddGroupedCell(out, KeysText(f.keys, f.keys_rounded, f.keys_unknown));
    // Both the part and the whole must be free of lone k counts; a share of a sum that is only a
    // lower bound would mislead.
    AddCell(out, keys_known && of.keys_unknown == 0
                     ? PercentText(static_cast<double>(f.keys), static_cast<double>(of.keys))
                     : "");
    AddGroupedCell(out, keys_known ? PerHourText(f.keys, f.hours) : "");
  } else {
    // Five blanks stand for hours, its share, keystrokes, its share and keys per hour. The row
    // thus keeps its seven figure cells, and Unknown stays under its heading.
    for (int i = 0; i < 5; ++i) AddCell(out, "");
  }
  if (UnknownCount(f)) {
    AddGroupedCell(out, std::to_string(UnknownCount(f)));
  } else {
    AddCell(out, "");
  }
}

// The same cells as a string. The total rows leave runs_behind out and so show their runs without
// a link.
std::string FiguresCells(HtmlWriter& w, const Figures& f, const Figures& of,
                         std::optional<int64_t> runs, const HtmlLinkTarget* runs_behind = nullptr) {
  std::string out;
  AddFiguresCells(w, f, of, runs, runs_behind, out);
  return out;
}

// The Runs cell of a row whose count is its runs (a program, the DOS
// prompt, a user's runs of a program selected); blank on one of intervals.
std::optional<int64_t> RunsShown(const Figures& f, bool counts_runs) {
  return counts_runs ? std::optional<int64_t>(f.count) : std::nullopt;
}

// The runs a row of the periods' table shows: of intervals their runs and
// returns, of runs (a program selected) their count.
int64_t PeriodRuns(const Figures& f, bool by_program) { return by_program ? f.count : f.parts; }

void CloseTable(HtmlWriter& w, std::string& out) {
  // Does nothing when no table is open, so callers need not check. The tags end the tbody that
  // each table's head opens, then the table and box of OpenTable.
  if (w.in_table) out += "</tbody></table></div>\n";
  w.in_table = false;
}

// A table in a box of its own, which scrolls sideways on a narrow page.
std::string OpenTable(const char* cls) {
  // The caller adds the thead, opens the tbody and sets w.in_table; without that flag CloseTable
  // would leave the tags open.
  return std::string("<div class=\"scroll\"><table class=\"report ") + cls + "\">";
}

}  // namespace

void BeginHtml(HtmlWriter& w, const ReportHeading& heading, const FormatSettings& settings,
               std::string& out) {
  // Whatever the writer held before is lost here, so fields such as by_pc and period_pc have to be
  // set after this call.
  w = HtmlWriter{};
  w.links = settings.links;
  w.codepage = settings.codepage;
  w.several_logs = heading.logs.size() > 1;
  w.by = settings.by;
  // The dates the logs cover, within the dates asked for.
  for (const LogCovered& log : heading.logs) {
    // A log without dates does not take part in the range, but is still listed among the facts
    // below.
    if (log.first_date.empty()) continue;
    // Compared as text, which works for YYYY-MM-DD dates. Logs of January to March and of February
    // to May together give January to May; a gap between two logs does not show.
    if (w.covered_first.empty() || log.first_date < w.covered_first) {
      w.covered_first = log.first_date;
    }
    if (w.covered_last.empty() || log.last_date > w.covered_last) w.covered_last = log.last_date;
  }
  const Selection& s = heading.selection;
  if (!w.covered_first.empty()) {
    // Narrows the range to the dates asked for: logs from 1989-01-10 to 1989-03-20 with --from
    // 1989-02-01 leave 1989-02-01 to 1989-03-20. This has to follow the loop, which needs the
    // logs' own dates.
    if (!s.from.empty() && s.from > w.covered_first) w.covered_first = s.from;
    if (!s.to.empty() && s.to < w.covered_last) w.covered_last = s.to;
    // When the dates asked for miss the logs altogether, both ends are emptied. CalendarLabel and
    // PageTitle take an empty covered_first to mean that no range is known.
    if (w.covered_first > w.covered_last) w.covered_first = w.covered_last = "";
  }
  std::string title = "Tavix usage report: " + settings.report;
  // The browser title and the heading differ: PageTitle puts the PCs and dates first, while the h1
  // says only which report it is. The text in links->top goes in as html, unescaped, ahead of the
  // header.
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<meta name=\"color-scheme\" content=\"light dark\">\n"
         "<title>" + Html(PageTitle(w, heading, settings.report)) + "</title>\n<style>" + kStyle +
         "</style>\n" + (w.several_logs ? kPcGridStyle : "") + "</head>\n<body>\n"
         "<main>\n" + (w.links ? w.links->top : std::string()) + "<header>\n<h1>" + Html(title) + "</h1>\n<dl class=\"facts\">\n";
  for (const LogCovered& log : heading.logs) {
    std::string facts = LocalName(log.name);
    // The PC is named only when there are several logs to tell apart.
    if (w.several_logs && !log.pc.empty()) facts += " (PC " + PcLink(w, log.pc) + ")";
    // A log with no records shows its name alone, without a count or dates.
    if (log.records > 0) {
      facts += " <span class=\"muted\">(" + Count(log.records) + " records";
      if (!log.first_date.empty()) {
        facts += ", " + DateHtml(log.first_date) + " to " + DateHtml(log.last_date);
      }
      facts += ")</span>";
    }
    out += "<dt>Log</dt><dd>" + facts + "</dd>\n";
  }
  out += "<dt>Dates</dt><dd>" + DateRange(s) + "</dd>\n";
  // The names as typed are this machine's text: made valid UTF-8, controls shown.
  out += "<dt>User</dt><dd>" +
         (s.user.empty() ? std::string("all users and accounts") : LocalName(s.user)) + "</dd>\n";
  out += "<dt>Program</dt><dd>" +
         (s.program.empty() ? std::string("all programs") : LocalName(s.program)) + "</dd>\n";
  if (!s.pc.empty()) out += "<dt>PC</dt><dd>" + LocalName(s.pc) + "</dd>\n";
  std::string slot = SlotText(s.weekday, s.hour);
  if (!slot.empty()) out += "<dt>Slot</dt><dd>runs with time on " + Html(slot) + "</dd>\n";
  if (settings.by != PeriodLevel::kNone || settings.by_pc) {
    out += "<dt>By</dt><dd>" + SplitName(settings.by, settings.by_pc) + "</dd>\n";
  }
  out += "</dl>\n</header>\n";
  if (!heading.notes.empty()) {
    out += "<ul class=\"notes\">\n";
    for (const std::string& note : heading.notes) {
      out += "<li>" + LocalText(note) + "</li>\n";
    }
    out += "</ul>\n";
  }
}

namespace {

// A chart's figure: its caption (the title, or caption's html when the
// caption holds more than its text, links), the wide and the narrow form,
// and a note under them when the chart needs one.
std::string Figure(const char* cls, const std::string& title, const std::string& wide,
                   const std::string& narrow, const std::string& note = "",
                   const std::string& caption = "") {
  // The title is escaped here, but note, caption, wide and narrow are html and go in unchanged.
  // Both forms of the chart are always written, since the style picks one when the page is shown.
  return std::string("<figure class=\"") + cls + "\"><figcaption>" +
         (caption.empty() ? Html(title) : caption) +
         "</figcaption>\n" + wide + narrow +
         (note.empty() ? "" : "<p class=\"note\">" + note + "</p>") + "</figure>\n";
}

// When the series folded into "other" add up to more hours than any series
// shown, the chart says so: its largest block is not one user.
std::string FoldedSeriesNote(const StackedChart& chart) {
  const ChartBar* other = nullptr;
  double most = 0;
  for (const ChartBar& s : chart.series) {
    if (s.label == ChartLabel::kOther) {
      other = &s;
    } else {
      most = std::max(most, s.hours);
    }
  }
  // No folded series, or one below the largest series shown, needs no note. With 12 hours in other
  // and 10 in the largest named series the note appears; with 8 in other it does not.
  if (other == nullptr || other->hours < most) return "";
  return "other (" + std::to_string(other->folded) + ") is the " + std::to_string(other->folded) +
         " users and accounts of fewest hours folded into one, together more than any one "
         "shown; the summary below has each.";
}

}  // namespace

namespace {

// A grid's slot leads to the runs behind it, of pc when given.
SlotLink SlotLinkOf(const HtmlWriter& w, const std::optional<std::string>& pc) {
  // Without links an empty link function is returned, and the grid's slots lead nowhere.
  if (w.links == nullptr || !w.links->href) return {};
  // The function holds w by reference and so must not outlive it; pc is copied and can go away
  // sooner. Here each such function is used up while its chart is drawn.
  return [&w, pc](int weekday, int hour) {
    HtmlLinkTarget t;
    t.runs = true;
    t.pc = pc;
    t.weekday = weekday;
    t.hour = hour;
    return w.links->href(t);
  };
}

// With several PCs: the hours per PC, and each PC's grid beside the
// others' on one scale, so that one PC's mornings can be set beside
// another's.
void AddPcCharts(const HtmlWriter& w, const ChartSet& charts, CodePage cp, std::string& out) {
  const std::string per_pc = "Hours per PC by user or account";
  // Stays empty on a page without links, and the columns are then drawn without them.
  PeriodLink to_pc;
  if (w.links != nullptr && w.links->href) {
    to_pc = [&w](const std::string& pc) { return w.links->href(PcTarget(pc)); };
  }
  out += Figure("wide", per_pc, SvgStackedColumns(charts.by_pc, per_pc, cp, ChartForm::kWide, to_pc),
                SvgStackedColumns(charts.by_pc, per_pc, cp, ChartForm::kNarrow, to_pc),
                FoldedSeriesNote(charts.by_pc));
}

void AddPcGrids(const HtmlWriter& w, const ChartSet& charts, std::string& out) {
  double most = 0;
  // The busiest slot of any PC becomes the scale of them all. If one PC peaks at 3 hours and
  // another at 12, both grids are drawn against 12, and equal shades mean equal hours.
  for (const UsageGrid& grid : charts.pc_grids) most = std::max(most, MostSlotHours(grid));
  // Grid i belongs to the PC named by period i of the by_pc chart, so both lists must be in the
  // same order. The loop stops at the shorter of them.
  for (size_t i = 0; i < charts.pc_grids.size() && i < charts.by_pc.periods.size(); ++i) {
    const std::string& pc = charts.by_pc.periods[i];
    const std::string title = "When " + ShownLocalText(pc) + " was used";
    SlotLink link = SlotLinkOf(w, pc);
    // The title is plain text for the chart itself; the caption says the same with the PC's name
    // as a link.
    out += Figure("half pc-grid", title,
                  SvgTallUsageGrid(charts.pc_grids[i], title, ChartForm::kWide, most, link),
                  SvgTallUsageGrid(charts.pc_grids[i], title, ChartForm::kNarrow, most, link), "",
                  "When " + PcLink(w, pc) + " was used");
  }
}

}  // namespace

void AddHtmlCharts(HtmlWriter& w, const ChartSet& charts, std::string& out) {
  out += "<h2>At a glance</h2>\n<div class=\"key-figures\">";
  // value and what go in as html, so a caller must pass figures or text that need no escaping.
  auto figure = [&out](const std::string& value, const std::string& what,
                       const char* cls = "") {
    out += std::string("<div class=\"") + cls + "\"><b>" + value + "</b><span>" + what +
           "</span></div>";
  };
  const Figures& t = charts.total;
  // Nothing matched: 0 hours and 0 keystrokes, known; unknown only when
  // every elapsed time was left blank.
  bool known = AnyEstablished(t) || t.count == 0;
  figure(known ? Grouped(HoursText(t.hours)) : "unknown", "hours");
  figure(known ? Grouped(KeysText(t.keys, t.keys_rounded, t.keys_unknown)) : "unknown",
         "keystrokes");
  figure(Count(static_cast<int64_t>(charts.users_count)),
         charts.users_count == 1 ? "user or account" : "users and accounts");
  if (!charts.first_date.empty()) {
    bool one_day = charts.last_date == charts.first_date;
    // A single day is shown once instead of as a range from that day to itself.
    figure(DateHtml(charts.first_date) + (one_day ? "" : " &ndash; " + DateHtml(charts.last_date)),
           "first and last day with figures", "dates");
  }
  out += "</div>\n<div class=\"charts\">\n";
  const CodePage cp = w.codepage;
  // On a served page a user's bar leads to the user's page, a program's to
  // the program's.
  BarLink to_user, to_program;
  PeriodLink to_period;
  if (w.links != nullptr && w.links->href) {
    to_period = [&w, &charts](const std::string& period) {
      HtmlLinkTarget target;
      target.period = period;
      // The level comes from the chart and not from w.by, which belongs to the tables, so the
      // target reads the key in the form the chart gave it.
      target.level = charts.over_time.level;
      return w.links->href(target);
    };
    to_user = [&w](const ChartBar& bar) {
      // A bar that stands for no single name, such as the folded rest, gets an empty address and
      // so no link.
      if (bar.label != ChartLabel::kName) return std::string();
      // HtmlReport writes the charts before any period begins, so w.period is still empty and the
      // link covers the whole range.
      return w.links->href(UserTarget(w, bar.name));
    };
    to_program = [&w](const ChartBar& bar) {
      if (bar.label != ChartLabel::kName) return std::string();
      HtmlLinkTarget program;
      program.program = bar.name;
      return w.links->href(program);
    };
  }
  const ChartForm wide = ChartForm::kWide, narrow = ChartForm::kNarrow;
  const std::string users = "Hours per user or account";
  out += Figure("half", users, SvgHoursBars(charts.users, users, cp, wide, to_user),
                SvgHoursBars(charts.users, users, cp, narrow, to_user));
  const std::string programs = "Programs with the most hours";
  out += Figure("half", programs, SvgHoursBars(charts.programs, programs, cp, wide, to_program),
                SvgHoursBars(charts.programs, programs, cp, narrow, to_program));
  std::string level = PeriodLevelName(charts.over_time.level);
  const std::string over_time = "Hours per " + level + " by user or account";
  out += Figure("wide", over_time, SvgStackedColumns(charts.over_time, over_time, cp, wide, to_period),
                SvgStackedColumns(charts.over_time, over_time, cp, narrow, to_period),
                FoldedSeriesNote(charts.over_time));
  // Counted from the chart's own columns, not from the number of logs.
  bool several_pcs = charts.by_pc.periods.size() > 1;
  if (several_pcs) AddPcCharts(w, charts, cp, out);
  const std::string grid = std::string(several_pcs ? "When the PCs were used" : "When the PC was used") +
                           ": hours by weekday and hour of day";
  // nullopt leaves the PC open, so a slot of this grid leads to the runs of all PCs; AddPcGrids
  // gives each of its grids a PC.
  SlotLink to_runs = SlotLinkOf(w, std::nullopt);
  out += Figure("wide", grid, SvgUsageGrid(charts.grid, grid, wide, 0, to_runs),
                SvgUsageGrid(charts.grid, grid, narrow, 0, to_runs));
  // Adds nothing when there are no grids per PC, so it needs no check here.
  AddPcGrids(w, charts, out);
  const std::string rates = "Keystrokes per hour by program: typing or only looking";
  out += Figure("wide", rates, SvgKeysPerHourBars(charts.keys_per_hour, rates, cp, wide, to_program),
                SvgKeysPerHourBars(charts.keys_per_hour, rates, cp, narrow, to_program));
  out += "</div>\n";
}

namespace {

// The head has eight columns: the name and the seven cells that AddFiguresCells writes. The
// colspan of a period's heading row counts on the same eight.
void SummaryTableHead(HtmlWriter& w, const std::string& title, const char* cls,
                      const char* first_column, std::string& out) {
  out += "<h2>" + Html(title) + "</h2>\n" + OpenTable(cls) + "<thead><tr><th>" + first_column +
         "</th><th class=\"n\">Runs</th><th class=\"n\">Hours</th>"
         "<th class=\"n\">%</th><th class=\"n\">Keystrokes</th><th class=\"n\">%</th>"
         "<th class=\"n\">Keys/hour</th><th class=\"n\">Unknown</th></tr></thead><tbody>\n";
  w.in_table = true;
}

}  // namespace

void BeginHtmlSummary(HtmlWriter& w, std::string& out) {
  SummaryTableHead(w, "Summary", "summary", "User or account / program", out);
}

void BeginHtmlPeriods(HtmlWriter& w, PeriodLevel by, int64_t most_rows, std::string& out) {
  // most_rows is the most rows the table could need. Above the limit each period shrinks to one
  // row with its total, and BeginHtmlSummaryPeriod reads this flag to choose between the two
  // forms.
  w.period_users = most_rows <= kMostHtmlPeriodRows;
  w.by = by;
  std::string level = PeriodLevelName(by);
  // by_pc has to be set before this call. With --by pc alone the level has no name and the heading
  // says "PC"; with a level as well it says "PC and" that level.
  if (w.by_pc) level = level.empty() ? "PC" : "PC and " + level;
  if (!w.period_users) {
    out += "<p class=\"foot\">So many periods that each " + level +
           " shows its total only; the csv and json reports hold every " + level +
           "'s users and programs, and a shorter range (--from, --to) shows them here.</p>\n";
  }
  SummaryTableHead(w, "Summary by " + level, "periods",
                   w.period_users ? "Period / user or account" : "Period", out);
}

void EndHtmlPeriods(HtmlWriter& w, std::string& out) {
  CloseTable(w, out);
  out += "<p class=\"foot\">Runs of a user or account and of a period: its program runs and "
         "returns to the DOS prompt" +
         std::string(w.by_program_periods ? " (here: its runs of the program)" : "") + ".</p>\n";
}

// Returns whether rows of users are to follow. On false the period is already complete in one row,
// total included, and a closing total row would repeat it.
bool BeginHtmlSummaryPeriod(HtmlWriter& w, const std::string& period, const Figures& total,
                            bool by_period, bool by_program, std::string& out) {
  // Set before any label or target is made, since PeriodTarget reads it. The whole range gets an
  // empty period even when the caller passes a key, so links from its rows carry no period.
  w.period = by_period ? period : "";
  // A copy of the period's target that leads to its runs; the label goes to the period's page
  // instead.
  HtmlLinkTarget runs = PeriodTarget(w);
  runs.runs = true;
  if (by_period) w.by_program_periods = by_program;
  // The short form for a table of too many periods: label and figures share a row, and its shares
  // are of the period itself.
  if (by_period && !w.period_users) {
    out += "<tr class=\"ptotal\"><td>" + PeriodLabel(w, period) + "</td>" +
           FiguresCells(w, total, total, PeriodRuns(total, by_program), &runs) + "</tr>\n";
    return false;
  }
  if (by_period) {
    out += "<tr class=\"period\"><td colspan=\"8\">" + PeriodLabel(w, period) +
           "</td></tr>\n";
  }
  return true;
}

void AddHtmlSummaryUser(HtmlWriter& w, const UserLine& user, const Figures& total,
                        bool by_period, bool by_program, std::string& out) {
  out += "<tr class=\"user\">";
  if (user.folded > 0) {
    out += "<td class=\"pseudo\">" + FoldedText(user.folded, "user") + "</td>";
  } else {
    AddAccountCell(w, user.account, "", out);
  }
  // A period's table shows runs and returns to the DOS prompt together. In the whole range's table
  // the cell stays blank, because the count there is of intervals, unless a program is selected
  // and the count is of runs.
  std::optional<int64_t> runs = by_period ? PeriodRuns(user.figures, by_program)
                                          : RunsShown(user.figures, by_program);
  // A page with no links (a file) makes no targets: a summary has a row a user.
  HtmlLinkTarget behind;
  // A folded row stands for several users, so no single page of runs lies behind its figures.
  bool linked = HasLinks(w) && user.folded == 0;
  if (linked) behind = UserTarget(w, user.account, true);
  // The shares are of total, which is the period's own in a period's table and the whole range's
  // otherwise.
  AddFiguresCells(w, user.figures, total, runs, linked ? &behind : nullptr, out);
  out += "</tr>\n";
}

void AddHtmlSummaryProgram(HtmlWriter& w, const UserLine& user, const ProgramLine& p,
                           std::string& out) {
  out += "<tr class=\"program\">";
  HtmlLinkTarget page, behind;
  bool links = HasLinks(w);
  // Two targets are built from one: page leads to this user's program, and behind to the runs that
  // make up its count. For a folded program neither is used.
  if (links) {
    page = UserTarget(w, user.account);
    page.program = p.program;
    behind = page;
    behind.runs = true;
  }
  // The count is a link only when the row means one program of one user; if either is folded it is
  // plain text.
  bool linked = links && p.folded == 0 && user.folded == 0;
  if (p.folded > 0) {
    out += "<td class=\"sub pseudo\">" + FoldedText(p.folded, "program") + "</td>";
  } else {
    const std::string& name = NameText(
        w.names, p.program, [&w](const std::string& raw) { return Name(raw, w.codepage); });
    out += "<td class=\"sub name\">";
    out += links ? Linked(w, page, name) : name;
    out += "</td>";
  }
  // The shares are of the user's figures, not of the table's total as on the user's own row.
  AddFiguresCells(w, p.figures, user.figures, RunsShown(p.figures, true),
                  linked ? &behind : nullptr, out);
  out += "</tr>\n";
}

void AddHtmlSummaryDosPrompt(HtmlWriter& w, const UserLine& user, bool by_program,
                             std::string& out) {
  // The same conditions as DosPromptRecord, so the page and the csv show this row in the same
  // cases. Time at the prompt belongs to no program, hence no row when a program is selected.
  if (!by_program && user.dos_prompt.count > 0 && user.folded == 0) {
    out += "<tr class=\"dos\"><td class=\"sub pseudo\">(DOS prompt)</td>";
    AddFiguresCells(w, user.dos_prompt, user.figures, RunsShown(user.dos_prompt, true), nullptr,
                    out);
    out += "</tr>\n";
  }
}

void EndHtmlSummaryPeriod(HtmlWriter& w, const std::string& period, const Figures& total,
                          bool by_period, bool by_program, std::string& out) {
  // The whole range gets no total row here; EndHtmlSummary writes it, and one here would double
  // it.
  if (by_period) {
    out += "<tr class=\"total\"><td>Total " + PeriodName(w, period) + "</td>" +
           FiguresCells(w, total, total, PeriodRuns(total, by_program)) + "</tr>\n";
  }
}

void AddHtmlSummaryPeriod(HtmlWriter& w, const PeriodLines& period, bool by_period,
                          bool by_program, std::string& out) {
  // On false the period's single row already holds its total, so the users and
  // EndHtmlSummaryPeriod are both skipped.
  if (!BeginHtmlSummaryPeriod(w, period.period, period.total, by_period, by_program, out)) return;
  for (const UserLine& user : period.users) {
    AddHtmlSummaryUser(w, user, period.total, by_period, by_program, out);
    if (by_period) continue;  // a period's programs: in the whole range's table, and csv
    for (const ProgramLine& p : user.programs) AddHtmlSummaryProgram(w, user, p, out);
    AddHtmlSummaryDosPrompt(w, user, by_program, out);
  }
  EndHtmlSummaryPeriod(w, period.period, period.total, by_period, by_program, out);
}

// Ends the whole range's table with its total, then explains the marks used. It closes the table
// itself, so the EndHtml that follows finds none open.
void EndHtmlSummary(HtmlWriter& w, const Figures& total, bool by_program, std::string& out) {
  out += "<tr class=\"total\"><td>Total</td>" +
         FiguresCells(w, total, total, RunsShown(total, by_program)) +
         "</tr>\n";
  CloseTable(w, out);
  out += "<p class=\"foot\">";
  out += by_program ? "Users: % of all hours and keystrokes of the program's runs."
                    : "Users: % of all hours and keystrokes; programs and the DOS prompt: "
                      "% of the user's or account's.";
  // Each explanation appears only if a row needed it. The notes are not reset between tables, so a
  // mark that occurs only in the periods' table is explained here too.
  if (w.notes.rounded) {
    out += " * includes keystroke counts that the dump gave in thousands (108k as 108,000).";
  }
  if (w.notes.keys_unknown) {
    out += " \u2265: the least a sum can be that holds counts the dump gave as a lone k, each "
           "at least 100,000,000 and not known; it has no % or keys/hour.";
  }
  if (w.notes.unknown) {
    out += " Unknown: intervals, runs or returns to the DOS prompt whose elapsed time the dump "
           "left blank; a user's or account's counts its own and its programs' and DOS "
           "prompt's, the total every user's. They are not in the hours, keystrokes or %, but "
           "for the runs and returns of such an interval.";
  }
  out += "</p>\n";
}

// Writes a summary that is already whole in memory, with all its periods in one table. HtmlReport
// takes periods one by one instead and gives them a table of their own.
void AddHtmlSummary(HtmlWriter& w, const SummaryView& view, std::string& out) {
  BeginHtmlSummary(w, out);
  for (const PeriodLines& period : view.periods) {
    AddHtmlSummaryPeriod(w, period, view.by != PeriodLevel::kNone, view.by_program, out);
  }
  EndHtmlSummary(w, view.total, view.by_program, out);
}

namespace {

// The table of the detailed or dump rows, opened before its first row: its
// heading and its columns' heads, a PC column first with several logs.
void OpenRowsTable(HtmlWriter& w, const char* title, const char* cls, const char* heads,
                   std::string& out) {
  // Each row calls this, and only the first finds no open table. A report without rows therefore
  // never opens one, which AddHtmlRunsTotal relies on to say that nothing was found.
  if (w.in_table) return;
  out += std::string("<h2>") + title + "</h2>\n" + OpenTable(cls) + "<thead><tr>";
  if (w.several_logs) out += "<th>PC</th>";
  out += std::string(heads) + "</tr></thead><tbody>\n";
  w.in_table = true;
}

}  // namespace

void AddHtmlRunRow(HtmlWriter& w, const DetailedRow& run, std::string& out) {
  OpenRowsTable(w, "Program runs", "detailed",
                "<th>Date</th><th>Start</th><th>Program</th><th class=\"n\">Hours</th>"
                "<th class=\"n\">Keystrokes</th><th class=\"n\">Keys/hour</th>",
                out);
  // The prefix keeps the key of no account, "n", apart from that of an account whose name is
  // empty, "u", or is itself n, "un".
  std::string user = run.account ? "u" + *run.account : "n";
  // The first row always gets a heading, whatever last_user holds. A heading comes at each change
  // of user, so runs must arrive grouped by user or the same name would head several blocks.
  if (w.rows == 0 || user != w.last_user) {
    out += "<tr class=\"user\">" +
           AccountCell(w, run.account, "") + "<td colspan=\"" +
           std::to_string(w.several_logs ? 6 : 5) + "\"></td></tr>\n";
    w.last_user = user;
  }
  ++w.rows;
  out += "<tr>";
  if (w.several_logs) out += "<td class=\"name\">" + PcLink(w, run.pc) + "</td>";
  // The program's name leads to that program as used by this account, not to the program over all
  // users.
  HtmlLinkTarget program = UserTarget(w, run.account);
  program.program = run.program;
  out += "<td class=\"date\">" + Html(run.date) + "</td><td class=\"date\">" + Html(run.time) +
         "</td><td class=\"name\">" + Linked(w, program, Name(run.program, w.codepage)) + "</td>";
  out += Cell(run.hours ? Grouped(HoursText(*run.hours)) : "unknown");
  // The order of the cases matters: without hours the cell is blank whatever keys holds. A lone k
  // comes next, passed to KeysText as a count of 1, with 0 standing in when no other keystrokes
  // are known. A plain count is looked at last.
  out += Cell(!run.hours         ? ""
              : run.keys_unknown ? Grouped(KeysText(run.keys.value_or(0), run.keys_rounded, 1))
              : run.keys         ? Grouped(KeysText(*run.keys, run.keys_rounded, 0))
                                 : "");
  std::optional<int64_t> rate = KeysPerHour(run.keys, run.hours);
  // KeysPerHour gives nothing for unknown keystrokes and for hours of 0, so the cell is blank
  // then, with no division by 0.
  out += Cell(run.hours && rate ? Count(*rate) : "") + "</tr>\n";
}

namespace {

// "Total, 21 runs, 1 unknown" and the figures of the runs, as the text has.
void RunsFiguresRow(HtmlWriter& w, const char* cls, const std::string& label,
                    const Figures& total, std::string& out) {
  std::string runs = Count(total.count) + (total.count == 1 ? " run" : " runs");
  // The number of unknown runs is named only when there are some, so a total may read "21 runs"
  // alone.
  if (total.unknown) runs += ", " + Count(total.unknown) + " unknown";
  // The label spans date, start and program, and the PC column if there is one; the three figure
  // cells then fall under their headings.
  out += std::string("<tr class=\"") + cls + "\"><td colspan=\"" +
         std::to_string(w.several_logs ? 4 : 3) + "\">" + label + ", " + runs + "</td>";
  if (AnyEstablished(total)) {
    out += Cell(Grouped(HoursText(total.hours))) +
           Cell(Grouped(KeysText(total.keys, total.keys_rounded, total.keys_unknown))) +
           Cell(total.keys_unknown == 0 ? Grouped(PerHourText(total.keys, total.hours)) : "");
  } else {
    // With no elapsed time known the three figures stay blank rather than show a sum of 0.
    out += Cell("") + Cell("") + Cell("");
  }
  out += "</tr>\n";
}

}  // namespace

void AddHtmlRunsSubtotal(HtmlWriter& w, const Figures& subtotal, std::string& out) {
  // Before any run has been written there is no table for a subtotal to stand in, so it is
  // dropped.
  if (w.in_table) RunsFiguresRow(w, "subtotal", "Subtotal", subtotal, out);
}

void AddHtmlRunsTotal(HtmlWriter& w, const Figures& total, std::string& out) {
  // No open table means that no run row came, as OpenRowsTable opens it with the first one. The
  // page then gets a sentence in place of an empty table.
  if (!w.in_table) {
    out += "<h2>Program runs</h2>\n<p>No program runs within the settings.</p>\n";
    return;
  }
  RunsFiguresRow(w, "total", "Total", total, out);
  CloseTable(w, out);
}

void AddHtmlDumpRow(HtmlWriter& w, const DumpRow& line, std::string& out) {
  OpenRowsTable(w, "Dump lines", "dump",
                "<th>Date</th><th>Time</th><th>Kind</th><th class=\"n\">Keystrokes</th>"
                "<th class=\"n\">Hours</th><th>Text</th>",
                out);
  ++w.rows;
  const DumpRow& f = line;
  out += "<tr>";
  if (w.several_logs) out += "<td>" + LocalName(line.pc) + "</td>";
  out += "<td class=\"date\">" + Html(f.date) + "</td><td class=\"date\">" + Html(f.time) +
         "</td><td>" + std::string(1, f.kind) + "</td>";
  // A lone k shows just the least it can stand for, whatever else f.keys holds; a line without a
  // count stays blank.
  out += Cell(f.keys_unknown ? "\u2265" + Count(kLeastLoneK)
              : f.keys       ? Grouped(KeysText(*f.keys, f.keys_rounded, 0))
                             : "");
  // Starts as an empty string, so a line without hours gives a blank cell. Known hours always show
  // five decimals, 0.05 as 0.05000.
  char hours[64] = "";
  if (f.hours) std::snprintf(hours, sizeof hours, "%.5f", *f.hours);
  out += Cell(Grouped(hours));
  // Only S, I and P lines have a text; a D line's empty one shows as nothing.
  std::string text = f.kind == 'D' ? MarkedText(VisibleName(f.text, w.codepage), Markup::kHtml)
                                   : MarkedText(ShownName(f.text, w.codepage), Markup::kHtml);
  out += "<td>" + text + (f.control_c ? " ^C" : "") + "</td></tr>\n";
}

namespace {

// An interval's cells: its PC, its start, its end as far as known ("+"
// after an end not known).
std::string SideCells(const OverlapSide& side) {
  // Three cells for one interval; the two sides of a row fill the first six columns of
  // kOverlapHeads, and the minutes take the seventh.
  return "<td class=\"name\">" + LocalName(side.pc) + "</td><td class=\"date\">" +
         Html(side.start_date + " " + side.start_time) + "</td><td class=\"date\">" +
         Html(side.end_date + " " + side.end_time) + (side.end_unknown ? "+" : "") + "</td>";
}

const char* const kOverlapHeads =
    "<th>PC</th><th>Started</th><th>Ended</th><th>PC</th><th>Started</th><th>Ended</th>"
    "<th class=\"n\">Minutes</th>";

}  // namespace

// Writes two tables one after the other from a single stream of rows. Overlaps and notes fill the
// first; the first account or total row closes it and opens the second. The rows must therefore
// come as pairs, then accounts, then the total, whose row closes the second table and adds the
// explanation.
void AddHtmlOverlapRow(HtmlWriter& w, const OverlapRow& row, std::string& out) {
  switch (row.kind) {
    case OverlapRowKind::kOverlap:
    case OverlapRowKind::kNote: {
      if (!w.in_table) {
        out += std::string("<h2>Accounts on two PCs at once</h2>\n") + OpenTable("overlaps") +
               "<thead><tr>" + kOverlapHeads + "</tr></thead><tbody>\n";
        w.in_table = true;
      }
      // Heads each account's pairs once, provided that its rows come together. The first row gets
      // its heading whatever last_user holds.
      if (w.rows == 0 || row.account != w.last_user) {
        out += "<tr class=\"user\">" + AccountCell(w, row.account, "") +
               "<td colspan=\"6\"></td></tr>\n";
        w.last_user = row.account;
      }
      // Only pairs are counted, notes included, so the number of rows in the page's last line
      // leaves the accounts' totals out.
      ++w.rows;
      NoteName(w.notes, row.account, w.codepage);
      NoteText(w.notes, row.first.pc);
      NoteText(w.notes, row.second.pc);
      bool note = row.kind == OverlapRowKind::kNote;
      // For 75 minutes this gives 75, or ≥75 when an end is not known; a note puts either in
      // parentheses below.
      std::string minutes = (row.at_least ? "\u2265" : "") + Count(row.minutes);
      out += note ? "<tr class=\"note\" title=\"on one PC twice at once: its clock set back?\">"
                  : "<tr>";
      out += SideCells(row.first) + SideCells(row.second) +
             Cell(note ? "(" + minutes + ")" : minutes) + "</tr>\n";
      break;
    }
    case OverlapRowKind::kAccount:
    case OverlapRowKind::kTotal: {
      // True only for the first account or total row, as the flag is set once the second table is
      // open.
      if (!w.overlap_totals) {
        // No table by now means that no pair came. The page says so and still goes on to the
        // totals table.
        if (!w.in_table) {
          out += "<h2>Accounts on two PCs at once</h2>\n"
                 "<p>No account was in use on two PCs at once.</p>\n";
        }
        CloseTable(w, out);
        out += std::string("<h2>Shared accounts</h2>\n") + OpenTable("overlap-totals") +
               "<thead><tr><th>Account</th><th class=\"n\">Overlaps</th>"
               "<th class=\"n\">Minutes</th><th class=\"n\">Notes</th></tr></thead><tbody>\n";
        w.in_table = w.overlap_totals = true;
      }
      bool total = row.kind == OverlapRowKind::kTotal;
      out += total ? "<tr class=\"total\"><td>Total</td>"
                   : "<tr>" + AccountCell(w, row.account, "");
      // Overlaps and minutes show a 0, while a row without notes leaves that cell blank.
      out += Cell(Count(row.overlaps)) + Cell(Count(row.overlap_minutes)) +
             Cell(row.notes ? Count(row.notes) : "") + "</tr>\n";
      // The table is closed here because the total is the last row; the text on the marks has to
      // stand outside it.
      if (total) {
        CloseTable(w, out);
        out += "<p class=\"foot\">Two intervals overlap when they have a minute in common;"
               " + after an end: not known, the interval lasted at least until then, and its"
               " overlap at least its minutes (\u2265). A note (in parentheses): one PC twice"
               " at once, which a sound log cannot hold.</p>\n";
      }
      break;
    }
  }
}

void EndHtml(HtmlWriter& w, std::string& out) {
  // Closes what the dump lines leave open, since they have no total row to end their table.
  CloseTable(w, out);
  // Runs, dump lines and overlap pairs raise w.rows; a summary's rows do not, so a summary ends
  // without this line.
  if (w.rows > 0) {
    out += "<p class=\"foot\">" + Count(w.rows) + (w.rows == 1 ? " row" : " rows") + ".</p>\n";
  }
  out += "</main>\n</body>\n</html>\n";
}

namespace {

// The html page: its heading and charts, then the summary's tables (with
// --by the periods' first), the runs or the dump lines as they come, and
// the page's end.
class HtmlReport : public Renderer {
 public:
  RenderNeeds Needs(ReportKind kind) const override {
    return {kind == ReportKind::kSummary || kind == ReportKind::kDetailed,
            kind == ReportKind::kSummary};
  }

  bool Begin(const RenderStart& start, Sink& sink) override {
    kind_ = start.heading.kind;
    by_ = start.settings.by;
    split_ = by_ != PeriodLevel::kNone || start.settings.by_pc;
    by_program_ = start.by_program;
    // A copy, because start is const and the note that nothing matched has to join the heading's
    // own notes.
    ReportHeading said = start.heading;
    if (start.empty) said.notes.push_back(kNothingMatched);
    BeginHtml(w_, said, start.settings, out_);
    if (start.charts != nullptr) AddHtmlCharts(w_, *start.charts, out_);
    if (kind_ == ReportKind::kSummary && !split_) BeginHtmlSummary(w_, out_);
    if (kind_ == ReportKind::kSummary && split_) {
      // Must stand between BeginHtml, which clears the writer, and BeginHtmlPeriods, which reads
      // by_pc for its heading.
      w_.by_pc = start.settings.by_pc;
      // Per period: a row for it, one per user (and no account), its total.
      int64_t periods = start.most_periods > 0 ? start.most_periods : 1;
      int64_t users = start.charts != nullptr ? static_cast<int64_t>(start.charts->users_count) : 0;
      // An upper bound, not a count: 52 periods and 40 users give 52 * 43 = 2236 rows. Without a
      // known number of periods it counts one, and without charts no users.
      BeginHtmlPeriods(w_, by_, periods * (users + 3), out_);
    }
    Flush(sink);
    return true;
  }

  bool BeginPeriod(const GroupedPeriod& period, Sink& sink) override {
    // Kept for the calls that follow, as User and EndPeriod are not given the period's key and
    // total.
    period_ = period;
    // Period 0 is the whole range; any other number is one of the periods of --by.
    by_period_ = period.period != 0;
    // Set before BeginHtmlSummaryPeriod, whose label and links take the PC from it.
    w_.period_pc = period.pc;
    // The whole range marks the end of the periods, so it must come after all of them and only
    // once, or the tables would be closed and opened again.
    if (!by_period_ && split_) {
      // The periods' table, then the whole range's with its programs.
      EndHtmlPeriods(w_, out_);
      BeginHtmlSummary(w_, out_);
    }
    bool rows =
        BeginHtmlSummaryPeriod(w_, period.key, period.total, by_period_, by_program_, out_);
    Flush(sink);
    // False tells the caller that the period is complete in its one row and that no users are
    // wanted.
    return rows;
  }

  bool User(const UserLine& user, Sink& sink) override {
    AddHtmlSummaryUser(w_, user, period_.total, by_period_, by_program_, out_);
    Flush(sink);
    // A period's programs: in the whole range's table, and csv.
    return !by_period_;
  }

  void Program(const UserLine& user, const ProgramLine& program, Sink& sink) override {
    AddHtmlSummaryProgram(w_, user, program, out_);
    Flush(sink);
  }

  void EndUser(const UserLine& user, Sink& sink) override {
    // In a period's table the DOS prompt is left out like the programs, so a user there has a
    // single row.
    if (!by_period_) AddHtmlSummaryDosPrompt(w_, user, by_program_, out_);
    Flush(sink);
  }

  bool EndPeriod(Sink& sink) override {
    EndHtmlSummaryPeriod(w_, period_.key, period_.total, by_period_, by_program_, out_);
    Flush(sink);
    return true;
  }

  void Row(const DetailedRow& row, Sink& sink) override {
    // A row of any other kind writes nothing.
    if (row.kind == DetailedRowKind::kRun) AddHtmlRunRow(w_, row, out_);
    if (row.kind == DetailedRowKind::kSubtotal) AddHtmlRunsSubtotal(w_, row.figures, out_);
    if (row.kind == DetailedRowKind::kTotal) AddHtmlRunsTotal(w_, row.figures, out_);
    Flush(sink);
  }

  void Row(const DumpRow& row, Sink& sink) override {
    AddHtmlDumpRow(w_, row, out_);
    Flush(sink);
  }

  void Row(const OverlapRow& row, Sink& sink) override {
    AddHtmlOverlapRow(w_, row, out_);
    Flush(sink);
  }

  bool End(const RenderEnd& end, Sink& sink) override {
    // Has to come before EndHtml, which ends the page: the summary's total row and footnotes
    // belong inside it.
    if (kind_ == ReportKind::kSummary) EndHtmlSummary(w_, end.total, by_program_, out_);
    EndHtml(w_, out_);
    Flush(sink);
    return true;
  }

 private:
  void Flush(Sink& sink) {
    WriteSink(sink, out_);
    // Without this the next flush would send the same text again. It also keeps a long report from
    // piling up in memory.
    out_.clear();
  }

  // Carries the open table, the last user and the notes from call to call; Begin resets it through
  // BeginHtml.
  HtmlWriter w_;
  std::string out_;
  ReportKind kind_ = ReportKind::kSummary;
  PeriodLevel by_ = PeriodLevel::kNone;
  bool split_ = false;  // --by: by period, by PC or both
  bool by_program_ = false;
  // Whether the period in hand is one of --by rather than the whole range; BeginPeriod sets it
  // anew each time, while split_ holds for the whole report.
  bool by_period_ = false;
  GroupedPeriod period_;
};

}  // namespace

std::unique_ptr<Renderer> MakeHtmlRenderer() { return std::make_unique<HtmlReport>(); }
