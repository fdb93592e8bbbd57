#include "store/log_store.h"

#include "store/content_hash.h"
#include "store/dump_fields.h"
#include "store/name_fold.h"
#include "store/page_seal.h"
#include "tavixdmp.h"  // the dumper's exit codes

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The logs a report covers, per connection: each content once, under the
// name it is shown by, with its place among the logs as they were named
// (place orders the dump; log_id stays the key every other query reads it by).
const char* const kChosenTable =
    "CREATE TEMP TABLE chosen (log_id INTEGER PRIMARY KEY, name TEXT NOT NULL,"
    " place INTEGER NOT NULL)";

// One row per log file, by real path: the store knows each file and each
// content apart, so two files of one content share its import, and a file
// whose content changed lets go of the old one only for itself.
#define KIT_FILES_TABLE                                                       \
  "CREATE TABLE files ("                                                      \
  " id INTEGER PRIMARY KEY,"                                                  \
  " name TEXT NOT NULL,"       /* as given when its content was last taken */ \
  " real_path TEXT NOT NULL UNIQUE,"                                          \
  " mtime INTEGER NOT NULL,"   /* seconds since 1970 */                       \
  " mtime_ns INTEGER NOT NULL,"                                               \
  " log_id INTEGER NOT NULL"   /* its content: logs.id */                     \
  ");"                                                                        \
  "CREATE INDEX files_by_log ON files(log_id);"

// The PC a log is of: made at import from its file's name, or the name a
// person gave it; never ''. (The default is there for ALTER TABLE, which
// adds it to an older database's rows before they are named.)
#define KIT_LOGS_PC "  pc TEXT NOT NULL DEFAULT ''"

// The index of the intervals (log_store.h), in the schema and made by the
// migration to version 5.
#define KIT_CREATE_INTERVALS_INDEX                                              \
  "CREATE INDEX IF NOT EXISTS " KIT_INTERVALS_INDEX " ON lines (id, kind, iday, day, hhmm,"  \
  " hours, flags, account_id) WHERE kind = " KIT_SQL(KIT_KIND_I) ";"

// The current schema, made whole in a new database.
const char* const kSchema = KIT_FILES_TABLE R"sql(
CREATE TABLE logs (
  id INTEGER PRIMARY KEY,
  size INTEGER NOT NULL,
  hash TEXT NOT NULL,          -- SHA-256 of the content, hex
  records INTEGER NOT NULL,
  first_date INTEGER NOT NULL, -- yyyymmdd, 0: no record
  last_date INTEGER NOT NULL,
  imported_at TEXT NOT NULL,   -- UTC
  dumper_exit INTEGER NOT NULL,
  first_line INTEGER NOT NULL, -- its lines are first_line..last_line
  last_line INTEGER NOT NULL,
)sql" KIT_LOGS_PC R"sql(
);
CREATE INDEX logs_by_hash ON logs(hash);
CREATE TABLE names (
  id INTEGER PRIMARY KEY,
  spelling TEXT NOT NULL UNIQUE   -- the log's bytes; reports fold them with the
);                                -- code page (cp_fold)
CREATE TABLE lines (
  id INTEGER PRIMARY KEY,
  day INTEGER NOT NULL,        -- own date, yyyymmdd as stored
  iday INTEGER NOT NULL,       -- the date it counts on: its interval's
  hhmm INTEGER NOT NULL,       -- the time the dump shows, hours * 100 + minutes
  kind INTEGER NOT NULL,       -- 0 S, 1 I, 2 P, 3 D
  keys INTEGER,                -- NULL: not established, or a lone k
  flags INTEGER NOT NULL,      -- 1 in thousands, 2 lone k, 4 Control-C, 8 ended a run,
                               -- 16 blank interval counted as its parts (unknown),
                               -- 32 P or D before any S or I: an interval as well
  hours REAL,                  -- NULL: not established; of a P or D line whose
                               -- period ran past its interval's end, the part
                               -- before it (keys likewise, exact); of an S or I
                               -- line, at least what its P and D lines add up to
  elapsed TEXT,                -- the dump's elapsed field when wider than 8,
                               -- not that of hours, or of an S or I line, else NULL
  raw_keys TEXT,               -- the dump's keystroke field when not that of keys,
                               -- or of an S or I line
  name_id INTEGER,             -- S, I, P: its text; D that ended a run: the program
  account_id INTEGER           -- the account in effect; NULL: none
);
)sql" KIT_CREATE_INTERVALS_INDEX R"sql(
-- The summary's figures over all dates, added up at import per log, kind,
-- account (0: none) and program (P lines; else 0): a summary reads these
-- few rows, not every line. A P or D line before any S or I adds to an S
-- row of no account as well.
CREATE TABLE sums (
  log_id INTEGER NOT NULL,
  kind INTEGER NOT NULL,
  account_id INTEGER NOT NULL,
  name_id INTEGER NOT NULL,
  count INTEGER NOT NULL,
  unknown INTEGER NOT NULL,
  hours REAL NOT NULL,
  keys INTEGER NOT NULL,
  rounded INTEGER NOT NULL,
  lone_k INTEGER NOT NULL,
  PRIMARY KEY (log_id, kind, account_id, name_id)
) WITHOUT ROWID;
)sql";

// A table set this program made before it marked its files: a throwaway
// import, rebuilt on every run.
bool IsUnmarkedOldImport(Db& db) {
  Statement st;
  if (!PrepareSql(db, "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_schema"
                      " WHERE type = 'table' ORDER BY name)",
                  st) ||
      !StepRow(db, st)) {
    return false;
  }
  if (ColumnText(st, 0) != "intervals,lines,runs") return false;
  Statement raw;
  return PrepareSql(db, "SELECT 1 FROM pragma_table_info('lines') WHERE name = 'raw'", raw) &&
         StepRow(db, raw);
}

// What the file holds: ours (version), empty, or someone else's.
enum class DbKind { kEmpty, kOurs, kOldImport, kForeign, kNewer };

bool ClassifyDb(Db& db, DbKind& kind, int64_t& version) {
  // One statement, so one snapshot: read apart, the marks and the tables
  // could come from before and after another run's creation of the file,
  // and a database half seen (tables, no marks) looks like someone else's.
  Statement st;
  if (!PrepareSql(db,
                  "SELECT (SELECT application_id FROM pragma_application_id),"
                  " (SELECT user_version FROM pragma_user_version),"
                  " (SELECT COUNT(*) FROM sqlite_schema)",
                  st) ||
      !StepRow(db, st)) {
    return false;
  }
  int64_t app = ColumnInt(st, 0);
  version = ColumnInt(st, 1);
  int64_t tables = ColumnInt(st, 2);
  if (app == kApplicationId) {
    kind = version > kSchemaVersion ? DbKind::kNewer : DbKind::kOurs;
  } else if (app != 0 || version != 0) {
    kind = DbKind::kForeign;
  } else if (tables == 0) {
    kind = DbKind::kEmpty;
  } else {
    kind = IsUnmarkedOldImport(db) ? DbKind::kOldImport : DbKind::kForeign;
  }
  return true;
}

// A database of another program or of a newer schema is left untouched;
// true (with error set) for those.
bool RefusesStranger(DbKind kind, int64_t version, const std::string& path, std::string& error) {
  if (kind == DbKind::kForeign) {
    error = "the database " + path + " was not made by tavixrpt; it is left untouched";
    return true;
  }
  if (kind == DbKind::kNewer) {
    error = "the database " + path + " was made by a newer tavixrpt (schema version " +
            std::to_string(version) + "); it is left untouched";
    return true;
  }
  return false;
}

}  // namespace

bool CreateImportSchema(Db& db) { return ExecSql(db, kSchema); }

namespace {

bool CreateSchema(Db& db) {
  char marks[128];
  std::snprintf(marks, sizeof marks, "PRAGMA application_id = %d; PRAGMA user_version = %d;",
                kApplicationId, kSchemaVersion);
  return ExecSql(db, kSchema) && ExecSql(db, marks);
}

// Version 1 kept the file's name, path and mtime in its content's row, so
// two files of one content shared a row, and a change of one file dropped
// the other's import. Version 2 keeps them in `files`. Version 1 replaced a
// path's import under the write lock, so each path had one row; should two
// rows share a path all the same, the newer import keeps it.
const char* const kVersion1To2 = KIT_FILES_TABLE R"sql(
INSERT OR IGNORE INTO files (name, real_path, mtime, mtime_ns, log_id)
  SELECT name, real_path, mtime, mtime_ns, id FROM logs ORDER BY id DESC;
DROP INDEX logs_by_path;
ALTER TABLE logs DROP COLUMN name;
ALTER TABLE logs DROP COLUMN real_path;
ALTER TABLE logs DROP COLUMN mtime;
ALTER TABLE logs DROP COLUMN mtime_ns;
PRAGMA user_version = 2;
)sql";

// The way out of a damaged database: its logs are its source.
std::string WayOut(const std::string& path) {
  return "the logs are its source: tavixrpt --db " + path +
         " --rebuild imports again every stored log whose file is still there";
}

// What a file that SQLite takes for no database holds.
std::string NotADatabase(const std::string& path) {
  unsigned char header[16] = {};
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  ssize_t got = fd >= 0 ? pread(fd, header, sizeof header, 0) : -1;
  if (fd >= 0) close(fd);
  std::string what;
  if (got < static_cast<ssize_t>(sizeof header)) {
    what = "it is shorter than a database header";
  } else if (std::all_of(header, header + sizeof header, [](unsigned char c) { return c == 0; })) {
    what = "its first bytes, where a database begins with its header, are all zeros";
  } else if (std::memcmp(header, "SQLite format 3", 16) == 0) {
    what = "its database header is damaged";
  } else {
    what = "it does not begin with a database header";
  }
  return "the file " + path + " is not a database: " + what + "; it is left untouched";
}

// Version 3 has version 2's tables, and seals on its pages: the version is
// raised first (an older tavixrpt then leaves the file alone), and the
// seals are written by a VACUUM after the commit (SealPages).
const char* const kVersion2To3 = "PRAGMA user_version = 3;";

// Version 4 names each log's PC (logs.pc) and drops the names' `fold` and
// `base`, which no report read: reports fold with the code page. The PCs
// are named from their files' names after this (NameUnnamedPcs).
const char* const kVersion3To4 = R"sql(
PRAGMA user_version = 4;
ALTER TABLE names DROP COLUMN fold;
ALTER TABLE names DROP COLUMN base;
ALTER TABLE logs ADD COLUMN)sql" KIT_LOGS_PC ";";

// Version 5 has the index of the intervals.
const char* const kVersion4To5 = "PRAGMA user_version = 5;" KIT_CREATE_INTERVALS_INDEX;

#undef KIT_FILES_TABLE
#undef KIT_LOGS_PC
#undef KIT_CREATE_INTERVALS_INDEX

void Fail(Db& db, const std::string& path, std::string& error) { error = StoreProblem(db, path); }

// Rows are checked before an older database is sealed, so that damage is
// never sealed in: PRAGMA quick_check for the structure, CheckStoredRows
// for the rows. False with error set when they fail.
bool RowsAreSound(Db& db, const std::string& path, std::string& error) {
  Statement st;
  if (!PrepareSql(db, "PRAGMA quick_check(1)", st) || !StepRow(db, st)) {
    Fail(db, path, error);
    return false;
  }
  std::string verdict = ColumnText(st, 0);
  std::vector<StoreFinding> findings;
  if (verdict == "ok" && !CheckStoredRows(db, findings)) {
    Fail(db, path, error);
    return false;
  }
  if (verdict != "ok" || !findings.empty()) {
    std::string what = verdict != "ok" ? verdict : findings[0].where + ": " + findings[0].what;
    error = "the database " + path + " is damaged: " + what + "; " + "it was found so as it was"
            " brought up to date, and is left as it was; " + WayOut(path);
    return false;
  }
  return true;
}

// Each log of no PC name yet, in the order of their ids, gets the one the
// name of its first file gives, made unique.
bool NameUnnamedPcs(Db& db) {
  Statement logs, name;
  if (!PrepareSql(db,
                  "SELECT g.id, IFNULL((SELECT f.name FROM files f WHERE f.log_id = g.id"
                  " ORDER BY f.id LIMIT 1), '') FROM logs g WHERE g.pc = '' ORDER BY g.id",
                  logs) ||
      !PrepareSql(db, "UPDATE logs SET pc = ?2 WHERE id = ?1", name)) {
    return false;
  }
  // Read whole first: the updates must not meet the rows still to come.
  std::vector<std::pair<int64_t, std::string>> unnamed;
  while (StepRow(db, logs)) unnamed.emplace_back(ColumnInt(logs, 0), ColumnText(logs, 1));
  if (!db.error.empty()) return false;
  for (const auto& [id, file_name] : unnamed) {
    std::string pc;
    if (!UniquePcName(db, DefaultPcName(file_name), pc)) return false;
    BindInt(name, 1, id);
    BindText(name, 2, pc);
    if (!StepDone(db, name)) return false;
  }
  return true;
}

// Migrations go by user_version: each step takes version n to n + 1 inside
// the caller's transaction. The rows are checked once the steps are done,
// before the commit: a database found damaged is left as it was, so that
// damage is never carried into the new version (nor sealed: SealPages).
bool MigrateSchema(Db& db, int64_t version, const std::string& path, std::string& error) {
  if (version == 1) {
    if (!ExecSql(db, kVersion1To2)) {
      Fail(db, path, error);
      return false;
    }
    version = 2;
  }
  if (version == 2) {
    if (!ExecSql(db, kVersion2To3)) {
      Fail(db, path, error);
      return false;
    }
    version = 3;
  }
  if (version == 3) {
    if (!ExecSql(db, kVersion3To4) || !NameUnnamedPcs(db)) {
      Fail(db, path, error);
      return false;
    }
    version = 4;
  }
  if (version == 4) {
    if (!ExecSql(db, kVersion4To5)) {
      Fail(db, path, error);
      return false;
    }
    version = 5;
  }
  return version == kSchemaVersion && RowsAreSound(db, path, error);
}

bool OpenStore(Db& db, const std::string& path, bool may_seal, std::string& error);

// Creates the schema in a database of none, or migrates an older one, under
// the write lock, deciding again there: another run may have done it in
// between.
bool CreateOrMigrate(Db& db, const std::string& path, DbKind kind, int64_t version,
                     std::string& error) {
  if (!ExecSql(db, "BEGIN IMMEDIATE")) {
    Fail(db, path, error);
    return false;
  }
  bool ok = ClassifyDb(db, kind, version);
  if (ok && RefusesStranger(kind, version, path, error)) {
    ExecSql(db, "ROLLBACK");
    return false;
  }
  if (ok && kind == DbKind::kOldImport) {
    ok = ExecSql(db, "DROP TABLE runs; DROP TABLE intervals; DROP TABLE lines;");
    kind = DbKind::kEmpty;
  }
  if (!ok) {
    Fail(db, path, error);
  } else if (kind == DbKind::kEmpty) {
    ok = CreateSchema(db);
    if (!ok) Fail(db, path, error);
  } else if (version != kSchemaVersion) {
    ok = MigrateSchema(db, version, path, error);  // says why when it fails
  }
  if (ok && !ExecSql(db, "COMMIT")) {
    Fail(db, path, error);
    ok = false;
  }
  if (!ok) ExecSql(db, "ROLLBACK");
  return ok;
}

// Seals every page of a database that has none: the rows are checked, then
// a VACUUM rewrites each page with its seal; the connection is then opened
// again, its reads checked.
bool SealPages(Db& db, const std::string& path, std::string& error) {
  if (!ExecSql(db, "BEGIN IMMEDIATE")) {
    Fail(db, path, error);
    return false;
  }
  bool sound = RowsAreSound(db, path, error);
  ExecSql(db, "ROLLBACK");
  if (!sound) return false;
  if (!StartSealing(db.handle) || !ReserveSealBytes(db.handle) || !ExecSql(db, "VACUUM") ||
      !ExecSql(db, "PRAGMA wal_checkpoint(TRUNCATE)")) {
    Fail(db, path, error);
    return false;
  }
  return OpenStore(db, path, false, error);
}

// A content's facts, as columns from `at` on (KIT_CONTENT_COLUMNS).
#define KIT_CONTENT_COLUMNS "g.size, g.hash, g.records, g.first_date, g.last_date, g.imported_at," \
                            " g.dumper_exit, g.pc"
void ReadContentColumns(Statement& st, int at, StoredLog& log) {
  log.size = ColumnInt(st, at);
  log.hash = ColumnText(st, at + 1);
  log.records = ColumnInt(st, at + 2);
  log.first_date = DateText(ColumnInt(st, at + 3));
  log.last_date = DateText(ColumnInt(st, at + 4));
  log.imported_at = ColumnText(st, at + 5);
  log.dumper_exit = static_cast<int>(ColumnInt(st, at + 6));
  log.pc = ColumnText(st, at + 7);
}

const char* const kLogColumns = "SELECT f.id, f.name, f.real_path, f.mtime, " KIT_CONTENT_COLUMNS
                                " FROM files f JOIN logs g ON g.id = f.log_id";

StoredLog ReadStoredLog(Statement& st) {
  StoredLog log;
  log.id = ColumnInt(st, 0);
  log.name = ColumnText(st, 1);
  log.real_path = ColumnText(st, 2);
  log.mtime = ColumnInt(st, 3);
  ReadContentColumns(st, 4, log);
  return log;
}

// How the -wal and -shm files beside a database in WAL mode stand for a
// reader: both there (SQLite reads through them), or a -wal that holds no
// frame (or none) and not both: the database file holds every commit. A
// link or other non-file at either name counts as both there, so that the
// opening refuses it by name (CheckBesideFiles).
enum class WalFiles { kBoth, kNoFrames, kFramesWithoutShm };

WalFiles ReadWalFiles(const std::string& path) {
  struct stat wal, shm;
  bool have_wal = lstat((path + "-wal").c_str(), &wal) == 0;
  bool have_shm = lstat((path + "-shm").c_str(), &shm) == 0;
  if (have_wal && have_shm) return WalFiles::kBoth;
  if ((have_wal && !S_ISREG(wal.st_mode)) || (have_shm && !S_ISREG(shm.st_mode))) {
    return WalFiles::kBoth;
  }
  return !have_wal || wal.st_size == 0 ? WalFiles::kNoFrames : WalFiles::kFramesWithoutShm;
}

// The database file's header gives 2 as its read and write versions.
bool InWalMode(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  unsigned char header[20];
  bool wal = pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
             header[18] == 2 && header[19] == 2;
  close(fd);
  return wal;
}

// What the opened database holds, a stranger's refused; false with error
// set.
bool ClassifyOpened(Db& db, const std::string& path, DbKind& kind, int64_t& version,
                    std::string& error) {
  if (!ClassifyDb(db, kind, version)) {
    Fail(db, path, error);
    return false;
  }
  return !RefusesStranger(kind, version, path, error);
}

// Opens, creates or migrates (OpenLogStore); may_seal: an unsealed
// database of this version is sealed, else it is refused.
bool OpenStore(Db& db, const std::string& path, bool may_seal, std::string& error) {
  if (!OpenDb(db, path, kBusyWaitMs) || !RegisterNameFolds(db)) {
    error = "cannot open the database " + path + ": " + db.error;
    return false;
  }
  DbKind kind;
  int64_t version = 0;
  if (!ClassifyOpened(db, path, kind, version, error)) return false;
  // Larger pages for a new file: fewer, fuller pages for millions of lines;
  // each with the bytes of its seal reserved before the first is written.
  if (kind == DbKind::kEmpty &&
      (!ExecSql(db, "PRAGMA page_size = 16384") || !ReserveSealBytes(db.handle))) {
    Fail(db, path, error);
    return false;
  }
  // WAL lets reports read while another run imports; NORMAL is durable at
  // each commit's checkpoint and keeps the import fast. The switch to WAL
  // (once, by the run that makes the file) does not wait on the busy
  // handler when another run has the file open: it is retried here.
  bool wal = false;
  for (int waited_ms = 0; !wal; waited_ms += 10) {
    wal = ExecSql(db, "PRAGMA journal_mode = WAL");
    if (wal || !FailedOnBusy(db) || waited_ms >= kBusyWaitMs) break;
    usleep(10000);
  }
  if (!wal || !KeepWalFiles(db) ||
      !ExecSql(db, "PRAGMA synchronous = NORMAL; PRAGMA cache_size = -16384;"
                   " PRAGMA temp_store = FILE;") ||
      // A kept -wal is cut to 4 MiB at each restart and to nothing when the
      // last connection closes: kept, it must not double the database.
      !ExecSql(db, "PRAGMA journal_size_limit = 4194304") ||
      !ExecSql(db, kChosenTable)) {
    Fail(db, path, error);
    return false;
  }
  if ((kind != DbKind::kOurs || version != kSchemaVersion) &&
      !CreateOrMigrate(db, path, kind, version, error)) {
    return false;
  }
  if (DbSealState(db.handle) == SealState::kSealed) return true;
  if (may_seal) return SealPages(db, path, error);
  error = "cannot seal the pages of the database " + path;
  return false;
}

}  // namespace

std::string DateText(int64_t d) {
  if (d == 0) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", static_cast<int>(d / 10000),
                static_cast<int>(d / 100 % 100), static_cast<int>(d % 100));
  return text;
}

bool OpenLogStore(Db& db, const std::string& path, std::string& error) {
  return OpenStore(db, path, true, error);
}

StoreWatch::~StoreWatch() {
  if (fd >= 0) close(fd);
}

namespace {

// Whether this user may write the database and make files beside it.
bool MayWriteStore(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  return access(path.c_str(), W_OK) == 0 && access(folder.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

namespace {

void StopWatching(StoreWatch* watch) {
  if (watch != nullptr && watch->fd >= 0) {
    close(watch->fd);
    watch->fd = -1;
  }
}

// How a reader opens the database: through SQLite's locks, as an immutable
// file under the watch, or as a writer would.
enum class ReadWay { kLocked, kImmutable, kAsWriter };

// SQLite reads a database in WAL mode through its -wal and -shm files and
// makes them where they are missing, if it can: a reader makes nothing, so
// without them the file is read as immutable, under a watch.
bool ChooseReadWay(const std::string& path, StoreWatch* watch, bool may_write, ReadWay& way,
                   std::string& error) {
  way = ReadWay::kLocked;
  WalFiles files = InWalMode(path) ? ReadWalFiles(path) : WalFiles::kBoth;
  if (files != WalFiles::kBoth && watch == nullptr) {
    error = "cannot read the database " + path + ": it is in WAL mode and its " + path +
            "-shm file is missing, which SQLite needs to read it and cannot make here;"
            " a run by a user who can write its folder makes it again";
    return false;
  }
  if (files == WalFiles::kNoFrames) {
    // Watched before the files are looked at again: a writer that starts
    // after this is seen.
    watch->fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch->fd < 0 || inotify_add_watch(watch->fd, path.c_str(), IN_MODIFY | IN_DONT_FOLLOW) < 0) {
      error = "cannot watch the database " + path + ": " + std::strerror(errno);
      return false;
    }
    files = ReadWalFiles(path);
    if (files == WalFiles::kNoFrames) way = ReadWay::kImmutable;
    if (files != WalFiles::kNoFrames) StopWatching(watch);
  }
  if (files == WalFiles::kFramesWithoutShm) {
    // A database copied with its -wal but not its -shm, or a -shm removed
    // after a crash: a writer rebuilds the -shm from the -wal (whose pages
    // OpenDb checks first), as SQLite recovers any -wal; a reader cannot.
    if (!may_write || !MayWriteStore(path)) {
      error = "cannot read the database " + path + ": its " + path +
              "-wal holds changes that SQLite reads through a " + path +
              "-shm file, which is missing; a run that may write the database makes it again";
      return false;
    }
    StopWatching(watch);
    way = ReadWay::kAsWriter;
  }
  return true;
}

// An older version is migrated once, pages are sealed once, and a file
// that holds no database of ours yet made one: each takes a writer.
bool OpenToBringUpToDate(Db& db, const std::string& path, DbKind kind, int64_t version,
                         StoreWatch* watch, bool may_write, std::string& error) {
  StopWatching(watch);
  if (!may_write) {
    error = "the database " + path +
            (kind == DbKind::kOurs && version != kSchemaVersion
                 ? " is of an older version (" + std::to_string(version) + ")"
                 : std::string(" is not sealed yet")) +
            " and must be brought up to date by a run that may write it (tavixrpt --db " + path +
            " --logs)";
    return false;
  }
  if (OpenLogStore(db, path, error)) return true;
  // Said so where this user may not write it; damage is said as such.
  bool may_not_write = db.error_code == SQLITE_READONLY || db.error_code == SQLITE_CANTOPEN ||
                       db.error_code == SQLITE_PERM;
  if (kind == DbKind::kOurs && version != kSchemaVersion && may_not_write) {
    error = "the database " + path + " is of an older version (" + std::to_string(version) +
            ") and must be brought up to date by a run that may write it; " + error;
  }
  return false;
}

}  // namespace

bool OpenLogStoreToRead(Db& db, const std::string& path, std::string& error, StoreWatch* watch,
                        bool make_if_none, bool may_write) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0 && errno == ENOENT) {
    if (make_if_none) return OpenLogStore(db, path, error);
    error = "no database at " + path;
    return false;
  }
  ReadWay way;
  if (!ChooseReadWay(path, watch, may_write, way, error)) return false;
  if (way == ReadWay::kAsWriter) return OpenLogStore(db, path, error);
  if (!(way == ReadWay::kImmutable ? OpenDbImmutable(db, path)
                                   : OpenDbReadOnly(db, path, kBusyWaitMs)) ||
      !RegisterNameFolds(db)) {
    error = "cannot open the database " + path + ": " + db.error;
    return false;
  }
  DbKind kind;
  int64_t version = 0;
  if (!ClassifyOpened(db, path, kind, version, error)) return false;
  if (kind != DbKind::kOurs && !make_if_none) {
    error = "no database at " + path;
    return false;
  }
  if (kind != DbKind::kOurs || version != kSchemaVersion ||
      DbSealState(db.handle) != SealState::kSealed) {
    return OpenToBringUpToDate(db, path, kind, version, watch, may_write, error);
  }
  // The per-connection table of the report's logs is in the temporary
  // database, which a read-only connection may still write.
  if (!ExecSql(db, "PRAGMA cache_size = -16384; PRAGMA temp_store = FILE;") ||
      !ExecSql(db, kChosenTable)) {
    Fail(db, path, error);
    return false;
  }
  return true;
}

std::string StoreProblem(Db& db, const std::string& path) {
  if (FailedOnBusy(db)) return LockedProblem(db, path);
  std::string damage = DamageProblem(db, path);
  if (!damage.empty()) return damage;
  return "cannot use the database " + path + ": " + db.error;
}

std::string DamageProblem(Db& db, const std::string& path) {
  PageFault fault;
  if (TakePageFault(fault)) {
    return "the database " + path + " is damaged: " + DescribePageFault(fault) + "; " +
           WayOut(path);
  }
  if (db.error_code == SQLITE_NOTADB) return NotADatabase(path);
  if (db.error_code == SQLITE_CORRUPT) {
    // SQLite's "malformed" says nothing of what; a file cut short is told.
    CutShort cut;
    std::string what = FindCutShort(path, cut) ? DescribeCutShort(cut) : db.error;
    return "the database " + path + " is damaged: " + what + "; " + WayOut(path);
  }
  return "";
}

std::string LockedProblem(const Db& db, const std::string& path) {
  LockHolder holder = FindLockHolder(db);
  std::string who = holder.is_tavixrpt ? "another run of tavixrpt" : "another program";
  if (holder.pid > 0) {
    who += " (" + (holder.is_tavixrpt || holder.program.empty() ? "" : holder.program + ", ") +
           "process " + std::to_string(holder.pid) + ")";
  }
  return "the database " + path + " stayed locked by " + who + " for " +
         std::to_string(kBusyWaitMs / 1000) + " s; try again when it has finished";
}

bool CheckUnwrittenWhileRead(const StoreWatch& watch, const std::string& path,
                             std::string& error) {
  if (watch.fd < 0) return true;
  char events[4096];
  ssize_t got = read(watch.fd, events, sizeof events);
  if (got < 0 && errno == EAGAIN) return true;
  error = "the database " + path + " was written while it was read; run the report again";
  return false;
}

bool ReadLogFacts(int fd, const std::string& name, LogFacts& facts, std::string& error) {
  struct stat info;
  if (fstat(fd, &info) != 0) {
    error = "cannot read " + name + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    error = name + " is not a regular file";
    return false;
  }
  facts.name = name;
  char real[4096];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = readlink(link.c_str(), real, sizeof real - 1);
  facts.real_path = n > 0 ? std::string(real, static_cast<size_t>(n)) : name;
  facts.size = info.st_size;
  facts.mtime = info.st_mtim.tv_sec;
  facts.mtime_ns = info.st_mtim.tv_nsec;

  ContentHash hash;
  static thread_local unsigned char buffer[1 << 16];
  int64_t at = 0;
  for (;;) {
    ssize_t got = pread(fd, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = "cannot read " + name + ": " + std::strerror(errno);
      return false;
    }
    if (got == 0) break;
    AddToHash(hash, buffer, static_cast<size_t>(got));
    at += got;
  }
  facts.hash = FinishHash(hash);
  if (facts.hash.empty()) {
    error = "cannot hash " + name;
    return false;
  }
  // A file still being written: the size we hashed is the size we import.
  facts.size = at;
  return true;
}

bool FindLogByHash(Db& db, const std::string& hash, int64_t& log_id) {
  db.error.clear();
  log_id = 0;
  Statement st;
  if (!PrepareSql(db, "SELECT id FROM logs WHERE hash = ?1 ORDER BY id LIMIT 1", st)) return false;
  BindText(st, 1, hash);
  if (StepRow(db, st)) log_id = ColumnInt(st, 0);
  return db.error.empty();
}

bool FindFileByPath(Db& db, const std::string& real_path, StoredFile& file) {
  db.error.clear();
  file = StoredFile{};
  Statement st;
  if (!PrepareSql(db, "SELECT id, log_id, name FROM files WHERE real_path = ?1", st)) return false;
  BindText(st, 1, real_path);
  if (StepRow(db, st)) {
    file.id = ColumnInt(st, 0);
    file.log_id = ColumnInt(st, 1);
    file.name = ColumnText(st, 2);
  }
  return db.error.empty();
}

bool PutFile(Db& db, const LogFacts& f, int64_t log_id, int64_t& file_id) {
  Statement st;
  if (!PrepareSql(db,
                  "INSERT INTO files (name, real_path, mtime, mtime_ns, log_id)"
                  " VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (real_path) DO UPDATE SET"
                  " name = excluded.name, mtime = excluded.mtime, mtime_ns = excluded.mtime_ns,"
                  " log_id = excluded.log_id RETURNING id",
                  st)) {
    return false;
  }
  BindText(st, 1, f.name);
  BindText(st, 2, f.real_path);
  BindInt(st, 3, f.mtime);
  BindInt(st, 4, f.mtime_ns);
  BindInt(st, 5, log_id);
  if (!StepRow(db, st)) return false;
  file_id = ColumnInt(st, 0);
  return !StepRow(db, st) && db.error.empty();
}

bool DeleteLog(Db& db, int64_t log_id) {
  Statement lines, log, sums;
  if (!PrepareSql(db,
                  "DELETE FROM lines WHERE id BETWEEN (SELECT first_line FROM logs WHERE id = ?1)"
                  " AND (SELECT last_line FROM logs WHERE id = ?1)",
                  lines) ||
      !PrepareSql(db, "DELETE FROM logs WHERE id = ?1", log) ||
      !PrepareSql(db, "DELETE FROM sums WHERE log_id = ?1", sums)) {
    return false;
  }
  BindInt(lines, 1, log_id);
  BindInt(log, 1, log_id);
  BindInt(sums, 1, log_id);
  return StepDone(db, lines) && StepDone(db, sums) && StepDone(db, log);
}

bool NextLogId(Db& db, int64_t& id) {
  Statement st;
  if (!PrepareSql(db, "SELECT IFNULL(MAX(id), 0) + 1 FROM logs", st) || !StepRow(db, st)) {
    return false;
  }
  id = ColumnInt(st, 0);
  return true;
}

bool InsertLog(Db& db, const LogFacts& f, const ImportedLog& imported, int64_t log_id) {
  Statement st;
  if (!PrepareSql(db,
                  "INSERT INTO logs (id, size, hash, records, first_date, last_date, imported_at,"
                  " dumper_exit, first_line, last_line, pc)"
                  " VALUES (?13, ?3, ?6, ?7, ?8, ?9,"
                  " strftime('%Y-%m-%d %H:%M:%S', 'now'), ?10, ?11, ?12, ?14)",
                  st)) {
    return false;
  }
  BindInt(st, 13, log_id);
  BindInt(st, 3, f.size);
  BindText(st, 6, f.hash);
  BindInt(st, 7, imported.records);
  BindInt(st, 8, imported.first_date);
  BindInt(st, 9, imported.last_date);
  BindInt(st, 10, imported.dumper_exit);
  BindInt(st, 11, imported.first_line);
  BindInt(st, 12, imported.last_line);
  BindText(st, 14, imported.pc);
  return StepDone(db, st);
}

bool NextLineId(Db& db, int64_t& id) {
  Statement st;
  if (!PrepareSql(db, "SELECT IFNULL(MAX(id), 0) + 1 FROM lines", st) || !StepRow(db, st)) {
    return false;
  }
  id = ColumnInt(st, 0);
  return true;
}

bool ClearChosenLogs(Db& db) { return ExecSql(db, "DELETE FROM temp.chosen"); }

bool AddChosenLog(Db& db, int64_t log_id, const std::string& name) {
  Statement st;
  if (!PrepareSql(db,
                  "INSERT OR IGNORE INTO temp.chosen (log_id, name, place)"
                  " VALUES (?1, ?2, (SELECT COUNT(*) FROM temp.chosen))",
                  st)) {
    return false;
  }
  BindInt(st, 1, log_id);
  BindText(st, 2, name);
  return StepDone(db, st);
}

bool ChooseAllLogs(Db& db) {
  // Each content once, by the name of the first file that holds it.
  return ClearChosenLogs(db) &&
         ExecSql(db, "INSERT OR IGNORE INTO temp.chosen (log_id, name, place)"
                     " SELECT log_id, name, id FROM files ORDER BY id");
}

bool LogInUse(Db& db, int64_t log_id, bool& in_use) {
  Statement st;
  if (!PrepareSql(db, "SELECT EXISTS (SELECT 1 FROM files WHERE log_id = ?1)", st)) return false;
  BindInt(st, 1, log_id);
  if (!StepRow(db, st)) return false;
  in_use = ColumnInt(st, 0) != 0;
  return true;
}

bool QueryStoredLogs(Db& db, std::vector<StoredLog>& logs) {
  db.error.clear();
  logs.clear();
  Statement st;
  if (!PrepareSql(db, (std::string(kLogColumns) + " ORDER BY f.id").c_str(), st)) return false;
  while (StepRow(db, st)) logs.push_back(ReadStoredLog(st));
  return db.error.empty();
}

bool QueryStoredContent(Db& db, int64_t log_id, StoredLog& log) {
  db.error.clear();
  log = StoredLog{};
  Statement st;
  if (!PrepareSql(db, "SELECT " KIT_CONTENT_COLUMNS " FROM logs g WHERE g.id = ?1", st)) {
    return false;
  }
  BindInt(st, 1, log_id);
  if (!StepRow(db, st)) {
    if (db.error.empty()) db.error = "no such log";
    return false;
  }
  ReadContentColumns(st, 0, log);
  return true;
}

bool QueryStoredLog(Db& db, int64_t log_id, StoredLog& log) {
  db.error.clear();
  Statement st;
  if (!PrepareSql(db, (std::string(kLogColumns) + " WHERE f.id = ?1").c_str(), st)) return false;
  BindInt(st, 1, log_id);
  if (!StepRow(db, st)) {
    if (db.error.empty()) db.error = "no such log";
    return false;
  }
  log = ReadStoredLog(st);
  return true;
}

namespace {

// Each log's figures from its lines, as the import adds them up (a P or D
// line before any S or I counts for an S row of no account as well),
// against its rows in `sums`: one row per disagreement. The two sides are
// paired by one grouping (a sort), not by a join: SQLite joins two
// materialized tables by scanning one for each row of the other, which
// took minutes for a log of 100,000 accounts.
const char* const kSumsAgainstLines = R"sql(
WITH counted AS (
  SELECT kind, account_id, name_id, keys, flags, hours FROM lines
    WHERE id BETWEEN ?1 AND ?2
  UNION ALL
  SELECT 0, account_id, name_id, keys, flags, hours FROM lines
    WHERE id BETWEEN ?1 AND ?2 AND flags & )sql" KIT_SQL(KIT_FLAG_OWN_INTERVAL) R"sql( != 0
), added AS (
  SELECT kind, IFNULL(account_id, 0) AS account_id,
         CASE kind WHEN 2 THEN IFNULL(name_id, 0) ELSE 0 END AS name_id,
         COUNT(*) AS count,
         SUM(hours IS NULL OR flags & )sql" KIT_SQL(KIT_FLAG_LEAST) R"sql( != 0) AS unknown,
         TOTAL(hours) AS hours, SUM(IFNULL(keys, 0)) AS keys,
         MAX(flags & )sql" KIT_SQL(KIT_FLAG_ROUNDED) R"sql() AS rounded,
         SUM(flags & )sql" KIT_SQL(KIT_FLAG_LONE_K) R"sql( != 0) AS lone_k
    FROM counted GROUP BY 1, 2, 3
), paired AS (
  SELECT 0 AS side, * FROM added
  UNION ALL
  SELECT 1, kind, account_id, name_id, count, unknown, hours, keys, rounded, lone_k
    FROM sums WHERE log_id = ?3
), joined AS (
  SELECT kind, account_id, name_id, SUM(side = 0) = 0 AS no_lines, SUM(side = 1) = 0 AS no_sums,
         MAX(CASE side WHEN 0 THEN count END) AS a_count,
         MAX(CASE side WHEN 1 THEN count END) AS s_count,
         MAX(CASE side WHEN 0 THEN unknown END) AS a_unknown,
         MAX(CASE side WHEN 1 THEN unknown END) AS s_unknown,
         MAX(CASE side WHEN 0 THEN hours END) AS a_hours,
         MAX(CASE side WHEN 1 THEN hours END) AS s_hours,
         MAX(CASE side WHEN 0 THEN keys END) AS a_keys,
         MAX(CASE side WHEN 1 THEN keys END) AS s_keys,
         MAX(CASE side WHEN 0 THEN rounded END) AS a_rounded,
         MAX(CASE side WHEN 1 THEN rounded END) AS s_rounded,
         MAX(CASE side WHEN 0 THEN lone_k END) AS a_lone_k,
         MAX(CASE side WHEN 1 THEN lone_k END) AS s_lone_k
    FROM paired GROUP BY 1, 2, 3
)
SELECT kind, account_id, name_id, no_lines, no_sums, a_count, s_count, a_unknown, s_unknown,
       a_hours, s_hours, a_keys, s_keys, a_rounded, s_rounded, a_lone_k, s_lone_k
  FROM joined
  WHERE no_lines OR no_sums OR a_count != s_count OR a_unknown != s_unknown
     OR a_keys != s_keys OR a_rounded != s_rounded OR a_lone_k != s_lone_k
     OR abs(a_hours - s_hours) > 1e-9 * max(1.0, abs(s_hours))
  ORDER BY 1, 2, 3
)sql";

const char* const kKindLetters = "SIPD";

std::string SumKeyText(Statement& st) {
  int64_t kind = ColumnInt(st, 0);
  std::string text = "the sums of kind ";
  text += kind >= kLineS && kind <= kLineD ? std::string(1, kKindLetters[kind]) : std::to_string(kind);
  text += ", account " + std::to_string(ColumnInt(st, 1));
  if (kind == kLineP) text += ", program " + std::to_string(ColumnInt(st, 2));
  return text;
}

std::string NumberText(Statement& st, int column) {
  if (ColumnIsNull(st, column)) return "none";
  if (sqlite3_column_type(st.handle, column) == SQLITE_FLOAT) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", ColumnReal(st, column));
    return text;
  }
  return std::to_string(ColumnInt(st, column));
}

bool CheckSums(Db& db, int64_t log_id, int64_t first, int64_t last,
               std::vector<StoreFinding>& findings) {
  Statement st;
  if (!PrepareSql(db, kSumsAgainstLines, st)) return false;
  BindInt(st, 1, first);
  BindInt(st, 2, last);
  BindInt(st, 3, log_id);
  const char* const fields[] = {"count", "unknown", "hours", "keys", "rounded", "lone_k"};
  std::string where = "log " + std::to_string(log_id);
  while (StepRow(db, st)) {
    std::string key = SumKeyText(st);
    if (ColumnInt(st, 3) != 0) {
      findings.push_back({where, key + " are stored, but no line adds up to them"});
      continue;
    }
    if (ColumnInt(st, 4) != 0) {
      findings.push_back({where, key + " are missing; its lines add up to " +
                                     NumberText(st, 5) + " lines"});
      continue;
    }
    for (int f = 0; f < 6; ++f) {
      int added = 5 + 2 * f, stored = added + 1;
      std::string a = NumberText(st, added), s = NumberText(st, stored);
      bool same = f == 2 ? std::fabs(ColumnReal(st, added) - ColumnReal(st, stored)) <=
                               1e-9 * std::max(1.0, std::fabs(ColumnReal(st, stored)))
                         : a == s;
      if (!same) {
        findings.push_back({where, key + ": " + fields[f] + " " + s + " stored, its lines add up to " + a});
      }
    }
  }
  return db.error.empty();
}

// Runs a query whose rows are (where, what) findings.
bool AddFindings(Db& db, const char* sql, std::vector<StoreFinding>& findings) {
  Statement st;
  if (!PrepareSql(db, sql, st)) return false;
  while (StepRow(db, st)) findings.push_back({ColumnText(st, 0), ColumnText(st, 1)});
  return db.error.empty();
}

bool HasPcNames(Db& db) {
  Statement st;
  return PrepareSql(db, "SELECT 1 FROM pragma_table_info('logs') WHERE name = 'pc'", st) &&
         StepRow(db, st);
}

// The line ids of the logs, in order of their first: each log's range and
// the lines they hold.
struct LineRanges {
  struct Range {
    int64_t id, first, last;
  };
  std::vector<Range> ranges;  // those that do not run backwards
  int64_t lines = 0;          // lines in them
  int64_t previous_last = 0, previous_id = 0;
};

// One row of the logs (as CheckLogRows reads them), against itself and the
// ranges before it.
void CheckLogRow(Statement& logs, LineRanges& r, std::vector<StoreFinding>& findings) {
  int64_t id = ColumnInt(logs, 0), first = ColumnInt(logs, 1), last = ColumnInt(logs, 2);
  int64_t first_date = ColumnInt(logs, 4), last_date = ColumnInt(logs, 5);
  int64_t exit = ColumnInt(logs, 6), size = ColumnInt(logs, 8), held = ColumnInt(logs, 9);
  std::string hash = ColumnText(logs, 7);
  std::string where = "log " + std::to_string(id);
  std::string range = std::to_string(first) + ".." + std::to_string(last);
  if (last < first - 1) {
    findings.push_back({where, "its line range " + range + " runs backwards"});
  } else {
    if (held != last - first + 1) {
      findings.push_back({where, "its line range " + range + " holds " + std::to_string(held) +
                                     " lines, not " + std::to_string(last - first + 1)});
    }
    if (last >= first) {
      if (r.previous_id != 0 && first <= r.previous_last) {
        findings.push_back({where, "its line range " + range + " overlaps that of log " +
                                       std::to_string(r.previous_id)});
      }
      r.previous_last = std::max(r.previous_last, last);
      r.previous_id = id;
    }
    r.lines += held;
    r.ranges.push_back({id, first, last});
  }
  if (ColumnInt(logs, 3) < 0 || size < 0) {
    findings.push_back({where, "its record count or size is negative"});
  }
  if (exit != kExitOk && exit != kExitElapsedUnknown && exit != kExitBadRecord) {
    findings.push_back({where, "its dumper exit code " + std::to_string(exit) +
                                   " is none the import keeps"});
  }
  if (hash.size() != 64 || hash.find_first_not_of("0123456789abcdef") != std::string::npos) {
    findings.push_back({where, "its content hash is not a SHA-256 in hex"});
  }
  // Dates as stored may go backwards: only a log with records has both.
  if ((first_date == 0) != (last_date == 0)) {
    findings.push_back({where, "its first and last dates " + std::to_string(first_date) +
                                   " and " + std::to_string(last_date) + " disagree"});
  }
}

bool CheckLogRows(Db& db, LineRanges& r, std::vector<StoreFinding>& findings) {
  Statement logs;
  if (!PrepareSql(db,
                  "SELECT id, first_line, last_line, records, first_date, last_date, dumper_exit,"
                  " hash, size, (SELECT COUNT(*) FROM lines WHERE id BETWEEN first_line AND"
                  " last_line) FROM logs ORDER BY first_line, id",
                  logs)) {
    return false;
  }
  while (StepRow(db, logs)) CheckLogRow(logs, r, findings);
  return db.error.empty();
}

}  // namespace

bool CheckStoredRows(Db& db, std::vector<StoreFinding>& findings) {
  db.error.clear();
  LineRanges ranges;
  if (!CheckLogRows(db, ranges, findings)) return false;
  Statement count;
  if (!PrepareSql(db, "SELECT COUNT(*) FROM lines", count) || !StepRow(db, count)) return false;
  if (int64_t stray = ColumnInt(count, 0) - ranges.lines; stray != 0) {
    findings.push_back({"lines", std::to_string(stray) + " lines are in no log's range"});
  }
  if (!AddFindings(db,
                   "SELECT 'line ' || id, 'its kind or flags are none the import writes'"
                   " FROM lines WHERE kind NOT BETWEEN 0 AND 3"
                   " OR flags NOT BETWEEN 0 AND " KIT_SQL(KIT_FLAGS_ALL)
                   " LIMIT 10",
                   findings) ||
      !AddFindings(db,
                   "SELECT 'line ' || id, 'it refers to a name that is not there' FROM lines"
                   " WHERE (name_id IS NOT NULL AND name_id NOT IN (SELECT id FROM names))"
                   " OR (account_id IS NOT NULL AND account_id NOT IN (SELECT id FROM names))"
                   " LIMIT 10",
                   findings) ||
      // PC names came with version 4 (--check reads any version).
      (HasPcNames(db) &&
       !AddFindings(db, "SELECT 'log ' || id, 'it has no PC name' FROM logs WHERE pc = ''",
                    findings)) ||
      !AddFindings(db,
                   "SELECT 'files row ' || id, 'it holds log ' || log_id || ', which is not there'"
                   " FROM files WHERE log_id NOT IN (SELECT id FROM logs)",
                   findings) ||
      !AddFindings(db,
                   "SELECT 'log ' || id, 'no stored file holds it' FROM logs"
                   " WHERE id NOT IN (SELECT log_id FROM files)",
                   findings)) {
    return false;
  }
  for (const LineRanges::Range& r : ranges.ranges) {
    if (!CheckSums(db, r.id, r.first, r.last, findings)) return false;
  }
  return true;
}

bool CheckOurDatabase(Db& db, const std::string& path, int64_t& version, std::string& error) {
  DbKind kind;
  if (!ClassifyOpened(db, path, kind, version, error)) return false;
  if (kind != DbKind::kOurs) {
    error = "no database at " + path;
    return false;
  }
  return true;
}

bool ListStoredFiles(const std::string& path, std::vector<StoredFileEntry>& files,
                     std::string& note, std::string& error) {
  files.clear();
  note.clear();
  struct stat info;
  if (lstat(path.c_str(), &info) != 0 && errno == ENOENT) {
    error = "no database at " + path;
    return false;
  }
  Db db;
  if (!OpenDbReadOnly(db, path, kBusyWaitMs)) {
    std::string refused = db.error;
    if (!OpenDbImmutable(db, path)) {
      error = "cannot open the database " + path + ": " + refused;
      return false;
    }
    note = "the list of stored logs is read from " + path + " alone, as its last checkpoint left"
           " it: " + refused;
  }
  int64_t version = 0;
  if (!CheckOurDatabase(db, path, version, error)) {
    error = "cannot read the list of stored logs: " + error;
    return false;
  }
  // Version 1 kept each file's name and path in its content's row; PC
  // names came with version 4.
  Statement st;
  if (!PrepareSql(db,
                  version == 1   ? "SELECT id, name, real_path, hash, '' FROM logs ORDER BY id"
                  : version <= 3 ? "SELECT f.id, f.name, f.real_path, g.hash, '' FROM files f"
                                   " LEFT JOIN logs g ON g.id = f.log_id ORDER BY f.id"
                                 : "SELECT f.id, f.name, f.real_path, g.hash, g.pc FROM files f"
                                   " LEFT JOIN logs g ON g.id = f.log_id ORDER BY f.id",
                  st)) {
    error = "cannot read the list of stored logs: " + StoreProblem(db, path);
    return false;
  }
  while (StepRow(db, st)) {
    files.push_back({ColumnInt(st, 0), ColumnText(st, 1), ColumnText(st, 2), ColumnText(st, 3),
                     ColumnText(st, 4)});
  }
  if (!db.error.empty()) {
    error = "cannot read the list of stored logs: " + StoreProblem(db, path);
    return false;
  }
  return true;
}

bool RenameStoredFile(Db& db, int64_t file_id, const std::string& name) {
  Statement st;
  if (!PrepareSql(db, "UPDATE files SET name = ?2 WHERE id = ?1", st)) return false;
  BindInt(st, 1, file_id);
  BindText(st, 2, name);
  return StepDone(db, st);
}

std::string DefaultPcName(std::string_view file_name) {
  size_t slash = file_name.rfind('/');
  std::string_view base = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot != std::string_view::npos && dot > 0) base = base.substr(0, dot);
  std::string pc(base.empty() ? std::string_view("PC") : base);
  for (char& c : pc) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return pc;
}

bool PcNameTaken(Db& db, const std::string& pc, bool& taken) {
  // upper() folds ASCII letters alone, as DefaultPcName does.
  Statement st;
  if (!PrepareSql(db, "SELECT EXISTS (SELECT 1 FROM logs WHERE upper(pc) = upper(?1))", st)) {
    return false;
  }
  BindText(st, 1, pc);
  if (!StepRow(db, st)) return false;
  taken = ColumnInt(st, 0) != 0;
  return true;
}

bool UniquePcName(Db& db, const std::string& wanted, std::string& pc) {
  pc = wanted;
  for (int n = 2;; ++n) {
    bool taken = false;
    if (!PcNameTaken(db, pc, taken)) return false;
    if (!taken) return true;
    pc = wanted + "-" + std::to_string(n);
  }
}

bool QueryLogPc(Db& db, int64_t log_id, std::string& pc) {
  db.error.clear();
  pc.clear();
  Statement st;
  if (!PrepareSql(db, "SELECT pc FROM logs WHERE id = ?1", st)) return false;
  BindInt(st, 1, log_id);
  if (StepRow(db, st)) pc = ColumnText(st, 0);
  return db.error.empty();
}

bool RenameLeftLogPc(Db& db, int64_t log_id, std::string& pc, std::string& file) {
  db.error.clear();
  Statement first;
  if (!PrepareSql(db, "SELECT name FROM files WHERE log_id = ?1 ORDER BY id LIMIT 1", first)) {
    return false;
  }
  BindInt(first, 1, log_id);
  if (!StepRow(db, first)) return db.error.empty();  // no file holds it: it goes
  file = ColumnText(first, 0);
  Statement set;
  if (!UniquePcName(db, DefaultPcName(file), pc) ||
      !PrepareSql(db, "UPDATE logs SET pc = ?2 WHERE id = ?1", set)) {
    return false;
  }
  BindInt(set, 1, log_id);
  BindText(set, 2, pc);
  return StepDone(db, set);
}

bool RenamePc(Db& db, const std::string& old_name, const std::string& new_name,
              PcRename& result) {
  db.error.clear();
  result = PcRename{};
  // The logs of old_name as spelt; else, when no log is spelt so, of any
  // case of it. Those of new_name (in any case) but for these are joined.
  Statement find, taken, update;
  if (!PrepareSql(db,
                  "SELECT IFNULL(MAX(pc = ?1), 0) FROM logs WHERE upper(pc) = upper(?1)", find) ||
      !PrepareSql(db,
                  "SELECT COUNT(*), IFNULL(MIN(pc), '') FROM logs WHERE upper(pc) = upper(?2)"
                  " AND NOT (CASE WHEN ?3 THEN pc = ?1 ELSE upper(pc) = upper(?1) END)",
                  taken) ||
      !PrepareSql(db,
                  "UPDATE logs SET pc = ?2 WHERE"
                  " CASE WHEN ?3 THEN pc = ?1 ELSE upper(pc) = upper(?1) END",
                  update)) {
    return false;
  }
  BindText(find, 1, old_name);
  if (!StepRow(db, find)) return false;
  bool spelt = ColumnInt(find, 0) != 0;
  for (Statement* st : {&taken, &update}) {
    BindText(*st, 1, old_name);
    BindText(*st, 2, new_name);
    BindInt(*st, 3, spelt ? 1 : 0);
  }
  if (!StepRow(db, taken)) return false;
  result.joined = ColumnInt(taken, 0);
  result.joined_spelling = ColumnText(taken, 1);
  // Two spellings of one name would be two PCs to a report and one to --pc.
  if (result.joined > 0 && result.joined_spelling != new_name) return true;
  if (!StepDone(db, update)) return false;
  result.renamed = ChangedRows(db);
  return true;
}
