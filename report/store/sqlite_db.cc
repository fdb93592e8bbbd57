#include "store/sqlite_db.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/child_process.h"
#include "store/page_seal.h"

Db::~Db() {
  if (handle != nullptr && sqlite3_db_readonly(handle, "main") == 0) {
    sqlite3_busy_timeout(handle, 0);
    sqlite3_wal_checkpoint_v2(handle, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  }
  sqlite3_close(handle);
}

Statement::~Statement() { sqlite3_finalize(handle); }

namespace {

constexpr unsigned long long kRoomOfAFullDisk = 1 << 20;  // bytes free, at most

// Whether the file system that holds path has (almost) no room left.
bool DiskIsFull(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  struct statvfs disk;
  return statvfs(folder.c_str(), &disk) == 0 &&
         static_cast<unsigned long long>(disk.f_bavail) * disk.f_frsize < kRoomOfAFullDisk;
}

// SQLite's message, and for a failure of the file (a full disk, a file
// size limit, a read error) the system's reason, which its own words
// ("disk I/O error", "database or disk is full") leave out. SQLite keeps
// no reason for a write that found the disk full: the disk is looked at.
std::string FailureText(const Db& db, const char* message) {
  std::string text = message;
  int code = sqlite3_errcode(db.handle) & 0xFF;
  int system = sqlite3_system_errno(db.handle);
  if (code == SQLITE_FULL && system == 0 && DiskIsFull(db.path)) system = ENOSPC;
  if ((code == SQLITE_IOERR || code == SQLITE_FULL || code == SQLITE_CANTOPEN) && system != 0) {
    text += std::string(" (") + std::strerror(system) + ")";
  }
  return text;
}

void NoteFailure(Db& db) {
  db.error = FailureText(db, sqlite3_errmsg(db.handle));
  db.error_code = sqlite3_errcode(db.handle) & 0xFF;
}

// SQLite's NOFOLLOW refuses a link anywhere in the path, so a symlinked
// home folder would make every database there unusable. Only the last name
// is one that another user may replace in a shared folder: the folders are
// resolved here, the last name is checked, and the link-free path is what
// SQLite opens (still with NOFOLLOW). False, with db.error set, when the
// last name is a symbolic link.
bool ResolveDbPath(Db& db, const std::string& path, std::string& resolved) {
  resolved = path;
  if (path.empty() || path == ":memory:" || path.rfind("file:", 0) == 0) return true;
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return true;  // SQLite reports these
  char real[PATH_MAX];
  if (realpath(folder.c_str(), real) == nullptr) return true;  // SQLite reports the missing folder
  std::string base = real;
  resolved = base + (base.back() == '/' ? "" : "/") + name;
  struct stat st;
  if (lstat(resolved.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    db.error = path + " is a symbolic link; refused";
    db.error_code = SQLITE_CANTOPEN;
    return false;
  }
  return true;
}

// The file URI of a path, with the characters a URI gives a meaning to
// written as %XX.
std::string FileUri(const std::string& path, const char* query) {
  std::string uri = "file:";
  for (char byte : path) {
    auto c = static_cast<unsigned char>(byte);
    if (c == '%' || c == '?' || c == '#' || c < 0x21 || c >= 0x7F) {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      uri += escaped;
    } else {
      uri += byte;
    }
  }
  return uri + "?" + query;
}

// SQLite keeps figures of its memory under one lock of the whole process,
// taken at every allocation: connections of several threads (logs imported
// at once) would wait on it in turn. Off before SQLite starts, once.
void SkipMemoryFigures() {
  static const bool once = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)once;
}

bool OpenWithFlags(Db& db, const std::string& given_path, int busy_ms, int flags,
                   bool check_beside = true) {
  SkipMemoryFigures();
  sqlite3_close(db.handle);
  db.handle = nullptr;
  std::string path;
  if (!ResolveDbPath(db, given_path, path)) return false;
  db.path = path;
  if (!RegisterSealVfs()) {
    db.error = "cannot register the page checks with SQLite";
    db.error_code = SQLITE_ERROR;
    return false;
  }
  if ((flags & SQLITE_OPEN_URI) != 0) {
    path = FileUri(path, "immutable=1");  // its -wal and -shm are not opened
  } else if (check_beside && !path.empty() && path != ":memory:" &&
             path.rfind("file:", 0) != 0) {
    if (!CheckBesideFiles(path, given_path, db.error)) {
      db.error_code = SQLITE_CANTOPEN;
      return false;
    }
  }
  // A fault of a connection before this one is no news about this one.
  PageFault stale;
  TakePageFault(stale);
  if (sqlite3_open_v2(path.c_str(), &db.handle, flags, kSealVfsName) != SQLITE_OK) {
    db.error = db.handle ? sqlite3_errmsg(db.handle) : "out of memory";
    db.error_code = db.handle ? sqlite3_errcode(db.handle) & 0xFF : SQLITE_NOMEM;
    sqlite3_close(db.handle);
    db.handle = nullptr;
    return false;
  }
  db.error.clear();
  db.error_code = 0;
  sqlite3_extended_result_codes(db.handle, 0);
  if (busy_ms > 0) sqlite3_busy_timeout(db.handle, busy_ms);
  return true;
}

}  // namespace

bool OpenDb(Db& db, const std::string& path, int busy_ms) {
  // One connection per thread: SQLite's own locking of it is not needed.
  return OpenWithFlags(db, path, busy_ms,
                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW |
                           SQLITE_OPEN_NOMUTEX);
}

bool OpenDbAgain(Db& db, const Db& open, bool read_only, int busy_ms) {
  return OpenWithFlags(db, open.path, busy_ms,
                       (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                           SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX,
                       false);
}

bool OpenDbReadOnly(Db& db, const std::string& path, int busy_ms) {
  return OpenWithFlags(db, path, busy_ms,
                       SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX);
}

bool OpenDbImmutable(Db& db, const std::string& path) {
  return OpenWithFlags(db, path, 0,
                       SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW |
                           SQLITE_OPEN_NOMUTEX);
}

bool FailedOnBusy(const Db& db) {
  return db.error_code == SQLITE_BUSY || db.error_code == SQLITE_LOCKED;
}

namespace {

// Whether a process runs tavixrpt: its name, or a word of its command line
// (it may run under a wrapper such as valgrind).
bool RunsTavixRpt(int pid, const std::string& comm) {
  if (comm == "tavixrpt") return true;
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), "rb");
  if (f == nullptr) return false;
  std::string word;
  bool found = false;
  for (int c = 0; !found && (c = std::fgetc(f)) != EOF;) {
    if (c != 0) {
      word += static_cast<char>(c);
      continue;
    }
    size_t slash = word.rfind('/');
    found = word.substr(slash == std::string::npos ? 0 : slash + 1) == "tavixrpt";
    word.clear();
  }
  std::fclose(f);
  return found;
}

}  // namespace

LockHolder FindLockHolder(const Db& db) {
  LockHolder holder;
  if (db.path.empty()) return holder;
  // SQLite's locks on Unix: in WAL mode bytes 120 to 127 of the -shm (the
  // writer, the checkpointer, recovery, the readers), else the database
  // file's bytes from 1 GiB. Read from /proc/locks: opening and closing the
  // files here would drop this process's own locks on them.
  struct Probe {
    std::string file;
    long long first, last;
  } probes[] = {{db.path + "-shm", 120, 127}, {db.path, 0x40000000LL, 0x40000000LL + 513}};
  std::FILE* locks = std::fopen("/proc/locks", "r");
  if (locks == nullptr) return holder;
  char line[256];
  for (const Probe& probe : probes) {
    struct stat info;
    if (stat(probe.file.c_str(), &info) != 0) continue;
    char id[64];
    std::snprintf(id, sizeof id, "%02x:%02x:%llu", major(info.st_dev), minor(info.st_dev),
                  static_cast<unsigned long long>(info.st_ino));
    std::rewind(locks);
    while (holder.pid == 0 && std::fgets(line, sizeof line, locks) != nullptr) {
      // "1: POSIX  ADVISORY  WRITE 1234 08:01:5678 120 120" ("EOF" as the end)
      char kind[16], mode[16], access[16], file[64], last[32];
      int pid = 0;
      long long first = 0;
      if (std::strstr(line, "->") != nullptr ||
          std::sscanf(line, "%*s %15s %15s %15s %d %63s %lld %31s", kind, mode, access, &pid, file,
                      &first, last) != 7 ||
          std::strcmp(file, id) != 0 || pid == getpid()) {
        continue;
      }
      long long end = std::strcmp(last, "EOF") == 0 ? probe.last : std::atoll(last);
      if (first > probe.last || end < probe.first) continue;
      holder.pid = pid;
    }
    if (holder.pid != 0) break;
  }
  std::fclose(locks);
  if (holder.pid == 0) return holder;
  std::FILE* comm = std::fopen(("/proc/" + std::to_string(holder.pid) + "/comm").c_str(), "r");
  if (comm != nullptr && std::fgets(line, sizeof line, comm) != nullptr) {
    holder.program = line;
    while (!holder.program.empty() && holder.program.back() == '\n') holder.program.pop_back();
  }
  if (comm != nullptr) std::fclose(comm);
  holder.is_tavixrpt = RunsTavixRpt(holder.pid, holder.program);
  return holder;
}

bool KeepWalFiles(Db& db) {
  int on = 1;
  return sqlite3_file_control(db.handle, "main", SQLITE_FCNTL_PERSIST_WAL, &on) == SQLITE_OK;
}

int64_t ChangedRows(Db& db) { return sqlite3_changes64(db.handle); }

void StopOnSignal(Db& db, bool on) {
  if (db.handle == nullptr) return;
  // Asked every few thousand steps of SQLite's machine: a few microseconds.
  constexpr int kStepsBetweenAsks = 1000;
  auto stop = [](void*) -> int { return StopSignal() != 0 ? 1 : 0; };
  sqlite3_progress_handler(db.handle, on ? kStepsBetweenAsks : 0, on ? +stop : nullptr, nullptr);
}

bool ExecSql(Db& db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db.handle, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    db.error = FailureText(db, message ? message : sqlite3_errmsg(db.handle));
    db.error_code = sqlite3_errcode(db.handle) & 0xFF;
    sqlite3_free(message);
    return false;
  }
  return true;
}

bool PrepareSql(Db& db, const char* sql, Statement& statement) {
  sqlite3_finalize(statement.handle);
  statement.handle = nullptr;
  if (sqlite3_prepare_v2(db.handle, sql, -1, &statement.handle, nullptr) != SQLITE_OK) {
    NoteFailure(db);
    return false;
  }
  return true;
}

void BindText(Statement& statement, int index, std::string_view text) {
  sqlite3_bind_text64(statement.handle, index, text.data(), text.size(),
                      SQLITE_TRANSIENT, SQLITE_UTF8);
}

void BindOptionalText(Statement& statement, int index, const std::string& text) {
  if (text.empty()) {
    sqlite3_bind_null(statement.handle, index);
  } else {
    BindText(statement, index, text);
  }
}

void BindInt(Statement& statement, int index, std::optional<int64_t> value) {
  if (value) {
    sqlite3_bind_int64(statement.handle, index, *value);
  } else {
    sqlite3_bind_null(statement.handle, index);
  }
}

void BindReal(Statement& statement, int index, std::optional<double> value) {
  if (value) {
    sqlite3_bind_double(statement.handle, index, *value);
  } else {
    sqlite3_bind_null(statement.handle, index);
  }
}

bool StepRow(Db& db, Statement& statement) {
  int rc = sqlite3_step(statement.handle);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) NoteFailure(db);
  return false;
}

bool StepDone(Db& db, Statement& statement) {
  int rc = sqlite3_step(statement.handle);
  if (rc != SQLITE_DONE) NoteFailure(db);
  sqlite3_reset(statement.handle);
  return rc == SQLITE_DONE;
}

int64_t LastInsertId(Db& db) { return sqlite3_last_insert_rowid(db.handle); }

void ResetStatement(Statement& statement) {
  sqlite3_reset(statement.handle);
  sqlite3_clear_bindings(statement.handle);
}

bool ColumnIsNull(Statement& statement, int column) {
  return sqlite3_column_type(statement.handle, column) == SQLITE_NULL;
}

int64_t ColumnInt(Statement& statement, int column) {
  return sqlite3_column_int64(statement.handle, column);
}

double ColumnReal(Statement& statement, int column) {
  return sqlite3_column_double(statement.handle, column);
}

std::string ColumnText(Statement& statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement.handle, column);
  if (text == nullptr) return "";
  int size = sqlite3_column_bytes(statement.handle, column);
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
}
