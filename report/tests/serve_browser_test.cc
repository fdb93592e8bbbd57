// tavixrpt serve in a real browser (headless Chromium over its DevTools
// protocol, report/tests/serve_browser_check.py): a person's walk from the
// overview to an account, one of its programs, a week and its runs, a
// slot of the overview's grid and a PC's name, the form sent and the csv
// link followed; each page's figures are those of
// tavixrpt --format html for the selection its address holds, the hostile
// account and PC names stay text in the DOM, no page runs a script, and the
// screenshots at 1280 and 390 pixels have ink and no sideways scroll.
// What it made goes to the build's test-output/serve_browser/.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "../../tests/log_builder.h"
#include "../../tests/tool_runner.h"
#include "serve_fixture.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string FindBrowser() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin"}) {
    std::string candidate = std::string(dir) + "/chromium-headless-shell";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

ToolResult Rpt(const TempDir& dir, const std::vector<std::string>& args) {
  return RunTool({TAVIXRPT_PATH, args, dir.path(), "", ""});
}

std::string Decoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The command line's words for the page at url: its report and its
// selection, each parameter as its option.
std::vector<std::string> CliOf(const std::string& url, const std::string& format) {
  std::string rest = url.substr(url.find('/', url.find("//") + 2));
  std::string path = rest.substr(0, rest.find('?'));
  std::vector<std::string> args = {"--all", "--format", format};
  if (path.rfind("/runs", 0) == 0) args.insert(args.end(), {"--report", "detailed"});
  if (rest.find('?') == std::string::npos) return args;
  std::string query = rest.substr(rest.find('?') + 1);
  std::stringstream parts(query);
  for (std::string part; std::getline(parts, part, '&');) {
    size_t eq = part.find('=');
    std::string name = part.substr(0, eq), value = eq == std::string::npos ? "" : Decoded(part.substr(eq + 1));
    if (!value.empty() && name != "page") args.push_back("--" + name + "=" + value);
  }
  return args;
}

// The cells of the last total row of an html report, as the browser's
// textContent has them, joined by '|'.
std::string LastTotal(const std::string& html) {
  size_t at = html.rfind("<tr class=\"total\">");
  if (at == std::string::npos) return "";
  std::string row = html.substr(at, html.find("</tr>", at) - at);
  std::string out;
  static const std::regex kCell("<td[^>]*>(.*?)</td>");
  for (auto it = std::sregex_iterator(row.begin(), row.end(), kCell); it != std::sregex_iterator(); ++it) {
    std::string text = std::regex_replace((*it)[1].str(), std::regex("<[^>]*>"), "");
    text = std::regex_replace(text, std::regex("^\\s+|\\s+$"), "");
    out += (out.empty() && it == std::sregex_iterator(row.begin(), row.end(), kCell) ? "" : "|") + text;
  }
  return out;
}

}  // namespace

TEST(ServeBrowser, AWalkThroughThePagesHoldsTheCommandLinesFigures) {
  std::string browser = FindBrowser();
  if (browser.empty()) GTEST_SKIP() << "no chromium-headless-shell (scripts/setup-tests.sh)";
  TempDir dir;
  LogBuilder log;
  for (int day = 0; day < 10; ++day) {
    log.Date(1990, 3, 5 + day).S("07:00:00", 0, "BOOT");
    log.I("08:00:00", 10, day % 2 ? "OPS/BUDGET" : "<b onmouseover=x>&amp;\"'");
    for (int run = 0; run < 4; ++run) {
      char start[16], end[16];
      std::snprintf(start, sizeof start, "%02d:01:00", 8 + 2 * run);
      std::snprintf(end, sizeof end, "%02d:40:30", 8 + 2 * run);
      log.P(start, 5, run % 2 ? "C:\\WP\\WP.EXE" : "LEDGER.EXE").D(end, static_cast<uint32_t>(900 + 40 * run + day));
    }
  }
  dir.Write("OFFICE.LOG", log.str());
  // A second PC, named as markup by its file's name.
  LogBuilder front;
  front.Date(1990, 3, 6).S("07:00:00", 0, "BOOT").I("09:00:00", 1, "OPS/BUDGET")
      .P("09:10:00", 5, "LEDGER.EXE").D("10:20:00", 700);
  dir.Write("<i onmouseover=y>&amp;.log", front.str());
  std::string db = dir.File("t.db");
  ASSERT_EQ(Rpt(dir, {"--db", db, "OFFICE.LOG", "<i onmouseover=y>&amp;.log"}).exit_code, 0);
  ServerProcess server;
  ASSERT_TRUE(server.Start({"--db", db})) << server.said;
  std::string out = std::string(KIT_TEST_OUTPUT_DIR) + "/serve_browser";
  std::error_code ec;
  std::filesystem::remove_all(out, ec);
  std::filesystem::create_directories(out, ec);
  ToolResult walk = RunTool({"/usr/bin/timeout",
                             {"120", "/usr/bin/python3",
                              std::string(KIT_SOURCE_DIR) + "/report/tests/serve_browser_check.py",
                              browser, "http://127.0.0.1:" + std::to_string(server.port), out,
                              dir.File("profile")},
                             dir.path(), "", ""});
  ASSERT_EQ(walk.exit_code, 0) << walk.err;
  nlohmann::json result = nlohmann::json::parse(walk.out);
  auto cli = [&](const std::string& url, const std::string& format) {
    std::vector<std::string> args = CliOf(url, format);
    args.insert(args.begin(), {"--db", db});
    ToolResult r = Rpt(dir, args);
    EXPECT_EQ(r.exit_code, 0) << url << r.err;
    return r.out;
  };
  const char* const kWalk[] = {"overview", "account", "program", "week", "runs",
                               "slot",     "pc",      "form",    "refused"};
  ASSERT_EQ(result["steps"].size(), std::size(kWalk)) << result.dump();
  const char* const kPaths[] = {"/",      "/user?",         "/program?",   "/period?", "/runs?",
                                "/runs?weekday=", "/pc?pc=%3CI", "/?",       "/?"};
  for (size_t i = 0; i < std::size(kWalk); ++i) {
    const nlohmann::json& step = result["steps"][i];
    ASSERT_EQ(step["step"], kWalk[i]) << step.dump();
    std::string url = step["url"];
    EXPECT_TRUE(Contains(url, kPaths[i]) || url.rfind(kPaths[i]) != std::string::npos) << url;
    EXPECT_EQ(step["scripts"], 0) << url;
    EXPECT_EQ(step["handlers"], 0) << url;
    EXPECT_EQ(step["hostile_elements"], 0) << url;
    if (step["step"] == "refused") {
      EXPECT_EQ(step["h1"], "400 Bad Request");
      EXPECT_EQ(step["problem"], "not a date: 1990-13-01 (give YYYY-MM-DD, e.g. 1988-03-14)");
      continue;
    }
    ASSERT_TRUE(step["total"].is_string()) << url;
    EXPECT_EQ(step["total"].get<std::string>(), LastTotal(cli(url, "html"))) << url;
  }
  // The first account by name is the one named as markup: text on its page.
  EXPECT_TRUE(result["steps"][0]["hostile_text"].get<bool>());
  EXPECT_TRUE(result["steps"][0]["hostile_pc_text"].get<bool>());
  EXPECT_TRUE(result["steps"][1]["hostile_text"].get<bool>());
  EXPECT_GT(result["steps"][4]["runs"].get<int>(), 0);
  // A slot's runs, and the PC named as markup: text on its page.
  EXPECT_GT(result["steps"][5]["runs"].get<int>(), 0);
  EXPECT_TRUE(result["steps"][6]["hostile_pc_text"].get<bool>());
  std::string form = result["steps"][7]["url"];
  EXPECT_TRUE(Contains(form, "user=OPS%2FBUDGET") && Contains(form, "by=week")) << form;
  // The csv link of the form's page: the command line's csv of it.
  ASSERT_TRUE(result.contains("csv"));
  EXPECT_EQ(result["csv"]["type"], "text/csv; charset=utf-8");
  EXPECT_EQ(result["csv"]["body"].get<std::string>(), cli(result["csv"]["url"], "csv"));
  for (const char* shot : {"overview-1280", "overview-390", "account-1280", "account-390"}) {
    const nlohmann::json& ink = result["shots"][shot];
    EXPECT_GT(ink["inked"].get<double>(), 0.03) << shot;
    EXPECT_GT(ink["colours"].get<int>(), 50) << shot;
    EXPECT_EQ(ink["scroll_width"], ink["width"]) << shot;
  }
}
