/*
 * Draws charts as SVG text: horizontal bars, stacked columns by period, and a grid of weekdays by
 * hours. A chart is scaled to its largest value, opened with Open, filled with shapes in painting
 * order and closed by the function that lays it out. The two bar charts only prepare HBar rows and
 * leave the layout to HorizontalBars. Text, Rect and Line insert their strings unchanged, so names
 * have to be escaped before they get there. Tooltips carry the full name, labels a shortened one.
 */
#include "svg_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "format_names.h"

// Blue, orange, bluish green, reddish purple, sky blue, vermillion, yellow;
// grey (not black) for the other series.
const char* const kOkabeIto[8] = {"#0072B2", "#E69F00", "#009E73", "#CC79A7",
                                  "#56B4E9", "#D55E00", "#F0E442", "#999999"};

namespace {

constexpr int kWidth = 760;
constexpr size_t kLabelChars = 24;

// Coordinates are written with this too, and SVG wants a dot in them, so it relies on a numeric
// locale that writes one.
std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Thousands with a comma, for tooltips and labels read by a person.
std::string Grouped(int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three: for 1234567 before
    // the 2 (six left) and before the 5 (three left), giving 1,234,567. The test on i keeps 123456
    // from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return (n < 0 ? "-" : "") + out;
}

std::string FullLabel(const ChartBar& bar, CodePage codepage) {
  switch (bar.label) {
    case ChartLabel::kName: return VisibleName(bar.name, codepage);
    case ChartLabel::kNoAccount: return "(no account)";
    case ChartLabel::kOther:
      return "other (" + std::to_string(bar.folded) + ")";
  }
  return "";
}

// A step of 1, 2 or 5 times a power of ten that gives about five ticks.
double NiceStep(double max) {
  // Zero has no logarithm; a step of 1 gives an empty chart an axis from 0 to 1.
  if (max <= 0) return 1;
  double raw = max / 5;
  // The largest power of ten not above raw. A max of 37 gives raw 7.4 and power 1; 1, 2 and 5 fall
  // short, so the step is 10 and the axis ends at 40.
  double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * power >= raw) return m * power;
  }
  return 10 * power;
}

// The decimals that write every multiple of a step exactly (0.05: 2), so
// that no two ticks read alike.
int StepDecimals(double step) {
  for (int d = 0; d < 9; ++d) {
    double scaled = step * std::pow(10.0, d);
    // The tolerance grows with scaled, so that rounding in 0.05 * 100 is forgiven while a tiny
    // step is not taken for the whole number 0.
    if (std::fabs(scaled - std::round(scaled)) < 1e-6 * scaled) return d;
  }
  return 9;
}

// Leaves the svg element open: the caller appends the shapes and the closing tag.
std::string Open(int width, int height, const std::string& title) {
  std::string t = EscapeXml(title);
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" viewBox=\"0 0 " +
         std::to_string(width) + " " + std::to_string(height) +
         "\" role=\"img\" aria-label=\"" + t + "\">\n<title>" + t +
         "</title>\n<text class=\"chart-title\" x=\"0\" y=\"18\">" + t + "</text>\n";
}

std::string Text(double x, double y, const std::string& cls, const std::string& text,
                 const char* anchor = "start") {
  return "<text class=\"" + cls + "\" x=\"" + Fixed(x, 1) + "\" y=\"" + Fixed(y, 1) +
         "\" text-anchor=\"" + anchor + "\">" + text + "</text>\n";
}

// A negative width or height is an error in SVG, hence the clamping. No line break follows;
// callers add their own.
std::string Rect(double x, double y, double w, double h, const char* fill) {
  return "<rect x=\"" + Fixed(x, 1) + "\" y=\"" + Fixed(y, 1) + "\" width=\"" +
         Fixed(std::max(w, 0.0), 1) + "\" height=\"" + Fixed(std::max(h, 0.0), 1) +
         "\" fill=\"" + fill + "\"/>";
}

std::string Line(double x1, double y1, double x2, double y2, const char* cls) {
  return "<line class=\"" + std::string(cls) + "\" x1=\"" + Fixed(x1, 1) + "\" y1=\"" +
         Fixed(y1, 1) + "\" x2=\"" + Fixed(x2, 1) + "\" y2=\"" + Fixed(y2, 1) + "\"/>\n";
}

// A horizontal bar chart of values, one bar a row, with a value axis below.
struct HBar {
  std::string label;    // already escaped
  std::string tooltip;  // already escaped
  std::string value;    // the text right of the bar
  // In the chart's own unit, hours or keystrokes per hour; HorizontalBars turns it into a width.
  double length = 0;
  const char* fill = kOkabeIto[0];
};

// Drawn 480 wide (two side by side on a page) or, wide, across the page.
std::string HorizontalBars(const std::vector<HBar>& bars, const std::string& title,
                           const std::string& axis_label, bool wide) {
  const int kBarsWidth = wide ? kWidth : 480;
  const double kLabelWidth = wide ? 250 : 190, kRow = 21, kTop = 34;
  const double kBarArea = wide ? 420 : 190;
  double max = 0;
  for (const HBar& b : bars) max = std::max(max, b.length);
  double step = NiceStep(max);
  // Rounded up to a whole step so that the last grid line lies at or beyond the longest bar. It is
  // never less than one step, which keeps the divisions by axis_max from meeting zero when there
  // is nothing to show.
  double axis_max = std::max(step, std::ceil(max / step) * step);
  double plot_bottom = kTop + kRow * static_cast<double>(bars.size());
  int height = static_cast<int>(plot_bottom + 44);
  std::string out = Open(kBarsWidth, height, title);
  // Half a step of slack keeps the last tick when repeated adding of a step such as 0.1 drifts
  // past axis_max.
  for (double v = 0; v <= axis_max + step / 2; v += step) {
    double x = kLabelWidth + kBarArea * v / axis_max;
    out += Line(x, kTop - 4, x, plot_bottom, "grid");
    out += Text(x, plot_bottom + 14, "tick", Fixed(v, StepDecimals(step)), "middle");
  }
  out += Text(kLabelWidth + kBarArea / 2, plot_bottom + 34, "axis-label", axis_label, "middle");
  for (size_t i = 0; i < bars.size(); ++i) {
    const HBar& b = bars[i];
    double y = kTop + kRow * static_cast<double>(i);
    double w = kBarArea * b.length / axis_max;
    out += "<g><title>" + b.tooltip + "</title>";
    out += Rect(kLabelWidth, y + 3, w, kRow - 6, b.fill);
    out += "\n" + Text(kLabelWidth - 8, y + 15, "label", b.label, "end");
    out += Text(kLabelWidth + w + 6, y + 15, "value", b.value);
    out += "</g>\n";
  }
  // SVG paints in document order, so the axis comes after the bars to stay visible over their left
  // ends.
  out += Line(kLabelWidth, kTop - 4, kLabelWidth, plot_bottom, "axis");
  return out + "</svg>\n";
}

const char* const kWeekdays[7] = {"Monday", "Tuesday", "Wednesday", "Thursday",
                                  "Friday", "Saturday", "Sunday"};

// Light to dark blue in even steps of lightness.
const char* const kShades[6] = {"#F1F5FA", "#C6DBEF", "#9ECAE1", "#6BAED6", "#3182BD", "#08519C"};

}  // namespace

std::string ChartLabelText(const ChartBar& bar, CodePage codepage, size_t max_chars) {
  std::string full = FullLabel(bar, codepage);
  return bar.path ? ShownTail(full, max_chars) : ShownHead(full, max_chars);
}

std::string SvgHoursBars(const BarChart& chart, const std::string& title, CodePage codepage) {
  std::vector<HBar> bars;
  for (const ChartBar& bar : chart.bars) {
    HBar b;
    // The share is of chart.total_hours, not of the bars shown: 5 of 40 hours gives 12.5 %.
    // Without a total it stays empty, and both texts below leave it out.
    std::string share =
        chart.total_hours > 0 ? Fixed(100.0 * bar.hours / chart.total_hours, 1) + " %" : "";
    b.label = MarkedText(ChartLabelText(bar, codepage, kLabelChars), Markup::kSvg);
    b.tooltip = EscapeXml(FullLabel(bar, codepage) + ": " + Fixed(bar.hours, 2) + " hours" +
                          (share.empty() ? "" : ", " + share + " of all") + ", " +
                          Grouped(bar.keys) + (bar.keys_rounded ? "*" : "") + " keystrokes");
    // Small figures with two decimals: "0.0 h" would read as nothing.
    b.value = Fixed(bar.hours, bar.hours < 10 ? 2 : 1) + " h" + (share.empty() ? "" : " \xC2\xB7 " + share);
    b.length = bar.hours;
    b.fill = bar.label == ChartLabel::kOther ? kOkabeIto[7] : kOkabeIto[0];
    bars.push_back(b);
  }
  return HorizontalBars(bars, title, "Hours", false);
}

std::string SvgKeysPerHourBars(const BarChart& chart, const std::string& title, CodePage codepage) {
  std::vector<HBar> bars;
  for (const ChartBar& bar : chart.bars) {
    // Without hours there is no rate, so the bar is left out altogether; 12000 keystrokes in 2.5
    // hours give 4800.
    if (bar.hours <= 0) continue;
    HBar b;
    double rate = static_cast<double>(bar.keys) / bar.hours;
    b.label = MarkedText(ChartLabelText(bar, codepage, kLabelChars), Markup::kSvg);
    b.tooltip = EscapeXml(FullLabel(bar, codepage) + ": " + Grouped(std::llround(rate)) +
                          " keystrokes per hour (" + Grouped(bar.keys) +
                          (bar.keys_rounded ? "*" : "") + " in " + Fixed(bar.hours, 2) +
                          " hours)");
    b.value = Grouped(std::llround(rate));
    b.length = rate;
    b.fill = kOkabeIto[5];
    bars.push_back(b);
  }
  // Sorted by the exact rate, not the rounded text; equal rates keep the order of the chart.
  std::stable_sort(bars.begin(), bars.end(),
                   [](const HBar& a, const HBar& b) { return a.length > b.length; });
  return HorizontalBars(bars, title, "Keystrokes per hour", true);
}

std::string SvgStackedColumns(const StackedChart& chart, const std::string& title,
                              CodePage codepage) {
  constexpr double kLeft = 56, kRight = 16, kTop = 34, kPlotHeight = 230;
  size_t n = chart.periods.size();
  double max = 0;
  // A column is as high as all its period's hours together, so the axis is scaled to the largest
  // sum of a row and not to the largest single value.
  for (const std::vector<double>& row : chart.hours) {
    double sum = 0;
    for (double h : row) sum += h;
    max = std::max(max, sum);
  }
  double step = NiceStep(max);
  double axis_max = std::max(step, std::ceil(max / step) * step);
  double plot_width = kWidth - kLeft - kRight;
  // Without periods the whole width is the slot, which avoids dividing by zero.
  double slot = n ? plot_width / static_cast<double>(n) : plot_width;
  double bar_width = std::max(1.0, slot * 0.78);
  bool slanted = n > 14;
  double bottom = kTop + kPlotHeight;
  double legend_top = bottom + (slanted ? 74 : 46);
  size_t per_line = 3;
  // Rounds up: seven series at three a line need (7 + 2) / 3 = 3 lines.
  size_t legend_lines = (chart.series.size() + per_line - 1) / per_line;
  int height = static_cast<int>(legend_top + 20.0 * static_cast<double>(legend_lines) + 6);
  std::string out = Open(kWidth, height, title);
  for (double v = 0; v <= axis_max + step / 2; v += step) {
    double y = bottom - kPlotHeight * v / axis_max;
    out += Line(kLeft, y, kWidth - kRight, y, "grid");
    out += Text(kLeft - 6, y + 4, "tick", Fixed(v, StepDecimals(step)), "end");
  }
  out += "<text class=\"axis-label\" transform=\"translate(14 " + Fixed(kTop + kPlotHeight / 2, 1) +
         ") rotate(-90)\" text-anchor=\"middle\">Hours</text>\n";
  // Label every k-th period so that labels never overlap.
  size_t every = std::max<size_t>(1, static_cast<size_t>(std::ceil(
                                         static_cast<double>(n) * (slanted ? 20.0 : 64.0) /
                                         plot_width)));
  for (size_t p = 0; p < n; ++p) {
    double x = kLeft + slot * static_cast<double>(p) + (slot - bar_width) / 2;
    double y = bottom;
    double sum = 0;
    out += "<g>";
    // hours must have a row for every period, since p is not checked against it; a row may be
    // shorter than series, and what it lacks draws nothing.
    for (size_t s = 0; s < chart.series.size() && s < chart.hours[p].size(); ++s) {
      double h = chart.hours[p][s];
      if (h <= 0) continue;
      sum += h;
      double bar_height = kPlotHeight * h / axis_max;
      // y grows downwards in SVG, so the stack rises by moving y up by the segment's height before
      // drawing it; the first series lies lowest.
      y -= bar_height;
      out += "<g><title>" +
             EscapeXml(chart.periods[p] + ", " + FullLabel(chart.series[s], codepage) + ": " +
                       Fixed(h, 2) + " hours") +
             "</title>" + Rect(x, y, bar_width, bar_height, kOkabeIto[std::min<size_t>(s, 7)]) +
             "</g>";
    }
    out += "<title>" + EscapeXml(chart.periods[p] + ": " + Fixed(sum, 2) + " hours") +
           "</title></g>\n";
    // With 60 periods the slanted labels take 20 units each: 60 * 20 / 688 is 1.74, rounded up to
    // 2, so every second period is labelled. With 10 upright ones, 10 * 64 / 688 is 0.93 and each
    // gets its label.
    if (p % every == 0) {
      double cx = x + bar_width / 2;
      if (slanted) {
        out += "<text class=\"tick\" transform=\"translate(" + Fixed(cx, 1) + " " +
               Fixed(bottom + 10, 1) + ") rotate(-45)\" text-anchor=\"end\">" +
               EscapeXml(chart.periods[p]) + "</text>\n";
      } else {
        out += Text(cx, bottom + 14, "tick", EscapeXml(chart.periods[p]), "middle");
      }
    }
  }
  out += Line(kLeft, bottom, kWidth - kRight, bottom, "axis");
  std::string level = PeriodLevelName(chart.level);
  // Subtracting 32 turns an ASCII lower-case letter into its capital (m to M), so a level's name
  // has to begin with one.
  out += Text(kLeft + plot_width / 2, legend_top - 14, "axis-label",
              level.empty() ? "Period" : std::string(1, static_cast<char>(level[0] - 32)) +
                                             level.substr(1),
              "middle");
  // Filled line by line: series 4, counted from 0, stands in the second column of the second line.
  // Colours go by position here and in the columns, so both must use the same index; from the
  // eighth series on they share the grey.
  for (size_t s = 0; s < chart.series.size(); ++s) {
    double x = kLeft + static_cast<double>(s % per_line) * (plot_width / static_cast<double>(per_line));
    double y = legend_top + 20.0 * static_cast<double>(s / per_line);
    out += "<g><title>" +
           EscapeXml(FullLabel(chart.series[s], codepage) + ": " +
                     Fixed(chart.series[s].hours, 2) + " hours") +
           "</title>" + Rect(x, y, 12, 12, kOkabeIto[std::min<size_t>(s, 7)]) +
           Text(x + 17, y + 10.5, "legend",
                MarkedText(ChartLabelText(chart.series[s], codepage, 30), Markup::kSvg)) +
           "</g>\n";
  }
  return out + "</svg>\n";
}

std::string SvgUsageGrid(const UsageGrid& grid, const std::string& title) {
  constexpr double kLeft = 86, kTop = 64, kCellW = 27, kCellH = 24;
  double max = 0;
  for (const auto& row : grid.hours) {
    for (double h : row) max = std::max(max, h);
  }
  double bottom = kTop + 7 * kCellH;
  int height = static_cast<int>(bottom + 64);
  std::string out = Open(kWidth, height, title);
  for (int hour = 0; hour < 24; hour += 2) {
    out += Text(kLeft + kCellW * hour + kCellW / 2, kTop - 6, "tick",
                (hour < 10 ? "0" : "") + std::to_string(hour), "middle");
  }
  out += Text(kLeft + 12 * kCellW, kTop - 24, "axis-label", "Hour of day", "middle");
  for (int day = 0; day < 7; ++day) {
    double y = kTop + kCellH * day;
    out += Text(kLeft - 8, y + kCellH / 2 + 4, "label", std::string(kWeekdays[day]).substr(0, 3),
                "end");
    for (int hour = 0; hour < 24; ++hour) {
      double h = grid.hours[day][hour];
      // Shades 1 to 5 are fifths of the busiest slot, upper bound included. With a max of 10, 2
      // hours give 5 * 2 / 10 = 1, which the small subtraction brings just below 1 and so to shade
      // 1; 2.1 hours give shade 2 and 10 hours shade 5. Shade 0 is kept for slots without hours.
      int shade = h <= 0 || max <= 0 ? 0 : 1 + std::min(4, static_cast<int>(5 * h / max - 1e-9));
      char span[32];
      std::snprintf(span, sizeof span, "%02d:00-%02d:00", hour, (hour + 1) % 24 == 0 ? 24 : hour + 1);
      std::string tip = std::string(kWeekdays[day]) + " " + span + ": " + Fixed(h, 2) + " hours";
      if (h > 0) tip += ", " + Grouped(std::llround(grid.keys[day][hour] / h)) + " keystrokes per hour";
      out += "<g><title>" + EscapeXml(tip) + "</title>" +
             Rect(kLeft + kCellW * hour + 1, y + 1, kCellW - 2, kCellH - 2, kShades[shade]) +
             "</g>\n";
    }
  }
  // The scale: what each shade stands for.
  double lx = kLeft;
  double ly = bottom + 22;
  out += Text(lx, ly + 11, "legend", "Hours in the slot:");
  lx += 120;
  // Enough decimals that the five bounds read apart: a fifth of max is at
  // least one unit of the last place shown.
  int decimals = max <= 0 ? 0
                          : std::clamp(static_cast<int>(std::ceil(-std::log10(max / 5) - 1e-9)),
                                       max < 10 ? 1 : 0, 6);
  // The bounds must match the way the cells pick their shade. For a max of 0.3 a fifth is 0.06,
  // which needs two decimals and gives 0.06 to 0.30; a max of 8 gets one decimal, the least below
  // 10, and gives 1.6 to 8.0.
  for (int shade = 0; shade < 6; ++shade) {
    std::string range = shade == 0 ? "none" : "up to " + Fixed(max * shade / 5, decimals);
    out += Rect(lx, ly, 14, 14, kShades[shade]) + "\n" +
           Text(lx + 19, ly + 11, "legend", range);
    // 12px text: about 6.6 units a character, then a gap.
    lx += 19 + 6.6 * static_cast<double>(range.size()) + 16;
  }
  return out + "</svg>\n";
}
