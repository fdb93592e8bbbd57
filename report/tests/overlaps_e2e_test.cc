// tavixrpt --report overlaps on the office sample: its fourth PC, STORES,
// is now and then used under MANAGER while the manager works under it.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../../tests/tool_runner.h"

namespace {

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
           "  MANAGER.LOG       1989-02-01 09:40   1989-02-01 12:04\n"
           "  STORES.LOG        1989-02-01 11:26   1989-02-01 12:23        38\n",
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

TEST(OverlapsReport, OtherFormatsAreRefusedForNow) {
  TempDir dir;
  ToolResult r = Overlaps(dir, {"--report", "overlaps", "--format", "csv"}, {"STORES.LOG"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Contains(r.err, "the overlaps report is made as text only, for now")) << r.err;
}
