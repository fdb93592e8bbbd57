// Logs of several PCs in one database: each log's PC name (from its file's
// name, made unique, renamed for good), a database of the version before PC
// names, and many logs imported at once, which must store what importing
// them one by one stores, and take the others when one fails.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "../../tests/log_builder.h"
#include "../../tests/tool_runner.h"
#include "store/log_store.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

ToolResult Rpt(const TempDir& dir, const std::vector<std::string>& args) {
  return RunTool({TAVIXRPT_PATH, args, dir.path(), "", ""});
}

// The rows a query gives, each its columns joined by '|', one a line.
std::string Rows(const std::string& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return "cannot open " + db_path;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    out = std::string("cannot prepare: ") + sqlite3_errmsg(db);
  }
  while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
    for (int c = 0; c < sqlite3_column_count(st); ++c) {
      const unsigned char* text = sqlite3_column_text(st, c);
      out += (c > 0 ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
    out += "\n";
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// A log of its own for PC n: days of a few accounts, one of them (CLERK)
// on every PC, with programs and keystrokes that differ from PC to PC.
LogBuilder PcLog(int n, int days = 3) {
  LogBuilder log;
  for (int day = 0; day < days; ++day) {
    log.Date(1990, 1 + n % 12, 1 + day);
    log.S("07:00:00", 0, "BOOT");
    log.I("08:00:00", 10 + n, "CLERK");
    log.P("08:05:00", 100 * n + day, n % 2 ? "WP.EXE" : "LOTUS.COM").D("09:10:00", 40 + n);
    log.I("11:00:00", 7, "PC" + std::to_string(n) + "/OWNER");
    log.P("11:30:00", 3 * n, "C:\\DOS\\EDIT.COM").D("12:00:00", 5 + day);
  }
  return log;
}

// A stored database's figures, without the times of import: each log as
// stored, its sums by the names' spellings, and its lines in their order.
std::string StoredFigures(const std::string& db_path) {
  return Rows(db_path,
              "SELECT id, size, hash, records, first_date, last_date, dumper_exit, pc,"
              " last_line - first_line FROM logs ORDER BY id") +
         Rows(db_path, "SELECT id, name, real_path, log_id FROM files ORDER BY id") +
         Rows(db_path,
              "SELECT s.log_id, s.kind, a.spelling, n.spelling, count, unknown, hours, keys,"
              " rounded, lone_k FROM sums s LEFT JOIN names a ON a.id = s.account_id"
              " LEFT JOIN names n ON n.id = s.name_id ORDER BY 1, 2, 3, 4") +
         Rows(db_path,
              "SELECT g.id, l.id - g.first_line, day, iday, hhmm, kind, keys, flags, hours,"
              " elapsed, raw_keys, n.spelling, a.spelling FROM logs g JOIN lines l ON l.id"
              " BETWEEN g.first_line AND g.last_line LEFT JOIN names n ON n.id = l.name_id"
              " LEFT JOIN names a ON a.id = l.account_id ORDER BY g.id, l.id");
}

}  // namespace

// A log's PC is its file's name without folder and extension, in capitals;
// a name another log's PC has already gets -2, -3, ..., said on standard
// error once, when the log is imported. A file name's bytes are kept as
// they are and shown as its pictures.
TEST(PcNames, FromTheFileNameInCapitalsMadeUniqueAndSaid) {
  TempDir dir;
  for (const char* folder : {"a", "b", "c"}) mkdir(dir.File(folder).c_str(), 0755);
  dir.Write("a/MANAGER.LOG", PcLog(1).str());
  dir.Write("b/manager.log", PcLog(2).str());
  dir.Write("c/Manager", PcLog(3).str());
  dir.Write("RECEPT.LOG", PcLog(4).str());
  dir.Write("EVIL\x1B[2J.LOG", PcLog(5).str());
  std::vector<std::string> logs = {"a/MANAGER.LOG", "b/manager.log", "c/Manager", "RECEPT.LOG",
                                   "EVIL\x1B[2J.LOG"};
  std::vector<std::string> args = {"--jobs", "1"};
  args.insert(args.end(), logs.begin(), logs.end());
  ToolResult r = Rpt(dir, args);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err,
            "tavixrpt: b/manager.log: the PC name MANAGER is another log's; this log's PC is"
            " MANAGER-2 (tavixrpt --name-pc MANAGER-2=NAME names it otherwise)\n"
            "tavixrpt: c/Manager: the PC name MANAGER is another log's; this log's PC is"
            " MANAGER-3 (tavixrpt --name-pc MANAGER-3=NAME names it otherwise)\n");
  EXPECT_EQ(Rows(dir.File("tavixlog.db"), "SELECT pc FROM logs ORDER BY id"),
            "MANAGER\nMANAGER-2\nMANAGER-3\nRECEPT\nEVIL\x1B[2J\n");
  // Stored: the next run names them as before, and says nothing.
  r = Rpt(dir, logs);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  r = Rpt(dir, {"--logs"});
  EXPECT_TRUE(Contains(r.out, "  MANAGER-2  b/manager.log\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "  RECEPT     RECEPT.LOG\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "  EVIL\u241B[2J   EVIL\u241B[2J.LOG\n")) << r.out;
  EXPECT_FALSE(Contains(r.out, "\x1B")) << r.out;
}

// --name-pc renames a PC for good: the file's next content keeps it, and so
// does --rebuild. Another PC's name joins the two, as spelt; a name no log
// has, or OLD=NEW missing, is refused with nothing renamed.
TEST(PcNames, ARenameLastsThroughANewContentAndARebuild) {
  TempDir dir;
  dir.Write("MANAGER.LOG", PcLog(1, 2).str());
  dir.Write("OTHER.LOG", PcLog(2).str());
  ASSERT_EQ(Rpt(dir, {"MANAGER.LOG", "OTHER.LOG"}).exit_code, 0);
  ToolResult r = Rpt(dir, {"--name-pc", "manager=BOSS"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "manager is now BOSS (1 log)\n");
  struct Refused {
    std::vector<std::string> args;
    int exit_code;
    const char* err;
  } refused[] = {
      {{"--name-pc", "OTHER=X", "--name-pc", "NOBODY=Y"}, 1,
       "tavixrpt: no stored log is of a PC named NOBODY (tavixrpt --logs lists them); nothing is"
       " renamed\n"},
      {{"--name-pc", "OTHER=boss"}, 1,
       "tavixrpt: the PC name boss is spelt BOSS in the database; give it so to make one PC of"
       " them; nothing is renamed\n"},
      {{"--name-pc", "OTHER"}, 1,
       "tavixrpt: option --name-pc takes OLD=NEW, the PC's name and its new one: OTHER; see"
       " tavixrpt --help\n"},
      {{"--name-pc", "OTHER=X", "OTHER.LOG"}, 1,
       "tavixrpt: option --name-pc takes no LOG: it works on the database's own; see tavixrpt"
       " --help\n"},
  };
  for (const Refused& c : refused) {
    r = Rpt(dir, c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[1];
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(Rows(dir.File("tavixlog.db"), "SELECT pc FROM logs ORDER BY id"), "BOSS\nOTHER\n");
  // The file grows: its new content is BOSS's, and nothing is said.
  dir.Write("MANAGER.LOG", PcLog(1, 3).str());
  r = Rpt(dir, {"MANAGER.LOG"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Rows(dir.File("tavixlog.db"), "SELECT pc, records FROM logs ORDER BY pc"),
            "BOSS|21\nOTHER|21\n");
  r = Rpt(dir, {"--rebuild"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Rows(dir.File("tavixlog.db"), "SELECT pc, records FROM logs ORDER BY pc"),
            "BOSS|21\nOTHER|21\n");
  r = Rpt(dir, {"--name-pc", "OTHER=BOSS"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "OTHER is now BOSS (1 log, with 1 log of that name)\n");
  EXPECT_EQ(Rows(dir.File("tavixlog.db"), "SELECT pc FROM logs ORDER BY id"), "BOSS\nBOSS\n");
}

// A database of the version before PC names (made by that tavixrpt from
// office/MANAGER.LOG, home/manager.log and office/RECEPT.LOG, the sample
// logs) is brought up to date when it is opened: each log gets the PC name
// of its file's, made unique, the names' unused columns go, and its
// figures are those of the same logs imported now.
TEST(PcNames, ADatabaseOfTheVersionBeforeIsMigrated) {
  TempDir dir;
  std::filesystem::copy_file(std::string(KIT_SOURCE_DIR) + "/report/tests/data/v3.db",
                             dir.File("tavixlog.db"));
  ASSERT_EQ(Rows(dir.File("tavixlog.db"), "SELECT user_version FROM pragma_user_version"),
            "3\n");
  ToolResult r = Rpt(dir, {"--logs"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "  MANAGER    office/MANAGER.LOG\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "  MANAGER-2  home/manager.log\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "  RECEPT     office/RECEPT.LOG\n")) << r.out;
  EXPECT_EQ(Rows(dir.File("tavixlog.db"), "SELECT user_version FROM pragma_user_version"),
            std::to_string(kSchemaVersion) + "\n");
  EXPECT_EQ(Rows(dir.File("tavixlog.db"), "SELECT name FROM pragma_table_info('names')"),
            "id\nspelling\n");
  EXPECT_EQ(Rows(dir.File("tavixlog.db"),
                 "SELECT name FROM sqlite_schema WHERE type = 'index' AND sql LIKE '%WHERE kind%'"),
            std::string(KIT_INTERVALS_INDEX) + "\n");
  r = Rpt(dir, {"--check"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, ": sound\n")) << r.out;

  // The same logs imported now give the same summary.
  std::string samples = std::string(KIT_SOURCE_DIR) + "/samples/";
  ToolResult now = Rpt(dir, {"--db", "now.db", samples + "office/MANAGER.LOG",
                             samples + "sample.log", samples + "office/RECEPT.LOG"});
  ASSERT_EQ(now.exit_code, 0) << now.err;
  r = Rpt(dir, {"--all"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto body = [](const std::string& report) { return report.substr(report.find("User or account")); };
  EXPECT_EQ(body(r.out), body(now.out));
}

// Logs imported at once store what importing them one by one stores: the
// same logs, files, PC names, sums and lines (but for the ids they take),
// and the same reports.
TEST(ParallelImport, StoresWhatOneByOneStores) {
  TempDir dir;
  std::vector<std::string> logs;
  for (int n = 1; n <= 9; ++n) {
    std::string name = n == 9 ? "PC1.LOG.COPY" : "PC" + std::to_string(n) + ".LOG";
    dir.Write(name, PcLog(n == 9 ? 1 : n, 2 + n).str());
    logs.push_back(name);
  }
  logs.push_back("PC3.LOG");  // named twice: counted once
  std::vector<std::string> outs;
  for (const char* jobs : {"1", "4"}) {
    std::vector<std::string> args = {"--db", std::string("jobs") + jobs + ".db", "--jobs", jobs};
    args.insert(args.end(), logs.begin(), logs.end());
    ToolResult r = Rpt(dir, args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    outs.push_back(r.out);
    for (const char* kind : {"detailed", "dump"}) {
      r = Rpt(dir, {"--db", std::string("jobs") + jobs + ".db", "--all", "-r", kind, "-F", "csv"});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      outs.push_back(r.out);
    }
  }
  EXPECT_EQ(outs[0], outs[3]);
  EXPECT_EQ(outs[1], outs[4]);
  EXPECT_EQ(outs[2], outs[5]);
  EXPECT_TRUE(Contains(outs[0], "PC3.LOG holds the same log as PC3.LOG; it is counted once."))
      << outs[0];
  std::string one_by_one = StoredFigures(dir.File("jobs1.db"));
  EXPECT_TRUE(Contains(one_by_one, "|CLERK|WP.EXE|")) << one_by_one;
  EXPECT_EQ(StoredFigures(dir.File("jobs4.db")), one_by_one);
  ToolResult check = Rpt(dir, {"--db", "jobs4.db", "--check"});
  EXPECT_EQ(check.exit_code, 0) << check.out;
  // --rebuild takes them at once as well, into the same figures.
  ToolResult rebuilt = Rpt(dir, {"--db", "jobs4.db", "--rebuild", "--jobs", "3"});
  EXPECT_EQ(rebuilt.exit_code, 0) << rebuilt.err;
  EXPECT_EQ(StoredFigures(dir.File("jobs4.db")), one_by_one);
}

// A report over many stored logs (their files read at once) notes each
// file that is gone or holds another content now, in the logs' order, and
// no other.
TEST(ParallelImport, EveryStoredFileGoneOrChangedIsNotedInOrder) {
  TempDir dir;
  std::vector<std::string> logs = {"--output", "file", "--file", "import.txt"};
  for (int n = 1; n <= 40; ++n) {
    std::string name = "PC" + std::to_string(n) + ".LOG";
    dir.Write(name, PcLog(n).str());
    logs.push_back(name);
  }
  ASSERT_EQ(Rpt(dir, logs).exit_code, 0);
  std::filesystem::remove(dir.File("PC7.LOG"));
  dir.Write("PC23.LOG", PcLog(24).str());
  std::filesystem::remove(dir.File("PC40.LOG"));
  ToolResult r = Rpt(dir, {"--all"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string notes;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Note:", 0) == 0 && Contains(line, ": the file ")) notes += line + "\n";
  }
  auto note = [&](const std::string& name, const std::string& said) {
    return "Note:     " + name + " (" + dir.File(name) + "): the file " + said + "\n";
  };
  EXPECT_EQ(notes, note("PC7.LOG", "is gone; the report shows its content as stored.") +
                       note("PC23.LOG",
                            "holds another content now; the report shows the content stored.") +
                       note("PC40.LOG", "is gone; the report shows its content as stored."));
}

// A log that fails among many is said, by name, and the others are stored;
// the run makes no report and ends with exit code 2, at once and one by one.
TEST(ParallelImport, ALogThatFailsIsSaidAndTheOthersAreStored) {
  for (const char* jobs : {"1", "4"}) {
    TempDir dir;
    std::vector<std::string> args = {"--jobs", jobs};
    for (int n = 1; n <= 6; ++n) {
      std::string name = "PC" + std::to_string(n) + ".LOG";
      if (n == 5) {
        mkdir(dir.File(name).c_str(), 0755);
      } else if (n != 3) {
        dir.Write(name, PcLog(n).str());
      }
      args.push_back(name);
    }
    ToolResult r = Rpt(dir, args);
    EXPECT_EQ(r.exit_code, 2) << jobs;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "tavixrpt: cannot open PC3.LOG: No such file or directory\n"
              "tavixrpt: PC5.LOG is not a regular file\n"
              "tavixrpt: 2 of 6 logs could not be imported; the other 4 are stored\n")
        << jobs;
    EXPECT_EQ(Rows(dir.File("tavixlog.db"), "SELECT name FROM files ORDER BY id"),
              "PC1.LOG\nPC2.LOG\nPC4.LOG\nPC6.LOG\n")
        << jobs;
  }
}

// Two runs that import at once into one database, side by side: each takes
// the same numbers for its lines and names as the other (both begin where
// the database ends), and its writer finds the other's rows in the way and
// dumps those logs again itself. Each log's figures are still what it
// alone would store, and neither run takes the other's -wal for another
// database's (a run's second connection once looked at the database file
// and closed it, which let go of the run's locks on it: the other run,
// closing, took itself for the last and emptied the -wal under it).
TEST(ParallelImport, TwoRunsAtOnceStoreEachLogAsItAloneWould) {
  TempDir dir;
  std::vector<std::string> first, second, all;
  for (int n = 1; n <= 10; ++n) {
    std::string name = "PC" + std::to_string(n) + ".LOG";
    dir.Write(name, PcLog(n, 20 + n).str());
    (n <= 6 ? first : second).push_back(name);
    all.push_back(name);
  }
  auto run = [&](const std::string& db, const char* jobs, const std::vector<std::string>& logs) {
    std::vector<std::string> args = {"--db", db, "--jobs", jobs};
    args.insert(args.end(), logs.begin(), logs.end());
    return Rpt(dir, args);
  };
  // Each content's figures, by its hash: the runs' ids interleave.
  auto by_content = [&](const std::string& name) {
    std::string path = dir.File(name);
    return Rows(path,
                "SELECT g.hash, g.records, g.pc, s.kind, a.spelling, n.spelling, count, unknown,"
                " hours, keys FROM sums s JOIN logs g ON g.id = s.log_id LEFT JOIN names a ON"
                " a.id = s.account_id LEFT JOIN names n ON n.id = s.name_id"
                " ORDER BY 1, 4, 5, 6") +
           Rows(path,
                "SELECT g.hash, l.id - g.first_line, day, iday, hhmm, kind, keys, flags, hours,"
                " n.spelling, a.spelling FROM logs g JOIN lines l ON l.id BETWEEN g.first_line"
                " AND g.last_line LEFT JOIN names n ON n.id = l.name_id LEFT JOIN names a ON"
                " a.id = l.account_id ORDER BY g.hash, l.id");
  };
  ASSERT_EQ(run("alone.db", "1", all).exit_code, 0);
  const std::string alone = by_content("alone.db");
  for (int round = 0; round < 8; ++round) {
    std::string db = "shared" + std::to_string(round) + ".db";
    // One log first, so that both runs open a database of frames.
    ASSERT_EQ(run(db, "1", {"PC1.LOG"}).exit_code, 0);
    ToolResult a, b;
    std::thread one([&] { a = run(db, "4", first); });
    std::thread two([&] { b = run(db, "3", second); });
    one.join();
    two.join();
    ASSERT_EQ(a.exit_code, 0) << round << ": " << a.err;
    ASSERT_EQ(b.exit_code, 0) << round << ": " << b.err;
    EXPECT_EQ(by_content(db), alone) << round;
    ToolResult check = Rpt(dir, {"--db", db, "--check"});
    EXPECT_EQ(check.exit_code, 0) << check.out;
  }
}
