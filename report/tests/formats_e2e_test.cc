// tavixrpt's csv, json, jsonl and html reports, read back by real parsers
// and a real browser, against the text report of the same logs.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <nlohmann/json.hpp>

#include "../../tests/log_builder.h"
#include "../../tests/tool_runner.h"
#include "rpt_fixture.h"
#include "format_checks.h"

namespace {

using nlohmann::json;

// The logs every format is held to the text report on.
struct LogSet {
  // Given to SCOPED_TRACE, so that a failure inside the loop over the sets says which logs it came
  // from.
  const char* name;
  std::vector<std::string> logs;  // paths, or names written into the folder
  // Handed to CompareSummaryLine as check_name. The sets in LogSets all leave it at true; a set
  // with false would have its figures compared and its names left alone.
  bool check_names = true;        // against the text's names too
};

// Puts the two built logs into the test's folder. The sets "example" and "unclosed" give bare file
// names, so a test that reads them has to call this before Rpt; the sample sets carry their own
// paths and need nothing written.
void WriteFixtures(const TempDir& dir) {
  dir.Write("LOG.DAT", ExampleLog().str());
  dir.Write("UNCLOSED.LOG", UnclosedProgramLog().str());
}

// The order counts: several tests take the office logs as LogSets()[3], so a new set belongs after
// the present ones, or those indexes have to move with it.
std::vector<LogSet> LogSets() {
  return {
      {"example", {"LOG.DAT"}},
      {"unclosed", {"UNCLOSED.LOG"}},
      {"sample", {kSamples + "sample.log"}},
      {"office",
       {kSamples + "office/ACCOUNTS.LOG", kSamples + "office/MANAGER.LOG",
        kSamples + "office/RECEPT.LOG"}},
  };
}

// The options come first and the logs after them, in the order given, as on a command line typed
// by hand.
std::vector<std::string> Args(const std::vector<std::string>& options,
                              const std::vector<std::string>& logs) {
  std::vector<std::string> args = options;
  args.insert(args.end(), logs.begin(), logs.end());
  return args;
}

// A json value as the csv writes it, to compare the two formats cell by cell.
std::string AsCsvCell(const json& value, const std::string& key) {
  // An unknown figure is null in json and an empty cell in csv. Giving "" here keeps it apart from
  // a true zero, which comes out as "0" or "0.00000".
  if (value.is_null()) return "";
  // Strings are compared as they stand, which fits a cell whose csv quoting the parser has already
  // undone. A name that the csv shows differently, such as one with a line end or a leading "=",
  // would not match here.
  if (value.is_string()) return value.get<std::string>();
  char text[64];
  // Hours have five decimals in the csv, so a json value of 1.25 has to become "1.25000" to match
  // its cell.
  if (key == "hours") {
    std::snprintf(text, sizeof text, "%.5f", value.get<double>());
  } else if (key == "hours_pct" || key == "keystrokes_pct") {
    std::snprintf(text, sizeof text, "%.2f", value.get<double>());
  } else {
    // The remaining columns are whole numbers. get<int64_t> cuts off a fraction, so a rate held in
    // json as 3456.8 would give "3456" and show up against a csv cell of "3457".
    return std::to_string(value.get<int64_t>());
  }
  return text;
}

}  // namespace

// The csv is the hinge of the comparison: the text report's lines are held against the csv
// records, the json rows against the csv cells, and the jsonl lines against the json rows. A
// difference in one format therefore shows at the step that reads it.
TEST(TavixRptFormats, SummaryCsvJsonAndJsonlHoldTheTextReportsFigures) {
  ScopedPath path;
  TempDir dir;
  WriteFixtures(dir);
  for (const LogSet& set : LogSets()) {
    SCOPED_TRACE(set.name);
    ToolResult text = Rpt(dir, Args({}, set.logs));
    ToolResult csv = Rpt(dir, Args({"--format", "csv"}, set.logs));
    ToolResult doc = Rpt(dir, Args({"--format", "json"}, set.logs));
    ToolResult lines = Rpt(dir, Args({"--format", "jsonl"}, set.logs));
    ASSERT_EQ(text.exit_code, 0) << text.err;
    ASSERT_EQ(csv.exit_code, 0) << csv.err;
    ASSERT_EQ(doc.exit_code, 0) << doc.err;
    ASSERT_EQ(lines.exit_code, 0) << lines.err;

    CsvRows rows;
    std::string why;
    ASSERT_TRUE(ParseCsvWithPython(csv.out, rows, why)) << why;
    ASSERT_FALSE(rows.empty());
    // The header is compared as a whole, order included, because other tests pick summary columns
    // by position, such as row[5] for hours and row[7] for keystrokes.
    EXPECT_EQ(rows[0], (std::vector<std::string>{"row", "user", "program", "period", "runs",
                                                 "hours", "hours_pct", "keystrokes",
                                                 "keystrokes_pct", "keys_per_hour", "unknown",
                                                 "keystrokes_rounded", "keystrokes_unknown",
                                                 "keystrokes_at_least"}));
    std::vector<std::string> text_lines = TextSummaryLines(text.out);
    // The header is the one csv record without a text line. The loop below indexes text_lines by
    // csv record, so a differing count has to stop the test here.
    ASSERT_EQ(text_lines.size(), rows.size() - 1) << text.out << csv.out;
    for (size_t i = 1; i < rows.size(); ++i) {
      EXPECT_EQ(CompareSummaryLine(text_lines[i - 1], rows[i], set.check_names), "")
          << "csv record " << i;
    }

    // With false as the last argument nlohmann's parser returns a discarded value for bad text
    // instead of throwing, so the assertion after it can print what the tool wrote.
    json parsed = json::parse(doc.out, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << doc.out;
    EXPECT_EQ(parsed["report"], "summary");
    EXPECT_TRUE(parsed["settings"].is_object());
    EXPECT_EQ(parsed["logs"].size(), set.logs.size());
    EXPECT_TRUE(parsed["notes"].is_array());
    ASSERT_EQ(parsed["rows"].size(), rows.size() - 1);
    std::vector<std::string> jsonl_lines;
    std::istringstream in(lines.out);
    // getline gives no extra empty line for a final newline, so the count of lines is the count of
    // rows.
    for (std::string line; std::getline(in, line);) jsonl_lines.push_back(line);
    ASSERT_EQ(jsonl_lines.size(), rows.size() - 1);
    for (size_t i = 1; i < rows.size(); ++i) {
      const json& row = parsed["rows"][i - 1];
      json line = json::parse(jsonl_lines[i - 1], nullptr, false);
      EXPECT_EQ(line, row) << "jsonl line " << i;
      // The keys come from the csv header, so a column missing from json is found. A further key
      // that json alone holds passes unnoticed here, though the jsonl line must hold it too.
      for (size_t c = 0; c < rows[0].size(); ++c) {
        const std::string& key = rows[0][c];
        // This has to stop the test: row is const, and operator[] of a const json object may not
        // be used with a key that is absent.
        ASSERT_TRUE(row.contains(key)) << key;
        EXPECT_EQ(AsCsvCell(row[key], key), rows[i][c]) << "json row " << i << " " << key;
      }
    }
  }
}

// Uses the log whose program has no established end. The csv record is checked as raw text, since
// the difference between an empty cell and a 0 is the whole point.
TEST(TavixRptFormats, UnknownFiguresAreEmptyCellsAndNullsNeverZero) {
  ScopedPath path;
  TempDir dir;
  WriteFixtures(dir);
  ToolResult csv = Rpt(dir, {"--format", "csv", "UNCLOSED.LOG"});
  ASSERT_EQ(csv.exit_code, 0) << csv.err;
  // The one run's elapsed time is not established: its row has no figures.
  EXPECT_TRUE(Contains(csv.out, "\r\nprogram,,\"MENU.EXE\",,1,,,,,,1,0,0,\r\n")) << csv.out;
  ToolResult doc = Rpt(dir, {"--format", "json", "UNCLOSED.LOG"});
  json parsed = json::parse(doc.out, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << doc.out;
  // Without this flag the loop would pass just as well on a report that had no program row at all.
  bool seen = false;
  for (const json& row : parsed["rows"]) {
    if (row["row"] != "program") continue;
    seen = true;
    EXPECT_TRUE(row["hours"].is_null());
    EXPECT_TRUE(row["keystrokes"].is_null());
    EXPECT_TRUE(row["keys_per_hour"].is_null());
    // The run without figures is still counted, here and in the runs column, so a reader can tell
    // how many runs the missing hours stand for.
    EXPECT_EQ(row["unknown"], 1);
  }
  EXPECT_TRUE(seen) << doc.out;
  EXPECT_TRUE(Contains(doc.out, "some elapsed times could not be established")) << doc.out;
}

// The counterpart of the test for unknown figures: a date range after the log's last record leaves
// nothing to add up, and a sum of nothing is a known 0.
TEST(TavixRptFormats, WhenNothingMatchedTheTotalsAreZeroNotUnknown) {
  ScopedPath path;
  TempDir dir;
  WriteFixtures(dir);
  // Run once plain and once by month. With no month to list, the report by period also comes down
  // to the single total row.
  for (const std::vector<std::string>& by :
       {std::vector<std::string>{}, std::vector<std::string>{"--by", "month"}}) {
    std::vector<std::string> args = by;
    args.insert(args.end(), {"--from", "2030-01-01", "LOG.DAT"});
    std::vector<std::string> csv_args = args, json_args = args;
    // The format goes in front, which gives for instance --format csv --by month --from 2030-01-01
    // LOG.DAT. Both lists start as copies of args, so neither format's option gets into the
    // other's command.
    csv_args.insert(csv_args.begin(), {"--format", "csv"});
    json_args.insert(json_args.begin(), {"--format", "json"});
    ToolResult csv = Rpt(dir, csv_args);
    ASSERT_EQ(csv.exit_code, 0) << csv.err;
    // Counted along the header: hours is 0.00000, keystrokes is 0, and the three counters unknown,
    // keystrokes_rounded and keystrokes_unknown are 0. The shares, the rate and
    // keystrokes_at_least stay empty.
    EXPECT_TRUE(Contains(csv.out, "\r\ntotal,,,,,0.00000,,0,,,0,0,0,\r\n")) << csv.out;
    ToolResult doc = Rpt(dir, json_args);
    json parsed = json::parse(doc.out, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << doc.out;
    ASSERT_EQ(parsed["rows"].size(), 1u) << doc.out;
    const json& total = parsed["rows"][0];
    EXPECT_EQ(total["hours"], 0.0);
    EXPECT_EQ(total["keystrokes"], 0);
    // A share of nothing and keys per hour without hours stay unknown.
    EXPECT_TRUE(total["hours_pct"].is_null());
    EXPECT_TRUE(total["keys_per_hour"].is_null());
  }
  ToolResult html = Rpt(dir, {"--format", "html", "--from", "2030-01-01", "LOG.DAT"});
  ASSERT_EQ(html.exit_code, 0) << html.err;
  EXPECT_FALSE(Contains(html.out, "<b>unknown</b>")) << html.out;
}

// Each name carries something that can break a csv field: a comma, quotes, a byte above 7Fh, a
// line end. Going through python's reader shows that the fields come back as one piece, not merely
// that some quoting was written.
TEST(TavixRptFormats, NamesWithCommasQuotesAndCodePageBytesComeBackWhole) {
  ScopedPath path;
  TempDir dir;
  dir.Write("NAMES.LOG", LogBuilder()
                             .S("08:00:00", 0, "START")
                             .I("08:00:10", 1, "SMITH, \"JR\"")
                             .P("08:00:20", 2, "A,B.EXE")
                             .D("09:00:20", 300)
                             .I("09:01:00", 4, "M\x81LLER")
                             .P("09:01:10", 5, "\"Q\".EXE")
                             .D("09:31:10", 60)
                             .I("09:40:00", 4, "TWO\r\nLINES")
                             .P("09:40:10", 5, "LF.EXE")
                             .D("09:50:10", 60)
                             .S("10:00:00", 0, "START")
                             .str());
  ToolResult csv = Rpt(dir, {"--format", "csv", "NAMES.LOG"});
  ASSERT_EQ(csv.exit_code, 0) << csv.err;
  CsvRows rows;
  std::string why;
  ASSERT_TRUE(ParseCsvWithPython(csv.out, rows, why)) << why;
  // Keyed by program, as each account in this log runs one program of its own. That ties a user
  // name to its row without relying on the order of rows.
  std::map<std::string, std::string> user_of_program;
  for (const auto& row : rows) {
    // A comma that escaped its quotes would make a fifteenth field, and a bare line end would cut
    // a record short. The header is counted by the same rule.
    ASSERT_EQ(row.size(), 14u);
    if (row[0] == "program") user_of_program[row[2]] = row[1];
  }
  EXPECT_EQ(user_of_program["A,B.EXE"], "SMITH, \"JR\"");
  EXPECT_EQ(user_of_program["\"Q\".EXE"], "M\xC3\xBCLLER");  // 81h is u-umlaut in 437
  // A line end in a name stays in its one field, shown as its pictures.
  EXPECT_EQ(user_of_program["LF.EXE"], "TWO\u240D\u240ALINES");
  // header, no account, 3 x (user, program, dos), total
  EXPECT_EQ(rows.size(), 1u + 1 + 3 * 3 + 1) << csv.out;

  ToolResult doc = Rpt(dir, {"--format", "json", "--codepage", "850", "NAMES.LOG"});
  if (doc.exit_code == 1) doc = Rpt(dir, {"--format", "json", "NAMES.LOG"});  // no --codepage yet
  json parsed = json::parse(doc.out, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << doc.out;
  std::map<std::string, std::string> users;
  for (const json& row : parsed["rows"]) {
    // The conversion to std::string throws when the value is null, so this relies on the program
    // rows of this log having an account.
    if (row["row"] == "program") users[row["program"]] = row["user"];
  }
  EXPECT_EQ(users["A,B.EXE"], "SMITH, \"JR\"");
  EXPECT_EQ(users["\"Q\".EXE"], "M\xC3\xBCLLER");  // the same in 850
  EXPECT_EQ(users["LF.EXE"], "TWO\r\nLINES");  // json gives the name back exactly
}

// A spreadsheet takes a cell that begins with certain characters as a formula, even when the csv
// quotes it. The csv therefore puts an apostrophe before such a text, and this test looks for it
// in the three kinds of report.
TEST(TavixRptFormats, AFormulaFromALogIsNeverRunByASpreadsheet) {
  ScopedPath path;
  TempDir dir;
  const std::string account = "=HYPERLINK(\"http://x/\",\"y\")";
  const std::string program = "@SUM(1+1)*cmd|/C calc!A0";
  // The log's own name begins with a minus, because the name is a csv cell too. On the command
  // line it is given as ./-1+2.LOG, so that it is not read as an option.
  dir.Write("-1+2.LOG", LogBuilder()
                            .S("08:00:00", 0, "START")
                            .I("08:00:10", 1, account)
                            .P("08:00:20", 2, program)
                            .D("09:00:20", 300)
                            .S("10:00:00", 0, "+START")
                            .str());
  // No cell from the log's texts or its name begins with a formula's
  // character; numbers (a count, hours) stay numbers.
  std::map<std::string, std::vector<size_t>> text_columns = {
      {"summary", {1, 2}}, {"detailed", {0, 3, 4}}, {"dump", {0, 7}}};
  for (const auto& [report, columns] : text_columns) {
    SCOPED_TRACE(report);
    ToolResult csv = Rpt(dir, {"--format", "csv", "--report", report, "./-1+2.LOG"});
    ASSERT_EQ(csv.exit_code, 0) << csv.err;
    CsvRows rows;
    std::string why;
    ASSERT_TRUE(ParseCsvWithPython(csv.out, rows, why)) << why;
    std::set<std::string> texts;
    // Starts at 1 to pass over the header.
    for (size_t r = 1; r < rows.size(); ++r) {
      for (size_t c : columns) {
        // Stops the test before rows[r][c] could reach past the end of a short record.
        ASSERT_LT(c, rows[r].size());
        const std::string& cell = rows[r][c];
        // Beside the four signs, a leading tab or carriage return is refused. The empty cell is
        // tested first, since cell[0] of an empty string is no character of the text.
        EXPECT_TRUE(cell.empty() || std::string("=+-@\t\r").find(cell[0]) == std::string::npos)
            << cell;
        texts.insert(cell);
      }
    }
    // The summary and the detailed report name the account and the program. The dump is checked by
    // the text of its start record, whose plus sign has to be covered as well.
    if (report != "dump") {
      EXPECT_TRUE(texts.count("'" + account)) << csv.out;
      EXPECT_TRUE(texts.count("'" + program)) << csv.out;
    } else {
      EXPECT_TRUE(texts.count("'+START")) << csv.out;
    }
  }
  ToolResult summary = Rpt(dir, {"--format", "csv", "./-1+2.LOG"});
  // The raw text shows both layers: the apostrophe before the name, then csv's doubled quotes. The
  // hours run from 08:00:10 to 09:00:20, which is 3610 seconds or 1.002777..., and are cut, not
  // rounded, to 1.00277.
  EXPECT_TRUE(Contains(summary.out, "\r\nuser,\"'=HYPERLINK(\"\"http://x/\"\",\"\"y\"\")\",,,,1.00277,"))
      << summary.out;
  // json keeps the names exact: a script is no spreadsheet.
  ToolResult doc = Rpt(dir, {"--format", "json", "./-1+2.LOG"});
  json parsed = json::parse(doc.out, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << doc.out;
  bool seen = false;
  for (const json& row : parsed["rows"]) {
    if (row["row"] != "program") continue;
    seen = true;
    EXPECT_EQ(row["user"], account);
    EXPECT_EQ(row["program"], program);
  }
  EXPECT_TRUE(seen) << doc.out;
}

// Adds up the rows of the report by day, week, month and year and expects the report without
// periods again. An interval lost at a period's edge, or counted on both sides of it, would show
// in these sums.
TEST(TavixRptFormats, PeriodsAddUpToTheReportWithoutThem) {
  ScopedPath path;
  TempDir dir;
  std::vector<std::string> logs = LogSets()[3].logs;
  ToolResult whole = Rpt(dir, Args({"--format", "json"}, logs));
  json all = json::parse(whole.out, nullptr, false);
  ASSERT_FALSE(all.is_discarded()) << whole.err;
  // Per user (no account as ""): hours, keystrokes, unknown.
  struct Sum {
    double hours = 0;
    int64_t keys = 0, unknown = 0;
  };
  // json has null for the time without an account, which cannot be a map key, so it goes under "".
  auto key_of = [](const json& row) {
    return row["user"].is_null() ? std::string() : row["user"].get<std::string>();
  };
  std::map<std::string, Sum> want;
  Sum want_total;
  for (const json& row : all["rows"]) {
    // An unknown figure adds nothing to a sum. The separate count in unknown keeps it from being
    // lost: the two reports have to agree on that count as well.
    Sum s{row["hours"].is_null() ? 0 : row["hours"].get<double>(),
          row["keystrokes"].is_null() ? 0 : row["keystrokes"].get<int64_t>(),
          row["unknown"].get<int64_t>()};
    if (row["row"] == "user") want[key_of(row)] = s;
    if (row["row"] == "total") want_total = s;
  }
  const char* const levels[] = {"day", "week", "month", "year"};
  // The length of a period's key, in the order of levels: 1989-02-01 has 10 characters, a week
  // such as 1989-W05 has 8, 1989-02 has 7 and 1989 has 4.
  const size_t key_sizes[] = {10, 8, 7, 4};
  for (size_t l = 0; l < 4; ++l) {
    SCOPED_TRACE(levels[l]);
    ToolResult by = Rpt(dir, Args({"--format", "json", "--by", levels[l]}, logs));
    json parsed = json::parse(by.out, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << by.err;
    std::map<std::string, Sum> got;
    Sum period_totals, grand;
    std::set<std::string> periods;
    for (const json& row : parsed["rows"]) {
      double hours = row["hours"].is_null() ? 0 : row["hours"].get<double>();
      int64_t keys = row["keystrokes"].is_null() ? 0 : row["keystrokes"].get<int64_t>();
      int64_t unknown = row["unknown"].get<int64_t>();
      Sum* sum = nullptr;
      // The user rows of the different periods go into one sum per user. A further user row for
      // the whole range would double that user's figures, so the comparison below also holds that
      // there is none.
      if (row["row"] == "user") sum = &got[key_of(row)];
      // A total with a period belongs to that period and is added up; the one without is the
      // report's own and is kept apart, to be compared by itself.
      if (row["row"] == "total") sum = row["period"].is_null() ? &grand : &period_totals;
      // Rows of other kinds, such as programs, are already contained in their user's figures and
      // would be counted twice.
      if (!sum) continue;
      sum->hours += hours;
      sum->keys += keys;
      sum->unknown += unknown;
      if (!row["period"].is_null()) {
        std::string period = row["period"];
        EXPECT_EQ(period.size(), key_sizes[l]) << period;
        periods.insert(period);
      }
    }
    // The logs have to spread over more than one day, week and month, or the sums would prove
    // nothing. For years a single one is enough.
    EXPECT_GT(periods.size(), l < 3 ? 1u : 0u);
    // Has to come before the loop, where got[user] would quietly add an empty entry for a user the
    // periods left out.
    ASSERT_EQ(got.size(), want.size());
    for (const auto& [user, sum] : want) {
      // Hours lose a little in the last decimals of each row, so the allowance grows with the
      // number of periods: 30 of them allow 0.003 hours. Keystrokes are whole numbers and have to
      // agree exactly.
      EXPECT_NEAR(got[user].hours, sum.hours, 1e-4 * static_cast<double>(periods.size()))
          << user;
      EXPECT_EQ(got[user].keys, sum.keys) << user;
      EXPECT_EQ(got[user].unknown, sum.unknown) << user;
    }
    EXPECT_NEAR(period_totals.hours, want_total.hours, 1e-4 * static_cast<double>(periods.size()));
    EXPECT_EQ(period_totals.keys, want_total.keys);
    EXPECT_EQ(grand.keys, want_total.keys);
    // The report's own total is not a sum of rows made here, so it gets a fixed and much smaller
    // allowance.
    EXPECT_NEAR(grand.hours, want_total.hours, 1e-5);
  }
}

// Two tables are read from one page, told apart by their class: "periods" with users and totals,
// "summary" for the whole range. The second half uses a log with a range too long for rows of
// users.
TEST(TavixRptFormats, HtmlByPeriodListsEachPeriodsUsersThenTheWholeRangesSummary) {
  ScopedPath path;
  TempDir dir;
  std::vector<std::string> office = {kSamples + "office/ACCOUNTS.LOG",
                                     kSamples + "office/MANAGER.LOG",
                                     kSamples + "office/RECEPT.LOG"};
  ToolResult plain = Rpt(dir, Args({"--format", "html"}, office));
  ToolResult by = Rpt(dir, Args({"--format", "html", "--by", "week"}, office));
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  ASSERT_EQ(by.exit_code, 0) << by.err;
  // The whole range's table is the one without --by, programs and all.
  std::vector<std::string> whole = HtmlTableLines(plain.out, "summary");
  ASSERT_GT(whole.size(), 3u);
  // Compared line by line and in order, so --by may add a table to the page but change nothing in
  // this one.
  EXPECT_EQ(HtmlTableLines(by.out, "summary"), whole);
  // The periods' table: each week, its users and its total; no programs.
  std::vector<std::string> periods = HtmlTableLines(by.out, "periods");
  EXPECT_GT(periods.size(), 10u);
  // rfind with position 0 can match at the start of the line and nowhere else, which makes it a
  // test for a prefix.
  EXPECT_TRUE(std::any_of(periods.begin(), periods.end(), [](const std::string& line) {
    return line.rfind("Total 1994-W", 0) == 0 || line.rfind("Total ", 0) == 0;
  }));
  size_t start = by.out.find("<table class=\"report periods\"");
  // Without the table start would be npos, and substr would throw instead of giving a readable
  // failure.
  ASSERT_NE(start, std::string::npos);
  // Cuts out the periods' table alone. The summary table of the same page does have program rows,
  // and a search of the whole page would find those.
  std::string table = by.out.substr(start, by.out.find("</table>", start) - start);
  EXPECT_FALSE(Contains(table, "class=\"program\"")) << table.substr(0, 2000);
  EXPECT_TRUE(Contains(table, "class=\"user\""));

  // Over a range of more periods and users than a page shows well (60
  // years of days), a period is one row.
  dir.Write("LONG.LOG", LogBuilder()
                            .S("08:00:00", 0, "START")
                            .I("08:00:10", 1, "ANN")
                            .P("08:00:20", 2, "A.EXE")
                            .D("09:00:20", 300)
                            .Date(2043, 3, 14)
                            .S("08:00:00", 0, "START")
                            .I("08:00:10", 1, "BOB")
                            .P("08:00:20", 2, "B.EXE")
                            .D("10:00:20", 500)
                            .S("11:00:00", 0, "START")
                            .str());
  ToolResult days = Rpt(dir, {"--format", "html", "--by", "day", "LONG.LOG"});
  ASSERT_EQ(days.exit_code, 0) << days.err;
  std::vector<std::string> rows = HtmlTableLines(days.out, "periods");
  // The two dates lie 55 years apart, yet there are two rows: a day without records gets none. The
  // first is 1988-03-14, the date LogBuilder uses until Date sets another.
  ASSERT_EQ(rows.size(), 2u) << days.out;
  // Each day with its weekday.
  EXPECT_EQ(rows[0].substr(0, 16), "1988-03-14, Mon ") << rows[0];
  EXPECT_EQ(rows[1].substr(0, 16), "2043-03-14, Sat ") << rows[1];
  EXPECT_TRUE(Contains(days.out, "each day shows its total only")) << days.out;
  // The whole range's table still has every user and program.
  std::vector<std::string> all = HtmlTableLines(days.out, "summary");
  EXPECT_TRUE(std::any_of(all.begin(), all.end(),
                          [](const std::string& l) { return l.rfind("B.EXE", 0) == 0; }));
}

// Checks that folding loses nothing: the users kept and the "other" row together have to give the
// hours of the total.
TEST(TavixRptFormats, SortAndTopFoldTheRestIntoOneOtherRow) {
  ScopedPath path;
  TempDir dir;
  std::vector<std::string> logs = LogSets()[3].logs;
  ToolResult r = Rpt(dir, Args({"--format", "json", "--sort", "hours", "--top", "2"}, logs));
  json parsed = json::parse(r.out, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << r.err;
  std::vector<double> user_hours;
  int64_t folded_users = 0, folded_programs = 0;
  double hours = 0;
  for (const json& row : parsed["rows"]) {
    if (row["row"] == "user") user_hours.push_back(row["hours"].get<double>());
    // There are two kinds of "other" row. One without a user stands for the users left out; one
    // with a user stands for the programs left out under that user.
    if (row["row"] == "other" && row["user"].is_null()) {
      folded_users = row["folded"];
      hours += row["hours"].get<double>();
    }
    if (row["row"] == "other" && !row["user"].is_null()) folded_programs += row["folded"].get<int64_t>();
    if (row["row"] == "user") hours += row["hours"].get<double>();
    // The sum is compared at the moment the total row is met, so this also relies on the total
    // coming after the rows it adds up.
    if (row["row"] == "total") {
      EXPECT_NEAR(hours, row["hours"].get<double>(), 1e-4);
    }
  }
  ASSERT_EQ(user_hours.size(), 2u);
  // Reading from the back, the hours must not fall, which means the largest comes first. Equal
  // hours are allowed.
  EXPECT_TRUE(std::is_sorted(user_hours.rbegin(), user_hours.rend()));
  EXPECT_EQ(folded_users, 7);  // 9 rows of users and no account, 2 kept
  EXPECT_GT(folded_programs, 0);  // MANAGER's 4 programs: 2 kept, 2 folded
}

// Fixes whole records of the example log for the two reports that list single runs and single
// records, so a moved column or a changed rounding shows at once.
TEST(TavixRptFormats, DetailedAndDumpRowsInCsvAndJsonl) {
  ScopedPath path;
  TempDir dir;
  WriteFixtures(dir);
  ToolResult csv = Rpt(dir, {"--format", "csv", "--report", "detailed", "LOG.DAT"});
  ASSERT_EQ(csv.exit_code, 0) << csv.err;
  CsvRows rows;
  std::string why;
  ASSERT_TRUE(ParseCsvWithPython(csv.out, rows, why)) << why;
  ASSERT_EQ(rows.size(), 3u) << csv.out;
  // The rate is keystrokes by hours, rounded: 4321 / 1.25 is 3456.8, written as 3457.
  EXPECT_EQ(rows[1], (std::vector<std::string>{"LOG.DAT", "1988-03-14", "09:00", "OPS/BUDGET",
                                               "LEDGER.EXE", "1.25000", "4321", "3457", "0", "", "LOG"}));
  EXPECT_EQ(rows[2], (std::vector<std::string>{"LOG.DAT", "1988-03-14", "10:16", "OPS/BUDGET",
                                               "SORT.EXE", "7.07916", "104000", "14691", "1", "", "LOG"}));
  ToolResult dump = Rpt(dir, {"--format", "jsonl", "--report", "dump", "LOG.DAT"});
  ASSERT_EQ(dump.exit_code, 0) << dump.err;
  std::vector<json> lines;
  std::istringstream in(dump.out);
  // Here parse is called without the flag that turns exceptions off, so a line that is not json
  // ends the test by throwing.
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[1]["kind"], "I");
  EXPECT_EQ(lines[1]["keystrokes"], 108000);
  EXPECT_EQ(lines[1]["keystrokes_rounded"], 1);
  EXPECT_EQ(lines[1]["text"], "OPS/BUDGET");
  EXPECT_EQ(lines[1]["pc"], "LOG");
  // The sixth record is the one with the control_c mark; having no elapsed time, it holds null for
  // the hours and not 0.
  EXPECT_EQ(lines[5]["control_c"], 1);
  EXPECT_TRUE(lines[5]["hours"].is_null());
}

// Each case is one wrong option or a pair that does not go together. The log named with it exists
// and is readable, so the refusal can come from the options alone.
TEST(TavixRptFormats, OptionsAreCheckedBeforeAnyWork) {
  ScopedPath path;
  TempDir dir;
  WriteFixtures(dir);
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--format", "xml"}, "no such format: xml"},
      {{"--by", "hour", "--format", "csv"}, "no such period: hour"},
      {{"--sort", "size", "--format", "csv"}, "no such order: size"},
      {{"--top", "0", "--format", "csv"}, "not a number of rows: 0"},
      {{"--top", "3x", "--format", "csv"}, "not a number of rows: 3x"},
      {{"--month", "1988-13"}, "not a month: 1988-13"},
      {{"--year", "88"}, "not a year: 88"},
      {{"--format", "html", "--output", "printer"}, "the printer takes the text format"},
      {{"--by", "week", "--report", "detailed"}, "--by, --sort and --top lay out the summary"},
      {{"--report", "detailed", "--weekday", "mo"}, "not a weekday: mo (give mon ... sun)"},
      {{"--report", "detailed", "--hour", "24"}, "not an hour of the day: 24 (give 0 to 23)"},
      {{"--report", "detailed", "--hour", "-1"}, "not an hour of the day: -1"},
      {{"--report", "detailed", "--hour", "9h"}, "not an hour of the day: 9h"},
      {{"--weekday", "mon"}, "--weekday and --hour choose the runs of the detailed report"},
      {{"--report", "dump", "--hour", "9"}, "--weekday and --hour choose the runs of the detailed report"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("LOG.DAT");
    ToolResult r = Rpt(dir, args);
    EXPECT_EQ(r.exit_code, 1) << c.message;
    // The message is looked for as a part of the error output, which may say more: the case for
    // hour -1 leaves out the hint "(give 0 to 23)" that the case for 24 spells out.
    EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
  }
  // --month and --year are --from and --to.
  ToolResult march = Rpt(dir, {"--format", "json", "--month", "1988-03", "LOG.DAT"});
  json parsed = json::parse(march.out, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << march.err;
  EXPECT_EQ(parsed["settings"]["from"], "1988-03-01");
  // The last day comes from the month itself: March has 31 days, and the range includes both ends.
  EXPECT_EQ(parsed["settings"]["to"], "1988-03-31");
  ToolResult year = Rpt(dir, {"--format", "csv", "--year", "1989", "LOG.DAT"});
  // A year without any record of the log is a valid question. The report is empty but the run
  // succeeds, unlike the wrong options above.
  EXPECT_EQ(year.exit_code, 0) << year.err;
  EXPECT_FALSE(Contains(year.out, "OPS/BUDGET")) << year.out;
}

// Needs no WriteFixtures, as the office logs are read from the samples. The text report prints one
// summary for each period and then one for the whole range.
TEST(TavixRptFormats, TextSummaryByPeriodSortedAndCut) {
  ScopedPath path;
  TempDir dir;
  ToolResult r = Rpt(dir, Args({"--by", "month", "--sort", "hours", "--top", "2"},
                               LogSets()[3].logs));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const char* part : {"Tavix usage report: summary, month 1989-02\n",
                           "Dates:    1989-02-01 to 1989-02-28\n",
                           "Tavix usage report: summary, month 1989-04\n",
                           "Tavix usage report: summary, all periods\n", "(7 other users)",
                           "(2 other programs)"}) {
    EXPECT_TRUE(Contains(r.out, part)) << part << "\n" << r.out;
  }
  // The whole range's summary comes last, and its total is the report's.
  ToolResult whole = Rpt(dir, LogSets()[3].logs);
  std::vector<std::string> lines = TextSummaryLines(whole.out);
  ASSERT_FALSE(lines.empty());
  // rfind takes the last "all periods", so the total line is searched in the closing summary and
  // not in a month's. Sorting and folding must leave that line the same as in the plain report.
  EXPECT_TRUE(Contains(r.out.substr(r.out.rfind("all periods")), lines.back())) << r.out;
}

// Tries every report in every machine-read format and in html with names that hold terminal
// sequences, a DEL and markup, and looks at the output byte by byte.
TEST(TavixRptFormats, AHostileLogReachesNoFormatRaw) {
  ScopedPath path;
  TempDir dir;
  // The literals are split after some escapes because a hex escape in C++ takes all hex digits
  // that follow: "\x07" directly before EVIL would swallow the E, and "\x9B" before 2J the 2.
  dir.Write("EVIL.LOG", LogBuilder()
                            .S("08:00:00", 0, "START\x1B[2J")
                            .I("08:00:10", 1, "\x1B]0;PWNED\x07" "EVIL\x9B" "2J\x7F")
                            .P("08:00:20", 2, "<script>alert(1)</script>\x1B[31m.EXE")
                            .D("09:00:20", 300)
                            .S("10:00:00", 0, "START")
                            .str());
  for (const char* report : {"summary", "detailed", "dump"}) {
    for (const char* format : {"csv", "json", "jsonl", "html"}) {
      SCOPED_TRACE(std::string(report) + " " + format);
      ToolResult r = Rpt(dir, {"--format", format, "--report", report, "EVIL.LOG"});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      for (size_t i = 0; i < r.out.size(); ++i) {
        // Where char is signed, a byte such as C2h would be -62 and would pass for a control
        // character below 20h. The cast gives its true value, 194.
        unsigned char c = static_cast<unsigned char>(r.out[i]);
        // CR and LF are let through as line ends. A tab is refused along with the other control
        // characters, and so is DEL.
        ASSERT_FALSE((c < 0x20 && c != '\r' && c != '\n') || c == 0x7F)
            << "byte " << int(c) << " at " << i;
        // No C1 control either, as UTF-8 (C2 80 to C2 9F).
        ASSERT_FALSE(c == 0xC2 && i + 1 < r.out.size() &&
                     static_cast<unsigned char>(r.out[i + 1]) < 0xA0)
            << "C1 at " << i;
      }
      if (std::string(format) == "html") {
        // The start of the tag is looked for in the whole page, so the page may have no script
        // element of its own either.
        EXPECT_FALSE(Contains(r.out, "<script")) << r.out;
      }
      if (std::string(format) == "json") {
        json parsed = json::parse(r.out, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << r.out;
        EXPECT_GT(parsed["rows"].size(), 0u);
      }
    }
  }
}

// The grid is checked through the titles of its cells, which give the weekday, the hour, the hours
// used and the rate.
TEST(TavixRptFormats, TheUsageGridSpreadsAnIntervalOverTheHoursAndDaysItCovers) {
  ScopedPath path;
  TempDir dir;
  // 1988-03-13 was a Sunday: an hour from 23:30 runs into Monday.
  dir.Write("NIGHT.LOG", LogBuilder()
                             .Date(1988, 3, 13)
                             .S("23:30:00", 0, "START")
                             .I("23:30:00", 1, "NIGHT")
                             .P("23:30:00", 1, "X.EXE")
                             .Date(1988, 3, 14)
                             .D("00:30:00", 600)
                             .S("08:00:00", 0, "START")
                             .str());
  ToolResult r = Rpt(dir, {"--format", "html", "NIGHT.LOG"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The interval is one hour with 601 keystrokes, 600 in the D record and 1 before it. Half an
  // hour falls on either side of midnight, and as the keystrokes are spread evenly both cells show
  // the same rate.
  EXPECT_TRUE(Contains(r.out, "<title>Sunday 23:00-24:00: 0.50 hours, 601 keystrokes per hour"))
      << r.out;
  EXPECT_TRUE(Contains(r.out, "<title>Monday 00:00-01:00: 0.50 hours, 601 keystrokes per hour"))
      << r.out;
  // In an hour without use the title ends after the hours, as there is nothing to divide by for a
  // rate.
  EXPECT_TRUE(Contains(r.out, "<title>Monday 01:00-02:00: 0.00 hours</title>")) << r.out;
}

// The month rows of one report by period are held against a separate run for each month. Whole
// rows are compared, so the shares have to be taken of the month's total, not of the whole
// range's.
TEST(TavixRptFormats, EachPeriodIsTheSummaryOfItsDates) {
  ScopedPath path;
  TempDir dir;
  std::vector<std::string> logs = LogSets()[3].logs;
  ToolResult by = Rpt(dir, Args({"--format", "json", "--by", "month"}, logs));
  json parsed = json::parse(by.out, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << by.err;
  std::map<std::string, std::vector<json>> months;
  // Taken by value, because the period is erased from the row below and parsed is const neither in
  // name nor in use elsewhere.
  for (json row : parsed["rows"]) {
    // Leaves out the report's own total, which belongs to no month.
    if (row["period"].is_null()) continue;
    std::string month = row["period"];
    // The period is the one field that has to differ between the two runs, so it is taken out on
    // both sides before comparing.
    row.erase("period");
    months[month].push_back(row);
  }
  ASSERT_EQ(months.size(), 3u);
  for (const auto& [month, rows] : months) {
    // The period's key, such as 1989-02, has just the form that --month takes.
    ToolResult alone = Rpt(dir, Args({"--format", "json", "--month", month}, logs));
    json one = json::parse(alone.out, nullptr, false);
    ASSERT_FALSE(one.is_discarded()) << alone.err;
    std::vector<json> want;
    for (json row : one["rows"]) {
      row.erase("period");
      want.push_back(row);
    }
    // Comparing the vectors checks the order and the number of rows along with their contents.
    EXPECT_EQ(rows, want) << month;
  }
}

// Follows one large sum through the formats: the user's record in csv, the total in json, the runs
// in jsonl, the raw interval in the dump and the cells in html.
TEST(TavixRptFormats, ALoneKIntervalTakesTheSumOfItsRecordsInEveryFormat) {
  ScopedPath path;
  TempDir dir;
  // Seven runs of 16,000,000 keystrokes: the interval's 112,000,000 come
  // as a lone k in the dump, and the log's own counts give the sum.
  LogBuilder log;
  log.S("08:00:00", 0, "START").I("08:00:10", 0, "BIG");
  for (int i = 0; i < 7; ++i) {
    std::string at = "0" + std::to_string(8 + i / 2) + (i % 2 ? ":30:00" : ":01:00");
    std::string end = "0" + std::to_string(8 + i / 2) + (i % 2 ? ":50:00" : ":20:00");
    log.P(at, 0, "TYPE.EXE").D(end, 16000000);
  }
  log.S("12:00:00", 0, "START");
  dir.Write("BIG.LOG", log.str());
  ToolResult csv = Rpt(dir, {"--format", "csv", "BIG.LOG"});
  ASSERT_EQ(csv.exit_code, 0) << csv.err;
  CsvRows rows;
  std::string why;
  ASSERT_TRUE(ParseCsvWithPython(csv.out, rows, why)) << why;
  bool seen = false;
  for (const auto& row : rows) {
    // Picks the account's own record by kind and name, so rows for programs or for time without an
    // account do not enter the checks.
    if (row[0] != "user" || row[1] != "BIG") continue;
    seen = true;
    EXPECT_NE(row[5], "");  // hours are known
    EXPECT_EQ(row[7], "112000000");
    EXPECT_EQ(row[11], "0");  // exact: nothing in it was given in thousands
    EXPECT_EQ(row[12], "0");  // and no count in the sum is a lone k
    EXPECT_EQ(row[13], "");
  }
  EXPECT_TRUE(seen) << csv.out;
  ToolResult doc = Rpt(dir, {"--format", "json", "BIG.LOG"});
  json parsed = json::parse(doc.out, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << doc.out;
  // The total is the last row of the summary.
  const json& total = parsed["rows"].back();
  EXPECT_EQ(total["keystrokes"], 112000000) << total;
  EXPECT_EQ(total["keystrokes_unknown"], 0) << total;
  EXPECT_TRUE(total["keystrokes_at_least"].is_null()) << total;
  // The runs themselves hold known counts: nothing is at least anything.
  ToolResult runs = Rpt(dir, {"--format", "jsonl", "--report", "detailed", "BIG.LOG"});
  std::istringstream in(runs.out);
  for (std::string line; std::getline(in, line);) {
    json run = json::parse(line);
    EXPECT_EQ(run["keystrokes"], 16000000) << line;
    EXPECT_TRUE(run["keystrokes_at_least"].is_null()) << line;
  }
  ToolResult dump = Rpt(dir, {"--format", "csv", "--report", "dump", "BIG.LOG"});
  // rows still holds the summary's records, and the dump has other columns.
  rows.clear();
  ASSERT_TRUE(ParseCsvWithPython(dump.out, rows, why)) << why;
  bool lone_k_line = false;
  for (const auto& row : rows) {
    if (row[3] != "I") continue;
    lone_k_line = true;
    // The dump shows what the record itself can say: no count, and 100,000,000 as the least it can
    // be. The 112,000,000 comes from adding up the runs, which the dump does not do.
    EXPECT_EQ(row[4], "");
    EXPECT_EQ(row[9], "100000000");
  }
  EXPECT_TRUE(lone_k_line) << dump.out;
  ToolResult html = Rpt(dir, {"--format", "html", "BIG.LOG"});
  ASSERT_EQ(html.exit_code, 0) << html.err;
  // Either way of writing the number will do, with commas or without.
  EXPECT_TRUE(Contains(html.out, "112,000,000") || Contains(html.out, "112000000")) << html.out;
  // A cell of figures must not begin with the greater-or-equal sign, which would mark the sum as a
  // lower bound.
  EXPECT_FALSE(Contains(html.out, "<td class=\"n\">\u2265")) << html.out;
}

// The day, week, month and year levels are each run over a log with one ordinary date and one in
// month 13, and the totals by period have to add up to the whole report's.
TEST(TavixRptFormats, ADateOutsideTheCalendarIsAPeriodOfItsOwn) {
  ScopedPath path;
  TempDir dir;
  // The log's fields are taken as stored: a month 13 is a date of its own.
  dir.Write("ODD.LOG", LogBuilder()
                           .S("08:00:00", 0, "START")
                           .I("08:00:10", 1, "ANN")
                           .P("08:00:20", 2, "A.EXE")
                           .D("09:00:20", 300)
                           .Date(1988, 13, 1)
                           .S("08:00:00", 0, "START")
                           .I("08:00:10", 1, "BOB")
                           .P("08:00:20", 2, "B.EXE")
                           .D("10:00:20", 500)
                           .S("11:00:00", 0, "START")
                           .str());
  ToolResult whole = Rpt(dir, {"--format", "json", "ODD.LOG"});
  json all = json::parse(whole.out, nullptr, false);
  ASSERT_FALSE(all.is_discarded()) << whole.err;
  for (const char* level : {"day", "week", "month", "year"}) {
    ToolResult by = Rpt(dir, {"--format", "json", "--by", level, "ODD.LOG"});
    json parsed = json::parse(by.out, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << by.err;
    double hours = 0;
    int64_t keys = 0;
    std::set<std::string> periods;
    for (const json& row : parsed["rows"]) {
      if (row["row"] != "total" || row["period"].is_null()) continue;
      periods.insert(row["period"].get<std::string>());
      hours += row["hours"].get<double>();
      keys += row["keystrokes"].get<int64_t>();
    }
    const json& total = all["rows"].back();
    EXPECT_NEAR(hours, total["hours"].get<double>(), 1e-4) << level;
    EXPECT_EQ(keys, total["keystrokes"].get<int64_t>()) << level;
    // The odd date keeps its full form as the key at every level, even by year, where an ordinary
    // date has just four characters. It belongs to no proper week, month or year that could take
    // it in.
    EXPECT_TRUE(periods.count("1988-13-01")) << level << " " << by.out;
  }
}

// A period lists only the users with something in it: a log whose every
// record comes after an I has no "(no account)" row, by period neither.
TEST(TavixRptFormats, PeriodsListOnlyTheUsersTheyHold) {
  ScopedPath path;
  TempDir dir;
  // There is no start record before the first I, so no time falls outside an account. The two
  // dates lie on either side of New Year and in different weeks, which gives two periods at each
  // level tried.
  dir.Write("W.LOG", LogBuilder()
                         .Date(1988, 12, 30)
                         .I("09:00:00", 0, "OPS/ANNA")
                         .P("09:10:00", 40, "EDIT.EXE")
                         .D("09:40:00", 30)
                         .Date(1989, 1, 3)
                         .I("10:00:00", 20, "OPS/BERT")
                         .I("11:00:00", 50, "OPS/ANNA")
                         .str());
  ToolResult whole = Rpt(dir, {"W.LOG"});
  ASSERT_EQ(whole.exit_code, 0) << whole.err;
  // The ground for the rest: if the plain report already had such a row, finding it by period
  // would say nothing.
  ASSERT_FALSE(Contains(whole.out, "(no account)")) << whole.out;
  for (const char* level : {"day", "week", "year"}) {
    SCOPED_TRACE(level);
    for (const char* format : {"text", "html"}) {
      ToolResult r = Rpt(dir, {"--format", format, "--by", level, "W.LOG"});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      EXPECT_FALSE(Contains(r.out, "(no account)")) << r.out;
    }
    ToolResult csv = Rpt(dir, {"--format", "csv", "--by", level, "W.LOG"});
    CsvRows rows;
    std::string why;
    ASSERT_TRUE(ParseCsvWithPython(csv.out, rows, why)) << why;
    std::set<std::string> periods;
    for (const auto& row : rows) {
      if (row[0] != "user") continue;
      // In csv the time without an account has an empty user cell, which is what "(no account)" is
      // in text and html.
      EXPECT_NE(row[1], "") << csv.out;
      if (!row[3].empty()) periods.insert(row[3]);
    }
    EXPECT_EQ(periods.size(), 2u) << csv.out;
    ToolResult doc = Rpt(dir, {"--format", "json", "--by", level, "W.LOG"});
    json parsed = json::parse(doc.out, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << doc.err;
    for (const json& row : parsed["rows"]) {
      if (row["row"] != "user") continue;
      EXPECT_FALSE(row["user"].is_null()) << row.dump();
    }
  }
}

// A C1 control typed as UTF-8 (C2 9B is a CSI to many terminals) reaches no
// json raw: not in the settings, not in the note that quotes the name.
TEST(TavixRptFormats, JsonHoldsNoRawC1ControlOfATypedName) {
  ScopedPath path;
  TempDir dir;
  WriteFixtures(dir);
  // The literal is split after the escape, since "\x9B2" would be read as one longer hex number.
  ToolResult r = Rpt(dir, {"--format", "json", "--user", "OPS/\xC2\x9B" "2J", "LOG.DAT"});
  EXPECT_FALSE(Contains(r.out, "\xC2\x9B")) << r.out;
  json parsed = json::parse(r.out, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << r.out << r.err;
  // One replacement character stands for the two bytes C2 9B, and the harmless rest of the
  // sequence, 2J, is kept.
  EXPECT_EQ(parsed["settings"]["user"], "OPS/\uFFFD2J");
  // Has to stop the test when there is no note, because the next check reads the first one.
  ASSERT_FALSE(parsed["notes"].empty());
  EXPECT_TRUE(Contains(parsed["notes"][0].get<std::string>(), "OPS/\uFFFD2J")) << r.out;
}
