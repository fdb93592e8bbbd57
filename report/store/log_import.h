// One run's logs: each opened once, hashed, and dumped and imported only
// when the database does not hold its content yet; then chosen for the
// report. The dump reaches the import through a pipe from the dumper, never
// through a file another user could touch.

#ifndef REPORT_STORE_LOG_IMPORT_H_
#define REPORT_STORE_LOG_IMPORT_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "store/dump_import.h"
#include "store/log_store.h"
#include "store/sqlite_db.h"

// What one run carries from log to log.
struct RunState {
  Db db;
  std::string db_path;
  bool writable = true;                  // false: opened to read only (OpenRunStore)
  StoreWatch watch;                      // while read without its -wal and -shm
  NameCache names;
  Progress progress;
  int keep_fd = -1;                      // --keep-dump: every dump byte goes here too
  std::vector<int64_t> chosen;           // contents in the order named, once each
  std::vector<int64_t> chosen_files;     // the file each was first named by; 0: not recorded
  std::vector<std::string> names_given;  // the name each was first given by
  std::vector<std::string> chosen_paths; // and the real path of that file
  std::vector<std::string> notes;        // for the report's heading
  std::vector<int64_t> note_logs;        // the content each note counts; 0: of the files
  std::vector<std::string> said;         // for standard error (a PC name made unique)
  std::vector<std::string> failed;       // each log of many that could not be taken
};

// Opens the run's database to read only: a run that has nothing to import
// writes nothing; TakeLog opens it for writing when a log must be stored.
// With may_create, a database that is not there yet is made.
bool OpenRunStore(RunState& run, const std::string& path, bool may_create, std::string& error);

// Opens the log named `name` (a regular file, else refused), and unless its
// content is stored already, runs `dumper` over it and imports the dump in
// one transaction; records the file (by real path) as holding that content,
// dropping the content it held before unless another stored file holds it;
// then adds it to temp.chosen. A log named twice is chosen once, with a note.
// A user who may not write the database reports a stored content without
// recording the file. False with `error` set when the report cannot go on;
// the database is then as it was before this log. A new content takes the
// PC name pc when one is given (made unique), else NamePc's.
bool TakeLog(RunState& run, const std::string& name, const std::string& dumper,
             std::string& error, const std::string& pc = "");

// A log is opened without blocking (a FIFO would wait for a writer for
// ever) and must be a regular file: the dumper and the import both read it,
// and its hash must be of what they read. -1 with error set.
int OpenLogFile(const std::string& name, std::string& error);

// Where one dump goes: the lines first_line.. and the sums of log_id, in
// db's open transaction, the names numbered by names.
struct DumpTarget {
  Db* db = nullptr;
  NameCache* names = nullptr;
  Progress* progress = nullptr;  // nullptr: none shown
  int keep_fd = -1;              // --keep-dump
  int64_t log_id = 0;
  int64_t first_line = 0;
};
// Runs the dumper over the log open on fd (of these facts) and imports its
// dump; result.log then holds what the logs row takes (but its PC name).
// False with the log's failure in error.
bool DumpIntoDb(const DumpTarget& target, int fd, const LogFacts& facts,
                const std::string& dumper, ImportResult& result, std::string& error);

// Imports a new content as a stored log under this PC name, inside the
// open transaction; its id in log_id. False with error set.
using ContentImport =
    std::function<bool(const std::string& pc, int64_t& log_id, std::string& error)>;
// TakeLog of a log opened (OpenLogFile) and read (ReadLogFacts) already; a
// new content is imported by import, else dumped into the database here.
bool TakeOpenLog(RunState& run, int fd, const LogFacts& facts, const std::string& dumper,
                 const std::string& pc, const ContentImport& import, std::string& error);

// Opens the run's database for writing unless it is so already; false
// with error set when this user may not write it or it cannot be opened.
bool WriteRunStore(RunState& run, std::string& error);

// The facts of the i-th chosen log, under the name and path it was given by.
bool QueryChosenLog(RunState& run, size_t i, StoredLog& log);

// Notes for a report over every stored log: the stored log files that are
// gone, or that hold another content now.
void NoteStoredFiles(const std::vector<StoredLog>& logs, std::vector<std::string>& notes);

// The message for a failed database step: a lock that outlasted the wait
// is said as such.
std::string DbProblem(Db& db);
// Rolls the open transaction back, keeping db.error.
bool Rollback(Db& db);

// Bytes of the regular files among logs, for the progress display.
int64_t TotalSize(const std::vector<std::string>& logs);

// What the dumper wrote to standard error, less its title, BELs and CRs;
// the name it was given for the log (/dev/fd/N) said as log_name.
std::string CleanDumperMessages(const std::string& messages, const std::string& fd_name = "",
                                const std::string& log_name = "");

#endif  // REPORT_STORE_LOG_IMPORT_H_
