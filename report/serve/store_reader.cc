/*
 * Keeps read-only connections to the log database in step with other runs that write it.
 * ReadStoreGeneration holds one connection under a mutex and turns a replaced file, a write during
 * an immutable read or a moved data_version into a higher generation number. OpenStoreReader
 * compares that number with the one its reader was opened for and opens again when they differ.
 * ReaderSawWrite is asked after a read, for then it can tell whether that read was disturbed.
 */
#include "serve/store_reader.h"

#include <sys/stat.h>

namespace {

bool OpenReading(std::unique_ptr<Db>& db, std::unique_ptr<StoreWatch>& watch,
                 const std::string& path, std::string& error) {
  db = std::make_unique<Db>();
  watch = std::make_unique<StoreWatch>();
  // Five connections stay open: each keeps a smaller cache than a run's.
  // The server writes nothing, not even a migration or a recovery.
  if (OpenLogStoreToRead(*db, path, error, watch.get(), false, false) &&
      ExecSql(*db, "PRAGMA cache_size = -4096")) {
    return true;
  }
  if (error.empty()) error = StoreProblem(*db, path);
  db.reset();
  watch.reset();
  return false;
}

// The file at path now; 0, 0 when there is none.
void IdentifyFile(const std::string& path, uint64_t& device, uint64_t& inode) {
  struct stat info;
  bool there = stat(path.c_str(), &info) == 0;
  device = there ? static_cast<uint64_t>(info.st_dev) : 0;
  inode = there ? static_cast<uint64_t>(info.st_ino) : 0;
}

}  // namespace

bool ReadStoreGeneration(StoreGeneration& s, uint64_t& generation, std::string& error) {
  std::lock_guard<std::mutex> lock(s.mutex);
  uint64_t device = 0, inode = 0;
  IdentifyFile(s.path, device, inode);
  if (s.db && (device != s.device || inode != s.inode)) {
    s.db.reset();
    s.watch.reset();
    // Values of data_version compare only within one connection; -1 keeps the new connection's
    // first value from counting as a change.
    s.data_version = -1;
    ++s.generation;
  }
  std::string written;
  if (s.db && !CheckUnwrittenWhileRead(*s.watch, s.path, written)) {
    // Read as immutable, and written since: another state of the file.
    s.db.reset();
    s.watch.reset();
    ++s.generation;
  }
  if (!s.db) {
    if (!OpenReading(s.db, s.watch, s.path, error)) return false;
    // Taken before the open: a file swapped in between leaves the older numbers here, so the next
    // call sees a difference and opens again.
    s.device = device;
    s.inode = inode;
  }
  Statement version;
  int64_t now = -1;
  if (PrepareSql(*s.db, "PRAGMA data_version", version) && StepRow(*s.db, version)) {
    now = ColumnInt(version, 0);
  }
  if (now < 0) {
    error = StoreProblem(*s.db, s.path);
    s.db.reset();
    s.watch.reset();
    ++s.generation;
    return false;
  }
  if (s.data_version >= 0 && now != s.data_version) ++s.generation;
  s.data_version = now;
  generation = s.generation;
  return true;
}

bool OpenStoreReader(StoreReader& r, const std::string& path, uint64_t generation,
                     std::string& error) {
  if (r.db && r.generation == generation) return true;
  // Closed before the new open, so a failure leaves no db and generation 0, and the next call
  // tries again.
  CloseStoreReader(r);
  if (!OpenReading(r.db, r.watch, path, error)) return false;
  r.generation = generation;
  return true;
}

bool ReaderSawWrite(StoreReader& r, const std::string& path) {
  std::string written;
  if (!r.db || CheckUnwrittenWhileRead(*r.watch, path, written)) return false;
  CloseStoreReader(r);
  return true;
}

void CloseStoreReader(StoreReader& r) {
  r.db.reset();
  r.watch.reset();
  r.generation = 0;
}
