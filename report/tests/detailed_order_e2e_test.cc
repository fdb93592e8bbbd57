// The detailed report's runs of one time come in the order of their logs
// (the name each is shown under, then its content) and their place in
// them, so that the same logs give the same report whatever the order in
// which they were imported; the dump lists its logs in the order they are
// named.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../tests/log_builder.h"
#include "../../tests/tool_runner.h"
#include "rpt_fixture.h"

namespace {

}  // namespace

TEST(DetailedOrder, RunsOfOneTimeFollowTheirLogsNotTheOrderOfImport) {
  TempDir dir;
  // Both logs: ANN runs a program at 09:00 and at 10:00, two runs of one
  // minute in the second log; BOB once in each, at one time.
  dir.Write("A.LOG", LogBuilder()
                         .I("09:00:00", 1, "ANN")
                         .P("09:00:10", 2, "EDIT.EXE")
                         .D("09:00:50", 3)
                         .P("10:00:05", 4, "SORT.EXE")
                         .D("10:00:40", 5)
                         .I("11:00:00", 6, "BOB")
                         .P("11:00:10", 7, "WP.EXE")
                         .D("11:30:00", 8)
                         .str());
  dir.Write("B.LOG", LogBuilder()
                         .I("08:59:00", 9, "ann")
                         .P("09:00:20", 10, "CALC.EXE")
                         .D("09:00:30", 11)
                         .P("09:00:40", 12, "ZAP.EXE")
                         .D("09:00:55", 13)
                         .P("10:00:01", 14, "DIR.EXE")
                         .D("10:00:30", 15)
                         .I("11:00:00", 16, "BOB")
                         .P("11:00:30", 17, "WP.EXE")
                         .D("11:10:00", 18)
                         .str());
  struct Import {
    const char* db;
    std::vector<std::string> order;
  } imports[] = {{"ab.db", {"A.LOG", "B.LOG"}}, {"ba.db", {"B.LOG", "A.LOG"}}};
  for (const Import& import : imports) {
    for (const std::string& log : import.order) {
      ToolResult r = Rpt(dir, {"--db", import.db, log});
      ASSERT_EQ(r.exit_code, 0) << r.err;
    }
  }
  for (const char* format : {"text", "csv", "json"}) {
    SCOPED_TRACE(format);
    std::vector<std::string> args = {"--report", "detailed", "--format", format, "A.LOG", "B.LOG"};
    std::vector<std::string> ab = {"--db", "ab.db"}, ba = {"--db", "ba.db"};
    ab.insert(ab.end(), args.begin(), args.end());
    ba.insert(ba.end(), args.begin(), args.end());
    ToolResult first = Rpt(dir, ab), second = Rpt(dir, ba);
    ASSERT_EQ(first.exit_code, 0) << first.err;
    ASSERT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(first.out, second.out);
  }
  // The runs at 09:00: A.LOG's, then B.LOG's two in their order.
  ToolResult text = Rpt(dir, {"--db", "ba.db", "--report", "detailed", "A.LOG", "B.LOG"});
  size_t edit = text.out.find("EDIT.EXE"), calc = text.out.find("CALC.EXE"),
         zap = text.out.find("ZAP.EXE");
  ASSERT_NE(zap, std::string::npos) << text.out;
  EXPECT_LT(edit, calc) << text.out;
  EXPECT_LT(calc, zap) << text.out;
}

// The dump lists its logs in the order they are named, whatever the order
// in which they were imported.
TEST(DumpOrder, LogsComeInTheOrderTheyAreNamed) {
  TempDir dir;
  dir.Write("A.LOG", LogBuilder().I("09:00:00", 1, "ANN").P("09:00:10", 2, "EDIT.EXE").str());
  dir.Write("B.LOG", LogBuilder().I("08:00:00", 3, "BOB").P("08:00:10", 4, "CALC.EXE").str());
  for (const char* db : {"ab.db", "ba.db"}) {
    std::vector<std::string> order = {"A.LOG", "B.LOG"};
    if (std::string(db) == "ba.db") std::swap(order[0], order[1]);
    for (const std::string& log : order) {
      ToolResult r = Rpt(dir, {"--db", db, log});
      ASSERT_EQ(r.exit_code, 0) << r.err;
    }
  }
  struct Case {
    const char* db;
    const char* first;
    const char* second;
  } cases[] = {{"ab.db", "A.LOG", "B.LOG"}, {"ab.db", "B.LOG", "A.LOG"},
               {"ba.db", "A.LOG", "B.LOG"}, {"ba.db", "B.LOG", "A.LOG"}};
  for (const Case& c : cases) {
    for (const char* format : {"text", "csv"}) {
      SCOPED_TRACE(std::string(c.db) + " " + c.first + " " + format);
      ToolResult r = Rpt(dir, {"--db", c.db, "--report", "dump", "--format", format, c.first,
                               c.second});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      std::string first_program = std::string(c.first) == "A.LOG" ? "EDIT.EXE" : "CALC.EXE";
      std::string second_program = std::string(c.first) == "A.LOG" ? "CALC.EXE" : "EDIT.EXE";
      size_t first = r.out.find(first_program), second = r.out.find(second_program);
      ASSERT_NE(second, std::string::npos) << r.out;
      EXPECT_LT(first, second) << r.out;
    }
  }
}
