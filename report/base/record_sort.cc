#include "base/record_sort.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <unistd.h>

#include "base/temp_file.h"  // its messages

namespace {

// What the merge reads of a run at a time: with 8 MiB runs, a million
// records of 100 bytes are 12 runs, 768 KiB of windows.
constexpr size_t kWindowBytes = size_t{1} << 16;
constexpr size_t kHeaderBytes = 2 * sizeof(uint32_t);
constexpr size_t kWriteBytes = size_t{1} << 20;


struct Sizes {
  uint32_t key = 0, value = 0;
};

Sizes SizesAt(const char* header) {
  Sizes s;
  std::memcpy(&s.key, header, sizeof s.key);
  std::memcpy(&s.value, header + sizeof s.key, sizeof s.value);
  return s;
}

std::string_view KeyAt(const std::string& bytes, size_t at) {
  Sizes s = SizesAt(bytes.data() + at);
  return std::string_view(bytes.data() + at + kHeaderBytes, s.key);
}

size_t RecordBytesAt(const std::string& bytes, size_t at) {
  Sizes s = SizesAt(bytes.data() + at);
  return kHeaderBytes + s.key + s.value;
}

void Fail(RecordSort& sort, const char* what) {
  if (sort.error.empty()) sort.error = std::string(what) + std::strerror(errno);
}

// The first 8 bytes of a key as a number that orders as they do: a prefix
// that differs decides; equal ones leave it to the whole keys (a key of
// fewer bytes has zeros after them, so "A" and "A\0" tie here).
uint64_t KeyPrefix(std::string_view key) {
  uint64_t prefix = 0;
  for (size_t i = 0; i < sizeof prefix; ++i) {
    prefix = prefix << 8 | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
  }
  return prefix;
}

// The run's places in the order of their keys; a tie goes to the record
// added first, which is the lower place.
void SortRun(RecordSort& sort) {
  const std::string& run = sort.run;
  using Place = RecordSort::Place;
  std::sort(sort.places.begin(), sort.places.end(), [&run](const Place& a, const Place& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    int order = KeyAt(run, a.at).compare(KeyAt(run, b.at));
    return order != 0 ? order < 0 : a.at < b.at;
  });
}

// Writes what was gathered at the file's end. The file is written in large
// pieces of its own, not through stdio (whose buffer is a page).
void WriteOut(RecordSort& sort, std::string& out) {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t put = pwrite(fileno(sort.file), out.data() + done, out.size() - done,
                         static_cast<off_t>(sort.file_bytes));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = ENOSPC;
      Fail(sort, kTempFileCannotWrite);
      return;
    }
    done += static_cast<size_t>(put);
    sort.file_bytes += put;
  }
  out.clear();
}

void SpillRun(RecordSort& sort) {
  if (sort.places.empty()) return;
  SortRun(sort);
  if (sort.error.empty() && sort.file == nullptr) {
    sort.file = std::tmpfile();
    if (sort.file == nullptr) Fail(sort, kTempFileCannotMake);
  }
  SortRunReader reader;
  reader.next = sort.file_bytes;
  std::string out;
  for (size_t i = 0; sort.error.empty() && i < sort.places.size(); ++i) {
    uint32_t place = sort.places[i].at;
    out.append(sort.run, place, RecordBytesAt(sort.run, place));
    if (out.size() >= kWriteBytes || i + 1 == sort.places.size()) WriteOut(sort, out);
  }
  reader.end = sort.file_bytes;
  sort.readers.push_back(std::move(reader));
  sort.run.clear();
  sort.places.clear();
}

// Makes the reader's record in hand whole in its window, reading on from
// the file as needed; false at the run's end or on a failure (error set).
bool LoadRecord(RecordSort& sort, SortRunReader& r) {
  auto have = [&r] { return r.window.size() - r.at; };
  size_t need = kHeaderBytes;
  while (true) {
    if (have() >= kHeaderBytes) need = RecordBytesAt(r.window, r.at);
    if (have() >= need) return true;
    if (r.next >= r.end) {
      if (have() != 0) sort.error = kTempFileCannotRead;  // a record cut short
      return false;
    }
    r.window.erase(0, r.at);
    r.at = 0;
    size_t old = r.window.size();
    size_t want = std::min(std::max(kWindowBytes, need - old), static_cast<size_t>(r.end - r.next));
    r.window.resize(old + want);
    ssize_t got = pread(fileno(sort.file), r.window.data() + old, want, static_cast<off_t>(r.next));
    if (got < 0 && errno == EINTR) {
      r.window.resize(old);
      continue;
    }
    if (got <= 0) {
      sort.error = kTempFileCannotRead;
      return false;
    }
    r.window.resize(old + static_cast<size_t>(got));
    r.next += got;
  }
}

// Heap order: the reader of the greater key, or of the later run on a tie,
// sinks (std::*_heap keep the greatest on top, so the test is reversed).
struct LaterReader {
  const std::vector<SortRunReader>* readers;
  bool operator()(size_t a, size_t b) const {
    const SortRunReader& ra = (*readers)[a];
    const SortRunReader& rb = (*readers)[b];
    int order = KeyAt(ra.window, ra.at).compare(KeyAt(rb.window, rb.at));
    return order != 0 ? order > 0 : a > b;
  }
};

// The runs of group merged into one run written at the file's end (a
// failure sets error).
SortRunReader MergeRuns(RecordSort& sort, std::vector<SortRunReader>& group) {
  std::vector<size_t> heap;
  for (size_t i = 0; i < group.size(); ++i) {
    if (LoadRecord(sort, group[i])) heap.push_back(i);
  }
  LaterReader later{&group};
  std::make_heap(heap.begin(), heap.end(), later);
  SortRunReader merged;
  merged.next = sort.file_bytes;
  std::string out;
  while (!heap.empty() && sort.error.empty()) {
    std::pop_heap(heap.begin(), heap.end(), later);
    SortRunReader& r = group[heap.back()];
    size_t size = RecordBytesAt(r.window, r.at);
    out.append(r.window, r.at, size);
    if (out.size() >= kWriteBytes) WriteOut(sort, out);
    r.at += size;
    if (LoadRecord(sort, r)) {
      std::push_heap(heap.begin(), heap.end(), later);
    } else {
      heap.pop_back();
    }
  }
  if (!out.empty()) WriteOut(sort, out);
  merged.end = sort.file_bytes;
  return merged;
}

// Runs merged merge_runs at a time, in their order (so that ties keep it),
// until at most merge_runs are left: the last merge then holds a window of
// each, which bounds its memory whatever the number of records.
void MergeToFewRuns(RecordSort& sort) {
  size_t fan_in = std::max<size_t>(sort.merge_runs, 2);
  while (sort.error.empty() && sort.readers.size() > fan_in) {
    std::vector<SortRunReader> merged;
    for (size_t at = 0; at < sort.readers.size() && sort.error.empty(); at += fan_in) {
      size_t end = std::min(at + fan_in, sort.readers.size());
      if (end - at == 1) {
        merged.push_back(std::move(sort.readers[at]));
        continue;
      }
      std::vector<SortRunReader> group(std::make_move_iterator(sort.readers.begin() + static_cast<long>(at)),
                                       std::make_move_iterator(sort.readers.begin() + static_cast<long>(end)));
      merged.push_back(MergeRuns(sort, group));
    }
    sort.readers = std::move(merged);
  }
}

void Hand(const std::string& bytes, size_t at, std::string_view& key, std::string_view& value) {
  Sizes s = SizesAt(bytes.data() + at);
  key = std::string_view(bytes.data() + at + kHeaderBytes, s.key);
  value = std::string_view(bytes.data() + at + kHeaderBytes + s.key, s.value);
}

}  // namespace

RecordSort::~RecordSort() {
  if (file != nullptr) std::fclose(file);
}

void ClearRecordSort(RecordSort& sort) {
  if (sort.file != nullptr) std::fclose(sort.file);
  sort.file = nullptr;
  sort.file_bytes = 0;
  sort.run.clear();
  sort.places.clear();
  sort.readers.clear();
  sort.heap.clear();
  sort.next = 0;
  sort.merging = false;
  sort.error.clear();
}

void AddSortRecord(RecordSort& sort, std::string_view key, std::string_view value) {
  size_t size = kHeaderBytes + key.size() + value.size();
  if (!sort.run.empty() && sort.run.size() + size > sort.run_bytes) SpillRun(sort);
  // A run grows to its full size once, not by doubling past it (nor by
  // copying itself on the way).
  if (sort.run.size() + size > sort.run.capacity() && sort.run.size() + size <= sort.run_bytes) {
    sort.run.reserve(std::max(sort.run_bytes / 8, std::min(sort.run_bytes, 2 * sort.run.capacity())));
  }
  Sizes s{static_cast<uint32_t>(key.size()), static_cast<uint32_t>(value.size())};
  sort.places.push_back({KeyPrefix(key), static_cast<uint32_t>(sort.run.size())});
  sort.run.append(reinterpret_cast<const char*>(&s.key), sizeof s.key);
  sort.run.append(reinterpret_cast<const char*>(&s.value), sizeof s.value);
  sort.run.append(key);
  sort.run.append(value);
}

void FinishRecordSort(RecordSort& sort) {
  sort.next = 0;
  sort.heap.clear();
  if (sort.file == nullptr && sort.readers.empty()) {
    SortRun(sort);
    sort.merging = false;
    return;
  }
  SpillRun(sort);
  std::string().swap(sort.run);
  std::vector<RecordSort::Place>().swap(sort.places);
  sort.merging = true;
  MergeToFewRuns(sort);
  if (!sort.error.empty()) return;
  for (size_t i = 0; i < sort.readers.size(); ++i) {
    if (LoadRecord(sort, sort.readers[i])) sort.heap.push_back(i);
  }
  std::make_heap(sort.heap.begin(), sort.heap.end(), LaterReader{&sort.readers});
}

bool NextSortedRecord(RecordSort& sort, std::string_view& key, std::string_view& value,
                      std::string& error) {
  if (!sort.error.empty()) {
    error = sort.error;
    return false;
  }
  if (!sort.merging) {
    if (sort.next >= sort.places.size()) return false;
    Hand(sort.run, sort.places[sort.next++].at, key, value);
    return true;
  }
  LaterReader later{&sort.readers};
  // The record handed out last is passed over only now, as its bytes were
  // viewed until this call.
  if (sort.next != 0) {
    sort.next = 0;
    size_t top = sort.heap.back();
    SortRunReader& r = sort.readers[top];
    r.at += RecordBytesAt(r.window, r.at);
    if (LoadRecord(sort, r)) {
      std::push_heap(sort.heap.begin(), sort.heap.end(), later);
    } else {
      sort.heap.pop_back();
      if (!sort.error.empty()) {
        error = sort.error;
        return false;
      }
    }
  }
  if (sort.heap.empty()) return false;
  std::pop_heap(sort.heap.begin(), sort.heap.end(), later);
  const SortRunReader& r = sort.readers[sort.heap.back()];
  Hand(r.window, r.at, key, value);
  sort.next = 1;
  return true;
}
