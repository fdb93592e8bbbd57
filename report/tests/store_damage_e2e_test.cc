// The database as the years treat it: bits flipped in its pages, a -wal of
// another database copied in beside it, links and strangers' files there, a
// database of the version before the seals, a lock held by another program;
// and --check and --rebuild, the way out.

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "../../tests/log_builder.h"
#include "../../tests/tool_runner.h"
#include "rpt_fixture.h"
#include "store/log_import.h"
#include "store/log_store.h"
#include "store/page_seal.h"
#include "store/sqlite_db.h"

namespace {

constexpr int kPageSize = 16384;

// A log of many accounts, programs and days: every table of its database
// takes several pages.
LogBuilder ManyAccountsLog(int days) {
  LogBuilder log;
  for (int day = 0; day < days; ++day) {
    log.Date(1990 + day / 336, 1 + day / 28 % 12, 1 + day % 28);
    log.S("07:00:00", 0, "BOOT");
    for (int shift = 0; shift < 3; ++shift) {
      char at[16];
      std::snprintf(at, sizeof at, "%02d:00:10", 8 + 3 * shift);
      log.I(at, 1 + shift, "DEPT" + std::to_string(day % 17) + "/USER" +
                               std::to_string((day * 3 + shift) % 41));
      for (int run = 0; run < 5; ++run) {
        char start[16], end[16];
        std::snprintf(start, sizeof start, "%02d:%02d:00", 8 + 3 * shift, 1 + run * 10);
        std::snprintf(end, sizeof end, "%02d:%02d:30", 8 + 3 * shift, 6 + run * 10);
        log.P(start, 5 + run, "PROG" + std::to_string((day + run) % 23) + ".EXE")
            .D(end, static_cast<uint32_t>(100 * run + day));
      }
    }
  }
  return log;
}

int64_t QueryInt(const std::string& db_path, const char* sql) {
  Db db;
  Statement st;
  if (!OpenDb(db, db_path) || !PrepareSql(db, sql, st) || !StepRow(db, st)) return -1;
  return ColumnInt(st, 0);
}

// "nobody, uid 65534", as the messages name a file's owner.
std::string UserName(uid_t uid) {
  struct passwd* user = getpwuid(uid);
  std::string number = "uid " + std::to_string(uid);
  return user == nullptr ? number : std::string(user->pw_name) + ", " + number;
}

// The database header's byte of bytes reserved per page: the seals' 24.
int ReservedBytes(const TempDir& dir, const std::string& name) {
  std::string bytes = dir.Read(name);
  return bytes.size() > 20 ? static_cast<unsigned char>(bytes[20]) : -1;
}

const char* const kKinds[] = {"summary", "detailed", "dump"};

// Each report kind of LOG.DAT, as it is made from a sound database.
std::vector<std::string> Reports(const TempDir& dir) {
  std::vector<std::string> outs;
  for (const char* kind : kKinds) {
    ToolResult r = Rpt(dir, {"--report", kind, "LOG.DAT"});
    EXPECT_EQ(r.exit_code, 0) << kind << ": " << r.err;
    outs.push_back(r.out);
  }
  return outs;
}

std::string FlipBit(std::string bytes, size_t at, int bit) {
  bytes[at] = static_cast<char>(bytes[at] ^ (1 << bit));
  return bytes;
}

}  // namespace

// Eight bits flipped at random in a database: each report of it is either
// refused as damaged (exit 2, with the way out) or byte for byte the report
// of the sound database; never other figures with exit code 0.
TEST(DamagedDatabase, RandomBitFlipsAreRefusedOrChangeNoFigure) {
  TempDir dir;
  dir.Write("LOG.DAT", ManyAccountsLog(100).str());
  std::vector<std::string> clean = Reports(dir);
  ASSERT_EQ(dir.Read("tavixlog.db-wal"), "");  // every page is in the file
  const std::string sound = dir.Read("tavixlog.db");
  ASSERT_GE(sound.size(), 20u * kPageSize);
  int refused = 0;
  for (uint32_t seed : {1u, 2u, 3u, 5u, 8u, 13u, 21u, 34u, 55u, 89u, 144u, 233u, 377u, 610u,
                        987u, 1597u}) {
    std::mt19937 random(seed);
    std::string damaged = sound;
    for (int flip = 0; flip < 8; ++flip) {
      damaged = FlipBit(damaged, random() % damaged.size(), static_cast<int>(random() % 8));
    }
    for (size_t k = 0; k < 3; ++k) {
      dir.Write("tavixlog.db", damaged);
      ToolResult r = Rpt(dir, {"--report", kKinds[k], "LOG.DAT"});
      if (r.exit_code == 0) {
        EXPECT_EQ(r.out, clean[k]) << "seed " << seed << ", " << kKinds[k];
        continue;
      }
      ++refused;
      EXPECT_EQ(r.exit_code, 2) << "seed " << seed << ", " << kKinds[k] << ": " << r.err;
      EXPECT_TRUE(Contains(r.err, "tavixrpt: the database tavixlog.db is damaged: ") ||
                  Contains(r.err, "tavixrpt: the file tavixlog.db is not a database: "))
          << "seed " << seed << ": " << r.err;
      EXPECT_EQ(dir.Read("tavixlog.db"), damaged) << "seed " << seed;
    }
  }
  EXPECT_GT(refused, 0);  // the flips do reach pages that reports read
}

// One byte of a keystroke figure in the pages of the sums: the summary is
// refused, naming the page, where it once printed 1 more keystroke.
TEST(DamagedDatabase, AByteFlippedInTheSumsIsRefusedNamingThePage) {
  TempDir dir;
  dir.Write("LOG.DAT", ExampleLog().str());
  ASSERT_EQ(Rpt(dir, {"LOG.DAT"}).exit_code, 0);
  std::string db_path = dir.File("tavixlog.db");
  int64_t page = QueryInt(db_path, "SELECT pageno FROM dbstat WHERE name = 'sums' LIMIT 1");
  int64_t keys = QueryInt(db_path, "SELECT MAX(keys) FROM sums");
  ASSERT_GT(page, 0);
  ASSERT_GE(keys, 1 << 16);
  ASSERT_LT(keys, 1 << 23);  // a 24-bit integer in its record, big-endian
  std::string figure = {static_cast<char>(keys >> 16), static_cast<char>(keys >> 8),
                        static_cast<char>(keys)};
  std::string bytes = dir.Read("tavixlog.db");
  std::string in_page = bytes.substr(static_cast<size_t>(page - 1) * kPageSize, kPageSize);
  size_t at = in_page.find(figure);
  ASSERT_NE(at, std::string::npos);
  std::string damaged = FlipBit(bytes, static_cast<size_t>(page - 1) * kPageSize + at + 2, 0);
  dir.Write("tavixlog.db", damaged);
  ToolResult r = Rpt(dir, {"LOG.DAT"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "tavixrpt: the database tavixlog.db is damaged: page " + std::to_string(page) +
                       " does not match its checksum; the logs are its source: tavixrpt --db"
                       " tavixlog.db --rebuild imports again every stored log whose file is"
                       " still there\n");
  EXPECT_EQ(dir.Read("tavixlog.db"), damaged);
}

// A database file whose header is zeros is no database, and is said to be
// one as such (not a WAL database without its -shm file).
TEST(DamagedDatabase, AHeaderOfZerosIsSaidToBeNoDatabase) {
  TempDir dir;
  dir.Write("LOG.DAT", ExampleLog().str());
  ASSERT_EQ(Rpt(dir, {"LOG.DAT"}).exit_code, 0);
  std::string bytes = dir.Read("tavixlog.db");
  bytes.replace(0, 100, std::string(100, '\0'));
  dir.Write("tavixlog.db", bytes);
  for (const char* option : {"--all", "LOG.DAT"}) {
    ToolResult r = Rpt(dir, {option});
    EXPECT_EQ(r.exit_code, 2) << option;
    EXPECT_EQ(r.err, "tavixrpt: the file tavixlog.db is not a database: its first bytes, where a"
                     " database begins with its header, are all zeros; it is left untouched\n")
        << option;
    EXPECT_EQ(dir.Read("tavixlog.db"), bytes);
  }
}

// A database cut at a page's end (a copy that stopped there): every page
// left holds its seal, and SQLite calls the file malformed; each report
// says what is damaged and the way out, as --check does.
TEST(DamagedDatabase, ADatabaseCutAtAPageIsSaidToBeCutShort) {
  TempDir dir;
  dir.Write("LOG.DAT", ManyAccountsLog(10).str());
  ASSERT_EQ(Rpt(dir, {"LOG.DAT"}).exit_code, 0);
  std::string bytes = dir.Read("tavixlog.db");
  size_t pages = bytes.size() / kPageSize;
  ASSERT_GT(pages, 4u);
  dir.Write("tavixlog.db", bytes.substr(0, 3 * kPageSize));
  const std::string cut = "the database tavixlog.db is damaged: it holds 3 of the " +
                          std::to_string(pages) + " pages its header counts: it was cut short;"
                          " the logs are its source: tavixrpt --db tavixlog.db --rebuild";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"LOG.DAT"}, {"--all"}, {"--logs"}, {"--report", "detailed", "LOG.DAT"}}) {
    ToolResult r = Rpt(dir, args);
    EXPECT_EQ(r.exit_code, 2) << args[0];
    EXPECT_TRUE(Contains(r.err, "tavixrpt: " + cut)) << r.err;
  }
}

// The -wal of another database copied in beside tavixlog.db (its frames
// committed, not yet written back), of tavixrpt's or of the version before
// the seals: never applied, and the database and the -wal are left byte for
// byte as they were; without it all is as before.
TEST(BesideTheDatabase, AWalOfAnotherDatabaseIsNeverApplied) {
  TempDir dir;
  dir.Write("LOG.DAT", ExampleLog().str());
  ToolResult clean = Rpt(dir, {"LOG.DAT"});
  ASSERT_EQ(clean.exit_code, 0) << clean.err;
  dir.Write("OTHER.LOG", ManyAccountsLog(3).str());
  std::vector<std::string> foreign_wals;
  {
    RunState other;
    std::string error;
    ASSERT_TRUE(OpenLogStore(other.db, dir.File("other.db"), error)) << error;
    ASSERT_TRUE(TakeLog(other, dir.File("OTHER.LOG"), TAVIXDMP_PATH, error)) << error;
    foreign_wals.push_back(dir.Read("other.db-wal"));  // while it is open: frames there
  }
  {
    // As SQLite writes it with no seals, pages of 16 KiB.
    sqlite3* plain = nullptr;
    ASSERT_EQ(sqlite3_open(dir.File("plain.db").c_str(), &plain), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(plain,
                           "PRAGMA page_size = 16384; PRAGMA journal_mode = WAL;"
                           " PRAGMA wal_autocheckpoint = 0; CREATE TABLE logs (id, hash);"
                           " INSERT INTO logs VALUES (1, 'x');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    foreign_wals.push_back(dir.Read("plain.db-wal"));
    sqlite3_close(plain);
  }
  const std::string db = dir.Read("tavixlog.db");
  for (const std::string& foreign_wal : foreign_wals) {
    ASSERT_GT(foreign_wal.size(), 32u + kPageSize);
    dir.Write("tavixlog.db-wal", foreign_wal);
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"LOG.DAT"}, {"--all"}, {"--logs"},
                                               {"--report", "detailed", "LOG.DAT"}}) {
      ToolResult r = Rpt(dir, args);
      EXPECT_EQ(r.exit_code, 2) << args[0];
      EXPECT_TRUE(Contains(r.err, "tavixrpt: cannot open the database tavixlog.db:"
                                  " tavixlog.db-wal holds pages of another database ("))
          << r.err;
      EXPECT_TRUE(Contains(r.err, "the database and its -wal are left as they are\n")) << r.err;
      EXPECT_EQ(dir.Read("tavixlog.db"), db);
      EXPECT_EQ(dir.Read("tavixlog.db-wal"), foreign_wal);
    }
    ToolResult check = Rpt(dir, {"--check"});
    EXPECT_EQ(check.exit_code, 1);
    EXPECT_TRUE(Contains(check.out, "-wal and -shm: error: tavixlog.db-wal holds pages of another"))
        << check.out;
  }
  unlink(dir.File("tavixlog.db-wal").c_str());
  unlink(dir.File("tavixlog.db-shm").c_str());
  ToolResult r = Rpt(dir, {"LOG.DAT"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, clean.out);
}

// A -wal with frames where there is no database yet (planted there, or
// left by another program): never applied, and refused with whose it is
// and the way out, also when it is another user's; it is left as it was.
TEST(BesideTheDatabase, AWalWhereThereIsNoDatabaseSaysWhatToDo) {
  TempDir dir;
  dir.Write("LOG.DAT", ExampleLog().str());
  sqlite3* plain = nullptr;
  ASSERT_EQ(sqlite3_open(dir.File("plain.db").c_str(), &plain), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(plain,
                         "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                         " CREATE TABLE logs (id, hash); INSERT INTO logs VALUES (1, 'x');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const std::string wal = dir.Read("plain.db-wal");
  sqlite3_close(plain);
  ASSERT_GT(wal.size(), 32u);
  dir.Write("tavixlog.db-wal", wal);
  const std::string way_out = "; if tavixlog.db-wal is no one's, remove it, or name another"
                              " database with --db\n";
  ToolResult r = Rpt(dir, {"LOG.DAT"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "tavixrpt: cannot open the database tavixlog.db: tavixlog.db-wal (its owner: " +
                       UserName(geteuid()) + ") holds changes to a database, but tavixlog.db"
                       " holds none: it is not this database's -wal; the database and its -wal"
                       " are left as they are" + way_out);
  EXPECT_EQ(dir.Read("tavixlog.db-wal"), wal);
  EXPECT_FALSE(std::filesystem::exists(dir.File("tavixlog.db")));
  if (geteuid() != 0) GTEST_SKIP() << "another user's -wal needs root to make";
  ASSERT_EQ(chown(dir.File("tavixlog.db-wal").c_str(), 65534, 65534), 0);
  r = Rpt(dir, {"LOG.DAT"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "tavixrpt: cannot open the database tavixlog.db: tavixlog.db-wal belongs to"
                   " another user (" + UserName(65534) + ") and there is no database"
                   " tavixlog.db; it is refused and left as it is" + way_out);
  EXPECT_EQ(dir.Read("tavixlog.db-wal"), wal);
}

// A database copied with its -wal but not its -shm (or whose -shm went after
// a crash): a run that may write it rebuilds the -shm from the -wal, whose
// committed pages are part of the database, and reports as from the whole.
TEST(BesideTheDatabase, AWalWithoutItsShmIsRecoveredByARunThatMayWrite) {
  TempDir dir;
  dir.Write("LOG.DAT", ExampleLog().str());
  dir.Write("OTHER.LOG", ManyAccountsLog(3).str());
  TempDir copy;
  copy.Write("LOG.DAT", ExampleLog().str());
  copy.Write("OTHER.LOG", ManyAccountsLog(3).str());
  {
    RunState run;
    std::string error;
    ASSERT_TRUE(OpenLogStore(run.db, dir.File("tavixlog.db"), error)) << error;
    ASSERT_TRUE(TakeLog(run, dir.File("LOG.DAT"), TAVIXDMP_PATH, error)) << error;
    ASSERT_TRUE(TakeLog(run, dir.File("OTHER.LOG"), TAVIXDMP_PATH, error)) << error;
    // While it is open the -wal holds the imports' frames.
    ASSERT_GT(dir.Read("tavixlog.db-wal").size(), 32u + kPageSize);
    copy.Write("tavixlog.db", dir.Read("tavixlog.db"));
    copy.Write("tavixlog.db-wal", dir.Read("tavixlog.db-wal"));
  }
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--all"}, {"OTHER.LOG", "LOG.DAT"}}) {
    ToolResult whole = Rpt(dir, args);
    ASSERT_EQ(whole.exit_code, 0) << whole.err;
    ToolResult recovered = Rpt(copy, args);
    EXPECT_EQ(recovered.exit_code, 0) << recovered.err;
    EXPECT_EQ(recovered.err, "");
    EXPECT_EQ(recovered.out, whole.out);
  }
  ToolResult check = Rpt(copy, {"--check"});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
}

// A -wal or -shm that is a symbolic link, or another user's, is named and
// refused, never opened: also a link alone, with no file of the other name
// (a -wal link was once taken for changes whose -shm is missing).
TEST(BesideTheDatabase, ALinkOrAStrangersFileThereIsRefused) {
  TempDir dir;
  dir.Write("LOG.DAT", ExampleLog().str());
  ASSERT_EQ(Rpt(dir, {"LOG.DAT"}).exit_code, 0);
  dir.Write("elsewhere", "");
  for (bool other_there : {true, false}) {
    for (const char* suffix : {"-wal", "-shm"}) {
      std::string name = std::string("tavixlog.db") + suffix;
      std::string other = std::string("tavixlog.db") + (suffix[1] == 'w' ? "-shm" : "-wal");
      std::string kept = dir.Read(name), other_kept = dir.Read(other);
      unlink(dir.File(name).c_str());
      if (!other_there) unlink(dir.File(other).c_str());
      ASSERT_EQ(symlink("elsewhere", dir.File(name).c_str()), 0);
      for (const char* option : {"LOG.DAT", "--all"}) {
        ToolResult r = Rpt(dir, {option});
        EXPECT_EQ(r.exit_code, 2) << name;
        EXPECT_EQ(r.err, "tavixrpt: cannot open the database tavixlog.db: " + name +
                             " is a symbolic link; refused\n")
            << (other_there ? "beside " : "without ") << other;
      }
      unlink(dir.File(name).c_str());
      dir.Write(name, kept);
      dir.Write(other, other_kept);
    }
  }
  if (geteuid() != 0) GTEST_SKIP() << "another user's -wal needs root to make";
  ASSERT_EQ(chown(dir.File("tavixlog.db-wal").c_str(), 65534, 65534), 0);
  ToolResult r = Rpt(dir, {"LOG.DAT"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "tavixrpt: cannot open the database tavixlog.db: tavixlog.db-wal belongs to"
                   " another user (uid 65534) than the database; refused\n");
}

// A database made before the seals (version 2, no bytes reserved) reads
// the same, and is sealed as it is opened; one whose rows disagree is
// refused and left as it was, never sealed with its damage.
TEST(OlderDatabase, VersionTwoIsSealedAndReadsTheSame) {
  TempDir dir;
  dir.Write("LOG.DAT", ManyAccountsLog(20).str());
  std::vector<std::string> clean = Reports(dir);
  // Version 2 as the program before the seals made it: the same schema
  // and rows, pages of 16 KiB with nothing reserved, in WAL mode.
  auto make_version_two = [&](const char* fault_sql) {
    unlink(dir.File("v2.db").c_str());
    sqlite3* v2 = nullptr;
    ASSERT_EQ(sqlite3_open(dir.File("v2.db").c_str(), &v2), SQLITE_OK);
    std::string sql = "PRAGMA page_size = 16384; PRAGMA journal_mode = WAL; ATTACH '" +
                      dir.File("tavixlog.db") + "' AS sealed;";
    ASSERT_EQ(sqlite3_exec(v2, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(v2,
                                 "SELECT type, name, sql FROM sealed.sqlite_schema WHERE sql IS NOT"
                                 " NULL ORDER BY type = 'index', rowid",
                                 -1, &st, nullptr),
              SQLITE_OK);
    std::vector<std::string> copies;
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string type = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      std::string name = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
      copies.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 2)));
      if (type == "table") {
        copies.push_back("INSERT INTO main." + name + " SELECT * FROM sealed." + name);
      }
    }
    sqlite3_finalize(st);
    for (const std::string& copy : copies) {
      ASSERT_EQ(sqlite3_exec(v2, copy.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << copy;
    }
    // Version 2's names had two columns more, its logs no PC name.
    std::string marks = "DETACH sealed; PRAGMA application_id = 1414944848;"
                        " PRAGMA user_version = 2; ALTER TABLE logs DROP COLUMN pc;"
                        " ALTER TABLE names ADD COLUMN fold TEXT NOT NULL DEFAULT '';"
                        " ALTER TABLE names ADD COLUMN base TEXT NOT NULL DEFAULT '';" +
                        std::string(fault_sql);
    ASSERT_EQ(sqlite3_exec(v2, marks.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(v2);
  };
  make_version_two("UPDATE sums SET keys = keys + 1 WHERE kind = 2;");
  for (const char* suffix : {"", "-wal", "-shm"}) {
    rename(dir.File(std::string("v2.db") + suffix).c_str(),
           dir.File(std::string("damaged.db") + suffix).c_str());
  }
  ASSERT_EQ(ReservedBytes(dir, "damaged.db"), 0);
  std::string damaged = dir.Read("damaged.db");
  ToolResult r = Rpt(dir, {"--db", "damaged.db", "LOG.DAT"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_TRUE(Contains(r.err, "tavixrpt: the database damaged.db is damaged: log 1: the sums of"
                              " kind P, account "))
      << r.err;
  EXPECT_TRUE(Contains(r.err, "it was found so as it was brought up to date, and is left as it"
                              " was; the logs are its source: tavixrpt --db damaged.db --rebuild"))
      << r.err;
  EXPECT_EQ(dir.Read("damaged.db"), damaged);

  make_version_two("");
  for (const char* suffix : {"-wal", "-shm"}) {
    unlink(dir.File(std::string("tavixlog.db") + suffix).c_str());
  }
  ASSERT_EQ(rename(dir.File("v2.db").c_str(), dir.File("tavixlog.db").c_str()), 0);
  ASSERT_EQ(ReservedBytes(dir, "tavixlog.db"), 0);
  ASSERT_EQ(QueryInt(dir.File("tavixlog.db"), "SELECT user_version FROM pragma_user_version"), 2);
  EXPECT_EQ(Reports(dir), clean);
  EXPECT_EQ(ReservedBytes(dir, "tavixlog.db"), kSealBytes);
  EXPECT_EQ(QueryInt(dir.File("tavixlog.db"), "SELECT user_version FROM pragma_user_version"),
            kSchemaVersion);
  ToolResult check = Rpt(dir, {"--check"});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  EXPECT_TRUE(Contains(check.out, ": sound\n")) << check.out;
}

// --check: exit 0 for a sound database; 1, with a line per fault, for a
// damaged page and for rows that disagree, which no page's seal shows.
TEST(CheckCommand, FindsDamagedPagesAndRowsThatDisagree) {
  TempDir dir;
  dir.Write("LOG.DAT", ManyAccountsLog(20).str());
  ASSERT_EQ(Rpt(dir, {"LOG.DAT"}).exit_code, 0);
  const std::string sound = dir.Read("tavixlog.db");
  ToolResult r = Rpt(dir, {"--check"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  int64_t pages = static_cast<int64_t>(sound.size()) / kPageSize;
  int64_t lines = QueryInt(dir.File("tavixlog.db"), "SELECT COUNT(*) FROM lines");
  EXPECT_EQ(r.out, "tavixlog.db: " + std::to_string(pages) + " pages, 1 log, " +
                       std::to_string(lines) + " lines: sound\n");
  EXPECT_EQ(r.err, "");
  struct Case {
    const char* what;
    const char* sql;     // run through the sealing VFS: the pages stay sound
    int64_t flip_page;   // or a bit flipped in this page
    std::vector<std::string> findings;
    int64_t keep_pages = 0;  // or the file cut after this many pages
  } cases[] = {
      {"a flipped bit", nullptr, pages / 2,
       {"page " + std::to_string(pages / 2) + ": error: does not match its checksum\n"}},
      {"a lost line", "DELETE FROM lines WHERE id = (SELECT MAX(id) FROM lines)", 0,
       {"log 1: error: its line range 1.." + std::to_string(lines) + " holds " +
            std::to_string(lines - 1) + " lines, not " + std::to_string(lines) + "\n",
        "log 1: error: the sums of kind "}},
      {"a changed sum", "UPDATE sums SET keys = 1295941 WHERE kind = 0", 0,
       {": keys 1295941 stored, its lines add up to "}},
      {"a content no file holds", "DELETE FROM files", 0,
       {"log 1: error: no stored file holds it\n"}},
      {"a file cut short", nullptr, 0,
       {"file: error: it holds " + std::to_string(pages / 2) + " of the " +
        std::to_string(pages) + " pages its header counts: it was cut short\n"},
       pages / 2},
  };
  for (const Case& c : cases) {
    dir.Write("tavixlog.db", sound);
    if (c.sql != nullptr) {
      Db db;
      ASSERT_TRUE(OpenDb(db, dir.File("tavixlog.db")));
      ASSERT_TRUE(ExecSql(db, c.sql)) << db.error;
    } else if (c.keep_pages > 0) {
      dir.Write("tavixlog.db", sound.substr(0, static_cast<size_t>(c.keep_pages) * kPageSize));
    } else {
      std::string bytes = FlipBit(sound, static_cast<size_t>(c.flip_page - 1) * kPageSize + 4000, 3);
      dir.Write("tavixlog.db", bytes);
    }
    r = Rpt(dir, {"--check"});
    EXPECT_EQ(r.exit_code, 1) << c.what << ": " << r.out << r.err;
    for (const std::string& finding : c.findings) {
      EXPECT_TRUE(Contains(r.out, finding)) << c.what << ": " << r.out;
    }
    EXPECT_TRUE(Contains(r.out, "\ntavixlog.db: ") && Contains(r.out, " error")) << r.out;
  }
  r = Rpt(dir, {"--db", "none.db", "--check"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "tavixrpt: no database at none.db\n");
  EXPECT_FALSE(dir.Exists("none.db"));
}

// The rows of every log of the fuzzers' corpora and the samples, all in
// one database, agree with one another: a false finding would keep an
// older database from being brought up to date.
TEST(CheckCommand, EveryImportOfTheCorporaIsSound) {
  TempDir dir;
  RunState run;
  std::string error;
  ASSERT_TRUE(OpenLogStore(run.db, dir.File("all.db"), error)) << error;
  int imported = 0, n = 0;
  for (const char* folder : {"fuzz/corpus-report_fuzzer", "fuzz/corpus", "samples",
                             "samples/office"}) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(KIT_SOURCE_DIR) + "/" + folder)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const std::filesystem::path& file : files) {
      std::ifstream in(file, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // The report fuzzer's seeds begin with a byte of switches.
      if (std::string(folder) == "fuzz/corpus-report_fuzzer" && !bytes.empty()) bytes.erase(0, 1);
      std::string name = "LOG" + std::to_string(++n);
      dir.Write(name, bytes);
      if (TakeLog(run, dir.File(name), TAVIXDMP_PATH, error)) ++imported;
    }
  }
  EXPECT_GT(imported, 150);
  std::vector<StoreFinding> findings;
  ASSERT_TRUE(CheckStoredRows(run.db, findings)) << run.db.error;
  for (const StoreFinding& finding : findings) ADD_FAILURE() << finding.where << ": " << finding.what;
}

// The check of a log's sums pairs them with its lines' in steps that grow
// with their number, not its square: 20,000 accounts (as a log of years
// of short sessions has) once took minutes; the whole check now takes
// about 24 million of SQLite's steps. The budget counts steps, not time.
TEST(CheckCommand, TheSumsOfManyAccountsAreCheckedInFewSteps) {
  TempDir dir;
  LogBuilder log;
  log.S("07:00:00", 0, "BOOT");
  for (int account = 0; account < 20000; ++account) {
    log.Date(1990 + account / 4000, 1 + account / 200 % 12, 1 + account / 10 % 20);
    char at[3][16];
    for (int k = 0; k < 3; ++k) {
      std::snprintf(at[k], sizeof at[k], "%02d:%02d:%02d", 8 + account % 10, 10 + 10 * k, 0);
    }
    log.I(at[0], 1, "ACCT" + std::to_string(account))
        .P(at[1], 2, "PROG" + std::to_string(account % 7) + ".EXE")
        .D(at[2], 100);
  }
  dir.Write("LOG.DAT", log.str());
  RunState run;
  std::string error;
  ASSERT_TRUE(OpenLogStore(run.db, dir.File("t.db"), error)) << error;
  ASSERT_TRUE(TakeLog(run, dir.File("LOG.DAT"), TAVIXDMP_PATH, error)) << error;
  // One call each 1,000 steps; interrupted past 100 million.
  int64_t thousands = 0;
  sqlite3_progress_handler(
      run.db.handle, 1000,
      [](void* count) { return ++*static_cast<int64_t*>(count) > 100000 ? 1 : 0; }, &thousands);
  std::vector<StoreFinding> findings;
  EXPECT_TRUE(CheckStoredRows(run.db, findings)) << run.db.error << " after " << thousands
                                                 << " thousand steps";
  sqlite3_progress_handler(run.db.handle, 0, nullptr, nullptr);
  for (const StoreFinding& finding : findings) ADD_FAILURE() << finding.where << ": " << finding.what;
}

// --rebuild: every stored log whose file is there is imported again, under
// the name it was stored by; one that is gone is named, and the database as
// it was is kept beside, its only copy.
TEST(RebuildCommand, ImportsAgainWhatIsThereAndNamesWhatIsGone) {
  TempDir dir;
  dir.Write("A.LOG", ExampleLog().str());
  dir.Write("B.LOG", ManyAccountsLog(60).str());
  ToolResult clean = Rpt(dir, {"A.LOG"});
  ASSERT_EQ(clean.exit_code, 0) << clean.err;
  ASSERT_EQ(Rpt(dir, {"B.LOG"}).exit_code, 0);
  int64_t page = QueryInt(dir.File("tavixlog.db"),
                          "SELECT pageno FROM dbstat WHERE name = 'lines' AND pagetype = 'leaf'"
                          " LIMIT 1 OFFSET 1");
  ASSERT_GT(page, 0);
  std::string damaged =
      FlipBit(dir.Read("tavixlog.db"), static_cast<size_t>(page - 1) * kPageSize + 5000, 5);
  dir.Write("tavixlog.db", damaged);
  unlink(dir.File("B.LOG").c_str());
  char real[PATH_MAX];
  ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
  ToolResult r = Rpt(dir, {"--report", "detailed", "--all"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_TRUE(Contains(r.err, " is damaged: page ")) << r.err;
  EXPECT_TRUE(Contains(r.err, "tavixrpt --db tavixlog.db --rebuild")) << r.err;

  r = Rpt(dir, {"--rebuild"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "imported again: A.LOG\ngone: B.LOG (" + std::string(real) + "/B.LOG" +
                       ": No such file or directory)\ntavixlog.db: rebuilt from 2 stored logs: 1"
                       " imported again, 1 gone; the database as it was is kept as"
                       " tavixlog.db.old\n");
  EXPECT_EQ(dir.Read("tavixlog.db.old"), damaged);
  r = Rpt(dir, {"A.LOG"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, clean.out);
  r = Rpt(dir, {"--logs"});
  EXPECT_TRUE(Contains(r.out, "  A.LOG\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "\n1 log\n")) << r.out;
  EXPECT_EQ(Rpt(dir, {"--check"}).exit_code, 0);
  for (const std::string& entry : dir.Entries()) {
    EXPECT_EQ(entry.find(".tavixrpt-rebuild"), std::string::npos) << entry;
  }
  // Every log there: nothing is kept beside.
  dir.Write("B.LOG", ManyAccountsLog(60).str());
  ASSERT_EQ(Rpt(dir, {"B.LOG"}).exit_code, 0);
  unlink(dir.File("tavixlog.db.old").c_str());
  r = Rpt(dir, {"--rebuild"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "imported again: A.LOG\nimported again: B.LOG\ntavixlog.db: rebuilt from 2"
                   " stored logs: 2 imported again, 0 gone\n");
  EXPECT_FALSE(dir.Exists("tavixlog.db.old"));
}

// A lock held past the wait is said to be another program's when it is:
// the holder is told from /proc/locks.
TEST(LockedDatabase, TheHolderOfTheLockIsNamed) {
  TempDir dir;
  std::string path = dir.File("held.db");
  {
    Db db;
    std::string error;
    ASSERT_TRUE(OpenLogStore(db, path, error)) << error;
  }
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Db db;
    bool held = OpenDb(db, path) && ExecSql(db, "BEGIN IMMEDIATE");
    char byte = held ? 'y' : 'n';
    if (write(ready[1], &byte, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  Db db;
  ASSERT_TRUE(OpenDb(db, path));
  std::string message = LockedProblem(db, "held.db");
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  // The child's name is this test program's (under a wrapper, the wrapper's).
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  EXPECT_EQ(message, "the database held.db stayed locked by another program (" + name +
                         ", process " + std::to_string(child) + ") for 60 s; try again when it"
                         " has finished");
}
