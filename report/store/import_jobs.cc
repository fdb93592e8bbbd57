#include "store/import_jobs.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <cerrno>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include "base/child_process.h"

namespace {

// Bytes of a log per line id taken for it: every record, and so every
// line, is 8 bytes or more.
constexpr int64_t kBytesPerLineId = 8;
// Logs started ahead of the writer, per job: their databases wait on disk.
constexpr size_t kAheadPerJob = 2;
// How much nicer a job's thread is than the writer's.
constexpr int kJobNice = 5;
// Names numbered in this run kept in memory. Past this many they are
// forgotten: those stored are found in the database again, and one that is
// not yet (its log waits for the writer) may get a second number, which the
// writer finds (CopyJobRows) and then dumps that log again itself.
constexpr size_t kMostSharedNames = 1 << 16;

int64_t NowMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

struct Job;

// What the jobs share: the numbering of names and line ids, and a
// connection that reads the lasting database (which contents and names it
// holds), all under one lock.
struct Shared {
  std::mutex mutex;
  std::condition_variable job_done;
  Db db;  // read only
  Statement find_name;
  std::unordered_map<std::string, int64_t, NameHash, std::equal_to<>> name_ids;
  int64_t next_name_id = 0;
  int64_t next_line_id = 0;
  std::string folder;  // private (mode 0700): the jobs' databases
  std::string dumper;
  bool stop = false;   // under mutex: no job starts, the checkpoints end
  std::condition_variable stop_checkpoints;
  // The jobs, in the order named; a worker takes the next one while fewer
  // than `ahead` wait for the writer (under mutex).
  std::vector<std::unique_ptr<Job>>* jobs = nullptr;
  size_t next_job = 0;  // the next to start
  size_t stored = 0;    // those the writer is done with
  size_t ahead = 0;
  std::condition_variable job_wanted;
};

// One log's job.
struct Job {
  std::string name;
  std::string pc;          // the PC name a new content takes; "": its file's
  int fd = -1;
  LogFacts facts;
  std::string db_path;     // its database; "" when it made none
  bool dumped = false;     // its content is in db_path
  ImportResult result;
  std::string error;       // its failure
  bool done = false;       // under Shared::mutex
  std::atomic<int64_t> walked{0};  // bytes of the log walked so far
  Progress progress;       // passes the bytes walked to `walked`
};

bool NumberName(Shared& shared, std::string_view spelling, int64_t& id) {
  std::lock_guard<std::mutex> lock(shared.mutex);
  auto found = shared.name_ids.find(spelling);
  if (found != shared.name_ids.end()) {
    id = found->second;
    return true;
  }
  BindText(shared.find_name, 1, spelling);
  bool stored = StepRow(shared.db, shared.find_name);
  id = stored ? ColumnInt(shared.find_name, 0) : shared.next_name_id++;
  ResetStatement(shared.find_name);
  if (!stored && !shared.db.error.empty()) return false;
  if (shared.name_ids.size() >= kMostSharedNames) shared.name_ids.clear();
  shared.name_ids.emplace(std::string(spelling), id);
  return true;
}

// Dumps the job's log into a database of its own.
bool DumpIntoOwnDb(Shared& shared, Job& job, size_t index) {
  job.db_path = shared.folder + "/" + std::to_string(index) + ".db";
  Db db;
  // Its pages are written once and read once, by this run alone.
  if (!OpenDb(db, job.db_path) ||
      !ExecSql(db, "PRAGMA page_size = 16384; PRAGMA journal_mode = OFF;"
                   " PRAGMA synchronous = OFF; PRAGMA cache_size = -2048;") ||
      !CreateImportSchema(db) || !ExecSql(db, "BEGIN")) {
    job.error = "cannot make the import database of " + job.name + ": " + db.error;
    return false;
  }
  NameCache names;
  names.resolve = [&shared](std::string_view spelling, int64_t& id) {
    return NumberName(shared, spelling, id);
  };
  job.progress.step = [&job](int64_t walked) { job.walked.store(walked); };
  DumpTarget target;
  target.db = &db;
  target.names = &names;
  target.progress = &job.progress;
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    target.first_line = shared.next_line_id;
    shared.next_line_id += job.facts.size / kBytesPerLineId + 2;
  }
  if (!DumpIntoDb(target, job.fd, job.facts, shared.dumper, job.result, job.error)) {
    // Not the log's failure: the writer dumps it again itself.
    if (names.numbering_collided) job.error.clear();
    return false;
  }
  if (!ExecSql(db, "COMMIT")) {
    job.error = "cannot write the import database of " + job.name + ": " + db.error;
    return false;
  }
  return true;
}

// A job's thread: opens and hashes the log, and dumps it unless the
// database holds its content already.
void RunJob(Shared& shared, Job& job, size_t index) {
  job.fd = OpenLogFile(job.name, job.error);
  if (job.fd >= 0 && ReadLogFacts(job.fd, job.name, job.facts, job.error)) {
    int64_t stored = 0;
    {
      std::lock_guard<std::mutex> lock(shared.mutex);
      if (!FindLogByHash(shared.db, job.facts.hash, stored)) stored = 0;
    }
    // Not found (or not readable): dumped; the writer decides again.
    if (stored == 0) job.dumped = DumpIntoOwnDb(shared, job, index);
  }
  std::lock_guard<std::mutex> lock(shared.mutex);
  job.done = true;
  job.walked.store(job.facts.size);
  shared.job_done.notify_all();
}

// A worker: takes the jobs in turn, as long as the writer keeps up. The
// workers are as many as jobs run at once, for the whole run: memory that
// a thread's allocations keep is held by those few, however many logs.
void RunJobs(Shared& shared) {
  // The writer is the one of the run that the others wait for: a job (and
  // its dumper, which takes its thread's nice value) gives way to it.
  errno = 0;
  int nice_now = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  if (errno == 0) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice_now + kJobNice);
  for (;;) {
    size_t index = 0;
    {
      std::unique_lock<std::mutex> lock(shared.mutex);
      shared.job_wanted.wait(lock, [&] {
        return shared.stop || shared.next_job >= shared.jobs->size() ||
               shared.next_job < shared.stored + shared.ahead;
      });
      if (shared.stop || shared.next_job >= shared.jobs->size()) return;
      index = shared.next_job++;
    }
    RunJob(shared, *(*shared.jobs)[index], index);
  }
}

// Copies a job's rows from its database, attached as `job`, as a new log,
// inside the writer's transaction. False with error empty when another run
// took a line id or a name's id meanwhile: the log is then dumped again.
bool CopyJobRows(Db& db, const Job& job, const std::string& pc, int64_t& log_id,
                 std::string& error) {
  Statement taken, names, strangers, lines, sums;
  bool ok = NextLogId(db, log_id) &&
            PrepareSql(db, "SELECT EXISTS (SELECT 1 FROM main.lines WHERE id BETWEEN ?1 AND ?2)",
                       taken) &&
            PrepareSql(db, "INSERT OR IGNORE INTO main.names SELECT * FROM job.names", names) &&
            PrepareSql(db,
                       "SELECT COUNT(*) FROM job.names n WHERE NOT EXISTS (SELECT 1 FROM"
                       " main.names m WHERE m.id = n.id AND m.spelling = n.spelling)",
                       strangers) &&
            PrepareSql(db, "INSERT INTO main.lines SELECT * FROM job.lines", lines) &&
            PrepareSql(db,
                       "INSERT INTO main.sums SELECT ?1, kind, account_id, name_id, count,"
                       " unknown, hours, keys, rounded, lone_k FROM job.sums",
                       sums);
  BindInt(taken, 1, job.result.log.first_line);
  BindInt(taken, 2, job.result.log.last_line);
  ok = ok && StepRow(db, taken);
  if (ok && ColumnInt(taken, 0) != 0) return false;
  ok = ok && StepDone(db, names) && StepRow(db, strangers);
  if (ok && ColumnInt(strangers, 0) != 0) return false;
  BindInt(sums, 1, log_id);
  ImportedLog imported = job.result.log;
  imported.pc = pc;
  ok = ok && StepDone(db, lines) && StepDone(db, sums) && InsertLog(db, job.facts, imported, log_id);
  if (!ok) error = DbProblem(db);
  return ok;
}

// The writer's part of a job whose thread is done: the log taken as TakeLog
// takes it, its rows copied from its database where it made one.
bool StoreJob(RunState& run, Job& job, const std::string& dumper, std::string& error) {
  if (!job.error.empty()) {
    error = job.error;
    return false;
  }
  bool attached = false;
  std::string ignored;
  if (job.dumped && WriteRunStore(run, ignored)) {
    // Checkpoints are Checkpoint's, beside the writer.
    ExecSql(run.db, "PRAGMA wal_autocheckpoint = 0");
    Statement attach;
    attached = PrepareSql(run.db, "ATTACH ?1 AS job", attach) &&
               (BindText(attach, 1, job.db_path), StepDone(run.db, attach));
  }
  ContentImport copy;
  if (attached) {
    copy = [&](const std::string& pc, int64_t& log_id, std::string& copy_error) {
      return CopyJobRows(run.db, job, pc, log_id, copy_error);
    };
  }
  bool ok = TakeOpenLog(run, job.fd, job.facts, dumper, job.pc, copy, error);
  if (attached) ExecSql(run.db, "DETACH job");
  return ok;
}

// Copies what the writer committed from the -wal into the database now
// and then, on a connection of its own, so that the writer does not stop
// to do it: PASSIVE waits for no one and makes no one wait.
void Checkpoint(Shared& shared, const Db& writer) {
  Db db;
  if (!OpenDbAgain(db, writer, false, kBusyWaitMs)) return;
  std::unique_lock<std::mutex> lock(shared.mutex);
  while (!shared.stop) {
    shared.stop_checkpoints.wait_for(lock, std::chrono::milliseconds(200));
    if (shared.stop) break;
    lock.unlock();
    ExecSql(db, "PRAGMA wal_checkpoint(PASSIVE)");
    lock.lock();
  }
}

// The run cannot go on after this failure: interrupted, or the database
// damaged (error then says so: the damage is told once) or locked past the
// wait.
bool EndsTheRun(RunState& run, std::string& error) {
  std::string damage = DamageProblem(run.db, run.db_path);
  if (!damage.empty()) error = damage;
  return StopSignal() != 0 || FailedOnBusy(run.db) || !damage.empty();
}

// The failed logs: one log alone as it failed; of many, each in
// run.failed and what came of the run in error.
void SayFailedLogs(RunState& run, std::vector<std::string>& failed, size_t logs,
                   std::string& error) {
  if (failed.size() == 1 && logs == 1) {
    error = failed[0];
    return;
  }
  size_t taken = logs - failed.size();
  run.failed.insert(run.failed.end(), failed.begin(), failed.end());
  error = std::to_string(failed.size()) + " of " + std::to_string(logs) +
          " logs could not be imported; the other " + std::to_string(taken) +
          (taken == 1 ? " is" : " are") + " stored";
}

bool TakeOneByOne(RunState& run, const std::vector<std::string>& names,
                  const std::vector<std::string>* pcs, const std::string& dumper,
                  std::string& error) {
  std::vector<std::string> failed;
  for (size_t i = 0; i < names.size(); ++i) {
    std::string log_error;
    if (TakeLog(run, names[i], dumper, log_error, pcs != nullptr ? (*pcs)[i] : "")) continue;
    if (EndsTheRun(run, log_error)) {
      error = log_error;
      return false;
    }
    failed.push_back(log_error);
  }
  if (failed.empty()) return true;
  SayFailedLogs(run, failed, names.size(), error);
  return false;
}

// Seeds the numbering of names and lines from the database as it is; false
// when it cannot be read so (the logs are then taken one by one).
bool StartShared(Shared& shared, const RunState& run, const std::string& dumper) {
  shared.dumper = dumper;
  Statement next;
  if (!OpenDbAgain(shared.db, run.db, true, kBusyWaitMs) ||
      !PrepareSql(shared.db, "SELECT id FROM names WHERE spelling = ?1", shared.find_name) ||
      !PrepareSql(shared.db,
                  "SELECT (SELECT IFNULL(MAX(id), 0) + 1 FROM names),"
                  " (SELECT IFNULL(MAX(id), 0) + 1 FROM lines)",
                  next) ||
      !StepRow(shared.db, next)) {
    return false;
  }
  shared.next_name_id = ColumnInt(next, 0);
  shared.next_line_id = ColumnInt(next, 1);
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") +
                       "/tavixrpt-import-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) return false;
  shared.folder = folder;
  return true;
}

}  // namespace

void ShowImportProgressAt(Progress& p, size_t logs_done, size_t logs, int64_t bytes_done,
                          int64_t now_ms) {
  if (!ProgressLineDue(p, now_ms)) return;
  bool redraw = !p.rewrite.empty();
  char figures[160];
  std::snprintf(figures, sizeof figures, "tavixrpt: importing: %zu of %zu logs, %.1f of %.1f MB",
                logs_done, logs, static_cast<double>(bytes_done) / 1e6,
                static_cast<double>(p.total) / 1e6);
  std::string text = redraw ? p.rewrite + figures : std::string(figures) + "\n";
  if (write(p.fd, text.data(), text.size()) < 0) p.fd = -1;
}

bool TakeLogs(RunState& run, const std::vector<std::string>& names, const std::string& dumper,
              int jobs, std::string& error, const std::vector<std::string>* pcs) {
  Shared shared;
  bool at_once = jobs > 1 && names.size() >= 2 && run.keep_fd < 0;
  // The run's connection that writes is opened before any other (where
  // this user may write): opening one looks at the database file, and the
  // descriptor closed then would let go of the others' locks (OpenDbAgain).
  std::string unwritable;
  if (at_once) WriteRunStore(run, unwritable);
  // A dump copy takes the dumps in turn.
  if (!at_once || !StartShared(shared, run, dumper)) {
    return TakeOneByOne(run, names, pcs, dumper, error);
  }
  std::vector<std::unique_ptr<Job>> all;
  for (size_t i = 0; i < names.size(); ++i) {
    all.push_back(std::make_unique<Job>());
    all.back()->name = names[i];
    if (pcs != nullptr) all.back()->pc = (*pcs)[i];
  }
  shared.jobs = &all;
  shared.ahead = kAheadPerJob * static_cast<size_t>(jobs);
  // Checkpoints once the run writes (a reader's run makes no file).
  std::thread checkpoints;
  std::vector<std::thread> pool;
  for (int j = 0; j < jobs && static_cast<size_t>(j) < all.size(); ++j) {
    pool.emplace_back(RunJobs, std::ref(shared));
  }
  std::vector<std::string> failed;
  int64_t bytes_stored = 0;
  bool ended = false;
  for (size_t stored = 0; stored < all.size();) {
    Job& next = *all[stored];
    bool ready = false;
    size_t started = 0;
    {
      std::unique_lock<std::mutex> lock(shared.mutex);
      ready = shared.job_done.wait_for(lock, std::chrono::milliseconds(250),
                                       [&] { return next.done; });
      started = shared.next_job;
    }
    if (!ready) {
      int64_t walked = bytes_stored;
      for (size_t i = stored; i < started; ++i) walked += all[i]->walked.load();
      ShowImportProgressAt(run.progress, stored, all.size(), walked, NowMs());
      continue;
    }
    std::string log_error;
    if (!ended && !StoreJob(run, next, dumper, log_error)) {
      if (EndsTheRun(run, log_error)) {
        ended = true;
        error = log_error;
      } else {
        failed.push_back(log_error);
      }
    }
    if (!checkpoints.joinable() && run.writable) {
      checkpoints = std::thread(Checkpoint, std::ref(shared), std::cref(run.db));
    }
    if (next.fd >= 0) close(next.fd);
    if (!next.db_path.empty()) unlink(next.db_path.c_str());
    bytes_stored += next.facts.size;
    std::lock_guard<std::mutex> lock(shared.mutex);
    all[stored].reset();  // no worker comes back to it
    shared.stored = ++stored;
    // After a failure that ends the run, no job starts; those started end.
    if (ended) shared.stop = true;
    shared.job_wanted.notify_all();
    if (ended && stored == shared.next_job) break;
  }
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.stop = true;
    shared.job_wanted.notify_all();
    shared.stop_checkpoints.notify_all();
  }
  for (std::thread& worker : pool) worker.join();
  if (checkpoints.joinable()) checkpoints.join();
  if (run.writable) ExecSql(run.db, "PRAGMA wal_autocheckpoint = 1000");
  rmdir(shared.folder.c_str());
  ClearProgress(run.progress);
  run.progress.done_before += bytes_stored;
  if (ended) return false;
  if (failed.empty()) return true;
  SayFailedLogs(run, failed, names.size(), error);
  return false;
}
