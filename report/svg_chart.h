// The html report's charts as inline SVG text, drawn from the chart
// aggregates: no script, no external reference, a <title> on every mark for
// its tooltip. Colours from the Okabe-Ito set, which stays distinct for the
// common forms of colour blindness; the usage grid is shaded in one hue from
// light to dark, so it reads in grey as well. Names pass through the visible
// form and XML escaping; a long program path keeps its end (the file name)
// after "…", a long account its start before "…"; the tooltip has it whole.

#ifndef REPORT_SVG_CHART_H_
#define REPORT_SVG_CHART_H_

#include <string>

#include "chart_data.h"
#include "shown_text.h"

// Hours per bar, with each bar's share of chart.total_hours.
std::string SvgHoursBars(const BarChart& chart, const std::string& title, CodePage codepage);
// Keystrokes per hour of each bar; bars without hours are left out.
std::string SvgKeysPerHourBars(const BarChart& chart, const std::string& title, CodePage codepage);
std::string SvgStackedColumns(const StackedChart& chart, const std::string& title, CodePage codepage);
std::string SvgUsageGrid(const UsageGrid& grid, const std::string& title);

// The label a bar or series shows: its name in visible form, "(no account)"
// or "other (N)", shortened to at most max_chars characters (a path to its
// end, anything else to its start).
std::string ChartLabelText(const ChartBar& bar, CodePage codepage, size_t max_chars);

extern const char* const kOkabeIto[8];

#endif  // REPORT_SVG_CHART_H_
