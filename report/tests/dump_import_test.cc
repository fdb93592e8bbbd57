// The streaming import: the dump's figure fields, the walk of the log's
// records in step with the dump (so a record's text is never taken for
// lines of its own), and the lines the dump report gives back.

#include "store/dump_import.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <functional>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

#include "store/content_hash.h"
#include "db_rows.h"
#include "import_fixture.h"
#include "tavixdmp.h"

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
    ToolResult dump = RunTool({TAVIXDMP_PATH, {"LOG.DAT"}, folder.path(), "", ""});
    EXPECT_EQ(StoredDumpLines(fresh.db), dump.out) << c.what;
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

// Logs imported at once number their names together, while another run
// may store names under numbers this run has given: a walk whose numbering
// gives one id to two names, or a name an id it is not stored under, stops
// and says so (the log is then dumped again where the database numbers its
// names); numbers that hold are taken.
TEST_F(ImportFixture, NumberingThatGivesOneIdToTwoNamesStopsTheWalk) {
  struct Case {
    const char* what;
    const char* stored;  // a name in the database before, under id 50
    std::function<int64_t(std::string_view, int64_t&)> number;
    bool collides;
  } cases[] = {
      {"each its own", nullptr, [](std::string_view, int64_t& next) { return next++; }, false},
      {"one for two", nullptr, [](std::string_view, int64_t&) { return int64_t{7}; }, true},
      {"START stored under another", "START",
       [](std::string_view, int64_t& next) { return next++; }, true},
      {"START stored under its own", "START",
       [](std::string_view spelling, int64_t& next) {
         return spelling == "START" ? int64_t{50} : next++;
       },
       false},
      {"its id another name's", "OPS/BUDGET",
       [](std::string_view spelling, int64_t& next) {
         return spelling == "LEDGER.EXE" ? int64_t{50} : next++;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    run.db.error.clear();
    ASSERT_TRUE(ExecSql(run.db, "DELETE FROM names"));
    if (c.stored != nullptr) {
      Statement put;
      ASSERT_TRUE(PrepareSql(run.db, "INSERT INTO names (id, spelling) VALUES (50, ?1)", put));
      BindText(put, 1, c.stored);
      ASSERT_TRUE(StepDone(run.db, put));
    }
    int64_t next = 100;
    NameCache names;
    names.resolve = [&](std::string_view spelling, int64_t& id) {
      id = c.number(spelling, next);
      return true;
    };
    LogCursor cursor;
    AttachLogBytes(cursor, ExampleLog().bytes());
    Rewind(cursor);
    DumpStream stream;
    AttachDumpText(stream, kExampleDump);
    ImportResult result;
    ASSERT_TRUE(ExecSql(run.db, "BEGIN"));
    EXPECT_EQ(ImportRecords(run.db, cursor, stream, 1, 1, names, nullptr, result), !c.collides)
        << result.error;
    EXPECT_EQ(names.numbering_collided, c.collides) << result.error << " | " << run.db.error;
    if (c.collides) {
      EXPECT_EQ(result.end, WalkEnd::kDbFailed);
    }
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
    stream.check_figures = false;  // the figures are the test's, not its log's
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

namespace {

// The dumper's own record loop over bytes, in this process: its lines and
// its exit code.
struct InProcessDump {
  std::string lines;
  int exit_code = 0;
};

InProcessDump DumpBytes(const std::vector<uint8_t>& bytes) {
  auto run = std::make_unique<DumpRun>();
  int out = memfd_create("dump", MFD_CLOEXEC);
  int err = memfd_create("messages", MFD_CLOEXEC);
  run->line.out_fd = out;
  AttachLogBytes(run->cursor, bytes);
  Rewind(run->cursor);
  InProcessDump dump;
  dump.exit_code = DumpLog(*run, "LOG", DumpIo{-1, out, err});
  off_t size = lseek(out, 0, SEEK_END);
  dump.lines.resize(static_cast<size_t>(size));
  EXPECT_EQ(pread(out, dump.lines.data(), dump.lines.size(), 0), size);
  close(out);
  close(err);
  return dump;
}

std::string Sha256(const std::vector<uint8_t>& bytes) {
  ContentHash hash;
  AddToHash(hash, bytes.data(), bytes.size());
  return FinishHash(hash);
}

// Imports `dump` in step with the records of `bytes`, rolled back after.
ImportResult ImportDumpOf(Db& db, const std::vector<uint8_t>& bytes, const std::string& dump) {
  LogCursor cursor;
  AttachLogBytes(cursor, bytes);
  Rewind(cursor);
  DumpStream stream;
  AttachDumpText(stream, dump);
  NameCache names;
  ImportResult result;
  EXPECT_TRUE(ExecSql(db, "BEGIN"));
  ImportRecords(db, cursor, stream, 1, 1, names, nullptr, result);
  EXPECT_TRUE(ExecSql(db, "ROLLBACK"));
  return result;
}

// A log of any shape: S, I, P and D records (Control-C and the other D
// kinds), now and then an invalid kind or a field out of the logger's
// ranges, times that go on, jump days or go backwards, counts up to the
// largest, texts up to 255 bytes of any byte, cut anywhere or followed by
// stray bytes; now and then bytes at random.
std::vector<uint8_t> RandomLog(uint32_t seed) {
  std::mt19937 rng(seed);
  auto pick = [&](uint32_t n) { return static_cast<int>(rng() % n); };
  std::vector<uint8_t> bytes;
  if (pick(25) == 0) {
    for (int i = pick(300); i > 0; --i) bytes.push_back(static_cast<uint8_t>(rng()));
    return bytes;
  }
  int year = 1980 + pick(64), month = 1 + pick(12), day = 1 + pick(28);
  int seconds = pick(86400);
  for (int records = pick(48); records > 0; --records) {
    int r = pick(100);
    static const uint8_t kOtherD[] = {0x22, 0x24, 0x26, 0x28, 0x2A, 0x2C};
    static const uint8_t kInvalid[] = {0x02, 0x06, 0x08, 0x0E, 0x12, 0x30, 0x80, 0xFE};
    uint8_t kind = r < 12   ? kKindS
                   : r < 32 ? kKindI
                   : r < 60 ? kKindP
                   : r < 88 ? kKindDNibble
                   : r < 94 ? kKindDControlC
                   : r < 98 ? kOtherD[pick(6)]
                            : kInvalid[pick(8)];
    seconds += pick(12) == 0 ? -pick(7200) : pick(5400);
    if (seconds >= 86400 || pick(30) == 0) {
      seconds %= 86400;
      if (++day > 28) {
        day = 1;
        month = month % 12 + 1;
      }
    }
    if (seconds < 0) seconds = pick(86400);
    HeaderFields h{};
    h.kind = kind;
    h.time = {static_cast<uint8_t>(seconds / 3600), static_cast<uint8_t>(seconds / 60 % 60),
              static_cast<uint8_t>(seconds % 60)};
    h.year = static_cast<uint16_t>(year);
    h.month = static_cast<uint8_t>(month);
    h.day = static_cast<uint8_t>(day);
    if (pick(40) == 0) {
      h.time = {static_cast<uint8_t>(24 + pick(8)), static_cast<uint8_t>(pick(64)),
                static_cast<uint8_t>(pick(64))};
      h.month = static_cast<uint8_t>(pick(16));
      h.day = static_cast<uint8_t>(pick(32));
    }
    int k = pick(10);
    h.key_count = k == 0   ? 0
                  : k < 6  ? static_cast<uint32_t>(pick(100))
                  : k < 8  ? static_cast<uint32_t>(pick(300000))
                  : k == 8 ? kMaxKeyCount - static_cast<uint32_t>(pick(3))
                           : static_cast<uint32_t>(pick(1 << 24));
    uint8_t header[kHeaderBytes];
    EncodeHeader(h, header);
    bytes.insert(bytes.end(), header, header + kHeaderBytes);
    if (HasTextField(kind)) {
      int length = pick(12) == 0 ? 255 : pick(14);
      bytes.push_back(static_cast<uint8_t>(length));
      for (int i = 0; i < length; ++i) {
        bytes.push_back(static_cast<uint8_t>(pick(4) == 0 ? rng() : 'A' + pick(26)));
      }
    }
  }
  if (pick(5) == 0) bytes.resize(static_cast<size_t>(pick(static_cast<uint32_t>(bytes.size()) + 1)));
  if (pick(10) == 0) {
    for (int i = pick(12); i > 0; --i) bytes.push_back(static_cast<uint8_t>(rng()));
  }
  return bytes;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  char two[4];
  for (uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

}  // namespace

// The import works out each line's keystroke and elapsed fields (and the
// exit code) from the records as the dumper's look-ahead does: on any log,
// they are the dumper's own, and the walk's hash is that of the bytes.
TEST_F(ImportFixture, FiguresWorkedOutFromTheRecordsAreTheDumpersOnAnyLog) {
  std::vector<std::vector<uint8_t>> logs = {ExampleLog().bytes(), UnclosedProgramLog().bytes(), {}};
  for (const auto& entry : std::filesystem::directory_iterator(KIT_SOURCE_DIR "/fuzz/corpus")) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<uint8_t> log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    logs.push_back(log);
  }
  for (uint32_t seed = 1; seed <= 6000; ++seed) logs.push_back(RandomLog(seed));
  int bad_records = 0, unknown_elapsed = 0;
  for (size_t i = 0; i < logs.size(); ++i) {
    InProcessDump dump = DumpBytes(logs[i]);
    ImportResult result = ImportDumpOf(run.db, logs[i], dump.lines);
    ASSERT_TRUE(result.end == WalkEnd::kEndOfLog || result.end == WalkEnd::kBadRecord)
        << "log " << i << ": " << result.error << "\n" << Hex(logs[i]);
    ASSERT_EQ(result.dumper_exit, dump.exit_code) << "log " << i << "\n" << Hex(logs[i]);
    ASSERT_EQ(result.hash, Sha256(logs[i])) << "log " << i;
    bad_records += dump.exit_code == 8;
    unknown_elapsed += dump.exit_code == 4;
  }
  // The logs reach every ending.
  EXPECT_GT(bad_records, 100);
  EXPECT_GT(unknown_elapsed, 100);
}

// A dumper that read other bytes than the walk (the log edited between the
// two reads) cannot slip figures through: a line's keystroke and elapsed
// fields come from the records behind it, and every one is checked, also
// where the line's own text stays the same and behind a bad record.
TEST_F(ImportFixture, FiguresOfBytesTheWalkDidNotReadStopTheImport) {
  auto with_bad_record = [](uint32_t keys) {
    return LogBuilder()
        .S("08:00:00", 0, "START")
        .P("08:00:10", 1, "A.EXE")
        .D("08:10:00", 2)
        .Header(0x30, "08:20:00", 0)
        .P("08:30:00", keys, "B.EXE")
        .I("09:00:00", 3, "ANN");
  };
  auto example_with = [](const char* d_time, uint32_t d_keys, const char* i_time) {
    return LogBuilder()
        .S("08:58:10", 0, "START")
        .I("09:00:00", 12, "OPS/BUDGET")
        .P("09:00:30", 5, "LEDGER.EXE")
        .D(d_time, d_keys)
        .P("10:16:00", 17, "SORT.EXE")
        .ControlC("17:20:45", 104250)
        .I(i_time, 6, "OPS/PAYROLL");
  };
  struct Case {
    const char* what;
    LogBuilder walked, dumped;
    int64_t line;
  } cases[] = {
      {"a run's closing count", example_with("10:15:30", 4321, "17:21:00"),
       example_with("10:15:30", 4322, "17:21:00"), 3},
      {"a run's closing second", example_with("10:15:30", 4321, "17:21:00"),
       example_with("10:15:59", 4321, "17:21:00"), 3},
      {"an interval's closing second", example_with("10:15:30", 4321, "17:21:00"),
       example_with("10:15:30", 4321, "17:21:30"), 2},
      {"a count behind a bad record", with_bad_record(7), with_bad_record(9000), 1},
  };
  for (const Case& c : cases) {
    InProcessDump walked = DumpBytes(c.walked.bytes()), dumped = DumpBytes(c.dumped.bytes());
    ASSERT_NE(walked.lines, dumped.lines) << c.what;
    ImportResult result = ImportDumpOf(run.db, c.walked.bytes(), walked.lines);
    ASSERT_EQ(result.error, "") << c.what;
    result = ImportDumpOf(run.db, c.walked.bytes(), dumped.lines);
    EXPECT_EQ(result.end, WalkEnd::kMismatch) << c.what;
    EXPECT_EQ(result.error, "dump line " + std::to_string(c.line) +
                                " does not match the log's record (keystroke or elapsed field);"
                                " the log may have changed while it was dumped")
        << c.what;
  }
}
