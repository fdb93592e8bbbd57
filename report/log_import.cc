#include "log_import.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kDumperOk = 0;
constexpr int kDumperElapsedUnknown = 4;
constexpr int kDumperBadRecord = 8;

// A log is opened without blocking (a FIFO would wait for a writer for
// ever) and must be a regular file: the dumper and the import both read it,
// and its hash must be of what they read.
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

// Dumps and imports one log's content as log_id, inside the caller's
// transaction. False (with the message in error) when the report cannot go
// on; the caller then rolls back.
bool DumpAndImport(RunState& run, int fd, const LogFacts& facts, const std::string& dumper,
                   int64_t& log_id, std::string& error) {
  Db& db = run.db;
  if (dumper.empty()) {
    error = "cannot find tavixdmp beside tavixrpt or on PATH";
    return false;
  }
  int64_t first_line = 0, new_id = 0;
  if (!NextLineId(db, first_line) || !NextLogId(db, new_id)) {
    error = DbProblem(db);
    return false;
  }

  LogCursor cursor;
  if (OpenLog(cursor, "/dev/fd/" + std::to_string(fd)) != LogOpenResult::kOk) {
    error = "cannot read " + facts.name + ": " + std::strerror(errno);
    return false;
  }
  Rewind(cursor);
  DumperChild child;
  if (!StartDumper(dumper, fd, child)) {
    CloseLog(cursor);
    error = child.error;
    return false;
  }
  DumpStream stream;
  stream.copy_fd = run.keep_fd;
  AttachDumpFd(stream, child.out_fd, &child);
  ImportResult result;
  bool walked = cursor.size == facts.size &&
                ImportRecords(db, cursor, stream, new_id, first_line, run.names,
                              run.progress.fd >= 0 ? &run.progress : nullptr, result);
  if (cursor.size != facts.size) {
    result.end = WalkEnd::kMismatch;
    result.error = "the log changed while it was read";
  }
  ChildEnd end = FinishDumper(child, !walked);
  CloseLog(cursor);
  ClearProgress(run.progress);
  run.progress.done_before += facts.size;

  struct stat after;
  bool unchanged = fstat(fd, &after) == 0 && after.st_size == facts.size &&
                   after.st_mtim.tv_sec == facts.mtime && after.st_mtim.tv_nsec == facts.mtime_ns;
  // A dumper we stopped ourselves (its dump did not match the log) may end
  // by our signal or on the pipe we closed: the mismatch is the news.
  bool stopped_by_us = !walked && result.end == WalkEnd::kMismatch;
  if (StopSignal() != 0) {
    error = "interrupted";
  } else if (stopped_by_us) {
    error = "cannot import the dump of " + facts.name + ": " + result.error;
  } else if (!end.exited) {
    error = "tavixdmp was ended by " + DescribeSignal(end.signal) + " while it dumped " +
            facts.name;
  } else if (end.exit_code != kDumperOk &&
             end.exit_code != kDumperElapsedUnknown && end.exit_code != kDumperBadRecord) {
    error = "tavixdmp could not dump " + facts.name + " (exit code " +
            std::to_string(end.exit_code) + "):\n" + CleanDumperMessages(child.messages);
    if (!error.empty() && error.back() == '\n') error.pop_back();
  } else if (result.end == WalkEnd::kDbFailed) {
    error = DbProblem(db);
  } else if (!walked) {
    error = "cannot import the dump of " + facts.name + ": " + result.error;
  } else if ((result.end == WalkEnd::kBadRecord) != (end.exit_code == kDumperBadRecord)) {
    error = "cannot import the dump of " + facts.name +
            ": the dumper and the log's records disagree about where the dump ends";
  } else if (!unchanged) {
    error = facts.name + " changed while it was dumped; run the report again";
  } else if (stream.copy_failed) {
    error = "cannot write the dump copy of " + facts.name;
  }
  if (!error.empty()) return false;
  result.log.dumper_exit = end.exit_code;
  log_id = new_id;
  if (!InsertLog(db, facts, result.log, log_id)) {
    error = DbProblem(db);
    return false;
  }
  return true;
}

// In one transaction: imports the content unless it is stored, records the
// file as holding it, and drops the content the file held before when no
// other stored file holds it. imported says whether the dumper ran.
bool StoreLog(RunState& run, int fd, const LogFacts& facts, const std::string& dumper,
              int64_t& log_id, bool& imported, std::string& error) {
  Db& db = run.db;
  imported = false;
  if (!ExecSql(db, "BEGIN IMMEDIATE")) {
    error = DbProblem(db);
    return false;
  }
  // Decided again under the write lock: another run may have been first.
  StoredFile file;
  log_id = FindLogByHash(db, facts.hash);
  bool ok = db.error.empty() && FindFileByPath(db, facts.real_path, file);
  if (!ok) error = DbProblem(db);
  if (ok && log_id == 0) {
    ok = DumpAndImport(run, fd, facts, dumper, log_id, error);
    imported = ok;
  }
  int64_t file_id = 0;
  bool old_in_use = true;
  bool changed = file.id != 0 && file.log_id != log_id;
  if (ok && (file.id == 0 || changed)) {
    ok = PutFile(db, facts, log_id, file_id) && (!changed || LogInUse(db, file.log_id, old_in_use)) &&
         (old_in_use || DeleteLog(db, file.log_id));
    if (!ok) error = DbProblem(db);
  }
  if (ok && !ExecSql(db, "COMMIT")) {
    error = DbProblem(db);
    ok = false;
  }
  if (!ok) {
    Rollback(db);
    return false;
  }
  if (changed) {
    run.notes.push_back(facts.name + (old_in_use ? ": its content changed; the earlier content"
                                                   " stays in the database for another log."
                                                 : ": its content changed; the earlier import"
                                                   " is replaced."));
  }
  return true;
}

// Writes all of text to fd; false with errno set.
bool WriteAllTo(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// --keep-dump of a log whose content the database holds: the person asked
// for its dump, so the dumper runs over it once more for the copy alone;
// nothing is imported.
bool DumpForCopy(RunState& run, int fd, const LogFacts& facts, const std::string& dumper,
                 std::string& error) {
  if (dumper.empty()) {
    error = "cannot find tavixdmp beside tavixrpt or on PATH";
    return false;
  }
  DumperChild child;
  if (!StartDumper(dumper, fd, child)) {
    error = child.error;
    return false;
  }
  std::vector<char> buffer(1 << 16);
  for (;;) {
    if (StopSignal() != 0) {
      error = "interrupted";
      break;
    }
    struct pollfd fds[2] = {{child.out_fd, POLLIN, 0}, {child.err_fd, POLLIN, 0}};
    int ready = poll(fds, 2, 200);
    if (ready < 0 && errno != EINTR) {
      error = std::string("cannot wait for the dump: ") + std::strerror(errno);
      break;
    }
    if (ready <= 0) continue;
    if (fds[1].revents != 0) DrainDumperMessages(child);
    if (fds[0].revents == 0) continue;
    ssize_t got = read(child.out_fd, buffer.data(), buffer.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) {
      error = std::string("cannot read the dump: ") + std::strerror(errno);
      break;
    }
    if (got == 0) break;
    if (!WriteAllTo(run.keep_fd, buffer.data(), static_cast<size_t>(got))) {
      error = std::string("cannot write the dump copy: ") + std::strerror(errno);
      break;
    }
  }
  ChildEnd end = FinishDumper(child, !error.empty());
  if (!error.empty()) return false;
  if (!end.exited) {
    error = "tavixdmp was ended by " + DescribeSignal(end.signal) + " while it dumped " +
            facts.name;
  } else if (end.exit_code != kDumperOk && end.exit_code != kDumperElapsedUnknown &&
             end.exit_code != kDumperBadRecord) {
    error = "tavixdmp could not dump " + facts.name + " (exit code " +
            std::to_string(end.exit_code) + "):\n" + CleanDumperMessages(child.messages);
    if (error.back() == '\n') error.pop_back();
  }
  return error.empty();
}

}  // namespace

bool Rollback(Db& db) {
  std::string error = db.error;
  bool ok = ExecSql(db, "ROLLBACK");
  db.error = error;
  return ok;
}

std::string DbProblem(Db& db) {
  if (FailedOnBusy(db)) return LockedProblem(db, db.path);
  return "database failure: " + db.error;
}

std::string CleanDumperMessages(const std::string& messages) {
  std::string out, line;
  std::istringstream lines(messages);
  while (std::getline(lines, line)) {
    std::string clean;
    for (char c : line) {
      if (c != '\a' && c != '\r') clean += c;
    }
    if (clean.find_first_not_of(' ') == std::string::npos) continue;
    if (clean.find("LOG DUMPER -- Version") != std::string::npos) continue;
    out += "  " + clean + "\n";
  }
  return out;
}

// Finds or imports the log named `name`; adds it to the chosen logs.
bool TakeLog(RunState& run, const std::string& name, const std::string& dumper,
             std::string& error) {
  int fd = OpenLogFile(name, error);
  if (fd < 0) return false;
  LogFacts facts;
  bool ok = ReadLogFacts(fd, name, facts, error);
  int64_t log_id = 0;
  StoredFile file;
  if (ok) {
    log_id = FindLogByHash(run.db, facts.hash);
    ok = run.db.error.empty() && FindFileByPath(run.db, facts.real_path, file);
    if (!ok) error = DbProblem(run.db);
  }
  // A file already recorded with this content needs no write at all.
  bool imported = false;
  if (ok && (log_id == 0 || file.id == 0 || file.log_id != log_id)) {
    ok = StoreLog(run, fd, facts, dumper, log_id, imported, error);
  }
  if (ok && !imported) {
    if (run.keep_fd >= 0) ok = DumpForCopy(run, fd, facts, dumper, error);
    run.progress.done_before += facts.size;
  }
  if (ok && !FindFileByPath(run.db, facts.real_path, file)) {
    error = DbProblem(run.db);
    ok = false;
  }
  close(fd);
  if (!ok) return false;
  for (size_t i = 0; i < run.chosen.size(); ++i) {
    if (run.chosen[i] == log_id) {
      run.notes.push_back(name + " holds the same log as " + run.names_given[i] +
                          "; it is counted once.");
      return true;
    }
  }
  run.chosen.push_back(log_id);
  run.chosen_files.push_back(file.id);
  run.names_given.push_back(name);
  if (!AddChosenLog(run.db, log_id, name)) {
    error = DbProblem(run.db);
    return false;
  }
  return true;
}

int64_t TotalSize(const std::vector<std::string>& logs) {
  int64_t total = 0;
  for (const std::string& log : logs) {
    struct stat info;
    if (stat(log.c_str(), &info) == 0 && S_ISREG(info.st_mode)) total += info.st_size;
  }
  return total;
}

