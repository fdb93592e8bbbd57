// The summary's Unknown column adds up as every other column does: a user's
// count holds its programs' and DOS prompt's, and the users' counts add up
// to their total, in every period and with rows folded by --top. The other
// formats are held to json's figures elsewhere (csv, text, html).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../../tests/log_builder.h"
#include "../../tests/tool_runner.h"
#include "rpt_fixture.h"
#include "format_checks.h"

namespace {

using nlohmann::json;

// "" when the rows add up, else the first row that does not.
std::string UnknownAddsUp(const json& rows) {
  int64_t users = 0, parts = 0, user = -1, periods = 0;
  bool periods_seen = false;
  auto close_user = [&]() -> std::string {
    if (user >= 0 && parts > user) {
      return "a user's parts count " + std::to_string(parts) + " unknown, the user " +
             std::to_string(user);
    }
    return "";
  };
  for (const json& row : rows) {
    std::string kind = row["row"];
    int64_t unknown = row["unknown"];
    bool folds_programs = kind == "other" && row["folds"] == "programs";
    if (kind == "user" || (kind == "other" && !folds_programs)) {
      std::string why = close_user();
      if (!why.empty()) return why;
      user = unknown;
      parts = 0;
      users += unknown;
    } else if (kind == "total") {
      std::string why = close_user();
      if (!why.empty()) return why;
      // The whole range's total after periods' totals adds those up.
      bool whole = row["period"].is_null() && periods_seen;
      int64_t want = whole ? periods : users;
      if (want != unknown) {
        return "total " + row.dump() + " but its rows count " + std::to_string(want);
      }
      periods += unknown;
      periods_seen = periods_seen || !row["period"].is_null();
      users = 0;
      user = -1;
    } else {
      parts += unknown;
    }
  }
  return "";
}

}  // namespace

TEST(TavixRptUnknown, TheColumnAddsUpToItsTotalInEveryPeriodAndFold) {
  ScopedPath path;
  TempDir dir;
  dir.Write("LOG.DAT", ExampleLog().str());
  dir.Write("UNCLOSED.LOG", UnclosedProgramLog().str());
  std::vector<std::string> office = {kOffice + "ACCOUNTS.LOG", kOffice + "MANAGER.LOG",
                                     kOffice + "RECEPT.LOG"};
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::vector<std::string> logs;
    int64_t total;  // the Unknown of the whole range's total
  } cases[] = {
      // 3 intervals of no account and 288 runs and returns, each once.
      {"office", {}, office, 291},
      {"office by week", {"--by", "week"}, office, 291},
      {"office by day", {"--by", "day"}, office, 291},
      {"office, top 2", {"--top", "2", "--sort", "hours"}, office, 291},
      {"office by month, top 1", {"--by", "month", "--top", "1"}, office, 291},
      {"office, one program", {"--program", "WP.EXE"}, office, -1},
      // OPS/PAYROLL's interval and a return of OPS/BUDGET.
      {"example", {}, {"LOG.DAT"}, 2},
      {"unclosed", {}, {"UNCLOSED.LOG"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"--format", "json"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), c.logs.begin(), c.logs.end());
    ToolResult r = RunTool({TAVIXRPT_PATH, args, dir.path(), "", ""});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    json doc = json::parse(r.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << r.out;
    const json& rows = doc["rows"];
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(UnknownAddsUp(rows), "") << r.out;
    if (c.total >= 0) {
      EXPECT_EQ(rows.back()["unknown"], c.total);
    }

    // The text shows the same total as its last figure (with --by in its
    // last summary, of all periods).
    args.erase(args.begin(), args.begin() + 2);
    ToolResult text = RunTool({TAVIXRPT_PATH, args, dir.path(), "", ""});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    std::vector<std::string> lines =
        TextSummaryLines(text.out.substr(text.out.rfind("Tavix usage report:")));
    ASSERT_FALSE(lines.empty());
    int64_t unknown = rows.back()["unknown"];
    if (unknown > 0) {
      EXPECT_EQ(LastTokens(lines.back(), 1), std::to_string(unknown)) << text.out;
    }
  }
}
