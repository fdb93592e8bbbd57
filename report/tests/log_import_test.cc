// The import of a log that changes while it is read: whatever the change
// and whenever it comes, the database holds the figures of one content
// under that content's hash, or nothing of the log.

#include "store/log_import.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "db_rows.h"
#include "import_fixture.h"

namespace {

// Records in 35-byte cycles, I (13 bytes), P (14), D (8), a minute apart,
// over as many days as they need: the D record's count, which is its run's
// keystrokes, lies at cycle start + 32.
constexpr size_t kCycleBytes = 35;
constexpr size_t kDCountAt = 32;

LogBuilder CycleLog(int cycles) {
  LogBuilder log;
  const char* users[] = {"U001", "U002", "U003"};
  int minute = 0, day = 0;
  auto hms = [&] {
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:00", minute / 60, minute % 60);
    if (++minute == 24 * 60) {
      minute = 0;
      ++day;
    }
    return std::string(text);
  };
  for (int c = 0; c < cycles; ++c) {
    log.Date(1990 + day / 336, 1 + day / 28 % 12, 1 + day % 28);
    log.I(hms(), static_cast<uint32_t>(c % 7), users[c % 3]);
    log.P(hms(), static_cast<uint32_t>(c % 5), "A.EXE");
    log.D(hms(), static_cast<uint32_t>(c % 1000));
  }
  return log;
}

// The summary's figures by name, comparable between databases.
std::vector<std::string> SumRows(Db& db) {
  return Rows(db,
              "SELECT s.kind, a.spelling, n.spelling, count, unknown, round(hours, 6), keys,"
              " rounded, lone_k FROM sums s LEFT JOIN names a ON a.id = s.account_id"
              " LEFT JOIN names n ON n.id = s.name_id ORDER BY 1, 2, 3");
}

void WriteAt(const std::string& path, const std::string& bytes, off_t at) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

// Puts back the modification time a file had.
void RestoreTime(const std::string& path, const struct stat& before) {
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}  // namespace

// A large log changed while tavixrpt imports it: edited in place at the
// same size with its modification time put back (as touch -r, rsync -t
// --inplace or a file system with coarse times leave it), cut, or written
// anew. The run stops, naming the log, and keeps nothing of it; the
// original put back then reports its own figures.
TEST(LogChangedWhileRead, StoresNothingAndTheOriginalKeepsItsOwnFigures) {
  const std::string original = CycleLog(120000).str();  // 360,000 records, 4.2 MB
  TempDir reference_dir;
  RunState reference;
  std::string error;
  ASSERT_TRUE(OpenLogStore(reference.db, reference_dir.File("t.db"), error)) << error;
  reference_dir.Write("LOG.DAT", original);
  ASSERT_TRUE(TakeLog(reference, reference_dir.File("LOG.DAT"), TAVIXDMP_PATH, error)) << error;
  const std::vector<std::string> figures = SumRows(reference.db);

  // Far ahead of where both readers are at the walk's first step: the
  // dumper runs ahead of the walk by what the pipe and its window hold.
  const size_t edit_from = original.size() / 4 * 3 / kCycleBytes * kCycleBytes;
  struct Case {
    const char* what;
    std::function<void(const std::string&)> change;
    std::string says;
    bool put_back;  // then imported again
  } cases[] = {
      {"edited in place, time put back",
       [&](const std::string& path) {
         struct stat before;
         ASSERT_EQ(stat(path.c_str(), &before), 0);
         std::string edited = original.substr(edit_from, 10000 * kCycleBytes);
         for (size_t c = 0; c < edited.size(); c += kCycleBytes) edited[c + kDCountAt] ^= 1;
         WriteAt(path, edited, static_cast<off_t>(edit_from));
         RestoreTime(path, before);
       },
       " changed while it was read; run the report again", true},
      {"cut",
       [&](const std::string& path) { ASSERT_EQ(truncate(path.c_str(), edit_from), 0); },
       " changed while it was read (cut from " + std::to_string(original.size()) + " to " +
           std::to_string(edit_from) + " bytes); run the report again", false},
      {"written anew with another log",
       [&](const std::string& path) {
         std::string other = CycleLog(110000).str();
         int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(write(fd, other.data(), other.size()), static_cast<ssize_t>(other.size()));
         close(fd);
       },
       " changed while it was read (cut from " + std::to_string(original.size()) + " to " +
           std::to_string(110000 * kCycleBytes) + " bytes); run the report again", false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    RunState run;
    ASSERT_TRUE(OpenLogStore(run.db, dir.File("t.db"), error)) << error;
    const std::string log = dir.File("LOG.DAT");
    dir.Write("LOG.DAT", original);
    struct stat written;
    ASSERT_EQ(stat(log.c_str(), &written), 0);
    bool changed = false;
    run.progress.step = [&](int64_t) {
      if (!changed) c.change(log);
      changed = true;
    };
    EXPECT_FALSE(TakeLog(run, log, TAVIXDMP_PATH, error)) << c.what;
    EXPECT_TRUE(changed) << c.what;
    EXPECT_EQ(error, log + c.says) << c.what;
    EXPECT_EQ(Rows(run.db, "SELECT (SELECT COUNT(*) FROM logs), (SELECT COUNT(*) FROM lines),"
                           " (SELECT COUNT(*) FROM sums), (SELECT COUNT(*) FROM files)"),
              (std::vector<std::string>{"0|0|0|0"}))
        << c.what;

    // The original put back, as it was, time and all.
    if (!c.put_back) continue;
    run.progress.step = nullptr;
    dir.Write("LOG.DAT", original);
    RestoreTime(log, written);
    ASSERT_TRUE(TakeLog(run, log, TAVIXDMP_PATH, error)) << c.what << ": " << error;
    EXPECT_EQ(SumRows(run.db), figures) << c.what;
  }
}

// The walk reads a log larger than the reader's window through pread(),
// records lying across the window's edges: its hash is the file's, and the
// import is the dumper's.
TEST(LogChangedWhileRead, TheWalkHashesEveryByteOnceAcrossTheWindows) {
  LogBuilder log;
  std::string text(255, 'T');
  for (int i = 0; i < 12000; ++i) {
    text[0] = static_cast<char>('A' + i % 26);
    log.I("08:00:00", static_cast<uint32_t>(i), text.substr(0, 200 + i % 56))
        .P("08:10:00", 1, text)
        .D("08:20:00", 2);
  }
  TempDir dir;
  RunState run;
  std::string error;
  ASSERT_TRUE(OpenLogStore(run.db, dir.File("t.db"), error)) << error;
  dir.Write("LOG.DAT", log.str());
  ASSERT_GT(log.bytes().size(), 5u << 20);
  ASSERT_TRUE(TakeLog(run, dir.File("LOG.DAT"), TAVIXDMP_PATH, error)) << error;
  int fd = open(dir.File("LOG.DAT").c_str(), O_RDONLY | O_CLOEXEC);
  LogFacts facts;
  ASSERT_TRUE(ReadLogFacts(fd, "LOG.DAT", facts, error));
  close(fd);
  EXPECT_EQ(Rows(run.db, "SELECT hash, records FROM logs"),
            (std::vector<std::string>{facts.hash + "|36000"}));
}

// A database read without its -wal and -shm files is read as an immutable
// file, which SQLite reads without a lock: a writer that starts meanwhile
// and checkpoints into the file is seen, and the report is not taken.
TEST(LogChangedWhileRead, ADatabaseReadWithoutItsWalFilesIsWatchedForWriters) {
  TempDir dir;
  const std::string path = dir.File("t.db");
  {
    RunState run;
    std::string error;
    ASSERT_TRUE(OpenLogStore(run.db, path, error)) << error;
    dir.Write("LOG.DAT", ExampleLog().str());
    ASSERT_TRUE(TakeLog(run, dir.File("LOG.DAT"), TAVIXDMP_PATH, error)) << error;
  }
  ASSERT_EQ(unlink((path + "-wal").c_str()), 0);
  ASSERT_EQ(unlink((path + "-shm").c_str()), 0);
  Db reader;
  StoreWatch watch;
  std::string error;
  ASSERT_TRUE(OpenLogStoreToRead(reader, path, error, &watch)) << error;
  EXPECT_GE(watch.fd, 0);
  EXPECT_EQ(Rows(reader, "SELECT COUNT(*) FROM files"), (std::vector<std::string>{"1"}));
  EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
  EXPECT_TRUE(CheckUnwrittenWhileRead(watch, path, error));
  {
    Db writer;
    ASSERT_TRUE(OpenLogStore(writer, path, error)) << error;
    ASSERT_TRUE(ExecSql(writer, "DELETE FROM files; PRAGMA wal_checkpoint(TRUNCATE);"));
  }
  EXPECT_FALSE(CheckUnwrittenWhileRead(watch, path, error));
  EXPECT_EQ(error, "the database " + path + " was written while it was read; run the report again");
  // Without a watch such a database is not read at all.
  ASSERT_EQ(unlink((path + "-wal").c_str()), 0);
  ASSERT_EQ(unlink((path + "-shm").c_str()), 0);
  Db unwatched;
  EXPECT_FALSE(OpenLogStoreToRead(unwatched, path, error));
}
