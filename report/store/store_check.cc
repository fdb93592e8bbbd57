#include "store/store_check.h"

#include "base/file_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/child_process.h"
#include "store/import_jobs.h"
#include "store/log_import.h"
#include "store/log_store.h"
#include "store/page_seal.h"
#include "base/shown_text.h"

namespace {

constexpr size_t kMostPageLines = 100;  // pages named one by one; the rest counted

struct Findings {
  FILE* out = nullptr;
  int errors = 0, warnings = 0;
};

void Report(Findings& f, const std::string& where, bool error, const std::string& what) {
  (error ? f.errors : f.warnings) += 1;
  std::fprintf(f.out, "%s: %s: %s\n", ShownLocalText(where).c_str(), error ? "error" : "warning",
               ShownLocalText(what).c_str());
}

std::string PageWhere(const PageProblem& p) {
  std::string where = "page " + std::to_string(p.page);
  if (p.frame != 0) where += " (frame " + std::to_string(p.frame) + " of the -wal)";
  return where;
}

const char* PageWhat(FaultKind kind) {
  switch (kind) {
    case FaultKind::kChecksum: return "does not match its checksum";
    case FaultKind::kOtherDatabase: return "is a page of another database";
    case FaultKind::kCutShort: return "is cut short: the file ends inside it";
  }
  return "";
}

std::string Count(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string Verdict(const Findings& f) {
  if (f.errors == 0) {
    return f.warnings == 0 ? "sound" : "sound, " + Count(f.warnings, "warning", "warnings");
  }
  std::string text = Count(f.errors, "error", "errors");
  if (f.warnings > 0) text += ", " + Count(f.warnings, "warning", "warnings");
  return text;
}

int64_t CountOf(Db& db, const char* sql, bool& ok) {
  Statement st;
  if (!PrepareSql(db, sql, st) || !StepRow(db, st)) {
    ok = false;
    return 0;
  }
  return ColumnInt(st, 0);
}

// Removes the rebuild's own folder and what SQLite left in it.
void RemoveFolder(const std::string& folder, const std::string& db_name) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    unlink((folder + "/" + db_name + suffix).c_str());
  }
  rmdir(folder.c_str());
}

// A hard link beside path to the database as it was: never over a file
// that is there (link fails on it), so a name another user put there is
// passed by. "" when none could be made.
std::string KeepAside(const std::string& path) {
  for (int n = 0; n < 100; ++n) {
    std::string aside = path + ".old" + (n == 0 ? "" : "." + std::to_string(n));
    if (link(path.c_str(), aside.c_str()) == 0) return aside;
    if (errno != EEXIST) break;
  }
  return "";
}

// A file cut short ends before the pages its header counts: SQLite can
// read nothing beyond, so it is said here, as a finding, before SQLite is
// asked at all.
bool CheckWholeFile(const std::string& path, Findings& f) {
  CutShort cut;
  if (!FindCutShort(path, cut)) return true;
  Report(f, "file", true, DescribeCutShort(cut));
  std::fprintf(f.out, "%s: %s: %s\n", ShownLocalText(path).c_str(),
               Count(cut.pages_counted, "page", "pages").c_str(), Verdict(f).c_str());
  return false;
}

// What the page scan found.
void ReportPages(const PageScan& scan, Findings& f) {
  if (!scan.sealed) {
    Report(f, "pages", false,
           "the database has no checksums (an older version): its pages are not checked; a run"
           " that may write it brings it up to date");
  }
  for (size_t i = 0; i < scan.problems.size() && i < kMostPageLines; ++i) {
    Report(f, PageWhere(scan.problems[i]), true, PageWhat(scan.problems[i].kind));
  }
  if (scan.problems.size() > kMostPageLines) {
    size_t more = scan.problems.size() - kMostPageLines;
    Report(f, "pages", true, std::to_string(more) + " more pages fail their checks");
    f.errors += static_cast<int>(more) - 1;
  }
}

// SQLite's PRAGMA integrity_check, a finding per line it gives.
void ReportStructure(Db& db, Findings& f) {
  Statement st;
  bool structure_read = PrepareSql(db, "PRAGMA integrity_check(100)", st);
  while (structure_read && StepRow(db, st)) {
    std::string verdict = ColumnText(st, 0);
    if (verdict == "ok") continue;
    for (size_t at = 0; at < verdict.size();) {
      size_t end = verdict.find('\n', at);
      if (end == std::string::npos) end = verdict.size();
      std::string line = verdict.substr(at, end - at);
      if (!line.empty() && line.find("*** in database") == std::string::npos) {
        Report(f, "structure", true, line);
      }
      at = end + 1;
    }
  }
  if (!structure_read || !db.error.empty()) {
    Report(f, "structure", true, "SQLite cannot read it: " + db.error);
  }
}

// What the rebuild made of the stored files: a line for each, and counts.
struct Rebuilt {
  std::vector<std::string> lines;
  int imported = 0, gone = 0;
};

// Imports again, into a new database at fresh, every stored file that is
// still there, under the name it was stored by and with its PC's name, up
// to jobs of them at once. False with error set; the caller removes the new
// database.
bool ImportAgain(const std::string& fresh, const std::vector<StoredFileEntry>& files,
                 const std::string& dumper, int jobs, Rebuilt& rebuilt, std::string& error) {
  RunState run;
  run.db_path = fresh;
  if (!OpenLogStore(run.db, fresh, error)) return false;
  std::vector<size_t> present;  // the files that are there
  std::vector<std::string> paths, pcs;
  std::vector<std::string> said(files.size());  // each file's line, in their order
  for (size_t i = 0; i < files.size(); ++i) {
    const StoredFileEntry& file = files[i];
    struct stat info;
    const char* missing = stat(file.real_path.c_str(), &info) != 0 ? std::strerror(errno)
                          : !S_ISREG(info.st_mode)                  ? "not a regular file"
                                                                    : nullptr;
    if (missing != nullptr) {
      said[i] = "gone: " + file.name + " (" + file.real_path + ": " + missing + ")";
      ++rebuilt.gone;
      continue;
    }
    present.push_back(i);
    paths.push_back(file.real_path);
    pcs.push_back(file.pc.empty() ? DefaultPcName(file.name) : file.pc);
  }
  std::string log_error;
  bool ok = TakeLogs(run, paths, dumper, jobs, log_error, &pcs);
  for (size_t i : present) {
    if (!ok) break;
    const StoredFileEntry& file = files[i];
    StoredFile stored;
    StoredLog log;
    ok = FindFileByPath(run.db, file.real_path, stored) &&
         (stored.id == 0 || (RenameStoredFile(run.db, stored.id, file.name) &&
                             QueryStoredLog(run.db, stored.id, log)));
    if (!ok) break;
    ++rebuilt.imported;
    said[i] = "imported again: " + file.name +
              (stored.id != 0 && log.hash != file.hash ? " (its file holds another content now)"
                                                       : "");
  }
  if (!ok) {
    if (log_error.empty()) log_error = DbProblem(run.db);
    // Of many, each failure, then how many.
    std::string each;
    for (const std::string& failure : run.failed) each += failure + "; ";
    error = StopSignal() != 0 ? "interrupted"
                              : "cannot import the stored logs again: " + each + log_error +
                                    "; the database is left as it was";
    return false;
  }
  rebuilt.lines = run.said;
  rebuilt.lines.insert(rebuilt.lines.end(), said.begin(), said.end());
  return true;
}

}  // namespace

int CheckStore(const std::string& path, FILE* out, std::string& error) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0 && errno == ENOENT) {
    error = "no database at " + path;
    return 2;
  }
  Findings whole;
  whole.out = out;
  if (!CheckWholeFile(path, whole)) return 1;
  // SQLite's view first, in one read transaction held over the page scan:
  // no checkpoint then writes a page into the file as it is read.
  Db db;
  std::string refused;
  if (!OpenDbReadOnly(db, path, kBusyWaitMs)) {
    refused = db.error;
    if (!OpenDbImmutable(db, path)) {
      error = "cannot open the database " + path + ": " + refused;
      return 2;
    }
  }
  // The pages are checked below, each; SQLite's checks see them all.
  StopCheckingReads(db.handle);
  int64_t version = 0;
  if (!ExecSql(db, "BEGIN") || !CheckOurDatabase(db, path, version, error)) {
    if (error.empty()) error = StoreProblem(db, path);
    return 2;
  }
  PageScan scan;
  if (!ScanPages(path, refused.empty(), scan, error)) return 2;
  Findings f;
  f.out = out;
  if (!refused.empty()) Report(f, "-wal and -shm", true, refused);
  ReportPages(scan, f);
  ReportStructure(db, f);
  std::vector<StoreFinding> findings;
  db.error.clear();
  if (!CheckStoredRows(db, findings)) {
    Report(f, "rows", true, "cannot be read: " + db.error);
  }
  for (const StoreFinding& finding : findings) Report(f, finding.where, true, finding.what);
  bool counted = true;
  int64_t logs = CountOf(db, "SELECT COUNT(*) FROM logs", counted);
  int64_t lines = CountOf(db, "SELECT COUNT(*) FROM lines", counted);
  ExecSql(db, "COMMIT");
  std::string summary = path + ": " + Count(scan.pages, "page", "pages");
  if (counted) {
    summary += ", " + Count(logs, "log", "logs") + ", " + Count(lines, "line", "lines");
  }
  std::fprintf(out, "%s: %s\n", ShownLocalText(summary).c_str(), Verdict(f).c_str());
  return f.errors == 0 ? 0 : 1;
}

int RebuildStore(const std::string& path, const std::string& dumper, int jobs, FILE* out,
                 std::string& error) {
  std::vector<StoredFileEntry> files;
  std::string note;
  if (!ListStoredFiles(path, files, note, error)) return 2;
  std::string folder = FolderOf(path) + "/.tavixrpt-rebuild-XXXXXX";
  std::vector<char> name(folder.begin(), folder.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) {
    error = "cannot make a folder for the new database beside " + path + ": " +
            std::strerror(errno);
    return 2;
  }
  folder = name.data();
  std::string db_name = BaseOf(path);
  std::string fresh = folder + "/" + db_name;
  Rebuilt rebuilt;
  if (!ImportAgain(fresh, files, dumper, jobs, rebuilt, error)) {
    RemoveFolder(folder, db_name);
    return 2;
  }
  // The new database closed, its -wal emptied: it takes the old one's
  // owner and mode, and its place.
  for (const char* suffix : {"-wal", "-shm"}) unlink((fresh + suffix).c_str());
  struct stat old_info;
  if (stat(path.c_str(), &old_info) == 0) {
    chmod(fresh.c_str(), old_info.st_mode & 07777);
    if (geteuid() == 0 && chown(fresh.c_str(), old_info.st_uid, old_info.st_gid) != 0) {
      // Root's new file then stays root's; it can still be read.
    }
  }
  std::string aside = rebuilt.gone > 0 ? KeepAside(path) : "";
  if (rebuilt.gone > 0 && aside.empty()) {
    error = "cannot keep the database " + path + " as it was beside it (" + std::strerror(errno) +
            "): it holds the only copy of the logs that are gone; it is left as it was";
    RemoveFolder(folder, db_name);
    return 2;
  }
  for (const char* suffix : {"-wal", "-shm"}) unlink((path + suffix).c_str());
  if (rename(fresh.c_str(), path.c_str()) != 0) {
    error = "cannot put the new database in place of " + path + ": " + std::strerror(errno);
    if (!aside.empty()) unlink(aside.c_str());
    RemoveFolder(folder, db_name);
    return 2;
  }
  RemoveFolder(folder, db_name);
  if (!note.empty()) std::fprintf(out, "%s\n", ShownLocalText(note).c_str());
  for (const std::string& line : rebuilt.lines) {
    std::fprintf(out, "%s\n", ShownLocalText(line).c_str());
  }
  std::string summary = path + ": rebuilt from " +
                        Count(static_cast<int64_t>(files.size()), "stored log", "stored logs") +
                        ": " + std::to_string(rebuilt.imported) + " imported again, " +
                        std::to_string(rebuilt.gone) + " gone";
  if (!aside.empty()) summary += "; the database as it was is kept as " + aside;
  std::fprintf(out, "%s\n", ShownLocalText(summary).c_str());
  return 0;
}
