// What the html report writes, read without a browser: the tab's title,
// each period's dates and the part the logs cover, the runs of the --by
// tables, figures grouped by thousands alike everywhere, the first and last
// day with figures, a stacked chart that says when its folded rest is its
// largest block, and the markup that lets a name break only after a
// slash, a backslash or a dot. (How a browser lays it out:
// html_browser_test.cc.)

#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "../../tests/log_builder.h"
#include "../../tests/tool_runner.h"
#include "rpt_fixture.h"
#include "format_checks.h"
#include "render/format_names.h"
#include "render/render_html.h"

namespace {

ToolResult Report(const TempDir& dir, std::vector<std::string> options) {
  for (const char* log : {"ACCOUNTS.LOG", "MANAGER.LOG", "RECEPT.LOG"}) {
    options.push_back(kOffice + log);
  }
  return RunTool({TAVIXRPT_PATH, options, dir.path(), "", ""});
}

std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  size_t start = text.find(from);
  if (start == std::string::npos) return "";
  start += from.size();
  return text.substr(start, text.find(to, start) - start);
}

std::string Stripped(const std::string& html) {
  std::string text = std::regex_replace(html, std::regex("<[^>]*>"), "");
  for (auto [ref, c] :
       {std::pair{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&ndash;", "\u2013"}}) {
    for (size_t at = text.find(ref); at != std::string::npos; at = text.find(ref, at)) {
      text.replace(at, std::string(ref).size(), c);
    }
  }
  return text;
}

// A table's rows: each row's class and its cells' text, empty cells kept.
struct Row {
  std::string cls;
  std::vector<std::string> cells;
};

std::vector<Row> TableRows(const std::string& html, const std::string& table_class) {
  std::vector<Row> rows;
  std::string table = Between(html, "<table class=\"report " + table_class + "\">", "</table>");
  std::regex row("<tr( class=\"([^\"]*)\")?>(.*?)</tr>"), cell("<td[^>]*>(.*?)</td>");
  for (auto r = std::sregex_iterator(table.begin(), table.end(), row); r != std::sregex_iterator();
       ++r) {
    Row out{(*r)[2], {}};
    std::string cells = (*r)[3];
    for (auto c = std::sregex_iterator(cells.begin(), cells.end(), cell);
         c != std::sregex_iterator(); ++c) {
      out.cells.push_back(Stripped((*c)[1]));
    }
    if (!out.cells.empty()) rows.push_back(out);
  }
  return rows;
}

int64_t Figure(const std::string& cell) {
  std::string digits;
  for (char c : cell) {
    if (c >= '0' && c <= '9') digits += c;
  }
  return digits.empty() ? 0 : std::stoll(digits);
}

ReportHeading HeadingOf(const std::vector<std::string>& logs) {
  ReportHeading h;
  for (const std::string& log : logs) {
    h.logs.push_back({log, log, 10, "1989-02-01", "1989-04-17"});
  }
  return h;
}

std::string PageTitle(const ReportHeading& heading) {
  HtmlWriter w;
  std::string page;
  BeginHtml(w, heading, FormatSettings{}, page);
  return Between(page, "<title>", "</title>");
}

}  // namespace

TEST(HtmlReport, TheTabsTitleNamesThePcsAndTheDates) {
  EXPECT_EQ(PageTitle(HeadingOf({"/logs/office/manager.log", "RECEPT.LOG", "../old/PC3"})),
            "MANAGER, RECEPT, PC3 \u00B7 1989-02-01 \u2013 1989-04-17 \u00B7 "
            "Tavix usage report: summary");
  EXPECT_EQ(PageTitle(HeadingOf({"A.LOG", "B.LOG", "C.LOG", "D.LOG", "E.LOG", "F.LOG"})),
            "A, B, C, D and 2 more \u00B7 1989-02-01 \u2013 1989-04-17 \u00B7 "
            "Tavix usage report: summary");
  // The dates asked for, within those the logs cover; a file name from a
  // stranger is escaped.
  ReportHeading h = HeadingOf({"<b>.LOG"});
  h.selection.from = "1989-03-01";
  h.selection.to = "1999-01-01";
  EXPECT_EQ(PageTitle(h),
            "&lt;B&gt; \u00B7 1989-03-01 \u2013 1989-04-17 \u00B7 Tavix usage report: summary");
  h.selection.from = h.selection.to = "1989-04-17";
  EXPECT_EQ(PageTitle(h), "&lt;B&gt; \u00B7 1989-04-17 \u00B7 Tavix usage report: summary");
}

TEST(HtmlReport, EachPeriodShowsItsDatesAndThePartTheLogsCover) {
  ScopedPath path;
  TempDir dir;
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> periods;  // the first, the second and the last
  } cases[] = {
      // The logs run from Wednesday 1 February to Monday 17 April 1989.
      {{"--by", "week"},
       {"1989-W05, 30\u00A0Jan \u2013 5\u00A0Feb (the logs cover 1 \u2013 5\u00A0Feb)",
        "1989-W06, 6 \u2013 12\u00A0Feb",
        "1989-W16, 17 \u2013 23\u00A0Apr (the logs cover 17\u00A0Apr)"}},
      {{"--by", "month", "--from", "1989-02-10"},
       {"1989-02, 1 \u2013 28\u00A0Feb (the logs cover 10 \u2013 28\u00A0Feb)",
        "1989-03, 1 \u2013 31\u00A0Mar",
        "1989-04, 1 \u2013 30\u00A0Apr (the logs cover 1 \u2013 17\u00A0Apr)"}},
      {{"--by", "day", "--to", "1989-02-03"},
       {"1989-02-01, Wed", "1989-02-02, Thu", "1989-02-03, Fri"}},
      {{"--by", "year"},
       {"1989, 1\u00A0Jan \u2013 31\u00A0Dec (the logs cover 1\u00A0Feb \u2013 17\u00A0Apr)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[1]);
    std::vector<std::string> options = {"--format", "html"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    ToolResult r = Report(dir, options);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> periods;
    for (const Row& row : TableRows(r.out, "periods")) {
      if (row.cls == "period") periods.push_back(row.cells[0]);
    }
    ASSERT_GE(periods.size(), c.periods.size());
    EXPECT_EQ(periods.front(), c.periods.front());
    if (c.periods.size() > 1) {
      EXPECT_EQ(periods[1], c.periods[1]);
      EXPECT_EQ(periods.back(), c.periods.back());
    }
  }
}

// In the --by tables a user's Runs are its runs and returns to the DOS
// prompt in the period (as csv has them under it), a period's the sum.
TEST(HtmlReport, ThePeriodsTableShowsTheRunsOfEachUserAndPeriod) {
  ScopedPath path;
  TempDir dir;
  ToolResult csv = Report(dir, {"--format", "csv", "--by", "week"});
  ToolResult html = Report(dir, {"--format", "html", "--by", "week"});
  ASSERT_EQ(csv.exit_code, 0) << csv.err;
  ASSERT_EQ(html.exit_code, 0) << html.err;
  CsvRows records;
  std::string why;
  ASSERT_TRUE(ParseCsvWithPython(csv.out, records, why)) << why;
  // Runs of each user in each period, from the program and DOS rows.
  std::map<std::pair<std::string, std::string>, int64_t> runs;
  for (const std::vector<std::string>& r : records) {
    if (r[0] == "program" || r[0] == "dos") runs[{r[3], r[1]}] += std::stoll(r[4]);
  }
  std::string period;
  int64_t users = 0, checked = 0, periods_with_runs = 0;
  for (const Row& row : TableRows(html.out, "periods")) {
    if (row.cls == "period") {
      period = row.cells[0].substr(0, 8);
      users = 0;
    } else if (row.cls == "user") {
      std::string user = row.cells[0] == "(no account)" ? "" : row.cells[0];
      int64_t want = runs[std::make_pair(period, user)];
      EXPECT_EQ(Figure(row.cells[1]), want) << period << " " << user;
      users += Figure(row.cells[1]);
      ++checked;
    } else if (row.cls == "total") {
      EXPECT_EQ(Figure(row.cells[1]), users) << period;
      periods_with_runs += users > 0;
    }
  }
  EXPECT_GT(checked, 90);
  EXPECT_EQ(periods_with_runs, 11);  // W16 holds only intervals of unknown time
  EXPECT_NE(html.out.find("Runs of a user or account and of a period: its program runs and "
                          "returns to the DOS prompt."),
            std::string::npos);
}

// Thousands are grouped in the tables as in the key figures; the first
// and last day with figures leave out a day whose only interval the dump
// left blank (17 April), and the chart over time has no empty week for it.
TEST(HtmlReport, FiguresGroupedAlikeAndTheDaysWithFiguresOnly) {
  ScopedPath path;
  TempDir dir;
  ToolResult r = Report(dir, {"--format", "html"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<Row> rows = TableRows(r.out, "summary");
  ASSERT_GT(rows.size(), 40u);
  std::regex ungrouped("[0-9]{4,}(\\.[0-9]+)?\\*?"), grouped("[0-9]{1,3}(,[0-9]{3})*(\\.[0-9]+)?");
  for (const Row& row : rows) {
    for (size_t i = 1; i < row.cells.size(); ++i) {
      const std::string& cell = row.cells[i];
      EXPECT_FALSE(std::regex_match(cell, ungrouped)) << row.cells[0] << ": " << cell;
      if (!cell.empty()) {
        EXPECT_TRUE(std::regex_match(cell, grouped)) << cell;
      }
    }
  }
  const Row& total = rows.back();
  EXPECT_EQ(total.cells[2], "1,074.88");
  EXPECT_EQ(total.cells[4], "2,497,232");
  std::string figures = Stripped(Between(r.out, "<div class=\"key-figures\">", "</div>\n"));
  EXPECT_NE(figures.find("1,074.88hours"), std::string::npos) << figures;
  EXPECT_NE(figures.find("2,497,232keystrokes"), std::string::npos) << figures;
  EXPECT_NE(figures.find("1989-02-01 \u2013 1989-04-14first and last day with figures"),
            std::string::npos)
      << figures;
  std::string over_time = Between(r.out, "<figcaption>Hours per week", "</figure>");
  EXPECT_NE(over_time.find("1989-W15"), std::string::npos);
  EXPECT_EQ(over_time.find("1989-W16"), std::string::npos);
}

TEST(HtmlReport, AStackedChartSaysWhenItsFoldedRestIsItsLargestBlock) {
  for (double rest : {5.0, 50.0}) {
    SCOPED_TRACE(rest);
    ChartSet charts;
    charts.over_time.level = PeriodLevel::kWeek;
    charts.over_time.periods = {"1989-W05"};
    ChartBar ann, other;
    ann.name = "ANN";
    ann.hours = 20;
    other.label = ChartLabel::kOther;
    other.folded = 12;
    other.hours = rest;
    charts.over_time.series = {ann, other};
    charts.over_time.hours = {{20, rest}};
    HtmlWriter w;
    std::string page;
    AddHtmlCharts(w, charts, page);
    std::string note = Between(Between(page, "<figcaption>Hours per week", "</figure>"),
                               "<p class=\"note\">", "</p>");
    if (rest > ann.hours) {
      EXPECT_EQ(note, "other (12) is the 12 users and accounts of fewest hours folded into one, "
                      "together more than any one shown; the summary below has each.");
    } else {
      EXPECT_EQ(note, "");
    }
  }
}

TEST(HtmlReport, ANamesPartsEndAtASlashABackslashOrADot) {
  EXPECT_EQ(MarkedText("C:\\MY-APPS\\WORD PRO.EXE", Markup::kHtmlName),
            "<span class=\"nb\">C:\\</span><wbr><span class=\"nb\">MY-APPS\\</span><wbr>"
            "<span class=\"nb\">WORD PRO.</span><wbr><span class=\"nb\">EXE</span>");
  EXPECT_EQ(MarkedText("ADMIN", Markup::kHtmlName), "<span class=\"nb\">ADMIN</span>");
  EXPECT_EQ(MarkedText("A/", Markup::kHtmlName), "<span class=\"nb\">A/</span>");
  EXPECT_EQ(MarkedText("", Markup::kHtmlName), "");
  // A control's picture stays its marked name inside its part; text is
  // escaped as kHtml escapes it.
  EXPECT_EQ(MarkedText("<A>\xE2\x90\x9B.B", Markup::kHtmlName),
            "<span class=\"nb\">&lt;A&gt;<span class=\"ctl\" title=\"ESC, 1Bh\">ESC</span>."
            "</span><wbr><span class=\"nb\">B</span>");
}
