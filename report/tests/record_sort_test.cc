// Records sorted in bounded memory: the same order as a stable sort in
// memory whether they fit one run or are merged from many, ties in the
// order they came, keys as bytes (NULs, prefixes, high bytes), and records
// larger than a run or than the merge's window.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/record_sort.h"

namespace {

using Record = std::pair<std::string, std::string>;  // key, value

std::vector<Record> SortedThrough(const std::vector<Record>& records, size_t run_bytes,
                                  size_t merge_runs, bool& spilled, std::string& error) {
  RecordSort sort;
  sort.run_bytes = run_bytes;
  sort.merge_runs = merge_runs;
  for (const Record& r : records) AddSortRecord(sort, r.first, r.second);
  FinishRecordSort(sort);
  spilled = sort.file != nullptr;
  std::vector<Record> out;
  std::string_view key, value;
  while (NextSortedRecord(sort, key, value, error)) out.emplace_back(key, value);
  return out;
}

// Keys of few distinct values, so that ties are many; each value says
// where its record came, so that a broken tie shows.
std::vector<Record> RandomRecords(int n, int distinct_keys, size_t value_bytes, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<Record> records;
  for (int i = 0; i < n; ++i) {
    std::string key;
    int k = static_cast<int>(random() % static_cast<unsigned>(distinct_keys));
    // Keys of 0 to 3 bytes, any byte: "" < "\0" < "\0\0" < "\x01" < "\xff".
    for (int len = k % 4; len > 0; --len) key.push_back(static_cast<char>((k * 37 + len) % 256));
    std::string value = std::to_string(i);
    value.resize(std::max(value.size(), value_bytes), '.');
    records.emplace_back(std::move(key), std::move(value));
  }
  return records;
}

struct SortCase {
  const char* what;
  int records;
  int distinct_keys;
  size_t value_bytes;
  size_t run_bytes;
  bool spills;
  size_t merge_runs = kMostMergedRuns;
};

}  // namespace

TEST(RecordSort, GivesTheOrderOfAStableSortInOneRunOrMerged) {
  const SortCase kCases[] = {
      {"none", 0, 1, 0, kSortRunBytes, false},
      {"one", 1, 1, 0, kSortRunBytes, false},
      {"many in one run", 5000, 300, 10, kSortRunBytes, false},
      {"all of one key, merged", 3000, 1, 5, 700, true},
      {"many runs of many ties", 20000, 50, 3, 4096, true},
      {"a run a record", 50, 20, 8, 1, true},
      {"records larger than the merge's window", 40, 7, 100000, 250000, true},
      // More runs than are merged at once: merged in rounds first.
      {"rounds of three runs", 3000, 40, 6, 300, true, 3},
      {"rounds of two, a run a record", 200, 5, 4, 1, true, 2},
      {"one round of the most", 20000, 50, 3, 2048, true},
  };
  for (const SortCase& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<Record> records = RandomRecords(c.records, c.distinct_keys, c.value_bytes, 7);
    std::vector<Record> expected = records;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const Record& a, const Record& b) { return a.first < b.first; });
    bool spilled = false;
    std::string error;
    std::vector<Record> sorted = SortedThrough(records, c.run_bytes, c.merge_runs, spilled, error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(spilled, c.spills);
    ASSERT_EQ(sorted.size(), expected.size());
    EXPECT_TRUE(sorted == expected);
  }
}

// Reading on after the end gives the end again, not a record twice.
TEST(RecordSort, StaysAtItsEnd) {
  for (size_t run_bytes : {kSortRunBytes, size_t{64}}) {
    RecordSort sort;
    sort.run_bytes = run_bytes;
    for (int i = 0; i < 20; ++i) AddSortRecord(sort, std::to_string(19 - i), "v");
    FinishRecordSort(sort);
    std::string_view key, value;
    std::string error;
    int n = 0;
    while (NextSortedRecord(sort, key, value, error)) ++n;
    EXPECT_EQ(n, 20);
    EXPECT_FALSE(NextSortedRecord(sort, key, value, error));
    EXPECT_EQ(error, "");
  }
}

// A spill that cannot be written (here a file-size limit: EFBIG) is said
// when the records are read, never read as fewer records.
TEST(RecordSort, SaysAFailedSpillWhenRead) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    RecordSort sort;
    sort.run_bytes = 1024;
    for (int i = 0; i < 1000; ++i) AddSortRecord(sort, std::to_string(i), std::string(50, 'v'));
    FinishRecordSort(sort);
    std::string_view key, value;
    std::string error;
    int read = 0;
    while (NextSortedRecord(sort, key, value, error)) ++read;
    bool said = error.rfind("cannot write the report's temporary file: ", 0) == 0;
    _exit(said && read == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
