#include "serve/store_reader.h"

namespace {

bool OpenReading(std::unique_ptr<Db>& db, std::unique_ptr<StoreWatch>& watch,
                 const std::string& path, std::string& error) {
  db = std::make_unique<Db>();
  watch = std::make_unique<StoreWatch>();
  // Five connections stay open: each keeps a smaller cache than a run's.
  if (OpenLogStoreToRead(*db, path, error, watch.get()) &&
      ExecSql(*db, "PRAGMA cache_size = -4096")) {
    return true;
  }
  if (error.empty()) error = StoreProblem(*db, path);
  db.reset();
  watch.reset();
  return false;
}

}  // namespace

bool ReadStoreGeneration(StoreGeneration& s, uint64_t& generation, std::string& error) {
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.db && !StoreWrittenWhileRead(*s.watch, s.path).empty()) {
    // Read as immutable, and written since: another state of the file.
    s.db.reset();
    s.watch.reset();
    ++s.generation;
  }
  if (!s.db && !OpenReading(s.db, s.watch, s.path, error)) return false;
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
  CloseStoreReader(r);
  if (!OpenReading(r.db, r.watch, path, error)) return false;
  r.generation = generation;
  return true;
}

bool ReaderSawWrite(StoreReader& r, const std::string& path) {
  if (!r.db || StoreWrittenWhileRead(*r.watch, path).empty()) return false;
  CloseStoreReader(r);
  return true;
}

void CloseStoreReader(StoreReader& r) {
  r.db.reset();
  r.watch.reset();
  r.generation = 0;
}
