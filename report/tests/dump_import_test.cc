// The streaming import: the dump's figure fields, the walk of the log's
// records in step with the dump (so a record's text is never taken for
// lines of its own), and the lines the dump report gives back.

#include "dump_import.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "db_rows.h"
#include "import_fixture.h"

using ImportFixture = StoreFixture;

TEST(DumpFields, KeystrokeAndElapsedFieldsAndTheirTextsBack) {
  struct Case {
    const char* keys;
    const char* shown;  // value, ~ for thousands, K for a lone k, - blank
  } keys_cases[] = {
      {"   12 ", "12"}, {"  108k", "108000~"}, {"99999 ", "99999"}, {"16777k", "16777000~"},
      {"      ", "-"},  {"     k", "K"},       {"    0 ", "0"},
  };
  for (const Case& c : keys_cases) {
    KeysField k;
    ASSERT_TRUE(ParseKeysField(c.keys, k)) << c.keys;
    std::string shown = k.lone_k ? "K" : !k.keys ? "-" : std::to_string(*k.keys);
    if (k.rounded) shown += "~";
    EXPECT_EQ(shown, c.shown) << c.keys;
    if (std::string(c.keys) != "    0 ") {
      EXPECT_EQ(FormatKeysField(k), c.keys);
    }
  }
  for (const char* bad : {"   12x", "  1 2 ", "   -1 ", "12345"}) {
    KeysField k;
    EXPECT_FALSE(ParseKeysField(bad, k)) << bad;
  }
  for (const char* elapsed : {" 8.35000", " 0.00833", "99.99999", "100.0000", "1000.000",
                              "1234567.", "        "}) {
    std::optional<double> hours;
    ASSERT_TRUE(ParseElapsedField(elapsed, hours)) << elapsed;
    EXPECT_EQ(FormatElapsedField(hours), elapsed);
  }
  std::optional<double> hours;
  EXPECT_TRUE(ParseElapsedField("123456789.", hours));
  EXPECT_EQ(*hours, 123456789.0);
  for (const char* bad : {" 8,35000", "   .5000", "8.3500 0", "       "}) {
    EXPECT_FALSE(ParseElapsedField(bad, hours)) << bad;
  }
  EXPECT_EQ(FoldName("c:\\Dos\\wp.exe"), "C:\\DOS\\WP.EXE");
  EXPECT_EQ(FoldBaseName("c:\\Dos\\wp.exe"), "WP.EXE");
  EXPECT_EQ(FoldBaseName("a/b:c.com"), "C.COM");
}

TEST_F(ImportFixture, ExampleLogFillsLinesAndNames) {
  LoadLog(ExampleLog());
  EXPECT_EQ(Rows(run.db, "SELECT l.id, day, iday, hhmm, kind, keys, flags, hours, elapsed,"
                         " n.spelling, a.spelling FROM lines l LEFT JOIN names n ON"
                         " n.id = l.name_id LEFT JOIN names a ON a.id = l.account_id"
                         " ORDER BY l.id"),
            (std::vector<std::string>{
                "1|19880314|19880314|858|0|12|0|0.03055| 0.03055|START|NULL",
                "2|19880314|19880314|900|1|108338|1|8.35| 8.35000|OPS/BUDGET|OPS/BUDGET",
                "3|19880314|19880314|900|2|4321|0|1.25|NULL|LEDGER.EXE|OPS/BUDGET",
                "4|19880314|19880314|1015|3|17|8|0.00833|NULL|LEDGER.EXE|OPS/BUDGET",
                "5|19880314|19880314|1016|2|104000|5|7.07916|NULL|SORT.EXE|OPS/BUDGET",
                "6|19880314|19880314|1720|3|NULL|12|NULL|NULL|SORT.EXE|OPS/BUDGET",
                "7|19880314|19880314|1721|1|NULL|0|NULL|        |OPS/PAYROLL|OPS/PAYROLL"}));
  EXPECT_EQ(Rows(run.db, "SELECT f.name LIKE '%LOG.DAT', f.log_id, records, first_date,"
                         " last_date, dumper_exit, first_line, last_line, length(hash)"
                         " FROM logs g JOIN files f ON f.log_id = g.id"),
            (std::vector<std::string>{"1|1|7|19880314|19880314|0|1|7|64"}));
}

// A record text may hold any byte, CR LF included: the dumper completes a
// line there, but the importer knows from the record how long its text is.
TEST_F(ImportFixture, LineEndsInARecordTextForgeNoRecord) {
  const std::string evil = "EVIL\r\n1990 05 07  09 00 I>  9999 99.00000 FAKE";
  LogBuilder log;
  log.S("08:00:00", 0, "START")
      .I("08:00:00", 0, evil)
      .P("08:30:00", 100, "A\nB\r\n1988 03 14  08 40 P>  5000  9.00000 FORGED.EXE")
      .D("09:00:00", 200)
      .I("09:30:00", 300, "BOB");
  LoadLog(log);
  EXPECT_EQ(Rows(run.db, "SELECT COUNT(*) FROM lines"), (std::vector<std::string>{"5"}));
  EXPECT_EQ(Rows(run.db, "SELECT spelling FROM names WHERE spelling LIKE '%FAKE%'"
                         " OR spelling LIKE '%FORGED%' ORDER BY spelling"),
            (std::vector<std::string>{
                "A\nB\r\n1988 03 14  08 40 P>  5000  9.00000 FORGED.EXE", evil}));
  Summary summary;
  ASSERT_TRUE(QuerySummary(run.db, {}, summary)) << run.db.error;
  ASSERT_EQ(summary.users.size(), 3u);
  EXPECT_EQ(*summary.users[1].account, "BOB");
  EXPECT_EQ(*summary.users[2].account, evil);
  EXPECT_DOUBLE_EQ(summary.users[2].figures.hours, 1.5);
  EXPECT_EQ(summary.users[2].programs.size(), 1u);
  // The dump report gives the dumper's lines back byte for byte.
  std::string lines;
  for (const DumpRow& row : DumpRows()) lines += row.raw + "\r\n";
  ToolResult dump = RunTool({TAVIXDMP_PATH, {"LOG.DAT"}, dir.path(), "", ""});
  EXPECT_EQ(lines, dump.out);
}

TEST_F(ImportFixture, DumpReportGivesBackEveryLineOfHostileAndOddLogs) {
  std::string controls;
  for (int c = 0; c < 256; ++c) controls += static_cast<char>(c);
  struct Case {
    const char* what;
    LogBuilder log;
  } cases[] = {
      {"every byte in texts, 255 long", LogBuilder()
                                            .S("08:00:00", 0, controls.substr(0, 255))
                                            .I("08:00:01", 5, controls.substr(1, 200))
                                            .P("08:00:02", 7, controls.substr(200, 55))
                                            .D("08:10:02", 9)
                                            .S("08:20:00", 0, " lead")
                                            .S("08:30:00", 0, "")},
      {"month 13, day 0, minute 63", LogBuilder()
                                         .Date(1988, 13, 0)
                                         .I("16:63:63", 3, "X")
                                         .ControlC("17:00:00", 0)},
      {"cut inside a record", LogBuilder().I("09:00:00", 1, "ANN").Raw({0x10, 0x90})},
      {"years apart", LogBuilder()
                          .Date(1980, 1, 1)
                          .I("00:00:00", 1, "A")
                          .Date(2043, 12, 31)
                          .I("23:59:59", 2, "B")},
  };
  for (const Case& c : cases) {
    TempDir folder;
    RunState fresh;
    std::string error;
    ASSERT_TRUE(OpenLogStore(fresh.db, folder.File("t.db"), error)) << error;
    folder.Write("LOG.DAT", c.log.str());
    ASSERT_TRUE(TakeLog(fresh, folder.File("LOG.DAT"), TAVIXDMP_PATH, error)) << c.what << error;
    DumpCursor cursor;
    ASSERT_TRUE(OpenDumpRows(fresh.db, {}, cursor));
    std::string lines;
    DumpRow row;
    while (NextDumpRow(cursor, row)) lines += row.raw + "\r\n";
    ToolResult dump = RunTool({TAVIXDMP_PATH, {"LOG.DAT"}, folder.path(), "", ""});
    EXPECT_EQ(lines, dump.out) << c.what;
  }
}

// A total of 100,000,000 keystrokes or more shows as a lone k: not known,
// never 0.
TEST_F(ImportFixture, LoneKIsUnknownKeystrokesNeverZero) {
  LogBuilder log;
  // Runs closed by the next run have no figures of their own, so HEAVY
  // keeps the dump's lone k (its parts add up to nothing known).
  log.I("08:00:00", 0, "HEAVY");
  for (int i = 0; i < 15; ++i) {
    log.P("08:" + std::to_string(10 + i) + ":00", 16777215, "X.EXE");
  }
  log.I("09:00:00", 16777215, "LIGHT").I("09:30:00", 50, "END");
  LoadLog(log);
  ASSERT_EQ(Rows(run.db, "SELECT keys, flags FROM lines WHERE id = 1"),
            (std::vector<std::string>{"NULL|2"}));
  Summary summary;
  ASSERT_TRUE(QuerySummary(run.db, {}, summary)) << run.db.error;
  const Figures& heavy = summary.users[1].figures;
  EXPECT_EQ(*summary.users[1].account, "HEAVY");
  EXPECT_EQ(heavy.keys_unknown, 1);
  EXPECT_EQ(heavy.keys, 0);
  EXPECT_EQ(summary.total.keys_unknown, 1);
  EXPECT_EQ(summary.total.keys, 50);
  std::string text = SummaryText();
  // Never 0; its 15 runs of unknown time count in its Unknown.
  EXPECT_NE(text.find("  66.7 \u2265100000000                       15\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("lone k"), std::string::npos) << text;
}

TEST_F(ImportFixture, DumpThatIsNotOfTheLogStopsTheImport) {
  struct Case {
    const char* what;
    const char* dump;
    WalkEnd end;
  } cases[] = {
      {"another date", "1988 03 15  08 58 S>    12  0.03055 START\r\n", WalkEnd::kMismatch},
      {"another text", "1988 03 14  08 58 S>    12  0.03055 STARX\r\n", WalkEnd::kMismatch},
      {"no keys", "1988 03 14  08 58 S>    1x  0.03055 START\r\n", WalkEnd::kMismatch},
      {"cut", "1988 03 14  08 58 S>    12  0.03055 STA", WalkEnd::kDumpFailed},
      {"missing", "", WalkEnd::kDumpFailed},
      {"one too many", "1988 03 14  08 58 S>    12  0.03055 START\r\nX", WalkEnd::kMismatch},
  };
  for (const Case& c : cases) {
    LogCursor cursor;
    AttachLogBytes(cursor, LogBuilder().S("08:58:10", 0, "START").bytes());
    Rewind(cursor);
    DumpStream stream;
    AttachDumpText(stream, c.dump);
    ImportResult result;
    ASSERT_TRUE(ExecSql(run.db, "BEGIN"));
    EXPECT_FALSE(ImportRecords(run.db, cursor, stream, 1, 1, run.names, nullptr, result)) << c.what;
    EXPECT_EQ(result.end, c.end) << c.what << ": " << result.error;
    ASSERT_TRUE(ExecSql(run.db, "ROLLBACK"));
  }
}

TEST_F(ImportFixture, LargerGeneratedLogAddsUpInEveryReport) {
  // 30 days; each: S, I of one of three users, then ten P/D pairs, the k-th
  // program lasting k minutes with k * 100 keystrokes; the prompt lasts one
  // minute with 7 keystrokes.
  LogBuilder log;
  const char* users[] = {"ALICE", "BOB", "CAROL"};
  auto hm = [](int m) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:00", m / 60, m % 60);
    return std::string(text);
  };
  for (int day = 1; day <= 30; ++day) {
    log.Date(1990, 4, day);
    log.S("08:00:00", 0, "START");
    log.I("08:01:00", 3, users[day % 3]);
    int minute = 8 * 60 + 2;
    for (int k = 1; k <= 10; ++k) {
      log.P(hm(minute), 7, "PROG" + std::to_string(k) + ".EXE");
      minute += k;
      log.D(hm(minute), static_cast<uint32_t>(k * 100));
      minute += 1;
    }
  }
  log.Date(1990, 5, 1).S("08:00:00", 0, "START");
  LoadLog(log);
  EXPECT_EQ(Rows(run.db, "SELECT COUNT(*), SUM(kind = 2), SUM(flags & 8 <> 0) FROM lines"),
            (std::vector<std::string>{std::to_string(30 * 22 + 1) + "|300|300"}));
  Summary summary;
  ASSERT_TRUE(QuerySummary(run.db, {}, summary));
  ASSERT_EQ(summary.users.size(), 4u);
  // Each user's interval runs from 08:01 to the last D line at 09:06.
  EXPECT_EQ(*summary.users[1].account, "ALICE");
  EXPECT_NEAR(summary.users[1].figures.hours * 60, 650.0, 0.01);
  EXPECT_EQ(summary.users[1].programs.size(), 10u);
  EXPECT_EQ(summary.users[1].programs[0].program, "PROG1.EXE");
  EXPECT_EQ(summary.users[1].programs[0].figures.keys, 1000);
  int64_t runs = 0;
  for (const DetailedRow& row : DetailedRows()) runs += row.kind == DetailedRowKind::kRun;
  EXPECT_EQ(runs, 300);
  EXPECT_EQ(DumpRows().size(), 30u * 22 + 1);
}

// The dump comes through a pipe in pieces of any size: every split of a
// line, the widest elapsed field included, gives the same lines.
TEST_F(ImportFixture, DumpReadInPiecesOfAnySizeGivesTheSameLines) {
  const std::string dump = std::string(kExampleDump) +
                           "1988 03 14  17 22 P>     5 12345678.5 WIDE.EXE\r\n"
                           "1988 03 14  17 23 D>     7  0.00833 ^C\r\n";
  LogBuilder log = LogOfDump(kExampleDump).P("17:22:00", 0, "WIDE.EXE").ControlC("17:23:00", 0);
  std::vector<std::string> expected;
  for (const char* line = dump.c_str(); *line;) {
    const char* end = std::strstr(line, "\r\n");
    expected.emplace_back(line, end);
    line = end + 2;
  }
  for (size_t piece : {size_t{1}, size_t{3}, size_t{7}, size_t{64}, dump.size()}) {
    TempDir folder;
    RunState fresh;
    std::string error;
    ASSERT_TRUE(OpenLogStore(fresh.db, folder.File("t.db"), error)) << error;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread writer([&] {
      for (size_t at = 0; at < dump.size(); at += piece) {
        size_t n = std::min(piece, dump.size() - at);
        ASSERT_EQ(write(fds[1], dump.data() + at, n), static_cast<ssize_t>(n));
        if (piece < 8) usleep(100);
      }
      close(fds[1]);
    });
    LogCursor cursor;
    AttachLogBytes(cursor, log.bytes());
    Rewind(cursor);
    DumpStream stream;
    AttachDumpFd(stream, fds[0], nullptr);
    ImportResult result;
    ASSERT_TRUE(ExecSql(fresh.db, "BEGIN"));
    EXPECT_TRUE(ImportRecords(fresh.db, cursor, stream, 1, 1, fresh.names, nullptr, result))
        << piece << ": " << result.error;
    writer.join();
    close(fds[0]);
    LogFacts facts;
    facts.name = facts.real_path = facts.hash = "LOG.DAT";
    ASSERT_TRUE(InsertLog(fresh.db, facts, result.log, 1));
    ASSERT_TRUE(ExecSql(fresh.db, "COMMIT"));
    ASSERT_TRUE(AddChosenLog(fresh.db, 1, "LOG.DAT"));
    DumpCursor rows;
    ASSERT_TRUE(OpenDumpRows(fresh.db, {}, rows));
    std::vector<std::string> lines;
    DumpRow row;
    while (NextDumpRow(rows, row)) lines.push_back(row.raw);
    EXPECT_EQ(lines, expected) << "pieces of " << piece;
  }
}
