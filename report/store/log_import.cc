#include "store/log_import.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "tavixdmp.h"  // the dumper's exit codes

int OpenLogFile(const std::string& name, std::string& error) {
  int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    error = "cannot open " + name + ": " + std::strerror(errno);
    return -1;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    error = name + " is not a regular file";
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

namespace {

// Whether the file open on fd still has the size and modification time of
// facts (which alone prove nothing, but a change of either is news); its
// size now in `size`.
bool LooksUnchanged(int fd, const LogFacts& facts, int64_t& size) {
  struct stat after;
  if (fstat(fd, &after) != 0) return false;
  size = after.st_size;
  return after.st_size == facts.size && after.st_mtim.tv_sec == facts.mtime &&
         after.st_mtim.tv_nsec == facts.mtime_ns;
}

std::string ChangedWhileRead(const LogFacts& facts, int64_t size_now) {
  std::string how;
  if (size_now < facts.size) {
    how = " (cut from " + std::to_string(facts.size) + " to " + std::to_string(size_now) +
          " bytes)";
  }
  return facts.name + " changed while it was read" + how + "; run the report again";
}

// The message of a dumper that failed on its own, or "" when it did not.
std::string DumperFailure(const ChildEnd& end, const DumperChild& child, const LogFacts& facts) {
  if (!end.exited) {
    return "tavixdmp was ended by " + DescribeSignal(end.signal) + " while it dumped " +
           facts.name;
  }
  if (end.exit_code == kExitOk || end.exit_code == kExitElapsedUnknown ||
      end.exit_code == kExitBadRecord) {
    return "";
  }
  std::string error = "tavixdmp could not dump " + facts.name + " (exit code " +
                      std::to_string(end.exit_code) + "):\n" +
                      CleanDumperMessages(child.messages, child.log_name, facts.name);
  if (error.back() == '\n') error.pop_back();
  return error;
}

// A failed database step while a log is stored: a lock said as such, any
// other failure (a full disk) with the log whose import it stopped.
std::string ImportDbProblem(Db& db, const LogFacts& facts) {
  if (FailedOnBusy(db)) return DbProblem(db);
  return "cannot import " + facts.name + ": " + DbProblem(db);
}

// Starts the dumper over the log open on fd; false with error set.
bool StartDumperOn(const std::string& dumper, int fd, DumperChild& child, std::string& error) {
  if (dumper.empty()) {
    error = "cannot find tavixdmp beside tavixrpt or on PATH";
    return false;
  }
  if (!StartDumper(dumper, fd, child)) {
    error = child.error;
    return false;
  }
  return true;
}

// The same, with the cursor of the walk that goes along, rewound.
bool StartWalk(int fd, const LogFacts& facts, const std::string& dumper, LogCursor& cursor,
               DumperChild& child, std::string& error) {
  if (OpenLog(cursor, "/dev/fd/" + std::to_string(fd)) != LogOpenResult::kOk) {
    error = "cannot read " + facts.name + ": " + std::strerror(errno);
    return false;
  }
  Rewind(cursor);
  if (StartDumperOn(dumper, fd, child, error)) return true;
  CloseLog(cursor);
  return false;
}

}  // namespace

bool DumpIntoDb(const DumpTarget& t, int fd, const LogFacts& facts, const std::string& dumper,
                ImportResult& result, std::string& error) {
  Db& db = *t.db;
  error.clear();  // what is set below is this log's failure
  LogCursor cursor;
  DumperChild child;
  if (!StartWalk(fd, facts, dumper, cursor, child, error)) return false;
  DumpStream stream;
  stream.copy_fd = t.keep_fd;
  AttachDumpFd(stream, child.out_fd, &child);
  bool walked = cursor.size == facts.size &&
                ImportRecords(db, cursor, stream, t.log_id, t.first_line, *t.names, t.progress,
                              result);
  bool same_bytes = cursor.size == facts.size && result.hash == facts.hash;
  ChildEnd end = FinishDumper(child, !walked);
  CloseLog(cursor);

  int64_t size_now = 0;
  bool unchanged = LooksUnchanged(fd, facts, size_now);
  // A walk that failed on our side (the log, the dump copy, the database,
  // a dump not of the log) stopped the dumper: how it ended is no news.
  bool ours = !walked && result.end != WalkEnd::kDumpFailed;
  std::string dumper_failure = DumperFailure(end, child, facts);
  if (StopSignal() != 0) {
    error = "interrupted";
  } else if (!unchanged || (!same_bytes && result.end != WalkEnd::kLogUnread)) {
    error = ChangedWhileRead(facts, size_now);
  } else if (stream.copy_failed) {
    error = "cannot write the dump copy of " + facts.name + ": " +
            std::strerror(stream.copy_errno);
  } else if (result.end == WalkEnd::kDbFailed) {
    error = ImportDbProblem(db, facts);
  } else if (ours) {
    error = "cannot import the dump of " + facts.name + ": " + result.error;
  } else if (!dumper_failure.empty()) {
    error = dumper_failure;
  } else if (!walked) {
    error = "cannot import the dump of " + facts.name + ": " + result.error;
  } else if (end.exit_code != result.dumper_exit) {
    error = "cannot import the dump of " + facts.name +
            ": the dumper and the log's records disagree about " +
            (end.exit_code == kExitBadRecord || result.dumper_exit == kExitBadRecord
                 ? "where the dump ends"
                 : "whether every elapsed time was established");
  }
  if (!error.empty()) return false;
  result.log.dumper_exit = end.exit_code;
  return true;
}

namespace {

// Dumps and imports one log's content as a new log, inside the caller's
// transaction. The walk's hash of what it read must be the hash the content
// was looked up by: the figures stored are then those of exactly that
// content. False (with the message in error) when the log cannot be
// stored; the caller then rolls back.
bool DumpAndImport(RunState& run, int fd, const LogFacts& facts, const std::string& dumper,
                   const std::string& pc, int64_t& log_id, std::string& error) {
  Db& db = run.db;
  DumpTarget target;
  target.db = &db;
  target.names = &run.names;
  target.keep_fd = run.keep_fd;
  if (!NextLineId(db, target.first_line) || !NextLogId(db, target.log_id)) {
    error = ImportDbProblem(db, facts);
    return false;
  }
  bool has_progress = run.progress.fd >= 0 || run.progress.step;
  if (has_progress) target.progress = &run.progress;
  ImportResult result;
  bool ok = DumpIntoDb(target, fd, facts, dumper, result, error);
  ClearProgress(run.progress);
  run.progress.done_before += facts.size;
  if (!ok) return false;
  result.log.pc = pc;
  log_id = target.log_id;
  if (!InsertLog(db, facts, result.log, log_id)) {
    error = ImportDbProblem(db, facts);
    return false;
  }
  return true;
}

// The PC name of a new content of the file: wanted when given (made
// unique), else that of the content the file held before, else the one its
// name gives, made unique; what to say when that one is another log's.
bool NamePc(Db& db, const LogFacts& facts, const StoredFile& file, const std::string& wanted,
            std::string& pc, std::string& said) {
  if (wanted.empty() && file.id != 0) {
    if (!QueryLogPc(db, file.log_id, pc)) return false;
    if (!pc.empty()) return true;
  }
  std::string given = wanted.empty() ? DefaultPcName(facts.name) : wanted;
  if (!UniquePcName(db, given, pc)) return false;
  if (pc != given) {
    said = facts.name + ": the PC name " + given + " is another log's; this log's PC is " + pc +
           " (tavixrpt --name-pc " + pc + "=NAME names it otherwise)";
  }
  return true;
}

// In one transaction: imports the content unless it is stored (by
// import, else DumpAndImport), records the file as holding it, and drops
// the content the file held before when no other stored file holds it.
// imported says whether it was imported.
bool StoreLog(RunState& run, int fd, const LogFacts& facts, const std::string& dumper,
              const std::string& wanted_pc, const ContentImport& import, int64_t& log_id,
              bool& imported, std::string& error) {
  Db& db = run.db;
  imported = false;
  if (!ExecSql(db, "BEGIN IMMEDIATE")) {
    error = ImportDbProblem(db, facts);
    return false;
  }
  // Decided again under the write lock: another run may have been first.
  StoredFile file;
  bool ok = FindLogByHash(db, facts.hash, log_id) && FindFileByPath(db, facts.real_path, file);
  if (!ok) error = ImportDbProblem(db, facts);
  std::string pc, said;
  if (ok && log_id == 0) {
    ok = NamePc(db, facts, file, wanted_pc, pc, said);
    if (!ok) error = ImportDbProblem(db, facts);
  }
  if (ok && log_id == 0) {
    // An import that declines (false, no error) leaves it to the dumper.
    error.clear();
    ok = import && import(pc, log_id, error);
    if (!ok && error.empty()) ok = DumpAndImport(run, fd, facts, dumper, pc, log_id, error);
    imported = ok;
  }
  int64_t file_id = 0;
  bool old_in_use = true;
  bool changed = file.id != 0 && file.log_id != log_id;
  if (ok && (file.id == 0 || changed)) {
    ok = PutFile(db, facts, log_id, file_id) && (!changed || LogInUse(db, file.log_id, old_in_use)) &&
         (old_in_use || DeleteLog(db, file.log_id));
    if (!ok) error = ImportDbProblem(db, facts);
  }
  std::string left_pc, left_file;
  if (ok && changed && old_in_use && !pc.empty()) {
    // The new content took the file's PC name from the old one, which
    // other files still hold: that one is another PC's now.
    std::string old_pc;
    ok = QueryLogPc(db, file.log_id, old_pc) &&
         (old_pc != pc || RenameLeftLogPc(db, file.log_id, left_pc, left_file));
    if (!ok) error = ImportDbProblem(db, facts);
  }
  if (ok && !ExecSql(db, "COMMIT")) {
    error = ImportDbProblem(db, facts);
    ok = false;
  }
  if (!ok) {
    Rollback(db);
    // The names the import added are gone with it.
    run.names.ids.clear();
    return false;
  }
  if (!said.empty()) run.said.push_back(said);
  if (!left_pc.empty()) {
    run.said.push_back(left_file + ": its PC is " + left_pc + " now, as " + pc + " went with " +
                       facts.name + "'s new content (tavixrpt --name-pc " + left_pc +
                       "=NAME names it otherwise)");
  }
  if (changed) {
    run.notes.push_back(facts.name + (old_in_use ? ": its content changed; the earlier content"
                                                   " stays in the database for another log."
                                                 : ": its content changed; the earlier import"
                                                   " is replaced."));
    run.note_logs.push_back(0);
  }
  return true;
}

// --keep-dump of a log whose content the database holds: the person asked
// for its dump, so the dumper runs over it once more for the copy alone;
// nothing is imported.
bool DumpForCopy(RunState& run, int fd, const LogFacts& facts, const std::string& dumper,
                 std::string& error) {
  error.clear();  // what is set below is this log's failure
  DumperChild child;
  if (!StartDumperOn(dumper, fd, child, error)) return false;
  DumpStream stream;
  stream.copy_fd = run.keep_fd;
  AttachDumpFd(stream, child.out_fd, &child);
  if (!CopyRestOfDump(stream)) error = stream.error;
  ChildEnd end = FinishDumper(child, !error.empty());
  if (!error.empty()) return false;
  int64_t size_now = 0;
  if (!LooksUnchanged(fd, facts, size_now)) {
    error = ChangedWhileRead(facts, size_now);
  } else {
    error = DumperFailure(end, child, facts);
  }
  return error.empty();
}

// Whether this user may write the database: its file, and its -wal and
// -shm files, or the folder where SQLite makes them.
bool MayWriteStore(const std::string& path) {
  auto may_write = [](const std::string& file) {
    return faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) == 0;
  };
  if (!may_write(path)) return errno == ENOENT;  // a new database is made in its folder
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  for (const char* suffix : {"-wal", "-shm"}) {
    std::string file = path + suffix;
    if (!may_write(file) && (errno != ENOENT || !may_write(folder))) return false;
  }
  return true;
}

// Opens the run's database for writing, once, with the logs chosen so far.
bool OpenStoreToWrite(RunState& run, std::string& error) {
  if (run.writable) return true;
  // Read through SQLite's locks from here on: the watch has done its part.
  if (run.watch.fd >= 0) {
    close(run.watch.fd);
    run.watch.fd = -1;
  }
  if (!OpenLogStore(run.db, run.db_path, error)) return false;
  run.writable = true;
  for (size_t i = 0; i < run.chosen.size(); ++i) {
    if (!AddChosenLog(run.db, run.chosen[i], run.names_given[i])) {
      error = DbProblem(run.db);
      return false;
    }
  }
  return true;
}

// Whether the file of a stored log still holds its content: "" when it
// does, else what to say. A file of another size holds another content; one
// of the stored size is hashed, since neither its size nor its modification
// time proves it unchanged (a log edited in place can keep both). So only
// a file of the stored size is read, never one grown or replaced by
// something larger; and never through a link or a FIFO.
std::string StoredFileChange(const StoredLog& log) {
  int fd = open(log.real_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
    return "the file is gone; the report shows its content as stored.";
  }
  if (fd < 0) {
    return std::string("the file cannot be read (") + std::strerror(errno) +
           "); the report shows its content as stored.";
  }
  struct stat info;
  LogFacts facts;
  std::string error;
  std::string change;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    change = "the file is gone (something else is in its place); the report shows its content"
             " as stored.";
  } else if (info.st_size != log.size ||
             (ReadLogFacts(fd, log.real_path, facts, error) && facts.hash != log.hash)) {
    change = "the file holds another content now; the report shows the content stored.";
  } else if (!error.empty()) {
    change = "the file cannot be read (" + error + "); the report shows its content as stored.";
  }
  close(fd);
  return change;
}

}  // namespace

bool WriteRunStore(RunState& run, std::string& error) {
  if (!run.writable && !MayWriteStore(run.db_path)) {
    error = "this user may not write the database " + run.db_path;
    return false;
  }
  return OpenStoreToWrite(run, error);
}

bool Rollback(Db& db) {
  std::string error = db.error;
  bool ok = ExecSql(db, "ROLLBACK");
  db.error = error;
  return ok;
}

std::string DbProblem(Db& db) {
  if (FailedOnBusy(db)) return LockedProblem(db, db.path);
  return "database failure: " + (db.path.empty() ? "" : db.path + ": ") + db.error;
}

std::string CleanDumperMessages(const std::string& messages, const std::string& fd_name,
                                const std::string& log_name) {
  std::string out, line;
  std::istringstream lines(messages);
  const std::string quoted_fd = "\"" + fd_name + "\"";
  while (std::getline(lines, line)) {
    std::string clean;
    for (char c : line) {
      if (c != '\a' && c != '\r') clean += c;
    }
    if (clean.find_first_not_of(' ') == std::string::npos) continue;
    if (clean.find("LOG DUMPER -- Version") != std::string::npos) continue;
    // "Unable to read "/dev/fd/13"": the person named the log otherwise.
    size_t at = fd_name.empty() ? std::string::npos : clean.find(quoted_fd);
    if (at != std::string::npos) clean.replace(at, quoted_fd.size(), "\"" + log_name + "\"");
    out += "  " + clean + "\n";
  }
  return out;
}

bool TakeOpenLog(RunState& run, int fd, const LogFacts& facts, const std::string& dumper,
                 const std::string& pc, const ContentImport& import, std::string& error) {
  const std::string& name = facts.name;
  int64_t log_id = 0;
  StoredFile file;
  bool ok = FindLogByHash(run.db, facts.hash, log_id) &&
            FindFileByPath(run.db, facts.real_path, file);
  if (!ok) error = DbProblem(run.db);
  // A file already recorded with this content needs no write at all; a
  // content stored already is reported as it is by a user who may not
  // write the database, the file not recorded.
  bool imported = false;
  bool store = ok && (log_id == 0 || file.id == 0 || file.log_id != log_id);
  if (store && !run.writable && !MayWriteStore(run.db_path)) {
    store = false;
    if (log_id == 0) {
      error = "cannot import " + name + ": this user may not write the database " + run.db_path;
      ok = false;
    }
  }
  if (store) {
    ok = OpenStoreToWrite(run, error) &&
         StoreLog(run, fd, facts, dumper, pc, import, log_id, imported, error);
  }
  if (ok && !imported) {
    if (run.keep_fd >= 0) ok = DumpForCopy(run, fd, facts, dumper, error);
    run.progress.done_before += facts.size;
  }
  if (ok && !FindFileByPath(run.db, facts.real_path, file)) {
    error = DbProblem(run.db);
    ok = false;
  }
  if (!ok) return false;
  // Not recorded: the file this content was first named by is none.
  if (file.log_id != log_id) file.id = 0;
  for (size_t i = 0; i < run.chosen.size(); ++i) {
    if (run.chosen[i] == log_id) {
      run.notes.push_back(name + " holds the same log as " + run.names_given[i] +
                          "; it is counted once.");
      run.note_logs.push_back(log_id);
      return true;
    }
  }
  run.chosen.push_back(log_id);
  run.chosen_files.push_back(file.id);
  run.names_given.push_back(name);
  run.chosen_paths.push_back(facts.real_path);
  if (!AddChosenLog(run.db, log_id, name)) {
    error = DbProblem(run.db);
    return false;
  }
  return true;
}

// Finds or imports the log named `name`; adds it to the chosen logs.
bool TakeLog(RunState& run, const std::string& name, const std::string& dumper,
             std::string& error, const std::string& pc) {
  int fd = OpenLogFile(name, error);
  if (fd < 0) return false;
  LogFacts facts;
  bool ok = ReadLogFacts(fd, name, facts, error) &&
            TakeOpenLog(run, fd, facts, dumper, pc, nullptr, error);
  close(fd);
  return ok;
}

bool QueryChosenLog(RunState& run, size_t i, StoredLog& log) {
  if (run.chosen_files[i] != 0) return QueryStoredLog(run.db, run.chosen_files[i], log);
  if (!QueryStoredContent(run.db, run.chosen[i], log)) return false;
  log.name = run.names_given[i];
  log.real_path = run.chosen_paths[i];
  return true;
}

bool OpenRunStore(RunState& run, const std::string& path, bool may_create, std::string& error) {
  run.db_path = path;
  run.writable = false;
  return OpenLogStoreToRead(run.db, path, error, &run.watch, may_create);
}

void NoteStoredFiles(const std::vector<StoredLog>& logs, std::vector<std::string>& notes) {
  // Each file is read whole for its hash: a few threads read them at once
  // (hundreds of logs are a report's first tenth of a second otherwise),
  // the notes in the logs' order.
  constexpr size_t kMostReaders = 4;
  std::vector<std::string> changes(logs.size());
  std::atomic<size_t> next{0};
  auto read = [&] {
    for (size_t i = next++; i < logs.size(); i = next++) changes[i] = StoredFileChange(logs[i]);
  };
  size_t readers = std::min<size_t>({kMostReaders, std::thread::hardware_concurrency(),
                                     logs.size() / 8});
  std::vector<std::thread> pool;
  for (size_t i = 1; i < readers; ++i) pool.emplace_back(read);
  read();
  for (std::thread& reader : pool) reader.join();
  for (size_t i = 0; i < logs.size(); ++i) {
    const StoredLog& log = logs[i];
    const std::string& change = changes[i];
    if (change.empty()) continue;
    std::string name = log.name;
    if (log.real_path != log.name) name += " (" + log.real_path + ")";
    notes.push_back(name + ": " + change);
  }
}

int64_t TotalSize(const std::vector<std::string>& logs) {
  int64_t total = 0;
  for (const std::string& log : logs) {
    struct stat info;
    if (stat(log.c_str(), &info) == 0 && S_ISREG(info.st_mode)) total += info.st_size;
  }
  return total;
}

