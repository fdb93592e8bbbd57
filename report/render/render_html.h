// The reports as one self-contained html page: inline CSS (with a print
// stylesheet that fits A4 and Letter), the charts as inline SVG, and the
// report's table with the same figures as the text report. No script, no
// reference outside the file: it opens in any browser with no network.
// Names pass through the visible form, then html escaping.

#ifndef REPORT_RENDER_RENDER_HTML_H_
#define REPORT_RENDER_RENDER_HTML_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "query/chart_data.h"
#include "render/footnotes.h"
#include "render/format_names.h"
#include "render/format_rows.h"
#include "query/summary_view.h"

// Where a served page's rows lead (tavixrpt serve): a name to its page, a
// period to its page, a row's runs count or a grid's slot to the runs
// behind it, a PC's name to its page. A report
// made on the command line has none and links nowhere.
struct HtmlLinkTarget {
  bool runs = false;                    // the row's runs rather than its page
  bool of_user = false;                 // a user's or account's row: account says which
  std::optional<std::string> account;   // raw bytes; nullopt: no account
  std::string program;                  // raw bytes; "" for a row of no program
  std::string period;                   // the row's period key; "" for none
  std::optional<PeriodLevel> level;     // the period's level; nullopt: the report's --by
  std::optional<std::string> pc;        // a PC's name (local text): its page, or its part of the row's
  // With runs: those that put time into this slot of the usage grid
  // (weekday 0 Monday, hour of day); -1 for none.
  int weekday = -1, hour = -1;
};
struct HtmlLinks {
  std::function<std::string(const HtmlLinkTarget&)> href;  // "": no link
  std::string top;  // html put first in the page's body (the served page's form)
};

struct HtmlWriter {
  const HtmlLinks* links = nullptr;
  std::string period;         // the period whose rows are being written, "" for none
  CodePage codepage = CodePage::k437;
  int64_t rows = 0;           // detailed or dump rows written
  std::string last_user;      // the detailed or overlaps report's current user heading
  bool overlap_totals = false;  // the overlaps' table of totals is open
  bool in_table = false;
  bool several_logs = false;
  bool period_users = true;   // --by: each period's users, or its total alone
  PeriodLevel by = PeriodLevel::kNone;  // the periods' level, for their dates
  bool by_pc = false;         // --by pc: the periods are PCs (and periods of one)
  std::string period_pc;      // by PC, the PC of the period in hand
  bool by_program_periods = false;      // the periods' runs are of a program
  // The dates the logs cover within the selection ("" when none): a period
  // reaching outside them is marked as covered in part.
  std::string covered_first, covered_last;
  Footnotes notes;  // what the summary's footnote has to explain, seen as its rows are written
  NameTexts names;  // programs' names as marked html
};

// The page up to its body's content: head, style, heading, notes.
void BeginHtml(HtmlWriter& writer, const ReportHeading& heading, const FormatSettings& settings,
               std::string& out);
// The five charts, each a figure with its SVG.
void AddHtmlCharts(HtmlWriter& writer, const ChartSet& charts, std::string& out);
void AddHtmlSummary(HtmlWriter& writer, const SummaryView& view, std::string& out);
// The same a period at a time: the table's head, each period, the total.
void BeginHtmlSummary(HtmlWriter& writer, std::string& out);
// With by_period, a period's row, its users (not their programs: a page of
// --by day over years stays one a browser opens) and its total.
void AddHtmlSummaryPeriod(HtmlWriter& writer, const PeriodLines& period, bool by_period,
                          bool by_program, std::string& out);
// The same a row at a time. Begin writes the period's row, or, when the
// periods show their totals only, that total: false then, and the period
// takes no more rows. A user's row (of its period, whose total its shares
// are of); then, but by period, its programs and its DOS prompt.
bool BeginHtmlSummaryPeriod(HtmlWriter& writer, const std::string& period, const Figures& total,
                            bool by_period, bool by_program, std::string& out);
void AddHtmlSummaryUser(HtmlWriter& writer, const UserLine& user, const Figures& total,
                        bool by_period, bool by_program, std::string& out);
void AddHtmlSummaryProgram(HtmlWriter& writer, const UserLine& user, const ProgramLine& program,
                           std::string& out);
void AddHtmlSummaryDosPrompt(HtmlWriter& writer, const UserLine& user, bool by_program,
                             std::string& out);
void EndHtmlSummaryPeriod(HtmlWriter& writer, const std::string& period, const Figures& total,
                          bool by_period, bool by_program, std::string& out);
// --by: the table of periods, before the whole range's summary. When the
// periods' users could make more than kMostHtmlPeriodRows rows, each period
// is one row, its total: a page of 300,000 rows takes a browser over a
// minute to show.
constexpr int64_t kMostHtmlPeriodRows = 20000;
void BeginHtmlPeriods(HtmlWriter& writer, PeriodLevel by, int64_t most_rows, std::string& out);
void EndHtmlPeriods(HtmlWriter& writer, std::string& out);
void EndHtmlSummary(HtmlWriter& writer, const Figures& total, bool by_program, std::string& out);
// The detailed report's run rows and its total, a row at a time.
void AddHtmlRunRow(HtmlWriter& writer, const DetailedRow& run, std::string& out);
void AddHtmlRunsSubtotal(HtmlWriter& writer, const Figures& subtotal, std::string& out);
void AddHtmlRunsTotal(HtmlWriter& writer, const Figures& total, std::string& out);
// The quick dump's lines, a row at a time.
void AddHtmlDumpRow(HtmlWriter& writer, const DumpRow& line, std::string& out);
// The overlaps: per account its pairs of intervals, a row a pair (a note's
// marked as such); then the accounts' totals and the total, in a table of
// their own.
void AddHtmlOverlapRow(HtmlWriter& writer, const OverlapRow& row, std::string& out);
// Closes an open table, writes the footnotes and ends the page.
void EndHtml(HtmlWriter& writer, std::string& out);

#endif  // REPORT_RENDER_RENDER_HTML_H_
