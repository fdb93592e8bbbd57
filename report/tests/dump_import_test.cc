#include "dump_import.h"

#include <gtest/gtest.h>

#include "../../tests/log_builder.h"
#include "../../tests/tool_runner.h"
#include "db_rows.h"

namespace {

// The dump of the 105-byte example log, as the dumper writes it.
// The dump of the 41-byte log whose P record is closed by an S record.
const char* const kUnclosedDump =
    "1988 03 15  08 00 S>                START\r\n"
    "1988 03 15  08 00 P>                MENU.EXE\r\n"
    "1988 03 15  09 30 S>                \r\n";

std::string Describe(const DumpFields& f) {
  auto keys = f.keys ? std::to_string(*f.keys) : "NULL";
  auto hours = f.hours ? std::to_string(*f.hours) : "NULL";
  return f.date + " " + f.time + " " + f.kind + " keys=" + keys +
         (f.keys_rounded ? "~" : "") + " hours=" + hours + " text=[" + f.text + "]" +
         (f.control_c ? " ^C" : "");
}

struct ImportFixture : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(OpenDb(db, ":memory:"));
    ASSERT_TRUE(CreateTables(db)) << db.error;
  }
  ImportResult Import(const std::string& log, const std::string& dump) {
    ImportResult result;
    EXPECT_TRUE(ImportDump(db, state, log, dump, result)) << db.error;
    return result;
  }
  Db db;
  ImportState state;
};

}  // namespace

TEST(ParseDumpLine, CutsEveryFieldByItsColumns) {
  struct Case {
    const char* line;
    const char* fields;
  } cases[] = {
      {"1988 03 14  08 58 S>    12  0.03055 START",
       "1988-03-14 08:58 S keys=12 hours=0.030550 text=[START]"},
      {"1988 03 14  09 00 I>   108k 8.35000 OPS/BUDGET",
       "1988-03-14 09:00 I keys=108000~ hours=8.350000 text=[OPS/BUDGET]"},
      {"1988 03 14  10 15 D>    17  0.00833", "1988-03-14 10:15 D keys=17 hours=0.008330 text=[]"},
      // Not established: both fields blank.
      {"1988 03 14  17 20 D>                ^C", "1988-03-14 17:20 D keys=NULL hours=NULL text=[] ^C"},
      {"1988 03 14  17 21 I>                OPS/PAYROLL",
       "1988-03-14 17:21 I keys=NULL hours=NULL text=[OPS/PAYROLL]"},
      // A blank keystroke field beside an established time is a total of 0.
      {"1988 03 14  08 58 S>        0.00000 X", "1988-03-14 08:58 S keys=0 hours=0.000000 text=[X]"},
      {"2043 12 31  23 59 I> 99999 100.0000 A", "2043-12-31 23:59 I keys=99999 hours=100.000000 text=[A]"},
      {"1988 03 14  09 00 P> 16777k1000.000 X", "1988-03-14 09:00 P keys=16777000~ hours=1000.000000 text=[X]"},
      // A lone k is a total past 99,999,999 that the field cannot show.
      {"1988 03 14  09 00 P>      k 2.00000 X", "1988-03-14 09:00 P keys=NULL~ hours=2.000000 text=[X]"},
      // Texts: empty, beginning with a blank, with any bytes.
      {"1988 03 15  09 30 S>                ", "1988-03-15 09:30 S keys=NULL hours=NULL text=[]"},
      {"1988 03 14  09 00 I>     3  0.10000  LEAD", "1988-03-14 09:00 I keys=3 hours=0.100000 text=[ LEAD]"},
      {"1988 03 14  09 00 P>     3  0.10000 A;B $(x)\n\r\"", "1988-03-14 09:00 P keys=3 hours=0.100000 text=[A;B $(x)\n\r\"]"},
      // Values out of range are dumped as stored and imported as they are.
      {"1988 13 00  31 63 D>     1  0.10000", "1988-13-00 31:63 D keys=1 hours=0.100000 text=[]"},
  };
  for (const Case& c : cases) {
    DumpFields fields;
    EXPECT_EQ(ParseDumpLine(c.line, fields), "") << c.line;
    EXPECT_EQ(Describe(fields), c.fields) << c.line;
  }
}

TEST(ParseDumpLine, RefusesWhatIsNoDumpLine) {
  struct Case {
    const char* line;
    const char* reason;
  } cases[] = {
      {"", "too short for a dump line"},
      {"1988 03 14  10 15 D>    17  0.0083", "too short for a dump line"},
      {"1988-03-14  10 15 D>    17  0.00833", "no date in columns 1 to 10"},
      {"1988 03 14 10 15  D>    17  0.00833", "no date in columns 1 to 10"},
      {"1988 03 14  10:15 D>    17  0.00833", "no time in columns 13 to 17"},
      {"1988 03 14  10 15 X>    17  0.00833", "no record marker in columns 18 to 21"},
      {"1988 03 14  10 15 D)    17  0.00833", "no record marker in columns 18 to 21"},
      {"1988 03 14  10 15 D>    1x  0.00833", "no keystroke count in columns 22 to 27"},
      {"1988 03 14  10 15 D>   1 7  0.00833", "no keystroke count in columns 22 to 27"},
      {"1988 03 14  10 15 D>    17m 0.00833", "no keystroke count in columns 22 to 27"},
      {"1988 03 14  10 15 D>   -17  0.00833", "no keystroke count in columns 22 to 27"},
      {"1988 03 14  10 15 D>    17  0.008 3", "no elapsed hours in columns 28 to 35"},
      {"1988 03 14  10 15 D>    17   .00833", "no elapsed hours in columns 28 to 35"},
      {"1988 03 14  10 15 D>    17  000833 ", "no elapsed hours in columns 28 to 35"},
      {"1988 03 14  10 15 D>    17  0.00833 X", "unexpected text behind a D line"},
      {"1988 03 14  10 15 P>    17  0.00833", "no blank before the text in column 36"},
      {"1988 03 14  10 15 P>    17  0.00833X", "no blank before the text in column 36"},
  };
  for (const Case& c : cases) {
    DumpFields fields;
    EXPECT_EQ(ParseDumpLine(c.line, fields), c.reason) << c.line;
  }
}

TEST_F(ImportFixture, ExampleDumpFillsTheThreeTables) {
  ImportResult result = Import("LOG.DAT", kExampleDump);
  EXPECT_EQ(result.lines, 7);
  EXPECT_TRUE(result.bad_lines.empty());
  EXPECT_EQ(Rows(db, "SELECT id, log, line_no, date, time, kind, keys, keys_rounded, hours,"
                     " text, control_c, interval_id FROM lines ORDER BY id"),
            (std::vector<std::string>{
                "1|LOG.DAT|1|1988-03-14|08:58|S|12|0|0.03055|START|0|1",
                "2|LOG.DAT|2|1988-03-14|09:00|I|108000|1|8.35|OPS/BUDGET|0|2",
                "3|LOG.DAT|3|1988-03-14|09:00|P|4321|0|1.25|LEDGER.EXE|0|2",
                "4|LOG.DAT|4|1988-03-14|10:15|D|17|0|0.00833||0|2",
                "5|LOG.DAT|5|1988-03-14|10:16|P|104000|1|7.07916|SORT.EXE|0|2",
                "6|LOG.DAT|6|1988-03-14|17:20|D|NULL|0|NULL||1|2",
                "7|LOG.DAT|7|1988-03-14|17:21|I|NULL|0|NULL|OPS/PAYROLL|0|3",
            }));
  EXPECT_EQ(Rows(db, "SELECT raw FROM lines WHERE id = 2"),
            (std::vector<std::string>{"1988 03 14  09 00 I>   108k 8.35000 OPS/BUDGET"}));
  EXPECT_EQ(Rows(db, "SELECT id, line_id, log, account, date, time, keys, keys_rounded, hours"
                     " FROM intervals ORDER BY id"),
            (std::vector<std::string>{
                "1|1|LOG.DAT|NULL|1988-03-14|08:58|12|0|0.03055",
                "2|2|LOG.DAT|OPS/BUDGET|1988-03-14|09:00|108000|1|8.35",
                "3|7|LOG.DAT|OPS/PAYROLL|1988-03-14|17:21|NULL|0|NULL",
            }));
  EXPECT_EQ(Rows(db, "SELECT line_id, end_line_id, interval_id, log, account, program, date,"
                     " time, keys, keys_rounded, hours FROM runs ORDER BY id"),
            (std::vector<std::string>{
                "3|4|2|LOG.DAT|OPS/BUDGET|LEDGER.EXE|1988-03-14|09:00|4321|0|1.25",
                "5|6|2|LOG.DAT|OPS/BUDGET|SORT.EXE|1988-03-14|10:16|104000|1|7.07916",
            }));
}

TEST_F(ImportFixture, UnclosedProgramHasNoEndAndUnknownFigures) {
  ImportResult result = Import("LOG2.DAT", kUnclosedDump);
  EXPECT_EQ(result.lines, 3);
  EXPECT_EQ(Rows(db, "SELECT account, keys, hours FROM intervals ORDER BY id"),
            (std::vector<std::string>{"NULL|NULL|NULL", "NULL|NULL|NULL"}));
  EXPECT_EQ(Rows(db, "SELECT program, end_line_id, keys, hours, interval_id FROM runs"),
            (std::vector<std::string>{"MENU.EXE|NULL|NULL|NULL|1"}));
  EXPECT_EQ(Rows(db, "SELECT text FROM lines WHERE kind = 'S'"),
            (std::vector<std::string>{"START", ""}));
}

TEST_F(ImportFixture, RunEndsAtTheFirstLineThatIsNoILine) {
  // P, I, D: the D line ends the run across the I line, and the run keeps the
  // account in effect when it started. P, S: no end. A P line before any S
  // or I line belongs to no interval.
  Import("A", "1988 03 14  08 00 P>     5  1.00000 EARLY.EXE\r\n"
              "1988 03 14  09 00 D>     1  0.01000\r\n"
              "1988 03 14  09 00 I>     7  0.50000 FIRST\r\n"
              "1988 03 14  09 01 P>    20  1.00000 LONG.EXE\r\n"
              "1988 03 14  09 20 I>     3  2.00000 SECOND\r\n"
              "1988 03 14  10 01 D>     4  0.10000\r\n"
              "1988 03 14  10 07 P>                OPEN.EXE\r\n"
              "1988 03 14  11 00 S>                START\r\n");
  EXPECT_EQ(Rows(db, "SELECT program, account, interval_id, end_line_id FROM runs ORDER BY id"),
            (std::vector<std::string>{"EARLY.EXE|NULL|NULL|2", "LONG.EXE|FIRST|1|6",
                                      "OPEN.EXE|SECOND|2|NULL"}));
  EXPECT_EQ(Rows(db, "SELECT kind, interval_id FROM lines WHERE kind IN ('D', 'S') ORDER BY id"),
            (std::vector<std::string>{"D|NULL", "D|2", "S|3"}));
}

TEST_F(ImportFixture, BadLinesAreReportedByNumberAndTheRestIsImported) {
  ImportResult result = Import("A", "1988 03 14  08 58 S>    12  0.03055 START\r\n"
                                    "garbage\r\n"
                                    "1988 03 14  09 00 I>     5  1.00000 A\nB\r\n"
                                    "\r\n"
                                    "1988 03 14  10 00 D>     1  0.01000");
  EXPECT_EQ(result.lines, 2);
  ASSERT_EQ(result.bad_lines.size(), 3u);
  EXPECT_EQ(result.bad_lines[0].line_no, 2);
  EXPECT_EQ(result.bad_lines[0].reason, "too short for a dump line");
  EXPECT_EQ(result.bad_lines[1].line_no, 4);
  EXPECT_EQ(result.bad_lines[2].line_no, 5);
  EXPECT_EQ(result.bad_lines[2].reason, "the dump ends inside this line");
  EXPECT_EQ(Rows(db, "SELECT line_no, text FROM lines ORDER BY id"),
            (std::vector<std::string>{"1|START", "3|A\nB"}));
}

TEST_F(ImportFixture, SeveralLogsGoIntoTheSameTablesEachTagged) {
  Import("PC1.LOG", kExampleDump);
  Import("PC2.LOG", kUnclosedDump);
  EXPECT_EQ(Rows(db, "SELECT log, COUNT(*), MIN(id), MAX(id), MIN(line_no), MAX(line_no)"
                     " FROM lines GROUP BY log ORDER BY log"),
            (std::vector<std::string>{"PC1.LOG|7|1|7|1|7", "PC2.LOG|3|8|10|1|3"}));
  EXPECT_EQ(Rows(db, "SELECT log, COUNT(*), MIN(id) FROM intervals GROUP BY log ORDER BY log"),
            (std::vector<std::string>{"PC1.LOG|3|1", "PC2.LOG|2|4"}));
  // The second log's P line is in its own log's interval, not the first's.
  EXPECT_EQ(Rows(db, "SELECT r.log, i.log FROM runs r JOIN intervals i ON i.id = r.interval_id"
                     " ORDER BY r.id"),
            (std::vector<std::string>{"PC1.LOG|PC1.LOG", "PC1.LOG|PC1.LOG", "PC2.LOG|PC2.LOG"}));
}

TEST_F(ImportFixture, ImportIsRebuiltByCreateTables) {
  Import("A", kExampleDump);
  ASSERT_TRUE(CreateTables(db)) << db.error;
  EXPECT_EQ(Rows(db, "SELECT COUNT(*) FROM lines"), (std::vector<std::string>{"0"}));
}

TEST_F(ImportFixture, ImportOfTheDumpOfALargerGeneratedLog) {
  // 30 days; each: S, I of one of three users, then ten P/D pairs, the k-th
  // program lasting k minutes with k * 100 keystrokes; the prompt lasts one
  // minute with 7 keystrokes. Times are whole minutes, so every figure in
  // hours is exact to the 5 decimals of the dump but for thirds.
  LogBuilder log;
  const char* users[] = {"ALICE", "BOB", "CAROL"};
  for (int day = 1; day <= 30; ++day) {
    log.Date(1990, 4, day);
    log.S("08:00:00", 0, "START");
    log.I("08:01:00", 3, users[day % 3]);
    int minute = 8 * 60 + 2;
    for (int k = 1; k <= 10; ++k) {
      auto hm = [](int m) {
        char text[32];
        std::snprintf(text, sizeof text, "%02d:%02d:00", m / 60, m % 60);
        return std::string(text);
      };
      log.P(hm(minute), 7, "PROG" + std::to_string(k) + ".EXE");
      minute += k;
      log.D(hm(minute), static_cast<uint32_t>(k * 100));
      minute += 1;
    }
  }
  log.Date(1990, 5, 1).S("08:00:00", 0, "START");
  TempDir dir;
  dir.Write("BIG.LOG", log.str());
  ToolResult dump = RunTool({TAVIXDMP_PATH, {"BIG.LOG"}, dir.path(), "", ""});
  ASSERT_EQ(dump.exit_code, 0) << dump.err;
  ImportResult result = Import("BIG.LOG", dump.out);
  EXPECT_TRUE(result.bad_lines.empty());
  EXPECT_EQ(result.lines, 30 * 22 + 1);
  EXPECT_EQ(Rows(db, "SELECT COUNT(*), COUNT(end_line_id), SUM(keys), COUNT(hours) FROM runs"),
            (std::vector<std::string>{"300|300|" + std::to_string(30 * 5500) + "|300"}));
  // Program k lasted k minutes on each of the 30 days.
  EXPECT_EQ(Rows(db, "SELECT program, COUNT(*), SUM(keys), ROUND(SUM(hours) * 60, 1) FROM runs"
                     " WHERE program IN ('PROG1.EXE', 'PROG6.EXE') GROUP BY program"),
            (std::vector<std::string>{"PROG1.EXE|30|3000|30.0", "PROG6.EXE|30|18000|180.0"}));
  // Each user's interval runs from 08:01 to the last D line at 09:06.
  EXPECT_EQ(Rows(db, "SELECT account, COUNT(*), ROUND(SUM(hours) * 60, 1) FROM intervals"
                     " WHERE account IS NOT NULL GROUP BY account ORDER BY account"),
            (std::vector<std::string>{"ALICE|10|650.0", "BOB|10|650.0", "CAROL|10|650.0"}));
}
