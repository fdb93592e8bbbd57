// tavixrpt --report overlaps on the office sample: its fourth PC, STORES,
// is now and then used under MANAGER while the manager works under it.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <nlohmann/json.hpp>

#include "../../tests/tool_runner.h"

namespace {

using nlohmann::json;

const std::string kOffice = std::string(KIT_SOURCE_DIR) + "/samples/office/";

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The office's logs, copied into the folder under their own names, so that
// the report names its PCs as the office does.
ToolResult Overlaps(const TempDir& dir, std::vector<std::string> args,
                    const std::vector<std::string>& logs) {
  for (const std::string& log : logs) {
    if (!dir.Exists(log)) dir.Write(log, FileBytes(kOffice + log));
  }
  std::vector<std::string> all = {"--db", dir.File("office.db")};
  all.insert(all.end(), args.begin(), args.end());
  all.insert(all.end(), logs.begin(), logs.end());
  return RunTool({TAVIXRPT_PATH, all, dir.path(), "", ""});
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

TEST(OverlapsReport, TheOfficesSharedAccountInText) {
  TempDir dir;
  ToolResult r = Overlaps(dir, {"-r", "o"},
                          {"ACCOUNTS.LOG", "MANAGER.LOG", "RECEPT.LOG", "STORES.LOG"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const char* part : {
           "Tavix usage report: overlaps\n",
           "Account, PC         Started            Ended              Minutes\n",
           // The first pair: MANAGER from 09:40 on its own PC, from 11:26 in
           // the stores, to 12:04: 38 minutes.
           "MANAGER\n"
           "  MANAGER           1989-02-01 09:40   1989-02-01 12:04\n"
           "  STORES            1989-02-01 11:26   1989-02-01 12:23        38\n",
           "Account                                       Overlaps   Minutes     Notes\n"
           "MANAGER                                             22       986\n",
           "Total                                               22       986\n",
       }) {
    EXPECT_TRUE(Contains(r.out, part)) << part << "\n" << r.out;
  }
  // No other account is shared.
  EXPECT_EQ(r.out.find("\nSTORES\n"), std::string::npos);
}

// The three PCs the office had before share no account: the report says so.
TEST(OverlapsReport, NoSharedAccountIsSaid) {
  TempDir dir;
  ToolResult r =
      Overlaps(dir, {"--report", "overlaps"}, {"ACCOUNTS.LOG", "MANAGER.LOG", "RECEPT.LOG"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "(no account was in use on two PCs at once)\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "Total                                                0         0\n"))
      << r.out;
  EXPECT_EQ(r.err, "");
  // An account of no interval: the report says no overlap, standard error
  // that nothing matched.
  ToolResult none = Overlaps(dir, {"--report", "overlaps", "--user", "NOBODY"}, {"MANAGER.LOG"});
  ASSERT_EQ(none.exit_code, 0) << none.err;
  EXPECT_TRUE(Contains(none.out, "(no account was in use on two PCs at once)\n")) << none.out;
  EXPECT_TRUE(Contains(none.err, "nothing matched the selection")) << none.err;
}

// Every format has the same overlaps: csv and jsonl a row each, json its
// rows, the html page its tables, the workbook a sheet; the accounts'
// totals and the total last.
TEST(OverlapsReport, EveryFormatHasTheOverlaps) {
  TempDir dir;
  const std::vector<std::string> logs = {"MANAGER.LOG", "STORES.LOG"};
  ToolResult csv = Overlaps(dir, {"-r", "o", "--format", "csv"}, logs);
  ASSERT_EQ(csv.exit_code, 0) << csv.err;
  EXPECT_EQ(csv.out.substr(0, csv.out.find('\n') + 1),
            "row,user,pc,start_date,start_time,end_date,end_time,end_unknown,other_pc,"
            "other_start_date,other_start_time,other_end_date,other_end_time,other_end_unknown,"
            "minutes,minutes_at_least,overlaps,notes\r\n");
  EXPECT_TRUE(Contains(csv.out,
                       "\r\noverlap,\"MANAGER\",\"MANAGER\",1989-02-01,09:40,1989-02-01,12:04,0,"
                       "\"STORES\",1989-02-01,11:26,1989-02-01,12:23,0,38,0,,\r\n"))
      << csv.out;
  EXPECT_TRUE(Contains(csv.out, "\r\nuser,\"MANAGER\",,,,,,,,,,,,,986,,22,0\r\n"
                                "total,,,,,,,,,,,,,,986,,22,0\r\n"))
      << csv.out;

  ToolResult doc = Overlaps(dir, {"-r", "o", "--format", "json"}, logs);
  ASSERT_EQ(doc.exit_code, 0) << doc.err;
  json parsed = json::parse(doc.out, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << doc.out;
  EXPECT_EQ(parsed["report"], "overlaps");
  const json& rows = parsed["rows"];
  ASSERT_EQ(rows.size(), 24u);  // 22 overlaps, MANAGER's totals, the total
  EXPECT_EQ(rows[0]["pc"], "MANAGER");
  EXPECT_EQ(rows[0]["other_start_time"], "11:26");
  EXPECT_EQ(rows[0]["minutes"], 38);
  EXPECT_EQ(rows[23]["row"], "total");
  EXPECT_EQ(rows[23]["overlaps"], 22);
  EXPECT_EQ(rows[23]["minutes"], 986);

  ToolResult lines = Overlaps(dir, {"-r", "o", "--format", "jsonl"}, logs);
  ASSERT_EQ(lines.exit_code, 0) << lines.err;
  std::istringstream in(lines.out);
  std::string line;
  size_t n = 0;
  while (std::getline(in, line)) {
    ASSERT_LT(n, rows.size());
    EXPECT_EQ(json::parse(line, nullptr, false), rows[n]) << line;
    ++n;
  }
  EXPECT_EQ(n, rows.size());

  ToolResult page = Overlaps(dir, {"-r", "o", "--format", "html"}, logs);
  ASSERT_EQ(page.exit_code, 0) << page.err;
  for (const char* part : {"<h2>Accounts on two PCs at once</h2>", "<h2>Shared accounts</h2>",
                           "<td class=\"date\">1989-02-01 11:26</td>",
                           "<tr class=\"total\"><td>Total</td><td class=\"n\">22</td>"
                           "<td class=\"n\">986</td>"}) {
    EXPECT_TRUE(Contains(page.out, part)) << part;
  }

  ToolResult book = Overlaps(dir, {"-r", "o", "--file", "overlaps.xlsx"}, logs);
  ASSERT_EQ(book.exit_code, 0) << book.err;
  EXPECT_EQ(dir.Read("overlaps.xlsx").substr(0, 2), "PK");
}
