#include "render/svg_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/shown_text.h"
#include "render/format_names.h"

// Blue, orange, bluish green, reddish purple, sky blue, vermillion, yellow;
// grey (not black) for the other series.
const char* const kOkabeIto[8] = {"#0072B2", "#E69F00", "#009E73", "#CC79A7",
                                  "#56B4E9", "#D55E00", "#F0E442", "#999999"};

namespace {

constexpr int kWidth = 760;
// Characters of a label or legend entry: capitals of 12-unit text are
// about 8.2 units wide.
constexpr size_t kLabelChars = 22;       // left of a half-width chart's bar
constexpr size_t kAcrossLabelChars = 28;  // left of a wide chart's bar
constexpr size_t kNarrowLabelChars = 40;  // above a narrow chart's bar

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Thousands with a comma, for tooltips and labels read by a person.
std::string Grouped(int64_t n) {
  return (n < 0 ? "-" : "") + GroupedNumber(std::to_string(n < 0 ? -n : n));
}

std::string GroupedFixed(double value, int decimals) {
  return GroupedNumber(Fixed(value, decimals));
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
  if (max <= 0) return 1;
  double raw = max / 5;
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
    if (std::fabs(scaled - std::round(scaled)) < 1e-6 * scaled) return d;
  }
  return 9;
}

// The SVG element of a chart in one form; the title is its accessible name
// and tooltip (the figure's caption shows it on the page).
std::string Open(int width, int height, const std::string& title, ChartForm form) {
  std::string t = EscapeXml(title);
  return std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart ") +
         (form == ChartForm::kWide ? "wide" : "narrow") + "\" viewBox=\"0 0 " +
         std::to_string(width) + " " + std::to_string(height) +
         "\" role=\"img\" aria-label=\"" + t + "\">\n<title>" + t + "</title>\n";
}

std::string Text(double x, double y, const std::string& cls, const std::string& text,
                 const char* anchor = "start") {
  return "<text class=\"" + cls + "\" x=\"" + Fixed(x, 1) + "\" y=\"" + Fixed(y, 1) +
         "\" text-anchor=\"" + anchor + "\">" + text + "</text>\n";
}

std::string Rect(double x, double y, double w, double h, const char* fill,
                 const char* cls = nullptr) {
  return std::string("<rect") + (cls ? std::string(" class=\"") + cls + "\"" : "") + " x=\"" +
         Fixed(x, 1) + "\" y=\"" + Fixed(y, 1) + "\" width=\"" + Fixed(std::max(w, 0.0), 1) +
         "\" height=\"" + Fixed(std::max(h, 0.0), 1) + "\" fill=\"" + fill + "\"/>";
}

// A tick's text centred on x, but kept inside 0..width: about 6 units a
// character of 11-unit text.
std::string Tick(double x, double y, const std::string& text, double width) {
  double half = 3.1 * static_cast<double>(ShownWidth(text));
  if (x - half < 0) return "<text class=\"tick\" x=\"" + Fixed(x, 1) + "\" y=\"" + Fixed(y, 1) +
                           "\" text-anchor=\"start\">" + text + "</text>\n";
  if (x + half > width) return "<text class=\"tick\" x=\"" + Fixed(x, 1) + "\" y=\"" +
                               Fixed(y, 1) + "\" text-anchor=\"end\">" + text + "</text>\n";
  return "<text class=\"tick\" x=\"" + Fixed(x, 1) + "\" y=\"" + Fixed(y, 1) +
         "\" text-anchor=\"middle\">" + text + "</text>\n";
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
  double length = 0;
  const char* fill = kOkabeIto[0];
  std::string href;     // already escaped; "" for no link
};

// A bar's group, in a link where it leads somewhere.
std::string OpenBar(const HBar& b) {
  return (b.href.empty() ? "<g>" : "<a href=\"" + b.href + "\"><g>") + std::string("<title>") +
         b.tooltip + "</title>";
}
const char* CloseBar(const HBar& b) { return b.href.empty() ? "</g>\n" : "</g></a>\n"; }

// The value axis: a step and its top, about five ticks.
struct ValueAxis {
  double step = 1;
  double max = 1;
};

ValueAxis AxisOf(double max) {
  ValueAxis a;
  a.step = NiceStep(max);
  a.max = std::max(a.step, std::ceil(max / a.step) * a.step);
  return a;
}

// Wide: the label left of its bar, drawn 440 wide (two side by side on a
// page) or, with across, 760. Narrow: the label above its bar, across the
// whole width, so that a long name keeps its characters.
std::string HorizontalBars(const std::vector<HBar>& bars, const std::string& title,
                           const std::string& axis_label, bool across, ChartForm form) {
  ValueAxis axis;
  double max = 0;
  for (const HBar& b : bars) max = std::max(max, b.length);
  axis = AxisOf(max);
  int decimals = StepDecimals(axis.step);
  if (form == ChartForm::kNarrow) {
    const double kRow = 34, kTop = 4;
    size_t value_chars = 0;
    for (const HBar& b : bars) value_chars = std::max(value_chars, ShownWidth(b.value));
    double bar_area = kNarrowWidth - 7.2 * static_cast<double>(value_chars) - 8;
    double plot_bottom = kTop + kRow * static_cast<double>(bars.size());
    int height = static_cast<int>(plot_bottom + 40);
    std::string out = Open(kNarrowWidth, height, title, form);
    for (double v = 0; v <= axis.max + axis.step / 2; v += axis.step) {
      double x = bar_area * v / axis.max;
      out += Line(x, kTop, x, plot_bottom, "grid");
      out += Tick(x, plot_bottom + 14, GroupedFixed(v, decimals), kNarrowWidth);
    }
    out += Text(bar_area / 2, plot_bottom + 32, "axis-label", axis_label, "middle");
    for (size_t i = 0; i < bars.size(); ++i) {
      const HBar& b = bars[i];
      double y = kTop + kRow * static_cast<double>(i);
      double w = bar_area * b.length / axis.max;
      out += OpenBar(b);
      out += Text(0, y + 12, "label", b.label);
      out += Rect(0, y + 17, w, 12, b.fill);
      out += "\n" + Text(w + 5, y + 27.5, "value", b.value);
      out += CloseBar(b);
    }
    out += Line(0, kTop, 0, plot_bottom, "axis");
    return out + "</svg>\n";
  }
  const int kBarsWidth = across ? kWidth : 440;
  const double kLabelWidth = across ? 250 : 196, kRow = 21, kTop = 10;
  // The longest bar leaves room for its value after it: digits of 12-unit
  // text are about 7.2 units wide.
  size_t value_chars = 0;
  for (const HBar& b : bars) value_chars = std::max(value_chars, ShownWidth(b.value));
  const double kBarArea = std::min(
      420.0, kBarsWidth - kLabelWidth - 10 - 7.2 * static_cast<double>(value_chars));
  double plot_bottom = kTop + kRow * static_cast<double>(bars.size());
  int height = static_cast<int>(plot_bottom + 44);
  std::string out = Open(kBarsWidth, height, title, form);
  for (double v = 0; v <= axis.max + axis.step / 2; v += axis.step) {
    double x = kLabelWidth + kBarArea * v / axis.max;
    out += Line(x, kTop - 4, x, plot_bottom, "grid");
    out += Tick(x, plot_bottom + 14, GroupedFixed(v, decimals), kBarsWidth);
  }
  out += Text(kLabelWidth + kBarArea / 2, plot_bottom + 34, "axis-label", axis_label, "middle");
  for (size_t i = 0; i < bars.size(); ++i) {
    const HBar& b = bars[i];
    double y = kTop + kRow * static_cast<double>(i);
    double w = kBarArea * b.length / axis.max;
    out += OpenBar(b);
    out += Rect(kLabelWidth, y + 3, w, kRow - 6, b.fill);
    out += "\n" + Text(kLabelWidth - 8, y + 15, "label", b.label, "end");
    out += Text(kLabelWidth + w + 6, y + 15, "value", b.value);
    out += CloseBar(b);
  }
  out += Line(kLabelWidth, kTop - 4, kLabelWidth, plot_bottom, "axis");
  return out + "</svg>\n";
}

// The characters of a label: what fits left of a wide bar, or a narrow
// form's whole width.
size_t LabelChars(ChartForm form, bool across) {
  if (form == ChartForm::kNarrow) return kNarrowLabelChars;
  return across ? kAcrossLabelChars : kLabelChars;
}

const char* const kWeekdays[7] = {"Monday", "Tuesday", "Wednesday", "Thursday",
                                  "Friday", "Saturday", "Sunday"};

// Light to dark blue in even steps of lightness; the page's dark scheme
// gives the classes g0 to g5 a scale of its own.
const char* const kShades[6] = {"#F1F5FA", "#C6DBEF", "#9ECAE1", "#6BAED6", "#3182BD", "#08519C"};
const char* const kShadeClasses[6] = {"g0", "g1", "g2", "g3", "g4", "g5"};

// Which shade a slot of h hours gets, of a grid whose fullest slot has max.
int ShadeOf(double h, double max) {
  return h <= 0 || max <= 0 ? 0 : 1 + std::min(4, static_cast<int>(5 * h / max - 1e-9));
}

std::string SlotTooltip(const UsageGrid& grid, int day, int hour) {
  double h = grid.hours[day][hour];
  char span[32];
  std::snprintf(span, sizeof span, "%02d:00-%02d:00", hour, (hour + 1) % 24 == 0 ? 24 : hour + 1);
  std::string tip = std::string(kWeekdays[day]) + " " + span + ": " + Fixed(h, 2) + " hours";
  if (h > 0) tip += ", " + Grouped(std::llround(grid.keys[day][hour] / h)) + " keystrokes per hour";
  return EscapeXml(tip);
}

// The grid's scale: what each shade stands for, from (x, y) on, per_line
// entries a line 20 apart (0: all on one line).
std::string ShadeScale(double max, double x, double y, size_t per_line, double slot) {
  std::string out = Text(x, y + 11, "legend", "Hours in the slot:");
  double lx = x + 120, ly = y;
  if (per_line > 0) {
    lx = x;
    ly = y + 20;
  }
  // Enough decimals that the five bounds read apart: a fifth of max is at
  // least one unit of the last place shown.
  int decimals = max <= 0 ? 0
                          : std::clamp(static_cast<int>(std::ceil(-std::log10(max / 5) - 1e-9)),
                                       max < 10 ? 1 : 0, 6);
  for (int shade = 0; shade < 6; ++shade) {
    std::string range = shade == 0 ? "none" : "up to " + GroupedFixed(max * shade / 5, decimals);
    out += Rect(lx, ly, 14, 14, kShades[shade], kShadeClasses[shade]) + "\n" +
           Text(lx + 19, ly + 11, "legend", range);
    if (per_line > 0) {
      bool last_of_line = static_cast<size_t>(shade + 1) % per_line == 0;
      lx = last_of_line ? x : lx + slot;
      if (last_of_line) ly += 20;
    } else {
      // 12px text: about 6.6 units a character, then a gap.
      lx += 19 + 6.6 * static_cast<double>(range.size()) + 16;
    }
  }
  return out;
}

}  // namespace

void AppendGroupedNumber(std::string& out, std::string_view number) {
  size_t end = 0;
  while (end < number.size() && number[end] >= '0' && number[end] <= '9') ++end;
  // The digits and their commas made in place, then appended at once (a
  // summary groups some 1.5 million figures).
  size_t at = out.size();
  out.resize(at + end + (end > 0 ? (end - 1) / 3 : 0));
  char* put = out.data() + at;
  for (size_t i = 0; i < end; ++i) {
    if (i > 0 && (end - i) % 3 == 0) *put++ = ',';
    *put++ = number[i];
  }
  out.append(number.substr(end));
}

std::string GroupedNumber(const std::string& number) {
  std::string out;
  AppendGroupedNumber(out, number);
  return out;
}

std::string ChartLabelText(const ChartBar& bar, CodePage codepage, size_t max_chars) {
  std::string full = FullLabel(bar, codepage);
  return bar.path ? ShownTail(full, max_chars) : ShownHead(full, max_chars);
}

std::string SvgHoursBars(const BarChart& chart, const std::string& title, CodePage codepage,
                         ChartForm form, const BarLink& link) {
  std::vector<HBar> bars;
  for (const ChartBar& bar : chart.bars) {
    HBar b;
    std::string share =
        chart.total_hours > 0 ? Fixed(100.0 * bar.hours / chart.total_hours, 1) + " %" : "";
    b.label = MarkedText(ChartLabelText(bar, codepage, LabelChars(form, false)), Markup::kSvg);
    b.tooltip = EscapeXml(FullLabel(bar, codepage) + ": " + GroupedFixed(bar.hours, 2) +
                          " hours" + (share.empty() ? "" : ", " + share + " of all") + ", " +
                          Grouped(bar.keys) + (bar.keys_rounded ? "*" : "") + " keystrokes");
    // Small figures with two decimals: "0.0 h" would read as nothing.
    b.value = GroupedFixed(bar.hours, bar.hours < 10 ? 2 : 1) + " h" +
              (share.empty() ? "" : " \xC2\xB7 " + share);
    b.length = bar.hours;
    b.fill = bar.label == ChartLabel::kOther ? kOkabeIto[7] : kOkabeIto[0];
    if (link) b.href = EscapeXml(link(bar));
    bars.push_back(b);
  }
  return HorizontalBars(bars, title, "Hours", false, form);
}

std::string SvgKeysPerHourBars(const BarChart& chart, const std::string& title,
                               CodePage codepage, ChartForm form, const BarLink& link) {
  std::vector<HBar> bars;
  for (const ChartBar& bar : chart.bars) {
    if (bar.hours <= 0) continue;
    HBar b;
    double rate = static_cast<double>(bar.keys) / bar.hours;
    b.label = MarkedText(ChartLabelText(bar, codepage, LabelChars(form, true)), Markup::kSvg);
    b.tooltip = EscapeXml(FullLabel(bar, codepage) + ": " + Grouped(std::llround(rate)) +
                          " keystrokes per hour (" + Grouped(bar.keys) +
                          (bar.keys_rounded ? "*" : "") + " in " + GroupedFixed(bar.hours, 2) +
                          " hours)");
    b.value = Grouped(std::llround(rate));
    b.length = rate;
    b.fill = kOkabeIto[5];
    if (link) b.href = EscapeXml(link(bar));
    bars.push_back(b);
  }
  std::stable_sort(bars.begin(), bars.end(),
                   [](const HBar& a, const HBar& b) { return a.length > b.length; });
  return HorizontalBars(bars, title, "Keystrokes per hour", true, form);
}

namespace {

// A period's column: its series stacked from bottom up, the plot's height
// standing for axis_max hours.
// A column's key as shown: a period's, or a PC's name in visible form.
std::string ColumnKey(const StackedChart& chart, size_t p) {
  return chart.by_pc ? ShownLocalText(chart.periods[p]) : chart.periods[p];
}

std::string StackedColumn(const StackedChart& chart, size_t p, CodePage codepage, double x,
                          double bar_width, double bottom, double plot_height, double axis_max) {
  std::string out = "<g>";
  double y = bottom;
  double sum = 0;
  for (size_t s = 0; s < chart.series.size() && s < chart.hours[p].size(); ++s) {
    double h = chart.hours[p][s];
    if (h <= 0) continue;
    sum += h;
    double bar_height = plot_height * h / axis_max;
    y -= bar_height;
    out += "<g><title>" +
           EscapeXml(ColumnKey(chart, p) + ", " + FullLabel(chart.series[s], codepage) + ": " +
                     GroupedFixed(h, 2) + " hours") +
           "</title>" + Rect(x, y, bar_width, bar_height, kOkabeIto[std::min<size_t>(s, 7)]) +
           "</g>";
  }
  return out + "<title>" + EscapeXml(ColumnKey(chart, p) + ": " + GroupedFixed(sum, 2) + " hours") +
         "</title></g>\n";
}

// The legend under the columns: a swatch and a label per series, per_line
// of them a line (one a line, flush left, when narrow).
std::string StackedLegend(const StackedChart& chart, CodePage codepage, bool narrow, double left,
                          double plot_width, double legend_top, size_t per_line) {
  std::string out;
  for (size_t s = 0; s < chart.series.size(); ++s) {
    double x = left + static_cast<double>(s % per_line) *
                          (plot_width / static_cast<double>(per_line));
    if (narrow) x = 0;
    double y = legend_top + 20.0 * static_cast<double>(s / per_line);
    out += "<g><title>" +
           EscapeXml(FullLabel(chart.series[s], codepage) + ": " +
                     GroupedFixed(chart.series[s].hours, 2) + " hours") +
           "</title>" + Rect(x, y, 12, 12, kOkabeIto[std::min<size_t>(s, 7)]) +
           Text(x + 17, y + 10.5, "legend",
                MarkedText(ChartLabelText(chart.series[s], codepage, narrow ? 38 : 25),
                           Markup::kSvg)) +
           "</g>\n";
  }
  return out;
}

}  // namespace

std::string SvgStackedColumns(const StackedChart& chart, const std::string& title,
                              CodePage codepage, ChartForm form, const PeriodLink& link) {
  bool narrow = form == ChartForm::kNarrow;
  const int width = narrow ? kNarrowWidth : kWidth;
  const double kLeft = narrow ? 40 : 56, kRight = narrow ? 8 : 16, kTop = 10;
  const double kPlotHeight = narrow ? 190 : 230;
  size_t n = chart.periods.size();
  double max = 0;
  for (const std::vector<double>& row : chart.hours) {
    double sum = 0;
    for (double h : row) sum += h;
    max = std::max(max, sum);
  }
  ValueAxis axis = AxisOf(max);
  double plot_width = width - kLeft - kRight;
  double slot = n ? plot_width / static_cast<double>(n) : plot_width;
  double bar_width = std::max(1.0, slot * 0.78);
  // Labels slant when they would not fit side by side.
  bool slanted = narrow ? n > 5 : n > 14;
  double bottom = kTop + kPlotHeight;
  double legend_top = bottom + (slanted ? 74 : 46);
  size_t per_line = narrow ? 1 : 3;
  size_t legend_lines = (chart.series.size() + per_line - 1) / per_line;
  int height = static_cast<int>(legend_top + 20.0 * static_cast<double>(legend_lines) + 6);
  std::string out = Open(width, height, title, form);
  int decimals = StepDecimals(axis.step);
  for (double v = 0; v <= axis.max + axis.step / 2; v += axis.step) {
    double y = bottom - kPlotHeight * v / axis.max;
    out += Line(kLeft, y, width - kRight, y, "grid");
    out += Text(kLeft - 6, y + 4, "tick", GroupedFixed(v, decimals), "end");
  }
  out += "<text class=\"axis-label\" transform=\"translate(" + Fixed(narrow ? 10 : 14, 1) + " " +
         Fixed(kTop + kPlotHeight / 2, 1) + ") rotate(-90)\" text-anchor=\"middle\">Hours</text>\n";
  // Label every k-th period so that labels never overlap.
  size_t every = std::max<size_t>(1, static_cast<size_t>(std::ceil(
                                         static_cast<double>(n) * (slanted ? 20.0 : 64.0) /
                                         plot_width)));
  for (size_t p = 0; p < n; ++p) {
    double x = kLeft + slot * static_cast<double>(p) + (slot - bar_width) / 2;
    std::string column = StackedColumn(chart, p, codepage, x, bar_width, bottom, kPlotHeight, axis.max);
    std::string href = link ? EscapeXml(link(chart.periods[p])) : "";
    out += href.empty() ? column : "<a href=\"" + href + "\">" + column.substr(0, column.size() - 1) + "</a>\n";
    if (p % every == 0) {
      double cx = x + bar_width / 2;
      if (slanted) {
        out += "<text class=\"tick\" transform=\"translate(" + Fixed(cx, 1) + " " +
               Fixed(bottom + 10, 1) + ") rotate(-45)\" text-anchor=\"end\">" +
               EscapeXml(ColumnKey(chart, p)) + "</text>\n";
      } else {
        out += Tick(cx, bottom + 14, EscapeXml(ColumnKey(chart, p)), width);
      }
    }
  }
  out += Line(kLeft, bottom, width - kRight, bottom, "axis");
  std::string level = PeriodLevelName(chart.level);
  out += Text(kLeft + plot_width / 2, legend_top - 14, "axis-label",
              chart.by_pc ? "PC" : level.empty() ? "Period" : std::string(1, static_cast<char>(level[0] - 32)) +
                                             level.substr(1),
              "middle");
  out += StackedLegend(chart, codepage, narrow, kLeft, plot_width, legend_top, per_line);
  return out + "</svg>\n";
}

namespace {

// A slot's cell, shaded by its hours, in the box at (x, y) of that size.
// In a link where link leads somewhere for it and runs put time in the slot.
std::string GridCell(const UsageGrid& grid, int day, int hour, double max, double x, double y,
                     double width, double height, const SlotLink& link) {
  int shade = ShadeOf(grid.hours[day][hour], max);
  std::string cell = "<g><title>" + SlotTooltip(grid, day, hour) + "</title>" +
                     Rect(x + 1, y + 1, width - 2, height - 2, kShades[shade], kShadeClasses[shade]) +
                     "</g>";
  std::string href = link && grid.runs[day][hour] ? EscapeXml(link(day, hour)) : "";
  return (href.empty() ? cell : "<a href=\"" + href + "\">" + cell + "</a>") + "\n";
}

}  // namespace

double MostSlotHours(const UsageGrid& grid) {
  double max = 0;
  for (const auto& row : grid.hours) {
    for (double h : row) max = std::max(max, h);
  }
  return max;
}

std::string SvgUsageGrid(const UsageGrid& grid, const std::string& title, ChartForm form,
                         double scale_max, const SlotLink& link) {
  double max = scale_max > 0 ? scale_max : MostSlotHours(grid);
  if (form == ChartForm::kNarrow) {
    // Hours of day down, the days across: a phone's page is tall.
    constexpr double kLeft = 36, kTop = 26, kCellW = 43, kCellH = 13;
    double bottom = kTop + 24 * kCellH;
    int height = static_cast<int>(bottom + 22 + 20 * 3 + 6);
    std::string out = Open(kNarrowWidth, height, title, form);
    out += Text(0, kTop - 9, "tick", "Hour");
    for (int day = 0; day < 7; ++day) {
      out += Text(kLeft + kCellW * day + kCellW / 2, kTop - 8, "label",
                  std::string(kWeekdays[day]).substr(0, 3), "middle");
    }
    for (int hour = 0; hour < 24; ++hour) {
      double y = kTop + kCellH * hour;
      if (hour % 2 == 0) {
        out += Text(kLeft - 6, y + kCellH / 2 + 4, "tick",
                    (hour < 10 ? "0" : "") + std::to_string(hour), "end");
      }
      for (int day = 0; day < 7; ++day) {
        out += GridCell(grid, day, hour, max, kLeft + kCellW * day, y, kCellW, kCellH, link);
      }
    }
    out += ShadeScale(max, 0, bottom + 10, 3, 112);
    return out + "</svg>\n";
  }
  constexpr double kLeft = 86, kTop = 44, kCellW = 27, kCellH = 24;
  double bottom = kTop + 7 * kCellH;
  int height = static_cast<int>(bottom + 44);
  std::string out = Open(kWidth, height, title, form);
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
      out += GridCell(grid, day, hour, max, kLeft + kCellW * hour, y, kCellW, kCellH, link);
    }
  }
  out += ShadeScale(max, kLeft, bottom + 22, 0, 0);
  return out + "</svg>\n";
}

std::string SvgTallUsageGrid(const UsageGrid& grid, const std::string& title, ChartForm form,
                             double scale_max, const SlotLink& link) {
  std::string out = SvgUsageGrid(grid, title, ChartForm::kNarrow, scale_max, link);
  const std::string narrow = "class=\"chart narrow\"";
  size_t at = out.find(narrow);
  if (form == ChartForm::kWide && at != std::string::npos) {
    out.replace(at, narrow.size(), "class=\"chart wide\"");
  }
  return out;
}
