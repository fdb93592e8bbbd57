// A thin owner of an SQLite connection and its prepared statements. Every
// value reaches a statement as a bound parameter; the only SQL text ever run
// is the constant text written in this program.
//
// Failures travel one way across store/: a function that can fail returns
// bool, false when it failed, and the message is in the `std::string&
// error` it was given, whole, for the person; a step on a connection alone
// leaves SQLite's words in db.error instead (as a dump stream its own in
// stream.error), which StoreProblem or DbProblem make a message of. An
// answer that is an exit code (CheckStore, RebuildStore) is returned, the
// message in error. Functions named ...Problem and Describe... only word
// a failure; none returns one.

#ifndef REPORT_STORE_SQLITE_DB_H_
#define REPORT_STORE_SQLITE_DB_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

struct sqlite3;
struct sqlite3_stmt;

struct Db {
  sqlite3* handle = nullptr;
  std::string path;   // the file, as opened (its folders resolved)
  std::string error;  // the message of the last failure
  int error_code = 0; // SQLite's primary result code of the last failure

  Db() = default;
  // A connection that may write leaves the -wal empty when it can (a
  // checkpoint that waits for no one), so that frames there mean a run
  // that ended before it closed.
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
};

struct Statement {
  sqlite3_stmt* handle = nullptr;

  Statement() = default;
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
};

// Opens (or creates) the database file; never through a symbolic link at
// its own name (links among its folders are followed), and never with a
// -wal or -shm beside it that CheckBesideFiles refuses (page_seal.h). Its
// pages are read and written through the sealing VFS. A
// writer of the same database makes this connection wait up to busy_ms
// before a statement fails with "database is locked".
bool OpenDb(Db& db, const std::string& path, int busy_ms = 0);
// Another connection of this process to the database that `open` holds
// open. Its -wal and -shm were checked when that one opened and are not
// read again: a descriptor of the database that this process closed would
// let go of the locks the process holds on it (POSIX locks are the
// process's, not the descriptor's), and another run closing then takes
// itself for the last and empties the -wal under this one. Never creates
// the database.
bool OpenDbAgain(Db& db, const Db& open, bool read_only, int busy_ms);
// Opens an existing database file for reading only; never creates one.
bool OpenDbReadOnly(Db& db, const std::string& path, int busy_ms);
// The same, as an immutable file: SQLite takes no lock and opens no -wal or
// -shm file; right only for a file nothing writes while it is read.
bool OpenDbImmutable(Db& db, const std::string& path);
// True when the last failure was a lock held by another connection past the
// busy wait.
bool FailedOnBusy(const Db& db);
// Who holds a lock on the database (its -shm in WAL mode), as /proc/locks
// tells: pid 0 when no other process is seen holding one.
struct LockHolder {
  int pid = 0;
  std::string program;  // its name (/proc/PID/comm)
  bool is_tavixrpt = false;
};
LockHolder FindLockHolder(const Db& db);
// Keeps the -wal and -shm files when this connection closes last, so that
// a user who may read the database but not write its folder can still read
// it (SQLite cannot make them for such a reader).
bool KeepWalFiles(Db& db);
// Runs constant SQL (schema, BEGIN, COMMIT) that takes no values.
bool ExecSql(Db& db, const char* sql);
bool PrepareSql(Db& db, const char* sql, Statement& statement);

// Parameters are numbered from 1, as in SQLite. An empty optional binds NULL.
void BindText(Statement& statement, int index, std::string_view text);
void BindOptionalText(Statement& statement, int index, const std::string& text);  // "" binds NULL
void BindInt(Statement& statement, int index, std::optional<int64_t> value);
void BindReal(Statement& statement, int index, std::optional<double> value);
// Binds the values to parameters 1, 2, ... in turn: reals as BindReal,
// texts as BindText, any other as BindInt.
template <typename... Values>
void BindValues(Statement& statement, const Values&... values) {
  int index = 0;
  auto bind = [&statement, &index](const auto& value) {
    using Value = std::decay_t<decltype(value)>;
    ++index;
    if constexpr (std::is_same_v<Value, double> || std::is_same_v<Value, std::optional<double>>) {
      BindReal(statement, index, value);
    } else if constexpr (std::is_convertible_v<Value, std::string_view>) {
      BindText(statement, index, value);
    } else {
      BindInt(statement, index, value);
    }
  };
  (bind(values), ...);
}

// Steps once: true while a row is there; false when done or on failure, with
// db.error set in the latter case.
bool StepRow(Db& db, Statement& statement);
// Runs a statement that returns no rows, then resets it for the next use.
bool StepDone(Db& db, Statement& statement);
void ResetStatement(Statement& statement);
int64_t LastInsertId(Db& db);
// Rows changed by the last INSERT, UPDATE or DELETE.
int64_t ChangedRows(Db& db);
// While on, a statement of this connection that runs when a stop signal
// has come ends at once, as interrupted (SQLITE_INTERRUPT), instead of
// after its sort of every line: a report is stopped within a moment.
void StopOnSignal(Db& db, bool on);

bool ColumnIsNull(Statement& statement, int column);
int64_t ColumnInt(Statement& statement, int column);
double ColumnReal(Statement& statement, int column);
std::string ColumnText(Statement& statement, int column);  // NULL gives ""

#endif  // REPORT_STORE_SQLITE_DB_H_
