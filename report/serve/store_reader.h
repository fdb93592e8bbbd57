// tavixrpt serve's connections to the database, all read-only, opened as
// the command line's readers open it (store/log_store.h: verified pages, a
// watch where the file is read as immutable). One kept connection tells the
// database's generation: a number that grows whenever another run has
// written it (SQLite's data_version, or the watch of an immutable read).
// Each of the server's threads reads through a connection of its own,
// opened again when the generation moves on.

#ifndef REPORT_SERVE_STORE_READER_H_
#define REPORT_SERVE_STORE_READER_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "store/log_store.h"
#include "store/sqlite_db.h"

struct StoreGeneration {
  std::string path;
  std::mutex mutex;
  std::unique_ptr<Db> db;
  std::unique_ptr<StoreWatch> watch;
  // The file it opened: another put in its place (--rebuild renames a new
  // database over the old) is another generation.
  uint64_t device = 0, inode = 0;
  int64_t data_version = -1;
  uint64_t generation = 1;
};

// The database's generation now; false with error set when it cannot be
// opened.
bool ReadStoreGeneration(StoreGeneration& store, uint64_t& generation, std::string& error);

// A thread's own connection.
struct StoreReader {
  std::unique_ptr<Db> db;
  std::unique_ptr<StoreWatch> watch;
  uint64_t generation = 0;
};

// The reader opened for this generation (again when it is older); false
// with error set.
bool OpenStoreReader(StoreReader& reader, const std::string& path, uint64_t generation,
                     std::string& error);
// Whether something wrote the database while the reader read it as an
// immutable file: what it read then may be torn, and the reader is closed.
bool ReaderSawWrite(StoreReader& reader, const std::string& path);
void CloseStoreReader(StoreReader& reader);

#endif  // REPORT_SERVE_STORE_READER_H_
