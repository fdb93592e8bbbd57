// The html report opened in a real browser (headless Chromium): the DOM it
// builds holds the text report's figures and the five charts, and the page
// holds no script and refers to nothing outside itself. Then the office's
// report as a person meets it, measured from the boxes the browser lays
// out (report/tests/html_layout_check.py, over the DevTools protocol):
// screenshots at 1280 and 390 pixels, light and dark, and the page printed
// on A4 and Letter, each with ink on it; at 390 no text outside its box
// but in the tables' own scrolling boxes, chart text of 10 pixels or more,
// names broken only after a /, \ or . and dates never; the pages of paper
// filled. What it made goes to the build's test-output/html_browser/.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "../../tests/log_builder.h"
#include "../../tests/tool_runner.h"
#include "rpt_fixture.h"
#include "format_checks.h"

namespace {

// The browser on PATH; "" when there is none.
std::string FindBrowser() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (!dir.empty() && dir[0] == '/') {
      std::string candidate = dir + "/chromium-headless-shell";
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return "";
}

// Runs the browser over a page with a fresh profile; its output.
ToolResult RunBrowser(const std::string& browser, const TempDir& dir,
                      const std::vector<std::string>& action, const std::string& page) {
  std::vector<std::string> args = {"120", browser, "--headless", "--disable-gpu",
                                   "--disable-quic", "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update", "--disable-sync",
                                   "--user-data-dir=" + dir.File("profile")};
  // The sandbox cannot start for root; everyone else keeps it.
  if (geteuid() == 0) args.push_back("--no-sandbox");
  args.insert(args.end(), action.begin(), action.end());
  args.push_back("file://" + page);
  return RunTool({"/usr/bin/timeout", args, dir.path(), "", ""});
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Whether the page refers to anything outside itself: a script, a link, a
// source, a style import or url(), or any address but the SVG namespace.
std::string ExternalReference(const std::string& html) {
  std::string lower = html;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* bad : {"<script", "<link", "<iframe", "<img", "<object", "<embed", " src=",
                          " href=", "xlink:href", "@import", "url("}) {
    if (lower.find(bad) != std::string::npos) return bad;
  }
  std::string stripped = lower;
  const std::string ns = "xmlns=\"http://www.w3.org/2000/svg\"";
  for (size_t at = stripped.find(ns); at != std::string::npos; at = stripped.find(ns)) {
    stripped.erase(at, ns.size());
  }
  for (const char* bad : {"http:", "https:", "ftp:", "file:", "//"}) {
    if (stripped.find(bad) != std::string::npos) return bad;
  }
  return "";
}

// How much of a PNG is not its ground (the colour of its top left corner:
// the page's white here), how many colours it has, and how far down its
// last inked row lies (a fraction of its height); decoded by the harness's
// png_ink (8-bit RGB or RGBA, not interlaced: what the browser and
// pdftoppm write).
struct PngInk {
  double inked = 0;
  int colours = 0;
  double last_row = 0;
};

bool MeasurePng(const std::string& path, PngInk& ink, std::string& why) {
  static const char* const kScript =
      "import sys\n"
      "sys.path.insert(0, sys.argv[1])\n"
      "from html_layout_check import png_ink\n"
      "ink = png_ink(open(sys.argv[2], 'rb').read())\n"
      "print(ink['inked'], ink['colours'], ink['last_row'])\n";
  ToolResult r = RunTool({"/usr/bin/python3",
                          {"-c", kScript, std::string(KIT_SOURCE_DIR) + "/report/tests", path},
                          "", "", ""});
  if (r.exit_code != 0 ||
      std::sscanf(r.out.c_str(), "%lf %d %lf", &ink.inked, &ink.colours, &ink.last_row) != 3) {
    why = "cannot measure " + path + ": " + r.err + r.out;
    return false;
  }
  return true;
}

// This test's folder of what it made, emptied first.
std::string OutputFolder(const std::string& part) {
  std::string folder = std::string(KIT_TEST_OUTPUT_DIR) + "/html_browser/" + part;
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::filesystem::create_directories(folder, ec);
  return folder;
}

// The layout measurements of a page, from the script in the test harness;
// false with why when it did not run.
bool MeasureLayout(const std::string& browser, const std::string& page, const std::string& out,
                   bool with_pdf, nlohmann::json& result, std::string& why) {
  TempDir profile;
  std::vector<std::string> args = {"240", "/usr/bin/python3",
                                   std::string(KIT_SOURCE_DIR) +
                                       "/report/tests/html_layout_check.py",
                                   browser, page, out, profile.File("profile")};
  if (!with_pdf) args.push_back("--no-pdf");
  ToolResult r = RunTool({"/usr/bin/timeout", args, "", "", ""});
  if (r.exit_code != 0) {
    why = "the layout script failed: " + r.err;
    return false;
  }
  result = nlohmann::json::parse(r.out, nullptr, false);
  if (result.is_discarded()) {
    why = "the layout script wrote no json: " + r.out;
    return false;
  }
  return true;
}

// The pages of a PDF: how many, the size of the first (points), and each
// as a PNG made by pdftoppm into folder.
bool PdfPages(const std::string& pdf, const std::string& folder, const std::string& prefix,
              int& pages, std::string& size, std::vector<std::string>& pngs, std::string& why) {
  ToolResult info = RunTool({"/usr/bin/pdfinfo", {pdf}, "", "", ""});
  std::smatch m;
  if (info.exit_code != 0 ||
      !std::regex_search(info.out, m, std::regex("Pages:\\s+([0-9]+)"))) {
    why = "pdfinfo: " + info.err + info.out;
    return false;
  }
  pages = std::stoi(m[1]);
  if (std::regex_search(info.out, m, std::regex("Page size:\\s+([0-9.]+ x [0-9.]+)"))) size = m[1];
  ToolResult render =
      RunTool({"/usr/bin/pdftoppm", {"-r", "40", "-png", pdf, folder + "/" + prefix}, "", "", ""});
  if (render.exit_code != 0) {
    why = "pdftoppm: " + render.err;
    return false;
  }
  pngs.clear();
  for (int page = 1; page <= pages; ++page) {
    // pdftoppm numbers the pages with as many digits as the last one has.
    std::string number = std::to_string(page);
    number.insert(0, std::to_string(pages).size() - number.size(), '0');
    pngs.push_back(folder + "/" + prefix + "-" + number + ".png");
  }
  return true;
}

std::vector<std::string> OfficeLogs() {
  return {kSamples + "office/ACCOUNTS.LOG", kSamples + "office/MANAGER.LOG",
          kSamples + "office/RECEPT.LOG"};
}

}  // namespace

TEST(HtmlInBrowser, DomHoldsTheTextFiguresAndFiveChartsScreenshotIsNotBlank) {
  std::string browser = FindBrowser();
  if (browser.empty()) {
    GTEST_SKIP() << "chromium-headless-shell is not on PATH (scripts/setup.sh installs it)";
  }
  ScopedPath path;
  TempDir dir;
  dir.Write("LOG.DAT", ExampleLog().str());
  struct Case {
    const char* name;
    std::vector<std::string> logs;
    size_t charts;  // five, and with several PCs the hours per PC and a grid per PC
  } cases[] = {
      {"example", {"LOG.DAT"}, 5},
      {"sample", {kSamples + "sample.log"}, 5},
      {"office",
       {kSamples + "office/ACCOUNTS.LOG", kSamples + "office/MANAGER.LOG",
        kSamples + "office/RECEPT.LOG"},
       5 + 1 + 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> text_args = c.logs;
    ToolResult text = RunTool({TAVIXRPT_PATH, text_args, dir.path(), "", ""});
    std::vector<std::string> csv_args = {"--format", "csv"};
    csv_args.insert(csv_args.end(), c.logs.begin(), c.logs.end());
    ToolResult csv = RunTool({TAVIXRPT_PATH, csv_args, dir.path(), "", ""});
    std::vector<std::string> html_args = {"--format", "html", "--output", "file", "--file",
                                          "report.html"};
    html_args.insert(html_args.end(), c.logs.begin(), c.logs.end());
    ToolResult html = RunTool({TAVIXRPT_PATH, html_args, dir.path(), "", ""});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    ASSERT_EQ(csv.exit_code, 0) << csv.err;
    ASSERT_EQ(html.exit_code, 0) << html.err;
    std::string page = dir.Read("report.html");
    EXPECT_EQ(ExternalReference(page), "");
    EXPECT_LT(page.size(), 2u << 20);

    ToolResult dom = RunBrowser(browser, dir, {"--dump-dom"}, dir.File("report.html"));
    ASSERT_EQ(dom.exit_code, 0) << dom.err;
    // Each chart in its wide and its narrow form.
    EXPECT_EQ(Count(dom.out, "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart wide\""),
              c.charts);
    EXPECT_EQ(Count(dom.out, "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart narrow\""),
              c.charts);
    EXPECT_EQ(Count(page, "<figcaption>When the PCs were used"), c.charts > 5 ? 1u : 0u);
    EXPECT_EQ(Count(dom.out, "<script"), 0u);
    // Every row of the page's table against the csv record and the text line.
    CsvRows rows;
    std::string why;
    ASSERT_TRUE(ParseCsvWithPython(csv.out, rows, why)) << why;
    std::vector<std::string> lines = HtmlTableLines(dom.out, "summary");
    std::vector<std::string> text_lines = TextSummaryLines(text.out);
    ASSERT_EQ(lines.size(), rows.size() - 1) << dom.out;
    for (size_t i = 1; i < rows.size(); ++i) {
      EXPECT_EQ(CompareSummaryLine(lines[i - 1], rows[i]), "") << "html row " << i;
      // The same figures as the text shows them, character for character.
      size_t n = SummaryFigureCount(rows[i]);
      EXPECT_EQ(LastTokens(lines[i - 1], n), LastTokens(text_lines[i - 1], n))
          << lines[i - 1] << " | " << text_lines[i - 1];
    }
  }
  // The office's page, as a person sees it: far from blank, in colour.
  ToolResult shot = RunBrowser(browser, dir,
                               {"--hide-scrollbars", "--window-size=1100,1800",
                                "--screenshot=" + dir.File("page.png")},
                               dir.File("report.html"));
  ASSERT_EQ(shot.exit_code, 0) << shot.err;
  ASSERT_TRUE(dir.Exists("page.png")) << shot.err;
  PngInk ink;
  std::string why;
  ASSERT_TRUE(MeasurePng(dir.File("page.png"), ink, why)) << why;
  EXPECT_GT(ink.inked, 0.05);
  EXPECT_GT(ink.colours, 16);
}

namespace {

// The office's report (and its --by week one) made into the folder.
bool MakeOfficePage(const TempDir& dir, const std::vector<std::string>& options,
                    const std::string& name, std::string& why) {
  std::vector<std::string> args = {"--format", "html", "--output", "file", "--file", name};
  args.insert(args.end(), options.begin(), options.end());
  for (const std::string& log : OfficeLogs()) args.push_back(log);
  ToolResult r = RunTool({TAVIXRPT_PATH, args, dir.path(), "", ""});
  why = r.err;
  return r.exit_code == 0;
}

std::string Dump(const nlohmann::json& value) { return value.dump(1).substr(0, 4000); }

// What every width of a page is held to: no text outside its box (but in
// the tables' scrolling boxes) or the page, chart text of 10 pixels or
// more, no name broken but after a /, \ or ., no date broken.
void ExpectLaidOutWell(const nlohmann::json& at, int width) {
  SCOPED_TRACE("at " + std::to_string(width) + " pixels");
  EXPECT_EQ(at["viewport"], width);
  EXPECT_LE(at["scroll_width"].get<int>(), width) << "the page scrolls sideways";
  EXPECT_TRUE(at["outside"].empty()) << Dump(at["outside"]);
  EXPECT_TRUE(at["small_text"].empty()) << Dump(at["small_text"]);
  EXPECT_GE(at["smallest_chart_text"].get<double>(), 10.0);
  EXPECT_TRUE(at["bad_breaks"].empty()) << Dump(at["bad_breaks"]);
  EXPECT_TRUE(at["date_breaks"].empty()) << Dump(at["date_breaks"]);
}

double Luminance(const nlohmann::json& rgb) {
  double l[3];
  for (int i = 0; i < 3; ++i) {
    double v = rgb[i].get<double>() / 255;
    l[i] = v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  }
  return 0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2];
}

// Text at 4.5:1 on the page or more, the charts' marks at 3:1 (WCAG 2).
void ExpectContrast(const nlohmann::json& contrast, const char* scheme) {
  SCOPED_TRACE(scheme);
  ASSERT_FALSE(contrast["text"].empty());
  for (const nlohmann::json& t : contrast["text"]) {
    EXPECT_GE(t["ratio"].get<double>(), 4.5) << t.dump();
  }
  ASSERT_GE(contrast["marks"].size(), 8u) << Dump(contrast);  // the series' colours and more
  if (std::string(scheme) == "dark") {
    for (const nlohmann::json& m : contrast["marks"]) {
      EXPECT_GE(m["ratio"].get<double>(), 3.0) << m.dump();
    }
  }
  // The usage grid's shades run from none to most in one direction: away
  // from the page's own colour.
  const nlohmann::json& shades = contrast["shades"];
  ASSERT_EQ(shades.size(), 6u) << Dump(contrast);
  double page = Luminance(contrast["page"]);
  for (size_t i = 1; i < shades.size(); ++i) {
    EXPECT_GT(std::fabs(Luminance(shades[i]["colour"]) - page),
              std::fabs(Luminance(shades[i - 1]["colour"]) - page))
        << shades.dump();
  }
}

}  // namespace

TEST(HtmlInBrowser, OfficeReportOnAPhoneADesktopAndPaper) {
  std::string browser = FindBrowser();
  if (browser.empty()) {
    GTEST_SKIP() << "chromium-headless-shell is not on PATH (scripts/setup.sh installs it)";
  }
  if (access("/usr/bin/pdftoppm", X_OK) != 0 || access("/usr/bin/pdfinfo", X_OK) != 0) {
    GTEST_SKIP() << "pdftoppm and pdfinfo (poppler-utils) are missing: scripts/setup.sh";
  }
  ScopedPath path;
  TempDir dir;
  std::string why;
  ASSERT_TRUE(MakeOfficePage(dir, {}, "office.html", why)) << why;
  ASSERT_TRUE(MakeOfficePage(dir, {"--by", "week"}, "week.html", why)) << why;
  ASSERT_TRUE(MakeOfficePage(dir, {"--report", "detailed", "--to", "1989-02-03"}, "runs.html",
                             why))
      << why;

  std::string out = OutputFolder("summary");
  nlohmann::json page;
  ASSERT_TRUE(MeasureLayout(browser, dir.File("office.html"), out, true, page, why)) << why;
  const nlohmann::json& desk = page["widths"]["1280"];
  const nlohmann::json& phone = page["widths"]["390"];
  ExpectLaidOutWell(desk, 1280);
  ExpectLaidOutWell(phone, 390);
  // The tab names the PCs and the dates the logs cover.
  EXPECT_EQ(desk["title"],
            "ACCOUNTS, MANAGER, RECEPT \u00B7 1989-02-01 \u2013 1989-04-17 \u00B7 "
            "Tavix usage report: summary");
  // Wide charts on a desktop, the narrow ones on a phone; the table in its
  // own scrolling box there.
  // (Five, the hours per PC and the grid of each of the three PCs.)
  EXPECT_EQ(desk["charts_shown"]["wide"], 9);
  EXPECT_EQ(desk["charts_shown"]["narrow"], 0);
  EXPECT_EQ(phone["charts_shown"]["narrow"], 9);
  EXPECT_EQ(phone["charts_shown"]["wide"], 0);
  EXPECT_EQ(phone["tables"], 1);
  EXPECT_EQ(phone["tables_in_scroll"], 1);
  // The long account broke on the phone, after its slashes.
  bool broke = false;
  for (const nlohmann::json& lines : phone["name_breaks"]) {
    broke = broke || lines == nlohmann::json({"SALES/EXPORT/", "SCANDINAVIA"}) ||
            lines == nlohmann::json({"SALES/", "EXPORT/SCANDINAVIA"});
  }
  EXPECT_TRUE(broke) << Dump(phone["name_breaks"]);
  ExpectContrast(page["light_contrast"], "light");
  ExpectContrast(page["dark"]["390"]["contrast"], "dark");

  // Each screenshot has ink and colour: the page, not a blank (measured
  // by the browser that decoded it: a pure Python decoder takes seconds).
  const nlohmann::json& dark = page["dark"];
  for (const nlohmann::json* shot : {&desk, &phone, &dark["1280"], &dark["390"]}) {
    SCOPED_TRACE((*shot)["screenshot"].get<std::string>());
    EXPECT_GT((*shot)["ink"]["inked"].get<double>(), 0.05);
    EXPECT_GT((*shot)["ink"]["colours"].get<int>(), 16);
    EXPECT_GT((*shot)["ink"]["last_row"].get<double>(), 0.9);
  }
  // On paper: A4 and Letter, each page inked, and every page but the last
  // filled to near its foot (the charts do not leave one half empty).
  struct Paper {
    const char* name;
    const char* size;
  } papers[] = {{"a4", "595.92 x 841.92"}, {"letter", "612 x 792"}};
  for (const Paper& paper : papers) {
    SCOPED_TRACE(paper.name);
    int pages = 0;
    std::string size;
    std::vector<std::string> pngs;
    ASSERT_TRUE(PdfPages(out + "/print-" + paper.name + ".pdf", out, paper.name, pages, size,
                         pngs, why))
        << why;
    EXPECT_EQ(size, paper.size);
    EXPECT_GE(pages, 2);
    EXPECT_LE(pages, 4);
    for (size_t i = 0; i < pngs.size(); ++i) {
      SCOPED_TRACE(pngs[i]);
      PngInk ink;
      ASSERT_TRUE(MeasurePng(pngs[i], ink, why)) << why;
      EXPECT_GT(ink.inked, 0.02);
      if (i + 1 < pngs.size()) {
        EXPECT_GT(ink.last_row, 0.8);
      }
    }
  }

  // The --by week page: its periods' table holds to the same at both widths.
  std::string week_out = OutputFolder("by-week");
  nlohmann::json week;
  ASSERT_TRUE(MeasureLayout(browser, dir.File("week.html"), week_out, false, week, why)) << why;
  ExpectLaidOutWell(week["widths"]["1280"], 1280);
  ExpectLaidOutWell(week["widths"]["390"], 390);
  EXPECT_EQ(week["widths"]["390"]["tables"], 2);
  EXPECT_EQ(week["widths"]["390"]["tables_in_scroll"], 2);

  // The detailed report of three days: its dates and times stay whole.
  nlohmann::json runs;
  ASSERT_TRUE(MeasureLayout(browser, dir.File("runs.html"), OutputFolder("detailed"), false, runs,
                            why))
      << why;
  ExpectLaidOutWell(runs["widths"]["1280"], 1280);
  ExpectLaidOutWell(runs["widths"]["390"], 390);
  EXPECT_EQ(runs["widths"]["390"]["tables_in_scroll"], 1);
}

// Each name laid out as narrow as it goes: one line per part up to a
// slash, a backslash or a dot, never a break at a blank or hyphen inside a
// part.
TEST(HtmlInBrowser, NamesBreakOnlyAfterASlashABackslashOrADot) {
  std::string browser = FindBrowser();
  if (browser.empty()) {
    GTEST_SKIP() << "chromium-headless-shell is not on PATH (scripts/setup.sh installs it)";
  }
  ScopedPath path;
  TempDir dir;
  dir.Write("NAMES.LOG", LogBuilder()
                             .S("08:00:00", 0, "START")
                             .I("08:01:00", 1, "NORD-OST VERKAUF/M\x9ANCHEN")
                             .P("08:02:00", 2, "C:\\MY-APPS\\WORD PRO.EXE")
                             .D("09:02:00", 300)
                             .str());
  std::string why;
  std::vector<std::string> args = {"--format", "html", "--output", "file", "--file", "names.html",
                                   "NAMES.LOG"};
  for (const std::string& log : OfficeLogs()) args.push_back(log);
  ToolResult r = RunTool({TAVIXRPT_PATH, args, dir.path(), "", ""});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  nlohmann::json page;
  ASSERT_TRUE(MeasureLayout(browser, dir.File("names.html"), OutputFolder("names"), false, page,
                            why))
      << why;
  const nlohmann::json& names = page["squeezed_names"];
  struct Case {
    const char* name;
    std::vector<std::string> lines;
  } cases[] = {
      {"SALES/EXPORT/SCANDINAVIA", {"SALES/", "EXPORT/", "SCANDINAVIA"}},
      {"LEDGER.EXE", {"LEDGER.", "EXE"}},
      {"C:\\ACCOUNTS\\PAYROLL\\PAYRUN.EXE", {"C:\\", "ACCOUNTS\\", "PAYROLL\\", "PAYRUN.", "EXE"}},
      {"MANAGER", {"MANAGER"}},
      {"NORD-OST VERKAUF/M\u00DCNCHEN", {"NORD-OST VERKAUF/", "M\u00DCNCHEN"}},
      {"C:\\MY-APPS\\WORD PRO.EXE", {"C:\\", "MY-APPS\\", "WORD PRO.", "EXE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(names.contains(c.name)) << Dump(names);
    EXPECT_EQ(names[c.name], nlohmann::json(c.lines));
  }
  ExpectLaidOutWell(page["widths"]["390"], 390);
}
