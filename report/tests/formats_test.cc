// The pieces of the csv, json and html reports on their own: periods of the
// calendar, the summary's sorting and folding, names through each format.

#include <gtest/gtest.h>

#include <cstdio>

#include <sstream>
#include <set>
#include <regex>

#include <nlohmann/json.hpp>

#include "format_checks.h"
#include "render/format_names.h"
#include "render/format_rows.h"
#include "render/render_csv.h"
#include "render/render_html.h"
#include "render/render_json.h"
#include "query/report_periods.h"
#include "query/summary_view.h"
#include "render/svg_chart.h"

namespace {

Figures Fig(int64_t count, double hours, int64_t keys, int64_t unknown = 0) {
  Figures f;
  f.count = count;
  f.hours = hours;
  f.keys = keys;
  f.unknown = unknown;
  return f;
}

UserSummary User(std::optional<std::string> account, Figures figures,
                 std::vector<ProgramFigures> programs = {}, Figures dos_prompt = {}) {
  UserSummary u;
  u.account = std::move(account);
  u.figures = figures;
  u.programs = std::move(programs);
  u.dos_prompt = dos_prompt;
  return u;
}

ReportHeading Heading() {
  ReportHeading h;
  h.title = "summary";
  h.logs.push_back({"LOG", "/LOG", 3, "1988-03-14", "1988-03-14"});
  return h;
}

}  // namespace

TEST(Periods, KeysOfDaysWeeksMonthsAndYears) {
  struct Case {
    const char* date;
    const char* week;
  } cases[] = {
      {"1988-03-14", "1988-W11"},  // a Monday
      {"1988-03-20", "1988-W11"},  // the Sunday of that week
      {"2004-12-31", "2004-W53"},  // a year of 53 weeks
      {"2005-01-02", "2004-W53"},  // January days in the year before's last week
      {"2005-01-03", "2005-W01"},
      {"2008-12-29", "2009-W01"},  // December days in the next year's first week
      {"1980-01-01", "1980-W01"},
      {"2043-12-31", "2043-W53"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PeriodKey(c.date, PeriodLevel::kWeek), c.week) << c.date;
    EXPECT_EQ(PeriodKey(c.date, PeriodLevel::kDay), c.date);
    EXPECT_EQ(PeriodKey(c.date, PeriodLevel::kMonth), std::string(c.date).substr(0, 7));
    EXPECT_EQ(PeriodKey(c.date, PeriodLevel::kYear), std::string(c.date).substr(0, 4));
  }
  EXPECT_EQ(PeriodKey("1988 03 14", PeriodLevel::kDay), "");
  EXPECT_EQ(PeriodKey("1988-13-01", PeriodLevel::kMonth), "");
}

TEST(Periods, EveryDayLiesInItsPeriodsBoundsAndPeriodsTileTheCalendar) {
  const PeriodLevel levels[] = {PeriodLevel::kDay, PeriodLevel::kWeek, PeriodLevel::kMonth,
                                PeriodLevel::kYear};
  for (PeriodLevel level : levels) {
    std::string last_key, last_to;
    for (int64_t day = DayNumber(1980, 1, 1); day <= DayNumber(2043, 12, 31); ++day) {
      std::string date = DateOfDayNumber(day);
      std::string key = PeriodKey(date, level), from, to;
      ASSERT_TRUE(PeriodBounds(key, level, from, to)) << key;
      ASSERT_TRUE(from <= date && date <= to) << date << " " << key;
      if (key != last_key) {
        // A new period starts the day after the last one ended.
        if (!last_to.empty()) {
          ASSERT_EQ(DateOfDayNumber(day - 1), last_to) << key;
        }
        if (!last_key.empty()) {
          ASSERT_EQ(from, date) << key;
        }
        ASSERT_TRUE(last_key.empty() || last_key < key) << key;
      }
      last_key = key;
      last_to = to;
    }
  }
  EXPECT_EQ(WeekdayOfDayNumber(DayNumber(1988, 3, 14)), 0);  // Monday
}

// Dates and times as printf would write them, in range and out of it (a
// planted database's figures), for every separator the reports use.
TEST(Periods, DatesAndTimesAsPrintfWritesThem) {
  const int years[] = {0, 7, 1989, 9999, 10000, -1, -2026};
  const int two[] = {0, 1, 9, 10, 59, 99, 100, -1, -99};
  char want[64];
  for (char between : {'-', ':', '/'}) {
    for (int year : years) {
      for (int part : two) {
        std::snprintf(want, sizeof want, "%04d%c%02d%c%02d", year, between, part, between, 31);
        EXPECT_EQ(PrintedDate(year, part, 31, between), want);
        std::snprintf(want, sizeof want, "%04d%c%02d%c%02d", year, between, 12, between, part);
        EXPECT_EQ(PrintedDate(year, 12, part, between), want);
        std::snprintf(want, sizeof want, "%02d%c%02d", part, between, year % 100);
        EXPECT_EQ(PrintedClock(part, year % 100, between), want);
      }
    }
  }
}

TEST(Periods, MonthAndYearAsADateRange) {
  std::string from, to;
  ASSERT_TRUE(MonthRange("1988-02", from, to));
  EXPECT_EQ(from + " " + to, "1988-02-01 1988-02-29");
  ASSERT_TRUE(MonthRange("1900-02", from, to));
  EXPECT_EQ(to, "1900-02-28");
  ASSERT_TRUE(YearRange("1989", from, to));
  EXPECT_EQ(from + " " + to, "1989-01-01 1989-12-31");
  for (const char* bad : {"1988-00", "1988-13", "1988-2", "88-02", "1988/02", ""}) {
    EXPECT_FALSE(MonthRange(bad, from, to)) << bad;
  }
  for (const char* bad : {"0000", "198", "19889", "19x8"}) EXPECT_FALSE(YearRange(bad, from, to));
}

TEST(Periods, TheChartOverTimeDrawsAggregatesWhateverTheBy) {
  struct Case {
    PeriodLevel by;
    int64_t days;
    PeriodLevel chart;
  } cases[] = {
      {PeriodLevel::kNone, 30, PeriodLevel::kDay},
      {PeriodLevel::kNone, 365, PeriodLevel::kWeek},
      {PeriodLevel::kNone, 11700, PeriodLevel::kYear},
      {PeriodLevel::kDay, 100, PeriodLevel::kDay},      // as asked
      {PeriodLevel::kDay, 11700, PeriodLevel::kYear},   // 32 years of days: too many
      {PeriodLevel::kDay, 400, PeriodLevel::kWeek},
      {PeriodLevel::kWeek, 400, PeriodLevel::kWeek},
      {PeriodLevel::kWeek, 3000, PeriodLevel::kMonth},
      {PeriodLevel::kMonth, 3000, PeriodLevel::kMonth},
      {PeriodLevel::kYear, 10, PeriodLevel::kYear},      // coarser than the range's own
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChartLevel(c.by, c.days), c.chart) << PeriodLevelName(c.by) << " " << c.days;
  }
}

TEST(SummaryViewTest, SortsAndFoldsUsersAndProgramsKeepingEveryFigure) {
  Summary s;
  s.users.push_back(User(std::nullopt, Fig(1, 0.5, 10)));
  s.users.push_back(User("bob", Fig(3, 6, 600),
                         {{"A.EXE", Fig(2, 1, 100)}, {"b.exe", Fig(3, 4, 50)},
                          {"C.EXE", Fig(1, 0.5, 400)}},
                         Fig(4, 0.5, 50, 1)));
  s.users.push_back(User("ANN", Fig(2, 2, 300), {{"A.EXE", Fig(5, 2, 300)}}));
  s.users.push_back(User("cy", Fig(2, 9, 30)));
  s.total = Fig(8, 17.5, 940);
  struct Case {
    SortKey sort;
    int top;
    std::vector<std::string> users;     // "-" no account, "+N" other of N
    std::vector<std::string> bob;       // bob's programs
  } cases[] = {
      {SortKey::kName, 0, {"-", "ANN", "bob", "cy"}, {"A.EXE", "b.exe", "C.EXE"}},
      {SortKey::kHours, 0, {"cy", "bob", "ANN", "-"}, {"b.exe", "A.EXE", "C.EXE"}},
      {SortKey::kKeys, 2, {"bob", "ANN", "+2"}, {"C.EXE", "A.EXE", "b.exe"}},  // one left over stays
      {SortKey::kKeys, 1, {"bob", "+3"}, {"C.EXE", "+2"}},
      {SortKey::kRuns, 1, {"bob", "+3"}, {"b.exe", "+2"}},  // a user's runs: its programs'
  };
  for (const Case& c : cases) {
    SummaryView view;
    MakeSummaryView({{"", s}}, s.total, false, PeriodLevel::kNone,
                    c.sort, CodePage::k437, c.top, view);
    ASSERT_EQ(view.periods.size(), 1u);
    std::vector<std::string> users, bob;
    Figures sum;
    for (const UserLine& u : view.periods[0].users) {
      users.push_back(u.folded ? "+" + std::to_string(u.folded) : u.account.value_or("-"));
      AddFigures(sum, u.figures);
      if (u.account != "bob") continue;
      Figures programs;
      for (const ProgramLine& p : u.programs) {
        bob.push_back(p.folded ? "+" + std::to_string(p.folded) : p.program);
        AddFigures(programs, p.figures);
      }
      EXPECT_EQ(programs.keys, 550);
      EXPECT_DOUBLE_EQ(programs.hours, 5.5);
      EXPECT_EQ(u.dos_prompt.unknown, 1);
    }
    EXPECT_EQ(users, c.users) << SortKeyName(c.sort);
    if (!c.bob.empty()) {
      EXPECT_EQ(bob, c.bob) << SortKeyName(c.sort);
    }
    EXPECT_EQ(sum.keys, 940);
    EXPECT_DOUBLE_EQ(sum.hours, 17.5);
    EXPECT_EQ(sum.count, 8);
  }
}

// A name that holds what breaks formats: separators, quotes, line ends,
// a terminal's escape, markup and code-page bytes (81h u-umlaut, E1h sharp s).
const std::string kHostile = "A,\"B\"\nC\r\x1B[2J<b>&'\x81\xE1";

// By name, users and programs come in the order the text report lists them:
// upper case in the code page, so [ \ ] ^ _ ` sort after the letters and
// \x81 (lower u-umlaut) is the letter \x9A (upper) as the queries group it.
TEST(SummaryViewTest, ByNameInTheTextReportsOrder) {
  Summary s;
  for (const char* name : {"^X", "\x81Z", "D", "_y", "\x9A" "A", "a"}) {
    s.users.push_back(User(name, Fig(1, 1, 1), {{std::string(name) + ".EXE", Fig(1, 1, 1)},
                                                {"b.EXE", Fig(1, 1, 1)},
                                                {"\x81Z.EXE", Fig(1, 1, 1)},
                                                {"\x9A" "A.EXE", Fig(1, 1, 1)}}));
  }
  s.total = Fig(6, 6, 6);
  SummaryView view;
  MakeSummaryView({{"", s}}, s.total, false, PeriodLevel::kNone,
                  SortKey::kName, CodePage::k437, 0, view);
  std::vector<std::string> users, programs;
  for (const UserLine& u : view.periods[0].users) users.push_back(u.account.value_or("-"));
  for (const ProgramLine& p : view.periods[0].users[0].programs) programs.push_back(p.program);
  EXPECT_EQ(users, (std::vector<std::string>{"a", "D", "^X", "_y", "\x9A" "A", "\x81Z"}));
  EXPECT_EQ(programs,
            (std::vector<std::string>{"a.EXE", "b.EXE", "\x9A" "A.EXE", "\x81Z.EXE"}));
}

// The programs of no account folded into an other row are told from folded
// users: in csv the label stands in the program column, json says what the
// row folds.
TEST(SummaryViewTest, FoldedProgramsOfNoAccountAreNotFoldedUsers) {
  Summary s;
  s.users.push_back(User(std::nullopt, Fig(1, 9, 90),
                         {{"A.EXE", Fig(1, 3, 30)}, {"B.EXE", Fig(1, 2, 20)},
                          {"C.EXE", Fig(1, 1, 10)}}));
  s.users.push_back(User("ANN", Fig(1, 1, 10)));
  s.users.push_back(User("BOB", Fig(1, 0.5, 5)));
  s.total = Fig(3, 10.5, 105);
  SummaryView view;
  MakeSummaryView({{"", s}}, s.total, false, PeriodLevel::kNone,
                  SortKey::kHours, CodePage::k437, 1, view);
  std::vector<SummaryRecord> records = SummaryRecords(view);
  std::string csv;
  RenderCsvSummary(records, CodePage::k437, csv);
  EXPECT_NE(csv.find("\r\nother,,\"(2 others)\",,"), std::string::npos) << csv;  // programs
  EXPECT_NE(csv.find("\r\nother,\"(2 others)\",,,"), std::string::npos) << csv;  // users
  JsonWriter w;
  std::string doc;
  BeginJson(w, Heading(), FormatSettings{}, doc);
  for (const SummaryRecord& r : records) AddJsonSummaryRow(w, r, doc);
  EndJson(w, doc);
  nlohmann::json parsed = nlohmann::json::parse(doc, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << doc;
  std::vector<std::string> folds;
  for (const nlohmann::json& row : parsed["rows"]) {
    if (row["row"] == "other") folds.push_back(row["folds"]);
  }
  EXPECT_EQ(folds, (std::vector<std::string>{"programs", "users"}));
}

TEST(NamesThroughFormats, HostileNameSurvivesEveryFormat) {
  Summary s;
  s.users.push_back(User(kHostile, Fig(1, 2, 20), {{kHostile, Fig(1, 1, 10)}}));
  s.total = Fig(1, 2, 20);
  SummaryView view;
  MakeSummaryView({{"", s}}, s.total, false, PeriodLevel::kNone,
                  SortKey::kName, CodePage::k437, 0, view);
  std::vector<SummaryRecord> records = SummaryRecords(view);

  // csv: one field each, the name as a person sees it, no control character.
  std::string csv;
  RenderCsvSummary(records, CodePage::k437, csv);
  CsvRows rows;
  std::string why;
  ASSERT_TRUE(ParseCsvWithPython(csv, rows, why)) << why;
  ASSERT_EQ(rows.size(), 4u) << csv;  // header, user, program, total
  std::string shown = VisibleName(kHostile, CodePage::k437);
  EXPECT_EQ(rows[1][1], shown);
  EXPECT_EQ(rows[2][2], shown);
  EXPECT_NE(shown.find("\xC3\xBC\xC3\x9F"), std::string::npos) << shown;
  for (char c : shown) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20) << shown;

  // json: the name back exactly, decoded from the code page.
  JsonWriter w;
  std::string doc;
  BeginJson(w, Heading(), FormatSettings{}, doc);
  for (const SummaryRecord& r : records) AddJsonSummaryRow(w, r, doc);
  EndJson(w, doc);
  nlohmann::json parsed = nlohmann::json::parse(doc, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << doc;
  EXPECT_EQ(parsed["rows"][0]["user"], "A,\"B\"\nC\r\x1B[2J<b>&'\xC3\xBC\xC3\x9F");
  for (char c : doc) EXPECT_NE(c, '\x1B');

  // html and svg: escaped, the markup shown as text.
  HtmlWriter h;
  std::string page;
  BeginHtml(h, Heading(), FormatSettings{}, page);
  AddHtmlSummary(h, view, page);
  ChartSet charts;
  FillSummaryCharts(s, CodePage::k437, charts);
  AddHtmlCharts(h, charts, page);
  EndHtml(h, page);
  EXPECT_EQ(page.find("<b>&"), std::string::npos);
  EXPECT_NE(page.find("&lt;b&gt;&amp;&#39;"), std::string::npos);
  EXPECT_EQ(page.find('\x1B'), std::string::npos);
}

TEST(NamesThroughFormats, HtmlShowsControlsByTheirShortNamesNotPictures) {
  // Pictures (U+2400 block) have no glyph in many browsers' fonts: in html
  // text and SVG labels every control is an element holding its short name.
  EXPECT_EQ(MarkedText(VisibleName(std::string("A\x1B" "B\r\n\x7F\x00<", 8), CodePage::k437), Markup::kHtml),
            "A<span class=\"ctl\" title=\"ESC, 1Bh\">ESC</span>B"
            "<span class=\"ctl\" title=\"CR, 0Dh\">CR</span>"
            "<span class=\"ctl\" title=\"LF, 0Ah\">LF</span>"
            "<span class=\"ctl\" title=\"DEL, 7Fh\">DEL</span>"
            "<span class=\"ctl\" title=\"NUL, 00h\">NUL</span>&lt;");
  EXPECT_EQ(MarkedText(VisibleName("\x07X", CodePage::k437), Markup::kSvg),
            "<tspan class=\"ctl\">\u2009BEL\u2009</tspan>X");
  EXPECT_EQ(MarkedText("\xE2\x94\x80 \xE2\x90\xA4", Markup::kHtml), "\xE2\x94\x80 \xE2\x90\xA4");

  Summary s;
  s.users.push_back(User(kHostile, Fig(1, 2, 20), {{kHostile, Fig(1, 1, 10)}}));
  s.total = Fig(1, 2, 20);
  SummaryView view;
  MakeSummaryView({{"", s}}, s.total, false, PeriodLevel::kNone,
                  SortKey::kName, CodePage::k437, 0, view);
  HtmlWriter h;
  std::string page;
  BeginHtml(h, Heading(), FormatSettings{}, page);
  ChartSet charts;
  FillSummaryCharts(s, CodePage::k437, charts);
  AddHtmlCharts(h, charts, page);
  AddHtmlSummary(h, view, page);
  EndHtml(h, page);
  // Outside tooltips (title elements and attributes) no picture is left.
  std::string shown = std::regex_replace(page, std::regex("<title>[^<]*</title>"), "");
  shown = std::regex_replace(shown, std::regex("(title|aria-label)=\"[^\"]*\""), "");
  EXPECT_EQ(shown.find("\xE2\x90"), std::string::npos) << shown;
  EXPECT_NE(page.find("<td class=\"name \"><span class=\"nb\">A,&quot;B&quot;"
                      "<span class=\"ctl\" title=\"LF, 0Ah\">LF"
                      "</span>C<span class=\"ctl\" title=\"CR, 0Dh\">CR</span>"
                      "<span class=\"ctl\" title=\"ESC, 1Bh\">ESC</span>[2J"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<tspan class=\"ctl\">\u2009ESC\u2009</tspan>"), std::string::npos);
}

// The value axis of small and large figures: ticks evenly stepped, written
// with the decimals their step needs, never two alike.
TEST(SvgCharts, AxisTicksNeverRepeatWhateverTheScale) {
  for (double most : {0.23, 0.07, 0.004, 0.5, 1.3, 7.0, 42.0, 1234.5}) {
    SCOPED_TRACE(most);
    BarChart chart;
    ChartBar bar;
    bar.name = "A.EXE";
    bar.hours = most;
    chart.bars.push_back(bar);
    bar.name = "B.EXE";
    bar.hours = most / 3;
    chart.bars.push_back(bar);
    chart.total_hours = most * 4 / 3;
    StackedChart over;
    over.periods = {"1988-03-14", "1988-03-15"};
    over.series = chart.bars;
    over.hours = {{most, 0}, {most / 4, most / 2}};
    for (const std::string& svg : {SvgHoursBars(chart, "T", CodePage::k437),
                                   SvgStackedColumns(over, "T", CodePage::k437)}) {
      std::vector<std::string> ticks;
      // Thousands grouped: 1,500 reads as 1500.
      std::regex tick("<text class=\"tick\"[^>]*>([0-9.,]+)</text>");
      for (auto m = std::sregex_iterator(svg.begin(), svg.end(), tick); m != std::sregex_iterator();
           ++m) {
        std::string text = (*m)[1];
        text.erase(std::remove(text.begin(), text.end(), ','), text.end());
        ticks.push_back(text);
      }
      ASSERT_GE(ticks.size(), 2u) << svg;
      std::set<std::string> unique(ticks.begin(), ticks.end());
      EXPECT_EQ(unique.size(), ticks.size()) << svg;
      double step = std::stod(ticks[1]) - std::stod(ticks[0]);
      for (size_t i = 1; i < ticks.size(); ++i) {
        EXPECT_NEAR(std::stod(ticks[i]) - std::stod(ticks[i - 1]), step, step * 1e-6) << ticks[i];
      }
      EXPECT_GE(std::stod(ticks.back()), most);
    }
  }
}

// The selection as given on the command line may hold any byte (a name
// copied from a log in its code page, a control character): the page's
// heading shows it as valid UTF-8 with no control character.
TEST(NamesThroughFormats, SelectionInTheHtmlHeadingIsShownText) {
  ReportHeading heading = Heading();
  heading.selection.user = "M\x81LLER\x1B[2J";
  heading.selection.program = "\xFF*.EXE";
  HtmlWriter h;
  std::string page;
  BeginHtml(h, heading, FormatSettings{}, page);
  EndHtml(h, page);
  EXPECT_EQ(page.find('\x1B'), std::string::npos);
  EXPECT_EQ(page.find('\x81'), std::string::npos);
  EXPECT_EQ(page.find('\xFF'), std::string::npos);
  EXPECT_NE(page.find("M\uFFFDLLER<span class=\"ctl\" title=\"ESC, 1Bh\">ESC</span>[2J"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("\uFFFD*.</span><wbr><span class=\"nb\">EXE"), std::string::npos);
}

// The json heading carries names as given and notes: a DEL in them (which
// json would not escape) shows as its picture, a C1 control (UTF-8 C2 80..
// C2 9F, raw in json too) as U+FFFD, other controls are escaped.
TEST(NamesThroughFormats, JsonHeadingHoldsNoRawControl) {
  ReportHeading heading = Heading();
  heading.selection.user = "A\x7F\x1B";
  heading.selection.program = "\x7F.EXE\xC2\x9B" "2J";
  heading.logs[0].name = "LOG\x7F\xC2\x80\xC2\x9F\xC2\xA0\xC3\xBC";
  heading.notes.push_back("LOG\x7F: a note\xC2\x85");
  JsonWriter w;
  std::string doc;
  BeginJson(w, heading, FormatSettings{}, doc);
  EndJson(w, doc);
  for (char c : doc) {
    EXPECT_TRUE((static_cast<unsigned char>(c) >= 0x20 && c != '\x7F') || c == '\n');
  }
  for (size_t i = 0; i + 1 < doc.size(); ++i) {
    EXPECT_FALSE(doc[i] == '\xC2' && (static_cast<unsigned char>(doc[i + 1]) & 0xE0) == 0x80)
        << "raw C1 control at " << i;
  }
  nlohmann::json parsed = nlohmann::json::parse(doc, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << doc;
  EXPECT_EQ(parsed["settings"]["user"], "A\u2421\x1B");
  EXPECT_EQ(parsed["settings"]["program"], "\u2421.EXE\uFFFD" "2J");
  // NBSP and u-umlaut (C2 A0, C3 BC) are not controls: kept.
  EXPECT_EQ(parsed["logs"][0]["name"], "LOG\u2421\uFFFD\uFFFD\u00A0\u00FC");
  EXPECT_EQ(parsed["notes"].back(), "LOG\u2421: a note\uFFFD");
}

TEST(NamesThroughFormats, ProgramChartsGroupProgramsAsTheSummaryDoes) {
  // Across users, case-blind in the code page: M\x81LLER (lower u-umlaut) and
  // M\x9ALLER (upper) are one program, as within a user's summary.
  Summary s;
  s.users.push_back(User("ANN", Fig(1, 1, 10), {{"M\x81LLER.EXE", Fig(1, 1, 10)},
                                                {"edit.exe", Fig(1, 0.5, 1)}}));
  s.users.push_back(User("BOB", Fig(1, 2, 20), {{"M\x9ALLER.EXE", Fig(1, 2, 20)},
                                                {"EDIT.EXE", Fig(1, 0.25, 1)}}));
  s.total = Fig(2, 3, 30);
  ChartSet charts;
  FillSummaryCharts(s, CodePage::k437, charts);
  ASSERT_EQ(charts.programs.bars.size(), 2u);
  EXPECT_EQ(charts.programs.bars[0].name, "M\x81LLER.EXE");
  EXPECT_DOUBLE_EQ(charts.programs.bars[0].hours, 3);
  EXPECT_EQ(charts.programs.bars[0].keys, 30);
  EXPECT_DOUBLE_EQ(charts.programs.bars[1].hours, 0.75);
  EXPECT_EQ(charts.keys_per_hour.bars.size(), 2u);
}

TEST(NamesThroughFormats, ChartLabelsKeepAPathsEndAndAnAccountsStart) {
  ChartBar bar;
  bar.name = "C:\\ACCOUNTS\\PAYROLL\\PRINTCHK.EXE";
  bar.path = true;
  EXPECT_EQ(ChartLabelText(bar, CodePage::k437, 40), bar.name);
  EXPECT_EQ(ChartLabelText(bar, CodePage::k437, 16), "\xE2\x80\xA6" "LL\\PRINTCHK.EXE");
  // A forged account whose end reads like a dump line shows its start.
  bar.path = false;
  bar.name = "OPS/MALLORY 1988 03 14  09 00 I> 9999 99.00000 FAKE";
  EXPECT_EQ(ChartLabelText(bar, CodePage::k437, 16), "OPS/MALLORY 198\xE2\x80\xA6");
  bar.name = "M\x9ALLER";  // one column per character, not per byte
  EXPECT_EQ(ChartLabelText(bar, CodePage::k437, 3), "M\xC3\x9C\xE2\x80\xA6");
  EXPECT_EQ(ChartLabelText(bar, CodePage::k437, 6), "M\xC3\x9CLLER");
  bar.label = ChartLabel::kOther;
  bar.folded = 4;
  EXPECT_EQ(ChartLabelText(bar, CodePage::k437, 24), "other (4)");
  bar.label = ChartLabel::kNoAccount;
  EXPECT_EQ(ChartLabelText(bar, CodePage::k437, 24), "(no account)");
}

TEST(CsvFieldTest, QuotesEveryTextAndDoublesInnerQuotes) {
  EXPECT_EQ(CsvField(""), "\"\"");
  EXPECT_EQ(CsvField("a,b"), "\"a,b\"");
  EXPECT_EQ(CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(CsvField("\"\"\""), "\"\"\"\"\"\"\"\"");
  EXPECT_EQ(CsvField("two\r\nlines"), "\"two\r\nlines\"");
}

// Every row kind's hours and shares: the csv's text and json's number are
// the same rounding of the same sum, also where a decimal tie sits close.
TEST(FigureRounding, CsvAndJsonRoundEveryRowKindAlike) {
  const double hours[] = {2.000025, 0.016665, 0.166665, 1.000005, 0.1666666, 0.0};
  std::vector<SummaryRecord> records;
  for (const char* kind : {"user", "program", "dos", "other", "total"}) {
    for (double h : hours) {
      SummaryRecord& r = records.emplace_back();
      r.row = kind;
      r.hours = h;
      r.hours_pct = 100 * h / 3;
      r.keys_pct = 12.345;
    }
  }
  std::string csv;
  RenderCsvSummary(records, CodePage::k437, csv);
  CsvRows rows;
  std::string why;
  ASSERT_TRUE(ParseCsvWithPython(csv, rows, why)) << why;
  JsonWriter w;
  w.lines = true;
  std::string lines;
  for (const SummaryRecord& r : records) AddJsonSummaryRow(w, r, lines);
  std::istringstream in(lines);
  size_t i = 1;
  for (std::string line; std::getline(in, line); ++i) {
    ASSERT_LT(i, rows.size());
    nlohmann::json row = nlohmann::json::parse(line);
    EXPECT_EQ(DecimalText(row["hours"].get<double>(), 5), rows[i][5]) << line;
    EXPECT_EQ(DecimalText(row["hours_pct"].get<double>(), 2), rows[i][6]) << line;
    EXPECT_EQ(DecimalText(row["keystrokes_pct"].get<double>(), 2), rows[i][8]) << line;
    EXPECT_EQ(rows[i][5], DecimalText(records[i - 1].hours.value(), 5));
  }
  EXPECT_EQ(i, rows.size());
  EXPECT_EQ(DecimalText(0.1666666, 5), "0.16667");
  EXPECT_EQ(DecimalText(2.5, 5), "2.50000");
}

TEST(CsvFieldTest, ATextThatASpreadsheetWouldRunBeginsWithAnApostrophe) {
  struct Case {
    const char* text;
    const char* field;
  } cases[] = {
      {"=HYPERLINK(\"http://x/\",\"y\")", "\"'=HYPERLINK(\"\"http://x/\"\",\"\"y\"\")\""},
      {"@SUM(1+1)*cmd|/C calc!A0", "\"'@SUM(1+1)*cmd|/C calc!A0\""},
      {"+1", "\"'+1\""},
      {"-2+3", "\"'-2+3\""},
      {"\tX", "\"'\tX\""},
      {"\rX", "\"'\rX\""},
      {"A=B", "\"A=B\""},  // only the first character counts
      {" =1", "\" =1\""},
      {"'quoted", "\"'quoted\""},
      {"", "\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(CsvTextField(c.text), c.field) << c.text;
}
