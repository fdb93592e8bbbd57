// Reports over the logs of several PCs (the office sample: ACCOUNTS,
// MANAGER, RECEPT): --pc selects PCs in every report kind and the PCs add
// up to the whole; every format names the PC of each row of a log, and the
// text and html show it where they showed the log's path.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../../tests/tool_runner.h"
#include "format_checks.h"

namespace {

using nlohmann::json;

const std::string kOffice = std::string(KIT_SOURCE_DIR) + "/samples/office/";
const char* const kPcs[] = {"ACCOUNTS", "MANAGER", "RECEPT"};

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// tavixrpt over the office database of dir, imported on first use.
ToolResult Office(const TempDir& dir, std::vector<std::string> args) {
  std::string dumper = std::string(TAVIXDMP_PATH);
  std::string env_path = dumper.substr(0, dumper.rfind('/')) + ":/usr/bin:/bin";
  setenv("PATH", env_path.c_str(), 1);
  if (!std::filesystem::exists(dir.path() + "/tavixlog.db")) {
    RunTool({TAVIXRPT_PATH,
             {"--output", "file", "--file", "import.txt", kOffice + "ACCOUNTS.LOG", kOffice + "MANAGER.LOG", kOffice + "RECEPT.LOG"},
             dir.path(), "", ""});
  }
  args.push_back("--all");
  return RunTool({TAVIXRPT_PATH, args, dir.path(), "", ""});
}

struct Total {
  double hours = 0;
  int64_t keys = 0, unknown = 0, runs = 0;
};

// The json summary's total row.
Total JsonTotal(const std::string& text) {
  Total t;
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) return t;
  for (const json& row : doc["rows"]) {
    if (row["row"] != "total") continue;
    t.hours = row["hours"].is_null() ? 0 : row["hours"].get<double>();
    t.keys = row["keystrokes"].is_null() ? 0 : row["keystrokes"].get<int64_t>();
    t.unknown = row["unknown"].get<int64_t>();
  }
  return t;
}

}  // namespace

TEST(PcReports, EachPcSelectedAndThePcsAddUpToTheWhole) {
  TempDir dir;
  Total whole = JsonTotal(Office(dir, {"--format", "json"}).out);
  ASSERT_GT(whole.keys, 0);
  Total sum;
  for (const char* pc : kPcs) {
    SCOPED_TRACE(pc);
    ToolResult r = Office(dir, {"--format", "json", "--pc", pc});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    Total t = JsonTotal(r.out);
    EXPECT_GT(t.keys, 0);
    EXPECT_LT(t.keys, whole.keys);
    sum.hours += t.hours;
    sum.keys += t.keys;
    sum.unknown += t.unknown;
    EXPECT_EQ(json::parse(r.out)["settings"]["pc"], pc);
    // Runs and lines of that PC alone, in every report kind.
    for (const char* kind : {"detailed", "dump"}) {
      ToolResult rows = Office(dir, {"--format", "jsonl", "--report", kind, "--pc", pc});
      std::set<std::string> seen;
      std::istringstream lines(rows.out);
      for (std::string line; std::getline(lines, line);) seen.insert(json::parse(line)["pc"]);
      EXPECT_EQ(seen, std::set<std::string>{pc}) << kind;
    }
  }
  EXPECT_EQ(sum.keys, whole.keys);
  EXPECT_EQ(sum.unknown, whole.unknown);
  EXPECT_NEAR(sum.hours, whole.hours, 1e-4);
  // Wildcards and case as --user takes them; a PC no log has matches nothing.
  int64_t manager = JsonTotal(Office(dir, {"--format", "json", "--pc", "MANAGER"}).out).keys;
  for (const char* pattern : {"m*", "manager", "Man?ger"}) {
    EXPECT_EQ(JsonTotal(Office(dir, {"--format", "json", "--pc", pattern}).out).keys, manager)
        << pattern;
  }
  ToolResult none = Office(dir, {"--pc", "NOSUCH"});
  EXPECT_TRUE(Contains(none.out, "(nothing matched the selection)")) << none.out;
  EXPECT_TRUE(Contains(none.out, "PC:       NOSUCH\n")) << none.out;
}

TEST(PcReports, EveryFormatNamesThePcOfEachRow) {
  TempDir dir;
  for (const char* kind : {"detailed", "dump"}) {
    SCOPED_TRACE(kind);
    // csv: the log as given, its PC in the last column.
    CsvRows rows;
    std::string why;
    ASSERT_TRUE(ParseCsvWithPython(Office(dir, {"--format", "csv", "--report", kind}).out, rows,
                                   why))
        << why;
    ASSERT_GT(rows.size(), 1u);
    ASSERT_EQ(rows[0].back(), "pc");
    std::set<std::string> pcs;
    for (size_t i = 1; i < rows.size(); ++i) {
      const std::string& log = rows[i][0];
      EXPECT_EQ(log.substr(log.rfind('/') + 1), rows[i].back() + ".LOG");
      pcs.insert(rows[i].back());
    }
    EXPECT_EQ(pcs.size(), 3u);
    // json: the field on each row, and on each log of the heading.
    json doc = json::parse(Office(dir, {"--format", "json", "--report", kind}).out);
    for (const json& row : doc["rows"]) EXPECT_TRUE(row["pc"].is_string());
    ASSERT_EQ(doc["logs"].size(), 3u);
    EXPECT_EQ(doc["logs"][1]["pc"], "MANAGER");
    // text and html: the PC where the path was.
    std::string text = Office(dir, {"--report", kind}).out;
    EXPECT_TRUE(Contains(text, std::string(kind) == "dump" ? "\nPC RECEPT\n" : "\n  PC: RECEPT\n"))
        << text.substr(0, 2000);
    EXPECT_TRUE(Contains(text, "MANAGER.LOG (PC MANAGER)\n"));
    std::string html = Office(dir, {"--format", "html", "--report", kind}).out;
    EXPECT_TRUE(Contains(html, "<th>PC</th>"));
    EXPECT_FALSE(Contains(html, "<td class=\"name\">" + kOffice));
    EXPECT_FALSE(Contains(html, "<td>" + kOffice));
  }
  // xlsx: the rows' last column and the About sheet's logs.
  ASSERT_EQ(Office(dir, {"--report", "dump", "--file", "dump.xlsx"}).exit_code, 0);
  std::string why;
  json book = ReadXlsxWithPython(dir.path() + "/dump.xlsx", why);
  ASSERT_FALSE(book.empty()) << why;
  const json& first = book[0]["rows"];
  EXPECT_EQ(first[0][10][2], "pc");
  EXPECT_EQ(first[1][10][2], "ACCOUNTS");
}

// With --pc the heading lists the logs of the chosen PCs alone, in every
// format, whether the logs are named or --all; a stored file that is gone
// is still said (news of the database), a note of an unchosen log is not.
TEST(PcReports, TheHeadingOfChosenPcsListsTheirLogsAlone) {
  TempDir dir;
  std::string dumper = std::string(TAVIXDMP_PATH);
  setenv("PATH", (dumper.substr(0, dumper.rfind('/')) + ":/usr/bin:/bin").c_str(), 1);
  for (const char* pc : kPcs) {
    std::filesystem::copy_file(kOffice + pc + ".LOG", dir.File(std::string(pc) + ".LOG"));
  }
  std::filesystem::copy_file(kOffice + "RECEPT.LOG", dir.File("FRONT.LOG"));
  const std::vector<std::string> named = {"ACCOUNTS.LOG", "MANAGER.LOG", "RECEPT.LOG",
                                          "FRONT.LOG"};
  std::vector<std::string> import = named;
  import.insert(import.begin(), {"--output", "file", "--file", "import.txt"});
  ASSERT_EQ(RunTool({TAVIXRPT_PATH, import, dir.path(), "", ""}).exit_code, 0);
  std::filesystem::remove(dir.File("ACCOUNTS.LOG"));
  struct Case {
    const char* what;
    std::vector<std::string> logs;
    const char* log_line;  // the heading's one log
    bool gone_noted;       // the note that ACCOUNTS.LOG is gone
  };
  const Case cases[] = {
      {"named", {"MANAGER.LOG", "RECEPT.LOG", "FRONT.LOG"}, "Log:      MANAGER.LOG", false},
      {"all", {"--all"}, "Log:      MANAGER.LOG (PC MANAGER)", true},
  };
  auto run = [&](const Case& c, std::vector<std::string> args) {
    args.insert(args.end(), {"--pc", "man*"});
    args.insert(args.end(), c.logs.begin(), c.logs.end());
    ToolResult r = RunTool({TAVIXRPT_PATH, args, dir.path(), "", ""});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = run(c, {});
    std::string logs;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("Log:", 0) == 0) logs += line + ";";
    }
    EXPECT_EQ(logs, std::string(c.log_line) + ";") << text;
    EXPECT_FALSE(Contains(text, "FRONT.LOG holds the same log")) << text;
    EXPECT_EQ(Contains(text, "Note:     ACCOUNTS.LOG"), c.gone_noted) << text;
    json doc = json::parse(run(c, {"--format", "json"}));
    ASSERT_EQ(doc["logs"].size(), 1u) << doc["logs"];
    EXPECT_EQ(doc["logs"][0]["name"], "MANAGER.LOG");
    std::string html = run(c, {"--format", "html"});
    // (a file name is broken at its dot there)
    EXPECT_TRUE(Contains(html, ">MANAGER.<"));
    for (const char* other : {">RECEPT.<", ">FRONT.<", "(PC "}) {
      EXPECT_FALSE(Contains(html, other)) << other;
    }
    run(c, {"--file", std::string(c.what) + ".xlsx"});
    std::string why;
    json book = ReadXlsxWithPython(dir.File(std::string(c.what) + ".xlsx"), why);
    ASSERT_FALSE(book.empty()) << why;
    std::vector<std::string> xlsx_logs;
    for (const json& row : book.back()["rows"]) {
      if (row[0][2] == "log") xlsx_logs.push_back(row[1][2]);
    }
    EXPECT_EQ(xlsx_logs, std::vector<std::string>{"MANAGER.LOG"});
  }
  // A file that holds another content now is said as it is imported; how
  // the run counts a log of another PC is not.
  std::filesystem::copy_file(kOffice + "RECEPT.LOG", dir.File("ACCOUNTS.LOG"));
  std::string text = run(cases[0], {"ACCOUNTS.LOG"});
  EXPECT_TRUE(Contains(text, "Note:     ACCOUNTS.LOG: its content changed")) << text;
  EXPECT_FALSE(Contains(text, "holds the same log")) << text;
}

TEST(PcReports, OneLogsReportsShowNoPcColumn) {
  TempDir dir;
  std::string dumper = std::string(TAVIXDMP_PATH);
  setenv("PATH", (dumper.substr(0, dumper.rfind('/')) + ":/usr/bin:/bin").c_str(), 1);
  ToolResult r = RunTool({TAVIXRPT_PATH, {"--report", "detailed", kOffice + "MANAGER.LOG"},
                          dir.path(), "", ""});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(Contains(r.out, "PC"));
}

namespace {

// The totals of a json summary split by --by, per period, and the whole's.
std::map<std::string, Total> PeriodTotals(const std::string& text, Total& whole,
                                          std::map<std::string, std::string>* pc_of = nullptr) {
  std::map<std::string, Total> periods;
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) return periods;
  for (const json& row : doc["rows"]) {
    if (row["row"] != "total") continue;
    Total t;
    t.hours = row["hours"].is_null() ? 0 : row["hours"].get<double>();
    t.keys = row["keystrokes"].is_null() ? 0 : row["keystrokes"].get<int64_t>();
    t.unknown = row["unknown"].get<int64_t>();
    if (row["period"].is_null()) {
      whole = t;
      continue;
    }
    std::string period = row["period"];
    periods[period] = t;
    if (pc_of != nullptr) (*pc_of)[period] = row["pc"].get<std::string>();
  }
  return periods;
}

}  // namespace

// --by pc is a summary per PC, each the summary --pc gives of it; with a
// level, each PC's periods; in either order; the splits add up to the whole.
TEST(PcReports, TheSummaryByPcAndByPcAndWeekAddUpToTheWhole) {
  TempDir dir;
  Total whole = JsonTotal(Office(dir, {"--format", "json"}).out);
  Total by_pc_whole;
  std::map<std::string, std::string> pc_of;
  std::map<std::string, Total> pcs =
      PeriodTotals(Office(dir, {"--format", "json", "--by", "pc"}).out, by_pc_whole, &pc_of);
  ASSERT_EQ(pcs.size(), 3u);
  EXPECT_EQ(by_pc_whole.keys, whole.keys);
  for (const char* pc : kPcs) {
    SCOPED_TRACE(pc);
    ASSERT_EQ(pcs.count(pc), 1u);
    EXPECT_EQ(pc_of[pc], pc);
    Total alone = JsonTotal(Office(dir, {"--format", "json", "--pc", pc}).out);
    EXPECT_EQ(pcs[pc].keys, alone.keys);
    EXPECT_EQ(pcs[pc].unknown, alone.unknown);
    // Over all dates both add up the same sums: the same to the last digit.
    EXPECT_EQ(pcs[pc].hours, alone.hours);
  }
  for (const char* split : {"pc,week", "week,pc"}) {
    SCOPED_TRACE(split);
    Total split_whole;
    pc_of.clear();
    std::map<std::string, Total> weeks =
        PeriodTotals(Office(dir, {"--format", "json", "--by", split}).out, split_whole, &pc_of);
    EXPECT_GT(weeks.size(), 3u * 10);
    std::map<std::string, Total> per_pc;
    for (const auto& [period, t] : weeks) {
      const std::string& pc = pc_of[period];
      EXPECT_EQ(period.rfind(pc + " 1989-W", 0), 0u) << period;
      per_pc[pc].keys += t.keys;
      per_pc[pc].unknown += t.unknown;
      per_pc[pc].hours += t.hours;
    }
    ASSERT_EQ(per_pc.size(), 3u);
    for (const auto& [pc, t] : per_pc) {
      EXPECT_EQ(t.keys, pcs[pc].keys) << pc;
      EXPECT_EQ(t.unknown, pcs[pc].unknown) << pc;
      EXPECT_NEAR(t.hours, pcs[pc].hours, 1e-3) << pc;
    }
    EXPECT_EQ(split_whole.keys, whole.keys);
  }
  // The text: a part per PC under its name; csv: the PC in its own column.
  std::string text = Office(dir, {"--by", "pc"}).out;
  EXPECT_TRUE(Contains(text, "Tavix usage report: summary, PC MANAGER\n")) << text;
  EXPECT_TRUE(Contains(text, "PC:       MANAGER\n"));
  EXPECT_TRUE(Contains(text, "Tavix usage report: summary, all PCs\n"));
  // Each PC's part lists its own log alone; the whole lists them all.
  size_t manager = text.find("Tavix usage report: summary, PC MANAGER\n");
  size_t after = text.find("Tavix usage report: summary", manager + 1);
  std::string part = text.substr(manager, after - manager);
  EXPECT_TRUE(Contains(part, "(PC MANAGER)\n")) << part;
  EXPECT_FALSE(Contains(part, "(PC RECEPT)")) << part;
  std::string whole_part = text.substr(text.find("Tavix usage report: summary, all PCs\n"));
  for (const char* pc : {"(PC MANAGER)", "(PC RECEPT)", "(PC ACCOUNTS)"}) {
    EXPECT_TRUE(Contains(whole_part, pc)) << pc;
  }
  std::string csv = Office(dir, {"--format", "csv", "--by", "pc,week"}).out;
  EXPECT_TRUE(Contains(csv, ",keystrokes_at_least,pc\r\n"));
  EXPECT_TRUE(Contains(csv, "\"RECEPT 1989-W16\",,,,,,,1,0,0,,\"RECEPT\"\r\n")) << csv;
  // Wrong splits are refused before any work.
  for (const char* wrong : {"pc,pc", "week,day", "pc,", "PC"}) {
    EXPECT_EQ(Office(dir, {"--by", wrong}).exit_code, 1) << wrong;
  }
  EXPECT_EQ(Office(dir, {"--by", "pc", "--report", "detailed"}).exit_code, 1);
}

// The html of several PCs: the hours per PC, and a grid per PC, all on one
// scale (the same shades stand for the same hours beside one another); a
// page of one PC has neither.
TEST(PcReports, TheHtmlOfSeveralPcsDrawsEachPcsGridOnOneScale) {
  TempDir dir;
  std::string page = Office(dir, {"--format", "html"}).out;
  EXPECT_TRUE(Contains(page, "<figcaption>Hours per PC by user or account</figcaption>"));
  EXPECT_TRUE(Contains(page, "<figcaption>When the PCs were used: hours by weekday"));
  std::vector<std::string> scales;
  const std::string start = "<figure class=\"half pc-grid\">";
  for (size_t at = page.find(start); at != std::string::npos; at = page.find(start, at + 1)) {
    std::string figure = page.substr(at, page.find("</figure>", at) - at);
    std::string scale;
    for (size_t up = figure.find("up to "); up != std::string::npos;
         up = figure.find("up to ", up + 1)) {
      scale += figure.substr(up, figure.find('<', up) - up) + ";";
    }
    EXPECT_FALSE(scale.empty());
    scales.push_back(scale);
  }
  ASSERT_EQ(scales.size(), 3u);
  EXPECT_EQ(scales[0], scales[1]);
  EXPECT_EQ(scales[0], scales[2]);
  std::string one = Office(dir, {"--format", "html", "--pc", "MANAGER"}).out;
  EXPECT_FALSE(Contains(one, start));
  EXPECT_FALSE(Contains(one, "Hours per PC"));
  EXPECT_TRUE(Contains(one, "When the PC was used"));
}

// A PC's name is a file's name, any byte: every format of --by pc keeps it
// whole and harmless (csv quoted, json valid, no control byte raw).
TEST(PcReports, APcNameOfAnyByteReachesNoFormatRaw) {
  TempDir dir;
  std::string dumper = std::string(TAVIXDMP_PATH);
  setenv("PATH", (dumper.substr(0, dumper.rfind('/')) + ":/usr/bin:/bin").c_str(), 1);
  const std::string name = "=A,\"B\x01\xE9";
  std::filesystem::copy_file(kOffice + "MANAGER.LOG", dir.File(name + ".LOG"));
  std::filesystem::copy_file(kOffice + "RECEPT.LOG", dir.File("RECEPT.LOG"));
  for (const char* format : {"csv", "json", "text", "html"}) {
    SCOPED_TRACE(format);
    ToolResult r = RunTool({TAVIXRPT_PATH,
                            {"--format", format, "--by", "pc", name + ".LOG", "RECEPT.LOG"},
                            dir.path(), "", ""});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(Contains(r.out, "\x01")) << format;
    EXPECT_FALSE(Contains(r.out, "\xE9\n")) << format;
    if (std::string(format) == "json") {
      EXPECT_FALSE(json::parse(r.out, nullptr, false).is_discarded());
    }
    if (std::string(format) == "csv") {
      CsvRows rows;
      std::string why;
      ASSERT_TRUE(ParseCsvWithPython(r.out, rows, why)) << why;
      for (size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i].size(), rows[0].size());
    }
  }
}
