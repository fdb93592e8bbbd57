#include "store/page_seal.h"

#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
// xxhash's functions compiled in here, from its header.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>

const char* const kSealVfsName = "tavix";

namespace {

// The database header (the first 100 bytes of page 1).
constexpr int kDbHeaderBytes = 100;
constexpr int kReserveAt = 20;  // bytes reserved at the end of each page
// The in-header page count (28) holds when the "version valid for" number
// (92) equals the change counter (24).
constexpr int kPageCountAt = 28, kChangeCounterAt = 24, kValidForAt = 92;
// The -wal: a 32-byte header, then frames of a 24-byte header and a page.
// All their integers are big-endian.
constexpr int kWalHeaderBytes = 32;
constexpr int kFrameHeaderBytes = 24;
constexpr uint32_t kWalMagic = 0x377f0682;  // | 1: its sums take words big-endian
constexpr uint32_t kWalVersion = 3007000;
// The seal's fields, counted back from the page's end.
constexpr int kKeyFromEnd = kSealBytes, kHashFromEnd = 16, kBalanceFromEnd = 8;
// Pages looked at for the key when page 1 does not show it (a checkpoint
// killed as it wrote page 1 leaves it torn, its newer copy in the -wal).
constexpr int64_t kPagesForKey = 8;
// File controls of this VFS, numbers SQLite does not use.
constexpr int kFcntlSealState = 0x54560001;
constexpr int kFcntlStartSealing = 0x54560002;

uint32_t Be32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}
uint32_t Le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[1]) << 8 | p[0];
}
uint64_t Le64(const unsigned char* p) {
  return static_cast<uint64_t>(Le32(p + 4)) << 32 | Le32(p);
}
void PutLe64(unsigned char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
uint32_t Word(const unsigned char* p, bool big) { return big ? Be32(p) : Le32(p); }
void PutWord(unsigned char* p, uint32_t v, bool big) {
  for (int i = 0; i < 4; ++i) p[big ? 3 - i : i] = static_cast<unsigned char>(v >> (8 * i));
}

bool IsPageSize(int64_t size) { return size >= 512 && size <= 65536 && (size & (size - 1)) == 0; }
bool IsDbHeader(const unsigned char* p) { return std::memcmp(p, "SQLite format 3", 16) == 0; }
// The page size a database header gives (1 stands for 65536); 0 when none.
int HeaderPageSize(const unsigned char* header) {
  int size = header[16] << 8 | header[17];
  if (size == 1) size = 65536;
  return IsPageSize(size) ? size : 0;
}
// Page 1 of a database laid out for seals.
bool IsSealedPageOne(const unsigned char* p, int size) {
  return IsDbHeader(p) && HeaderPageSize(p) == size && p[kReserveAt] == kSealBytes;
}

uint64_t PageKey(const unsigned char* page, int size) { return Le64(page + size - kKeyFromEnd); }
uint64_t PageHash(const unsigned char* page, int size, uint64_t key, int64_t pgno) {
  return XXH3_64bits_withSeed(page, static_cast<size_t>(size - kHashFromEnd),
                              key ^ static_cast<uint64_t>(pgno));
}
// Whether the page's seal holds, under whatever key the page carries.
bool SealHolds(const unsigned char* page, int size, int64_t pgno) {
  return PageHash(page, size, PageKey(page, size), pgno) == Le64(page + size - kHashFromEnd);
}
bool PageIsSound(const unsigned char* page, int size, uint64_t key, int64_t pgno) {
  return PageKey(page, size) == key && SealHolds(page, size, pgno);
}
FaultKind JudgePage(const unsigned char* page, int size, int64_t pgno) {
  return SealHolds(page, size, pgno) ? FaultKind::kOtherDatabase : FaultKind::kChecksum;
}
void SealPage(unsigned char* page, int size, uint64_t key, int64_t pgno) {
  PutLe64(page + size - kKeyFromEnd, key);
  PutLe64(page + size - kHashFromEnd, PageHash(page, size, key, pgno));
}

// SQLite sums a -wal frame's page two 32-bit words at a time, s1 += x0 +
// s2 and s2 += x1 + s1 (modulo 2^32), and writes the sums into the frame's
// header before the page reaches this layer. The sums are linear in the
// words, so what filling in key and hash changed in them follows from
// those words alone, whatever came before; the two balance words take it
// out again, and the frame stays one SQLite recovers after a crash.
void BalanceWalSums(const unsigned char* before, unsigned char* after, int size, bool big) {
  uint32_t d1 = 0, d2 = 0;
  for (int at = size - kKeyFromEnd; at < size - kBalanceFromEnd; at += 8) {
    d1 += Word(after + at, big) - Word(before + at, big) + d2;
    d2 += Word(after + at + 4, big) - Word(before + at + 4, big) + d1;
  }
  int at = size - kBalanceFromEnd;
  PutWord(after + at, Word(before + at, big) - (d1 + d2), big);
  PutWord(after + at + 4, Word(before + at + 4, big) - d2, big);
}

void AddWalSums(const unsigned char* p, size_t size, bool big, uint32_t& s1, uint32_t& s2) {
  for (size_t at = 0; at + 8 <= size; at += 8) {
    s1 += Word(p + at, big) + s2;
    s2 += Word(p + at + 4, big) + s1;
  }
}

uint64_t NewKey() {
  uint64_t key = 0;
  if (getrandom(&key, sizeof key, 0) != static_cast<ssize_t>(sizeof key)) {
    sqlite3_randomness(sizeof key, &key);
  }
  return key;
}

// ---- The first fault, for the message.

std::mutex fault_mutex;
bool fault_noted = false;
PageFault first_fault;

void NoteFault(const char* file, int64_t page, int64_t frame, FaultKind kind) {
  std::lock_guard<std::mutex> lock(fault_mutex);
  if (fault_noted) return;
  fault_noted = true;
  first_fault = {file ? file : "", page, frame, kind};
}

// ---- What a database file says of itself.

using ReadAt = bool (*)(void* source, unsigned char* buffer, int size, int64_t offset);

struct DbIdentity {
  bool header = false;  // it begins with a database header
  int page_size = 0;
  int reserve = 0;
  bool key_known = false;
  uint64_t key = 0;
  int64_t header_pages = 0;  // the in-header page count; 0 when it does not hold
};

DbIdentity IdentifyDb(ReadAt read, void* source, std::vector<unsigned char>& page) {
  DbIdentity id;
  unsigned char header[kDbHeaderBytes];
  if (!read(source, header, kDbHeaderBytes, 0) || !IsDbHeader(header)) return id;
  id.header = true;
  id.page_size = HeaderPageSize(header);
  id.reserve = header[kReserveAt];
  if (std::memcmp(header + kValidForAt, header + kChangeCounterAt, 4) == 0) {
    id.header_pages = Be32(header + kPageCountAt);
  }
  if (id.page_size == 0) return id;
  page.resize(static_cast<size_t>(id.page_size));
  for (int64_t pgno = 1; pgno <= kPagesForKey; ++pgno) {
    if (!read(source, page.data(), id.page_size, (pgno - 1) * id.page_size)) break;
    if (SealHolds(page.data(), id.page_size, pgno)) {
      id.key_known = true;
      id.key = PageKey(page.data(), id.page_size);
      break;
    }
  }
  return id;
}

// ---- The VFS.

enum class Mode {
  kUndecided,  // an empty file: decided by the page 1 written or read
  kUnsealed,
  kSealed,
  kSealing,
};

struct SealFile {
  sqlite3_file base;
  SealFile* db;          // of a -wal: its database's file; null for the database
  const char* name;
  // The database's: how its pages are read and written.
  Mode mode;
  int page_size;         // 0 until known
  uint64_t key;
  // The -wal's: its sums' word order, and the frame header just written
  // (header_at -1 once another write came).
  bool big_sums;
  int64_t header_at;
  uint32_t header_page;
  unsigned char* scratch;  // a page, sealed before it is written
  int scratch_size;
};
constexpr size_t kSealFileSize = (sizeof(SealFile) + 7) & ~static_cast<size_t>(7);

sqlite3_file* RealFile(SealFile* f) {
  return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + kSealFileSize);
}
sqlite3_vfs* RealVfs(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

bool ReadReal(void* source, unsigned char* buffer, int size, int64_t offset) {
  sqlite3_file* real = static_cast<sqlite3_file*>(source);
  return real->pMethods->xRead(real, buffer, size, offset) == SQLITE_OK;
}

unsigned char* Scratch(SealFile* f, int size) {
  if (f->scratch_size < size) {
    sqlite3_free(f->scratch);
    f->scratch = static_cast<unsigned char*>(sqlite3_malloc(size));
    f->scratch_size = f->scratch ? size : 0;
  }
  return f->scratch;
}

// The page number in the frame header at offset, read from the file; 0
// when it cannot be read.
uint32_t FramePage(SealFile* wal, int64_t header_offset) {
  unsigned char number[4];
  return ReadReal(RealFile(wal), number, 4, header_offset) ? Be32(number) : 0;
}

// How a database file is read, from what its pages say: a file made
// already is sealed when a page's seal holds (its key then known) or when it
// is laid out for seals (and then every page fails); a file still empty is
// left undecided.
void IdentifyFile(SealFile* db) {
  std::vector<unsigned char> page;
  DbIdentity id = IdentifyDb(ReadReal, RealFile(db), page);
  if (!id.header || id.page_size == 0) return;
  db->page_size = id.page_size;
  if (id.key_known) {
    db->mode = Mode::kSealed;
    db->key = id.key;
  } else {
    db->mode = id.reserve == kSealBytes ? Mode::kSealed : Mode::kUnsealed;
  }
}

// A file that was empty when this connection opened it may have been made
// since by another one, which may have written its pages to the -wal alone:
// its page 1 in the file tells the page size and key before any page of the
// -wal is read or written.
void IdentifyIfMadeSince(SealFile* db) {
  if (db->mode == Mode::kUndecided && db->page_size == 0) IdentifyFile(db);
}

// Checks a whole page read from the database (frame 0) or its -wal.
int CheckPage(SealFile* db, const char* file, unsigned char* page, int64_t pgno, int64_t frame) {
  int size = db->page_size;
  switch (db->mode) {
    case Mode::kSealing:
      return SQLITE_OK;
    case Mode::kSealed:
      if (PageIsSound(page, size, db->key, pgno)) return SQLITE_OK;
      NoteFault(file, pgno, frame, JudgePage(page, size, pgno));
      return SQLITE_IOERR_DATA;
    case Mode::kUndecided:
    case Mode::kUnsealed:
      // Another connection made the file, or brought it up to date, since
      // this one opened it: page 1 tells.
      if (pgno == 1 && IsSealedPageOne(page, size)) {
        if (!SealHolds(page, size, 1)) {
          NoteFault(file, 1, frame, FaultKind::kChecksum);
          return SQLITE_IOERR_DATA;
        }
        db->mode = Mode::kSealed;
        db->key = PageKey(page, size);
      }
      return SQLITE_OK;
  }
  return SQLITE_OK;
}

// A page 1 about to be written fixes the page size, and seals a new file
// laid out for them.
void NoteWrittenPageOne(SealFile* db, const unsigned char* page, int size) {
  if (!IsDbHeader(page) || HeaderPageSize(page) != size) return;
  db->page_size = size;
  if (page[kReserveAt] == kSealBytes &&
      (db->mode == Mode::kUndecided || db->mode == Mode::kUnsealed)) {
    db->mode = Mode::kSealed;
  }
}

int DbRead(SealFile* f, unsigned char* p, int amount, int64_t offset, int rc) {
  IdentifyIfMadeSince(f);
  if (f->page_size == 0 && offset == 0 && rc == SQLITE_OK && amount >= kDbHeaderBytes &&
      IsDbHeader(p) && HeaderPageSize(p) == amount) {
    f->page_size = amount;
  }
  int size = f->page_size;
  if (size == 0 || amount != size || offset % size != 0) return rc;
  int64_t pgno = offset / size + 1;
  if (rc == SQLITE_IOERR_SHORT_READ) {
    if (f->mode != Mode::kSealed) return rc;
    NoteFault(f->name, pgno, 0, FaultKind::kCutShort);
    return SQLITE_IOERR_DATA;
  }
  return CheckPage(f, f->name, p, pgno, 0);
}

int WalRead(SealFile* wal, unsigned char* p, int amount, int64_t offset, int rc) {
  SealFile* db = wal->db;
  if (db == nullptr) return rc;
  IdentifyIfMadeSince(db);
  if (offset == 0 && amount >= kWalHeaderBytes && rc == SQLITE_OK &&
      (Be32(p) & ~1u) == kWalMagic) {
    wal->big_sums = (Be32(p) & 1) != 0;
    // A -wal of another page size cannot hold this database's pages.
    if (db->mode == Mode::kSealed && db->page_size != 0 &&
        Be32(p + 8) != static_cast<uint32_t>(db->page_size)) {
      NoteFault(wal->name, 0, 0, FaultKind::kOtherDatabase);
      return SQLITE_IOERR_DATA;
    }
    return rc;
  }
  int size = db->page_size;
  if (size == 0 || offset < kWalHeaderBytes || amount != size) return rc;
  int64_t frame_size = size + kFrameHeaderBytes;
  int64_t rel = offset - kWalHeaderBytes;
  if (rel % frame_size != kFrameHeaderBytes) return rc;
  int64_t frame = rel / frame_size + 1;
  uint32_t pgno = FramePage(wal, offset - kFrameHeaderBytes);
  if (rc == SQLITE_IOERR_SHORT_READ) {
    if (db->mode != Mode::kSealed) return rc;
    NoteFault(wal->name, pgno, frame, FaultKind::kCutShort);
    return SQLITE_IOERR_DATA;
  }
  return CheckPage(db, wal->name, p, pgno, frame);
}

// What goes to the file for a write: the caller's bytes, or a sealed copy
// of the page in scratch; null when no copy could be made.
const unsigned char* DbWrite(SealFile* f, const unsigned char* p, int amount, int64_t offset) {
  IdentifyIfMadeSince(f);
  if (offset == 0 && amount >= 512) NoteWrittenPageOne(f, p, amount);
  int size = f->page_size;
  if (size == 0 || amount != size || offset % size != 0) return p;
  if (f->mode != Mode::kSealed && f->mode != Mode::kSealing) return p;
  unsigned char* page = Scratch(f, size);
  if (page == nullptr) return nullptr;
  std::memcpy(page, p, static_cast<size_t>(size));
  SealPage(page, size, f->key, offset / size + 1);
  return page;
}

const unsigned char* WalWrite(SealFile* wal, const unsigned char* p, int amount,
                              int64_t offset) {
  SealFile* db = wal->db;
  if (db == nullptr) return p;
  IdentifyIfMadeSince(db);
  if (offset == 0 && amount >= kWalHeaderBytes && (Be32(p) & ~1u) == kWalMagic) {
    wal->big_sums = (Be32(p) & 1) != 0;
    if (db->page_size == 0 && IsPageSize(Be32(p + 8))) {
      db->page_size = static_cast<int>(Be32(p + 8));
    }
    return p;
  }
  int size = db->page_size;
  if (size == 0 || offset < kWalHeaderBytes) return p;
  int64_t frame_size = size + kFrameHeaderBytes;
  int64_t within = (offset - kWalHeaderBytes) % frame_size;
  if (within == 0 && amount == kFrameHeaderBytes) {
    wal->header_at = offset;
    wal->header_page = Be32(p);
    return p;
  }
  if (within != kFrameHeaderBytes || amount != size) return p;
  // SQLite writes a frame's header, then its page; a page written again in
  // the same transaction comes alone, its header read back from the file.
  uint32_t pgno = wal->header_at == offset - kFrameHeaderBytes
                      ? wal->header_page
                      : FramePage(wal, offset - kFrameHeaderBytes);
  if (pgno == 0) return nullptr;
  if (pgno == 1) NoteWrittenPageOne(db, p, size);
  if (db->mode != Mode::kSealed && db->mode != Mode::kSealing) return p;
  unsigned char* page = Scratch(wal, size);
  if (page == nullptr) return nullptr;
  std::memcpy(page, p, static_cast<size_t>(size));
  SealPage(page, size, db->key, pgno);
  BalanceWalSums(p, page, size, wal->big_sums);
  return page;
}

SealFile* Sealed(sqlite3_file* file) { return reinterpret_cast<SealFile*>(file); }

int SealClose(sqlite3_file* file) {
  SealFile* f = Sealed(file);
  sqlite3_free(f->scratch);
  f->scratch = nullptr;
  sqlite3_file* real = RealFile(f);
  return real->pMethods->xClose(real);
}

int SealRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  SealFile* f = Sealed(file);
  sqlite3_file* real = RealFile(f);
  int rc = real->pMethods->xRead(real, buffer, amount, offset);
  if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
  unsigned char* p = static_cast<unsigned char*>(buffer);
  return f->db ? WalRead(f, p, amount, offset, rc) : DbRead(f, p, amount, offset, rc);
}

int SealWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  SealFile* f = Sealed(file);
  const unsigned char* p = static_cast<const unsigned char*>(buffer);
  int64_t header_at = f->header_at;
  const unsigned char* out = f->db ? WalWrite(f, p, amount, offset) : DbWrite(f, p, amount, offset);
  // The header kept stands for the next write alone.
  if (f->header_at == header_at) f->header_at = -1;
  if (out == nullptr) return SQLITE_IOERR_WRITE;
  sqlite3_file* real = RealFile(f);
  return real->pMethods->xWrite(real, out, amount, offset);
}

int SealFileControl(sqlite3_file* file, int op, void* arg) {
  SealFile* f = Sealed(file);
  if (op == kFcntlSealState) {
    *static_cast<int*>(arg) = static_cast<int>(f->mode);
    return SQLITE_OK;
  }
  if (op == kFcntlStartSealing) {
    if (f->db != nullptr) return SQLITE_NOTFOUND;
    f->mode = Mode::kSealing;
    return SQLITE_OK;
  }
  sqlite3_file* real = RealFile(f);
  return real->pMethods->xFileControl(real, op, arg);
}

#define KIT_FORWARD(name, signature, call)   \
  int name signature {                        \
    sqlite3_file* real = RealFile(Sealed(file)); \
    return real->pMethods->call;              \
  }
KIT_FORWARD(SealTruncate, (sqlite3_file* file, sqlite3_int64 size), xTruncate(real, size))
KIT_FORWARD(SealSync, (sqlite3_file* file, int flags), xSync(real, flags))
KIT_FORWARD(SealFileSize, (sqlite3_file* file, sqlite3_int64* size), xFileSize(real, size))
KIT_FORWARD(SealLock, (sqlite3_file* file, int level), xLock(real, level))
KIT_FORWARD(SealUnlock, (sqlite3_file* file, int level), xUnlock(real, level))
KIT_FORWARD(SealCheckReservedLock, (sqlite3_file* file, int* out), xCheckReservedLock(real, out))
KIT_FORWARD(SealSectorSize, (sqlite3_file* file), xSectorSize(real))
KIT_FORWARD(SealDeviceCharacteristics, (sqlite3_file* file), xDeviceCharacteristics(real))
KIT_FORWARD(SealShmMap, (sqlite3_file* file, int region, int size, int extend,
                         void volatile** map),
            xShmMap(real, region, size, extend, map))
KIT_FORWARD(SealShmLock, (sqlite3_file* file, int offset, int n, int flags),
            xShmLock(real, offset, n, flags))
KIT_FORWARD(SealShmUnmap, (sqlite3_file* file, int remove), xShmUnmap(real, remove))
#undef KIT_FORWARD

void SealShmBarrier(sqlite3_file* file) {
  sqlite3_file* real = RealFile(Sealed(file));
  real->pMethods->xShmBarrier(real);
}

// Version 2: SQLite never asks for a memory-mapped page (xFetch), which
// would reach it without passing SealRead.
const sqlite3_io_methods kSealMethods = {
    2,
    SealClose,
    SealRead,
    SealWrite,
    SealTruncate,
    SealSync,
    SealFileSize,
    SealLock,
    SealUnlock,
    SealCheckReservedLock,
    SealFileControl,
    SealSectorSize,
    SealDeviceCharacteristics,
    SealShmMap,
    SealShmLock,
    SealShmBarrier,
    SealShmUnmap,
    nullptr,
    nullptr,
};

int SealOpen(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  sqlite3_vfs* real_vfs = RealVfs(vfs);
  if (name == nullptr || (flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_WAL)) == 0) {
    return real_vfs->xOpen(real_vfs, name, file, flags, out_flags);
  }
  SealFile* f = Sealed(file);
  std::memset(static_cast<void*>(f), 0, sizeof *f);
  f->header_at = -1;
  sqlite3_file* real = RealFile(f);
  int rc = real_vfs->xOpen(real_vfs, name, real, flags, out_flags);
  if (rc != SQLITE_OK) return rc;
  f->base.pMethods = &kSealMethods;
  f->name = name;
  if ((flags & SQLITE_OPEN_WAL) != 0) {
    sqlite3_file* db = sqlite3_database_file_object(name);
    if (db != nullptr && db->pMethods == &kSealMethods) f->db = Sealed(db);
    return SQLITE_OK;
  }
  // A new file is sealed under a key of its own once its page 1 says so;
  // a file made already is read by what its pages say.
  f->key = NewKey();
  IdentifyFile(f);
  return SQLITE_OK;
}

sqlite3_vfs seal_vfs;

void FillVfs(sqlite3_vfs* real) {
  seal_vfs.iVersion = real->iVersion < 3 ? real->iVersion : 3;
  seal_vfs.szOsFile = static_cast<int>(kSealFileSize) + real->szOsFile;
  seal_vfs.mxPathname = real->mxPathname;
  seal_vfs.zName = kSealVfsName;
  seal_vfs.pAppData = real;
  seal_vfs.xOpen = SealOpen;
  seal_vfs.xDelete = [](sqlite3_vfs* v, const char* name, int sync) {
    return RealVfs(v)->xDelete(RealVfs(v), name, sync);
  };
  seal_vfs.xAccess = [](sqlite3_vfs* v, const char* name, int flags, int* out) {
    return RealVfs(v)->xAccess(RealVfs(v), name, flags, out);
  };
  seal_vfs.xFullPathname = [](sqlite3_vfs* v, const char* name, int size, char* out) {
    return RealVfs(v)->xFullPathname(RealVfs(v), name, size, out);
  };
  seal_vfs.xDlOpen = [](sqlite3_vfs* v, const char* name) {
    return RealVfs(v)->xDlOpen(RealVfs(v), name);
  };
  seal_vfs.xDlError = [](sqlite3_vfs* v, int size, char* out) {
    RealVfs(v)->xDlError(RealVfs(v), size, out);
  };
  seal_vfs.xDlSym = [](sqlite3_vfs* v, void* handle, const char* symbol) {
    return RealVfs(v)->xDlSym(RealVfs(v), handle, symbol);
  };
  seal_vfs.xDlClose = [](sqlite3_vfs* v, void* handle) { RealVfs(v)->xDlClose(RealVfs(v), handle); };
  seal_vfs.xRandomness = [](sqlite3_vfs* v, int size, char* out) {
    return RealVfs(v)->xRandomness(RealVfs(v), size, out);
  };
  seal_vfs.xSleep = [](sqlite3_vfs* v, int micros) { return RealVfs(v)->xSleep(RealVfs(v), micros); };
  seal_vfs.xCurrentTime = [](sqlite3_vfs* v, double* now) {
    return RealVfs(v)->xCurrentTime(RealVfs(v), now);
  };
  seal_vfs.xGetLastError = [](sqlite3_vfs* v, int size, char* out) {
    return RealVfs(v)->xGetLastError(RealVfs(v), size, out);
  };
  if (seal_vfs.iVersion >= 2) {
    seal_vfs.xCurrentTimeInt64 = [](sqlite3_vfs* v, sqlite3_int64* now) {
      return RealVfs(v)->xCurrentTimeInt64(RealVfs(v), now);
    };
  }
  if (seal_vfs.iVersion >= 3) {
    seal_vfs.xSetSystemCall = [](sqlite3_vfs* v, const char* name, sqlite3_syscall_ptr call) {
      return RealVfs(v)->xSetSystemCall(RealVfs(v), name, call);
    };
    seal_vfs.xGetSystemCall = [](sqlite3_vfs* v, const char* name) {
      return RealVfs(v)->xGetSystemCall(RealVfs(v), name);
    };
    seal_vfs.xNextSystemCall = [](sqlite3_vfs* v, const char* name) {
      return RealVfs(v)->xNextSystemCall(RealVfs(v), name);
    };
  }
}

// ---- The -wal as SQLite would recover it.

struct WalFrames {
  bool usable = false;       // a header SQLite takes
  int page_size = 0;
  int64_t committed = 0;     // frames up to the last commit
  int64_t db_pages = 0;      // the database's size in pages at that commit
  std::unordered_map<uint32_t, int64_t> last_frame;  // page -> its last committed frame
};

bool ReadFd(void* source, unsigned char* buffer, int size, int64_t offset) {
  int fd = *static_cast<int*>(source);
  for (int done = 0; done < size;) {
    ssize_t got = pread(fd, buffer + done, static_cast<size_t>(size - done), offset + done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<int>(got);
  }
  return true;
}

int64_t FrameOffset(int64_t frame, int page_size) {
  return kWalHeaderBytes + (frame - 1) * (page_size + kFrameHeaderBytes);
}

// Walks the frames as SQLite's recovery does: while each has the header's
// salts and its running sums hold; those up to the last commit count.
void ReadWalFrames(int fd, WalFrames& wal) {
  unsigned char header[kWalHeaderBytes];
  if (!ReadFd(&fd, header, kWalHeaderBytes, 0)) return;
  uint32_t magic = Be32(header);
  int page_size = static_cast<int>(Be32(header + 8));
  if ((magic & ~1u) != kWalMagic || Be32(header + 4) != kWalVersion || !IsPageSize(page_size)) {
    return;
  }
  bool big = (magic & 1) != 0;
  uint32_t s1 = 0, s2 = 0;
  AddWalSums(header, 24, big, s1, s2);
  if (s1 != Be32(header + 24) || s2 != Be32(header + 28)) return;
  wal.usable = true;
  wal.page_size = page_size;
  std::vector<unsigned char> frame(static_cast<size_t>(page_size + kFrameHeaderBytes));
  std::vector<std::pair<uint32_t, int64_t>> pending;  // since the last commit
  for (int64_t n = 1;; ++n) {
    unsigned char* f = frame.data();
    if (!ReadFd(&fd, f, static_cast<int>(frame.size()), FrameOffset(n, page_size))) break;
    uint32_t pgno = Be32(f);
    if (pgno == 0 || std::memcmp(f + 8, header + 16, 8) != 0) break;
    AddWalSums(f, 8, big, s1, s2);
    AddWalSums(f + kFrameHeaderBytes, static_cast<size_t>(page_size), big, s1, s2);
    if (s1 != Be32(f + 16) || s2 != Be32(f + 20)) break;
    pending.emplace_back(pgno, n);
    if (Be32(f + 4) != 0) {
      for (const auto& [page, at] : pending) wal.last_frame[page] = at;
      pending.clear();
      wal.committed = n;
      wal.db_pages = Be32(f + 4);
    }
  }
  // Pages past the size of the last commit are cut off by it.
  for (auto it = wal.last_frame.begin(); it != wal.last_frame.end();) {
    it = it->first > wal.db_pages ? wal.last_frame.erase(it) : std::next(it);
  }
}

int OpenToLook(const std::string& path) {
  return open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
}

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};

std::string Plural(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

bool RegisterSealVfs() {
  static const bool registered = [] {
    sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
    if (real == nullptr) return false;
    FillVfs(real);
    return sqlite3_vfs_register(&seal_vfs, 0) == SQLITE_OK;
  }();
  return registered;
}

SealState DbSealState(sqlite3* db) {
  int mode = -1;
  if (db == nullptr || sqlite3_file_control(db, "main", kFcntlSealState, &mode) != SQLITE_OK) {
    return SealState::kUnsealed;
  }
  switch (static_cast<Mode>(mode)) {
    case Mode::kSealed: return SealState::kSealed;
    case Mode::kSealing: return SealState::kSealing;
    default: return SealState::kUnsealed;
  }
}

bool ReserveSealBytes(sqlite3* db) {
  int bytes = kSealBytes;
  return sqlite3_file_control(db, "main", SQLITE_FCNTL_RESERVE_BYTES, &bytes) == SQLITE_OK;
}

bool StartSealing(sqlite3* db) {
  int unused = 0;
  return sqlite3_file_control(db, "main", kFcntlStartSealing, &unused) == SQLITE_OK;
}

bool StopCheckingReads(sqlite3* db) { return StartSealing(db); }

bool TakePageFault(PageFault& fault) {
  std::lock_guard<std::mutex> lock(fault_mutex);
  if (!fault_noted) return false;
  fault = first_fault;
  fault_noted = false;
  return true;
}

std::string DescribePageFault(const PageFault& fault) {
  if (fault.page == 0) return "its -wal is of another page size: another database's";
  std::string where = "page " + std::to_string(fault.page);
  if (fault.frame != 0) where += " in frame " + std::to_string(fault.frame) + " of its -wal";
  switch (fault.kind) {
    case FaultKind::kChecksum: return where + " does not match its checksum";
    case FaultKind::kOtherDatabase: return where + " is a page of another database";
    case FaultKind::kCutShort: return where + " is cut short: the file ends inside it";
  }
  return where;
}

namespace {

// "nobody, uid 65534", or the number alone when no user has it.
std::string UserText(uid_t uid) {
  struct passwd entry, *found = nullptr;
  char names[1024];
  std::string number = "uid " + std::to_string(uid);
  if (getpwuid_r(uid, &entry, names, sizeof names, &found) != 0 || found == nullptr) {
    return number;
  }
  return std::string(entry.pw_name) + ", " + number;
}

// What to do with a file beside a database that is not there: it is none
// of this program's (a run of ours writes the database file before its
// -wal), so it may be no one's at all.
std::string NoOnesWayOut(const std::string& name) {
  return "; if " + name + " is no one's, remove it, or name another database with --db";
}

// The -wal and -shm: regular files of this user, of root or of the
// database's owner, where they are there.
bool CheckBesideOwners(const std::string& db_path, const std::string& shown_path,
                       std::string& error) {
  struct stat db_info;
  bool db_there = lstat(db_path.c_str(), &db_info) == 0;
  for (const char* suffix : {"-wal", "-shm"}) {
    std::string name = shown_path + suffix;
    struct stat info;
    if (lstat((db_path + suffix).c_str(), &info) != 0) {
      if (errno == ENOENT) continue;
      error = "cannot look at " + name + ": " + std::strerror(errno);
    } else if (S_ISLNK(info.st_mode)) {
      error = name + " is a symbolic link; refused";
    } else if (!S_ISREG(info.st_mode)) {
      error = name + " is not a regular file; refused";
    } else if (info.st_uid == geteuid() || info.st_uid == 0 ||
               (db_there && info.st_uid == db_info.st_uid)) {
      continue;
    } else if (!db_there) {
      error = name + " belongs to another user (" + UserText(info.st_uid) +
              ") and there is no database " + shown_path + "; it is refused and left as it is" +
              NoOnesWayOut(name);
    } else {
      error = name + " belongs to another user (uid " + std::to_string(info.st_uid) +
              ") than the database; refused";
    }
    return false;
  }
  return true;
}

// The key of an older database's sealed page 1 in its -wal (the VACUUM
// into seals committed, not yet written back); false when there is none.
bool KeyFromWalPageOne(int wal_fd, const WalFrames& wal, int size,
                       std::vector<unsigned char>& page, uint64_t& key) {
  auto first = wal.last_frame.find(1);
  if (first == wal.last_frame.end() ||
      !ReadFd(&wal_fd, page.data(), size, FrameOffset(first->second, size) + kFrameHeaderBytes) ||
      !IsSealedPageOne(page.data(), size) || !SealHolds(page.data(), size, 1)) {
    return false;
  }
  key = PageKey(page.data(), size);
  return true;
}

// The committed pages of a -wal, each judged against the database's key.
struct WalJudgement {
  int64_t pages = 0, foreign = 0, damaged = 0;
  PageProblem first_damage;
};

bool JudgeWalPages(int wal_fd, const WalFrames& wal, int size, uint64_t key,
                   std::vector<unsigned char>& page, WalJudgement& j) {
  for (const auto& [pgno, frame] : wal.last_frame) {
    if (!ReadFd(&wal_fd, page.data(), size, FrameOffset(frame, size) + kFrameHeaderBytes)) {
      return false;
    }
    if (PageIsSound(page.data(), size, key, pgno)) continue;
    if (JudgePage(page.data(), size, pgno) == FaultKind::kOtherDatabase) {
      ++j.foreign;
    } else if (j.damaged++ == 0 || frame < j.first_damage.frame) {
      j.first_damage = {pgno, frame, FaultKind::kChecksum};
    }
  }
  j.pages = static_cast<int64_t>(wal.last_frame.size());
  // Not one page of this database's (sealed under another key, or with no
  // seal at all: an older database's), or some of another's: not its -wal.
  if (j.foreign + j.damaged == j.pages) j.foreign = j.pages;
  return true;
}

// What a -wal so judged is, "" when it is this database's.
std::string WalRefusal(const std::string& wal_name, const WalJudgement& j,
                       const std::string& keep) {
  if (j.foreign > 0) {
    return wal_name + " holds pages of another database (" + std::to_string(j.foreign) +
           " of its " + Plural(j.pages, "page", "pages") + "): it is not this database's -wal"
           " (a copy of another's?)" + keep;
  }
  if (j.damaged > 0) {
    return wal_name + " is damaged: " + Plural(j.damaged, "page", "pages") + " of " +
           std::to_string(j.pages) + " do not match their checksums, the first page " +
           std::to_string(j.first_damage.page) + " in frame " +
           std::to_string(j.first_damage.frame) + keep;
  }
  return "";
}

}  // namespace

bool CheckBesideFiles(const std::string& db_path, const std::string& shown_path,
                      std::string& error) {
  if (!CheckBesideOwners(db_path, shown_path, error)) return false;
  std::string wal_name = shown_path + "-wal";
  int wal_fd = OpenToLook(db_path + "-wal");
  FdCloser wal_closer{wal_fd};
  if (wal_fd < 0) return true;  // none (or SQLite will say why it cannot open it)
  WalFrames wal;
  ReadWalFrames(wal_fd, wal);
  if (!wal.usable || wal.committed == 0) return true;  // nothing SQLite would apply
  const std::string keep = "; the database and its -wal are left as they are";
  int db_fd = OpenToLook(db_path);
  FdCloser db_closer{db_fd};
  std::vector<unsigned char> page;
  DbIdentity db = db_fd >= 0 ? IdentifyDb(ReadFd, &db_fd, page) : DbIdentity{};
  if (!db.header || db.page_size == 0) {
    struct stat wal_info;
    std::string owner =
        fstat(wal_fd, &wal_info) == 0 ? " (its owner: " + UserText(wal_info.st_uid) + ")" : "";
    error = wal_name + owner + " holds changes to a database, but " + shown_path +
            " holds none: it is not this database's -wal" + keep + NoOnesWayOut(wal_name);
    return false;
  }
  if (wal.page_size != db.page_size) {
    error = wal_name + " is of another page size (" + std::to_string(wal.page_size) + ", not " +
            std::to_string(db.page_size) + "): it is not this database's -wal" + keep;
    return false;
  }
  int size = db.page_size;
  page.resize(static_cast<size_t>(size));
  uint64_t key = db.key;
  if (!db.key_known) {
    // Damaged pages of a sealed database are the reads' to report. Of an
    // older database only a -wal whose VACUUM into seals a run committed
    // carries something to check it by: every page of it, sealed.
    if (db.reserve == kSealBytes || !KeyFromWalPageOne(wal_fd, wal, size, page, key)) return true;
    if (static_cast<int64_t>(wal.last_frame.size()) != wal.db_pages) {
      error = wal_name + " holds sealed pages, but not every page of " + shown_path +
              ": it is not this database's -wal" + keep;
      return false;
    }
  }
  WalJudgement judged;
  if (!JudgeWalPages(wal_fd, wal, size, key, page, judged)) {
    error = "cannot read " + wal_name + ": " + std::strerror(errno ? errno : EIO);
    return false;
  }
  error = WalRefusal(wal_name, judged, keep);
  return error.empty();
}

bool FindCutShort(const std::string& db_path, CutShort& cut) {
  int fd = OpenToLook(db_path);
  FdCloser closer{fd};
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) return false;
  std::vector<unsigned char> page;
  DbIdentity db = IdentifyDb(ReadFd, &fd, page);
  if (!db.header || db.page_size == 0 || db.header_pages == 0) return false;
  cut.pages_held = info.st_size / db.page_size;
  cut.pages_counted = db.header_pages;
  return info.st_size < db.header_pages * db.page_size;
}

std::string DescribeCutShort(const CutShort& cut) {
  return "it holds " + std::to_string(cut.pages_held) + " of the " +
         std::to_string(cut.pages_counted) + " pages its header counts: it was cut short";
}

bool ScanPages(const std::string& db_path, bool with_wal, PageScan& scan, std::string& error) {
  scan = PageScan{};
  int db_fd = OpenToLook(db_path);
  FdCloser db_closer{db_fd};
  struct stat info;
  if (db_fd < 0 || fstat(db_fd, &info) != 0) {
    error = "cannot read " + db_path + ": " + std::strerror(errno);
    return false;
  }
  std::vector<unsigned char> page;
  DbIdentity db = IdentifyDb(ReadFd, &db_fd, page);
  if (!db.header || db.page_size == 0) {
    error = db_path + " holds no database";
    return false;
  }
  int size = db.page_size;
  scan.sealed = db.key_known || db.reserve == kSealBytes;
  WalFrames wal;
  int wal_fd = with_wal ? OpenToLook(db_path + "-wal") : -1;
  FdCloser wal_closer{wal_fd};
  if (wal_fd >= 0) ReadWalFrames(wal_fd, wal);
  if (!wal.usable || wal.page_size != size) wal = WalFrames{};
  scan.wal_frames = wal.committed;
  int64_t pages = wal.committed > 0 ? wal.db_pages
                  : db.header_pages > 0 ? db.header_pages
                                        : info.st_size / size;
  page.resize(static_cast<size_t>(size));
  uint64_t key = db.key;
  // An older database whose sealing VACUUM is not written back yet.
  if (!db.key_known && KeyFromWalPageOne(wal_fd, wal, size, page, key)) scan.sealed = true;
  for (int64_t pgno = 1; pgno <= pages; ++pgno) {
    auto in_wal = wal.last_frame.find(static_cast<uint32_t>(pgno));
    int64_t frame = in_wal == wal.last_frame.end() ? 0 : in_wal->second;
    bool read = frame != 0
                    ? ReadFd(&wal_fd, page.data(), size, FrameOffset(frame, size) + kFrameHeaderBytes)
                    : ReadFd(&db_fd, page.data(), size, (pgno - 1) * size);
    ++scan.pages;
    if (!scan.sealed) continue;
    if (!read) {
      scan.problems.push_back({pgno, frame, FaultKind::kCutShort});
    } else if (!PageIsSound(page.data(), size, key, pgno)) {
      scan.problems.push_back({pgno, frame, JudgePage(page.data(), size, pgno)});
    }
  }
  return true;
}
