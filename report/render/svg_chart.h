// The html report's charts as inline SVG text, drawn from the chart
// aggregates: no script, no external reference, a <title> on every mark for
// its tooltip. Colours from the Okabe-Ito set, which stays distinct for the
// common forms of colour blindness; the usage grid is shaded in one hue from
// light to dark, so it reads in grey as well. Names pass through the visible
// form and XML escaping; a long program path keeps its end (the file name)
// after "…", a long account its start before "…"; the tooltip has it whole.
//
// Each chart comes in two forms of the same figures: wide, for a desktop
// page and paper, and narrow, drawn for a phone's width (kNarrowWidth units,
// shown about one CSS pixel a unit) so that its text stays the size it is
// written in rather than shrinking with the page. The page's style shows
// one form or the other (classes "chart wide" and "chart narrow"). The
// chart's title is the figure's caption, in the page: the SVG holds it as
// its accessible name and tooltip only.

#ifndef REPORT_RENDER_SVG_CHART_H_
#define REPORT_RENDER_SVG_CHART_H_

#include <functional>
#include <string>
#include <string_view>

#include "query/chart_data.h"
#include "base/shown_text.h"

enum class ChartForm { kWide, kNarrow };

// The narrow form's width in SVG units; its text is 11 and 12 units.
constexpr int kNarrowWidth = 340;

// Where a bar leads (a page of tavixrpt serve), "" for nowhere; a chart
// of the command line's has none.
using BarLink = std::function<std::string(const ChartBar&)>;

// Hours per bar, with each bar's share of chart.total_hours.
std::string SvgHoursBars(const BarChart& chart, const std::string& title, CodePage codepage,
                         ChartForm form = ChartForm::kWide, const BarLink& link = {});
// Keystrokes per hour of each bar; bars without hours are left out.
std::string SvgKeysPerHourBars(const BarChart& chart, const std::string& title, CodePage codepage,
                               ChartForm form = ChartForm::kWide, const BarLink& link = {});
// A column of the chart leads where link says for its period ("": nowhere).
using PeriodLink = std::function<std::string(const std::string& period)>;
std::string SvgStackedColumns(const StackedChart& chart, const std::string& title,
                              CodePage codepage, ChartForm form = ChartForm::kWide,
                              const PeriodLink& link = {});
// Wide: weekdays down, hours of day across; narrow: hours of day down.
// Shaded up to scale_max hours a slot (0: the grid's own most), so that
// grids side by side share one scale.
// A slot of a grid leads where link says for it (weekday 0 Monday, hour of
// day; "": nowhere); only a slot that runs put time in has a link.
using SlotLink = std::function<std::string(int weekday, int hour)>;
std::string SvgUsageGrid(const UsageGrid& grid, const std::string& title,
                         ChartForm form = ChartForm::kWide, double scale_max = 0,
                         const SlotLink& link = {});

// The grid in the narrow form's tall layout (hours of day down) for either
// form: small enough to set several side by side (a grid per PC).
std::string SvgTallUsageGrid(const UsageGrid& grid, const std::string& title, ChartForm form,
                             double scale_max, const SlotLink& link = {});
// The most hours of a slot in a grid.
double MostSlotHours(const UsageGrid& grid);
// The label a bar or series shows: its name in visible form, "(no account)"
// or "other (N)", shortened to at most max_chars characters (a path to its
// end, anything else to its start).
std::string ChartLabelText(const ChartBar& bar, CodePage codepage, size_t max_chars);

// "1234567.89" as "1,234,567.89": the thousands of every figure a person
// reads on the page, charts and tables alike.
std::string GroupedNumber(const std::string& number);
// The same appended to out (a page of 100k users groups a million figures).
void AppendGroupedNumber(std::string& out, std::string_view number);

extern const char* const kOkabeIto[8];

#endif  // REPORT_RENDER_SVG_CHART_H_
