// Records sorted by a key of bytes in memory that does not grow with their
// number: they gather in a run of at most `run_bytes`; a full run is sorted
// and written to an unnamed temporary file (tmpfile(): no other user can
// open or replace it, and it is gone when closed, even by a crash); at the
// end the runs are merged, at most `merge_runs` at a time (many runs in
// rounds first). The sort is stable: records of equal keys come out in the
// order they went in (in a run by their place, across runs by the run's).
// Keys compare as bytes (memcmp, a shorter prefix first), the order
// SQLite's BINARY collation gives texts.
//
// A record in a run and in the file: its key's size and its value's
// (4 bytes each, as this machine holds them: the file lives and dies with
// the run), then the key's bytes and the value's.

#ifndef REPORT_BASE_RECORD_SORT_H_
#define REPORT_BASE_RECORD_SORT_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

constexpr size_t kSortRunBytes = size_t{8} << 20;
// The most runs merged at once: more are merged that many at a time first,
// so that the merge holds at most this many windows of 64 KiB (4 MiB).
constexpr size_t kMostMergedRuns = 64;

// A run written to the file, as the merge reads it: a window of its bytes.
struct SortRunReader {
  int64_t next = 0, end = 0;  // in the file: what is not yet in the window
  std::string window;
  size_t at = 0;              // in the window: the record in hand
};

struct RecordSort {
  size_t run_bytes = kSortRunBytes;  // tests make these small, to merge many
  size_t merge_runs = kMostMergedRuns;
  // Invariant: run holds the records added since the last spill; places
  // their offsets in run, in the order added (sorted once the adding ends),
  // each with the first 8 bytes of its key (zeros after a shorter one, most
  // significant first), which settle most comparisons without the key.
  struct Place {
    uint64_t prefix = 0;
    uint32_t at = 0;
  };
  std::string run;
  std::vector<Place> places;
  std::FILE* file = nullptr;
  int64_t file_bytes = 0;
  std::vector<SortRunReader> readers;
  std::vector<size_t> heap;  // of readers, least key on top
  size_t next = 0;           // of places, when nothing was spilled
  bool merging = false;
  std::string error;         // the first failure; said by NextSortedRecord
  RecordSort() = default;
  ~RecordSort();
  RecordSort(const RecordSort&) = delete;
  RecordSort& operator=(const RecordSort&) = delete;
};

// Empties it for a new sort (run_bytes kept).
void ClearRecordSort(RecordSort& sort);
// Numbers in keys: 8 bytes, most significant first, so that the bytes
// compare as the unsigned numbers do; a signed one with its sign bit
// flipped, so that negative ones come first.
inline void PutKeyUint(std::string& key, uint64_t n) {
  for (int shift = 56; shift >= 0; shift -= 8) key.push_back(static_cast<char>(n >> shift));
}
inline void PutKeyInt(std::string& key, int64_t n) {
  PutKeyUint(key, static_cast<uint64_t>(n) ^ (uint64_t{1} << 63));
}
// Of a key at least 8 bytes long, from its start.
inline int64_t TakeKeyInt(std::string_view key) {
  uint64_t n = 0;
  for (size_t i = 0; i < sizeof n; ++i) n = n << 8 | static_cast<unsigned char>(key[i]);
  return static_cast<int64_t>(n ^ (uint64_t{1} << 63));
}

// A failure to make or write the file is kept, and said when reading.
void AddSortRecord(RecordSort& sort, std::string_view key, std::string_view value);
// Ends the adding; the records are then read in order.
void FinishRecordSort(RecordSort& sort);
// The next record, viewed until the next call; false at the end, or on a
// failure with error set.
bool NextSortedRecord(RecordSort& sort, std::string_view& key, std::string_view& value,
                      std::string& error);

#endif  // REPORT_BASE_RECORD_SORT_H_
