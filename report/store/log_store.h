// The lasting database of imported logs: its schema and version, the logs
// table (one row per log content), and the set of logs one report covers.
//
// Schema, version 4 (PRAGMA user_version; PRAGMA application_id marks the
// file as this program's). Every page is sealed (page_seal.h): each one
// SQLite reads is checked against its checksum and this database's key.
// Version 2 had version 3's tables and no seals; version 3 had no PC names
// and two columns of names no report read. An older version is brought up
// to date when it is opened, once its rows are checked (CheckStoredRows).
//
//   logs   one row per imported content: size, SHA-256, records, first and
//          last date, when it was imported, the dumper's exit code, its
//          lines as the id range first_line..last_line of `lines` (each
//          import takes fresh ids), and the name of its PC (pc): given by
//          its file's name at import, unique among the logs (DefaultPcName,
//          UniquePcName), taken over by the next content of that file, and
//          kept until a person renames it (RenamePc).
//   files  one row per log file, by real path: the name given, its mtime and
//          the content it holds (log_id). Files of one content share it; a
//          content no file holds any more is dropped.
//   names  every distinct text (account, program, S text), spelt as in the
//          log; reports group and match by cp_fold (name_fold.h), in the
//          code page they are made in.
//   lines  one row per dump line: own date, the date it counts on (its
//          interval's), time, kind, keystrokes, flags, hours, its name and the
//          account in effect.
//   sums   the summary's figures over all dates per log, kind, account and
//          program, added up at import.
//   temp.chosen  (per connection) the contents the report covers, each with
//          the name its runs and lines are shown under and its place in the
//          order the logs were named (with --all, the order they were stored).

#ifndef REPORT_STORE_LOG_STORE_H_
#define REPORT_STORE_LOG_STORE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/report_model.h"
#include "store/sqlite_db.h"

inline constexpr int32_t kApplicationId = 0x54565850;  // "TVXP"
inline constexpr int kSchemaVersion = 5;
// The index of the I lines alone (lines_of_intervals, from version 5): by
// id, with every column the overlaps read, so that they read a few pages of
// it and not every line. A query names it (INDEXED BY) and says
// `l.kind = KIT_KIND_I`, which tells SQLite that its rows are in it.
#define KIT_INTERVALS_INDEX "lines_of_intervals"
inline constexpr int kBusyWaitMs = 60000;  // another run importing a big log

// Opens the database, creating the schema in a new one and migrating an
// older one. A database this program did not make (another application_id,
// or tables without our mark) is refused untouched, as is one of a newer
// version. False with `error` set.
bool OpenLogStore(Db& db, const std::string& path, std::string& error);
// The tables of a new database, without its marks: for a database of one
// import's own, whose rows are then copied into the lasting one as they
// are (same tables, same columns).
bool CreateImportSchema(Db& db);
// A database in WAL mode whose -wal and -shm files are not both there is
// read as an immutable file (SQLite would make them, or cannot read it
// without them): when its -wal holds nothing, the database file holds every
// commit. SQLite then takes no lock, so a writer that starts meanwhile could
// change the file under the reader; inotify watches it for that until the
// report is made.
struct StoreWatch {
  int fd = -1;  // inotify; -1: the database is read under SQLite's own locks

  StoreWatch() = default;
  ~StoreWatch();
  StoreWatch(const StoreWatch&) = delete;
  StoreWatch& operator=(const StoreWatch&) = delete;
};
// Opens an existing database for reading only (SQLITE_OPEN_READONLY):
// creates nothing, writes nothing ("no database at PATH" when there is none
// of ours), but for the migration of an older version, and with
// make_if_none where there is no database of ours yet (OpenLogStore does
// both). Without a watch, a database that would need one is refused.
// Without may_write, what only a writer can do (migrate, seal, recover a
// -wal without its -shm) is refused instead, saying which run does it.
bool OpenLogStoreToRead(Db& db, const std::string& path, std::string& error,
                        StoreWatch* watch = nullptr, bool make_if_none = false,
                        bool may_write = true);
// False when something wrote the database since it was opened under the
// watch, with what to say in error.
bool CheckUnwrittenWhileRead(const StoreWatch& watch, const std::string& path,
                             std::string& error);

// The message for a failure of the database at path: a lock held past the
// wait (by whom), damage (what is damaged, and the way out), a file that is
// no database (what it is), else SQLite's words.
std::string StoreProblem(Db& db, const std::string& path);
// The message when the last failure was damage, else "".
std::string DamageProblem(Db& db, const std::string& path);
// "the database PATH stayed locked by another run of tavixrpt ..." or "...
// by another program ...", as far as the lock's holder can be told.
std::string LockedProblem(const Db& db, const std::string& path);

// Whether the open database is one this program made, of this version or an
// older one (its version then in version); false with error set otherwise
// ("no database at PATH" for an empty file, the refusal of a stranger's).
bool CheckOurDatabase(Db& db, const std::string& path, int64_t& version, std::string& error);

// The stored log files as --rebuild takes them up, read from the database
// at path without changing it (any version this program made). Where its
// -wal is refused, from the database file alone: what the last checkpoint
// wrote there, which `note` then says.
struct StoredFileEntry {
  int64_t id = 0;
  std::string name;  // as given when its content was taken
  std::string real_path;
  std::string hash;  // of that content
  std::string pc;    // its PC's name; "" in a database of before PC names
};
bool ListStoredFiles(const std::string& path, std::vector<StoredFileEntry>& files,
                     std::string& note, std::string& error);
// Gives a stored file the name it was stored under (--rebuild opens each
// by its real path).
bool RenameStoredFile(Db& db, int64_t file_id, const std::string& name);

// What the rows say of one another, which no page's checksum can show (a
// page that holds but is not the last one written, a fault of the program):
// each log's lines fill its range of ids and every line is in one log's
// range; the names, logs and files that rows refer to are there; a log's
// sums are what its lines add up to. One finding per fault; false when the
// database fails (db.error).
struct StoreFinding {
  std::string where;  // "log 3", "lines", "files row 2", ...
  std::string what;
};
bool CheckStoredRows(Db& db, std::vector<StoreFinding>& findings);

// What a log file is, taken from its open descriptor.
struct LogFacts {
  std::string name;       // as given
  std::string real_path;
  int64_t size = 0;
  int64_t mtime = 0;      // seconds
  int64_t mtime_ns = 0;   // and nanoseconds
  std::string hash;       // SHA-256 of the content, hex
};

// Reads the facts of the regular file open on fd (size, mtime, content
// hash). False with `error` set when it is no regular file or cannot be read.
bool ReadLogFacts(int fd, const std::string& name, LogFacts& facts, std::string& error);

// The id of the stored log with this content in log_id, else 0. False on
// a failure.
bool FindLogByHash(Db& db, const std::string& hash, int64_t& log_id);
// A stored log file; id 0 when there is none.
struct StoredFile {
  int64_t id = 0;
  int64_t log_id = 0;  // its content
  std::string name;
};
// The file at this real path (id 0 when none). False on a failure.
bool FindFileByPath(Db& db, const std::string& real_path, StoredFile& file);
// Records that the file of these facts holds content log_id (a new row, or
// the row of its real path updated); its id in file_id.
bool PutFile(Db& db, const LogFacts& facts, int64_t log_id, int64_t& file_id);
// Whether some stored file holds content log_id.
bool LogInUse(Db& db, int64_t log_id, bool& in_use);
// Removes a stored content, its lines and sums.
bool DeleteLog(Db& db, int64_t log_id);

// What one import adds to the logs table.
struct ImportedLog {
  int64_t records = 0;
  int32_t first_date = 0, last_date = 0;  // yyyymmdd; 0 when no record
  int64_t first_line = 0, last_line = 0;  // last < first when no line
  int dumper_exit = 0;
  std::string pc;  // its PC's name
};
// The id the next stored log takes, and its row (with that id) once its
// lines and sums are in.
bool NextLogId(Db& db, int64_t& id);
bool InsertLog(Db& db, const LogFacts& facts, const ImportedLog& imported, int64_t log_id);

// The id the next line of a new import takes.
bool NextLineId(Db& db, int64_t& id);

// Empties temp.chosen, then adds contents; AddChosenLog again adds one more
// (a content named twice stays one row, under its first name).
bool ClearChosenLogs(Db& db);
bool AddChosenLog(Db& db, int64_t log_id, const std::string& name);
bool ChooseAllLogs(Db& db);

// The stored log files with their contents' facts, by file id.
bool QueryStoredLogs(Db& db, std::vector<StoredLog>& logs);
bool QueryStoredLog(Db& db, int64_t file_id, StoredLog& log);
// A stored content's facts alone (no file: id 0, name and path empty).
bool QueryStoredContent(Db& db, int64_t log_id, StoredLog& log);

// The PC name a log's file name gives: the name without its folder and
// extension, its ASCII letters in capitals ("samples/office/MANAGER.LOG":
// MANAGER; "PC" for a name of none). Its bytes are the file name's, any
// byte: shown as local text (ShownLocalText).
std::string DefaultPcName(std::string_view file_name);
// wanted when no stored log has that PC name (ASCII case aside), else the
// first of wanted-2, wanted-3, ... that none has.
bool UniquePcName(Db& db, const std::string& wanted, std::string& pc);
// The PC name of a stored content; "" when there is none.
bool QueryLogPc(Db& db, int64_t log_id, std::string& pc);
// A content that one file let go of while other files still hold it keeps
// a PC name that the file's new content has taken over: it is named anew
// by the first file that still holds it (DefaultPcName, made unique), so
// that two PCs never share a name. pc: its name now; file: that file's.
bool RenameLeftLogPc(Db& db, int64_t log_id, std::string& pc, std::string& file);
// Gives the logs of PC old_name (as spelt, else in any case of it) the name
// new_name. Logs of new_name already make one PC with them (joined); when
// they spell it otherwise than new_name, nothing is renamed (renamed 0,
// their spelling in joined_spelling).
struct PcRename {
  int64_t renamed = 0;
  int64_t joined = 0;
  std::string joined_spelling;
};
bool RenamePc(Db& db, const std::string& old_name, const std::string& new_name,
              PcRename& result);

// yyyymmdd as YYYY-MM-DD; "" for 0.
std::string DateText(int64_t yyyymmdd);

#endif  // REPORT_STORE_LOG_STORE_H_
