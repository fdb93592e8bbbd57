// Verified pages of the lasting database. Every page ends in 24 bytes that
// SQLite reserves and leaves alone (the database is made with them):
//
//   page_size - 24   8 bytes  the database's key: random, drawn when the
//                             database was made, the same on every page
//   page_size - 16   8 bytes  XXH3-64 of bytes 0 .. page_size - 16 (the key
//                             as well), seeded with key XOR page number
//   page_size - 8    8 bytes  balance: keeps SQLite's own checksum of a WAL
//                             frame what it was before the two above were
//                             filled in (SQLite sums the page as it was
//                             handed over, before this layer writes it)
//
// (integers little-endian). A VFS of our own, wrapping the default one,
// fills them as SQLite writes a whole page of the database or of its WAL,
// and checks them as it reads one: a page that fails is refused with
// SQLITE_IOERR_DATA, and what failed is kept for the message
// (TakePageFault). Memory mapping is never offered, so no page reaches
// SQLite unchecked; temporary files and journals pass through.
//
// The key is no secret. It tells this database's pages from another's (a
// -wal copied in beside it), and with the page number a page from one put
// at the wrong place; the hash finds damage. None of it is a signature
// against a person who may write the file.

#ifndef REPORT_STORE_PAGE_SEAL_H_
#define REPORT_STORE_PAGE_SEAL_H_

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;

inline constexpr int kSealBytes = 24;
extern const char* const kSealVfsName;

// Registers the VFS once (not as the default); false when SQLite refuses.
bool RegisterSealVfs();

// How the main database of a connection is read.
enum class SealState {
  kUnsealed,  // no seals (a database of an older version, or not ours)
  kSealed,    // every page is checked
  kSealing,   // its writes are sealed from now on (the VACUUM that brings an
              // older database up to date), its reads pass unchecked; they
              // are checked once it is opened again
};
SealState DbSealState(sqlite3* db);
bool StartSealing(sqlite3* db);
// For a check that reads every page itself (ScanPages) and then wants
// SQLite's view of them all the same: this connection's reads pass
// unchecked; it must not write.
bool StopCheckingReads(sqlite3* db);
// Reserves the seal's bytes on every page: before the first page of a new
// database is written, or before the VACUUM that seals an older one.
bool ReserveSealBytes(sqlite3* db);

enum class FaultKind {
  kChecksum,       // the page's bytes do not match its checksum
  kOtherDatabase,  // a sound page of another database
  kCutShort,       // the file ends inside the page
};
struct PageFault {
  std::string file;    // the database or its -wal, as SQLite opened it
  int64_t page = 0;    // the page number; 0: the -wal's header
  int64_t frame = 0;   // the -wal's frame, from 1; 0: the database file
  FaultKind kind = FaultKind::kChecksum;
};
// The first fault since the last take; false when there was none.
bool TakePageFault(PageFault& fault);
// "page 17 does not match its checksum", "page 3 in frame 5 of its -wal is
// a page of another database", ...
std::string DescribePageFault(const PageFault& fault);

// The -wal and -shm beside the database at db_path, before SQLite opens
// it: each must be a regular file (no symbolic link) of the running user,
// of root or of the database's owner; a -wal that holds frames must hold
// only this database's pages, as far as SQLite would apply them. False
// with the refusal in error (naming the files as shown_path does); nothing
// is changed either way.
bool CheckBesideFiles(const std::string& db_path, const std::string& shown_path,
                      std::string& error);

// A database file that ends before the pages its header counts (valid
// while the header's change counter and its "version valid for" agree):
// SQLite reads nothing behind its end and calls the file malformed.
struct CutShort {
  int64_t pages_held = 0;     // whole pages in the file
  int64_t pages_counted = 0;  // pages its header counts
};
// True when the file at db_path is cut short so.
bool FindCutShort(const std::string& db_path, CutShort& cut);
// "it holds 10 of the 61 pages its header counts: it was cut short"
std::string DescribeCutShort(const CutShort& cut);

// Every page of the database, each as SQLite would read it (from the -wal
// where its last committed frame is there), checked against its seal.
struct PageProblem {
  int64_t page = 0;
  int64_t frame = 0;  // 0: in the database file
  FaultKind kind = FaultKind::kChecksum;
};
struct PageScan {
  bool sealed = false;      // the database has seals at all
  int64_t pages = 0;        // pages checked
  int64_t wal_frames = 0;   // committed frames in the -wal
  std::vector<PageProblem> problems;
};
// with_wal false: the database file alone (its -wal refused).
bool ScanPages(const std::string& db_path, bool with_wal, PageScan& scan, std::string& error);

#endif  // REPORT_STORE_PAGE_SEAL_H_
