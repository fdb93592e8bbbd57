// The html report opened in a real browser (headless Chromium): the DOM it
// builds holds the text report's figures and the five charts, a screenshot
// of the page is not blank, and the page holds no script and refers to
// nothing outside itself.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "../../tests/log_builder.h"
#include "../../tests/tool_runner.h"
#include "format_checks.h"

namespace {

std::string Folder(const std::string& path) { return path.substr(0, path.rfind('/')); }

class ScopedPath {
 public:
  explicit ScopedPath(const std::string& path) {
    const char* old = std::getenv("PATH");
    old_ = old ? old : "";
    setenv("PATH", path.c_str(), 1);
  }
  ~ScopedPath() { setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

std::string DefaultPath() { return Folder(TAVIXDMP_PATH) + ":/usr/bin:/bin"; }

const std::string kSamples = std::string(KIT_SOURCE_DIR) + "/samples/";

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

// How much of a PNG is not the page's white, and how many colours it has;
// decoded by python3's zlib (8-bit RGB or RGBA, not interlaced: what the
// browser writes).
bool MeasurePng(const std::string& path, double& inked, int& colours, std::string& why) {
  static const char* const kScript = R"py(
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
assert data[:8] == b'\x89PNG\r\n\x1a\n'
at, idat = 8, b''
while at < len(data):
    size, kind = struct.unpack('>I4s', data[at:at + 8])
    body = data[at + 8:at + 8 + size]
    if kind == b'IHDR':
        width, height, depth, ctype, _, _, interlace = struct.unpack('>IIBBBBB', body)
        assert depth == 8 and ctype in (2, 6) and interlace == 0
    elif kind == b'IDAT':
        idat += body
    at += 12 + size
bpp = 3 if ctype == 2 else 4
raw = zlib.decompress(idat)
stride = width * bpp
prev = bytearray(stride)
inked, colours = 0, set()
for y in range(height):
    f = raw[y * (stride + 1)]
    line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
    for x in range(stride):
        a = line[x - bpp] if x >= bpp else 0
        b = prev[x]
        c = prev[x - bpp] if x >= bpp else 0
        if f == 1: line[x] = (line[x] + a) & 255
        elif f == 2: line[x] = (line[x] + b) & 255
        elif f == 3: line[x] = (line[x] + (a + b) // 2) & 255
        elif f == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    for x in range(0, stride, bpp * 4):
        px = bytes(line[x:x + 3])
        colours.add(px)
        if px != b'\xff\xff\xff': inked += 1
    prev = line
print(inked / (height * ((width + 3) // 4)), len(colours))
)py";
  ToolResult r = RunTool({"/usr/bin/python3", {"-c", kScript, path}, "", "", ""});
  if (r.exit_code != 0 || std::sscanf(r.out.c_str(), "%lf %d", &inked, &colours) != 2) {
    why = "cannot measure the screenshot: " + r.err + r.out;
    return false;
  }
  return true;
}

}  // namespace

TEST(HtmlInBrowser, DomHoldsTheTextFiguresAndFiveChartsScreenshotIsNotBlank) {
  std::string browser = FindBrowser();
  if (browser.empty()) {
    GTEST_SKIP() << "chromium-headless-shell is not on PATH (scripts/setup.sh installs it)";
  }
  ScopedPath path(DefaultPath());
  TempDir dir;
  dir.Write("LOG.DAT", ExampleLog().str());
  struct Case {
    const char* name;
    std::vector<std::string> logs;
  } cases[] = {
      {"example", {"LOG.DAT"}},
      {"sample", {kSamples + "sample.log"}},
      {"office",
       {kSamples + "office/ACCOUNTS.LOG", kSamples + "office/MANAGER.LOG",
        kSamples + "office/RECEPT.LOG"}},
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
    EXPECT_EQ(Count(dom.out, "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\""), 5u);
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
  double inked = 0;
  int colours = 0;
  std::string why;
  ASSERT_TRUE(MeasurePng(dir.File("page.png"), inked, colours, why)) << why;
  EXPECT_GT(inked, 0.05);
  EXPECT_GT(colours, 16);
}
