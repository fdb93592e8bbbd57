#include "cli/report_output.h"

#include "base/file_path.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/child_process.h"

const char* const kXlsxOnTerminal =
    "standard output is a terminal; an xlsx workbook goes to a file: use --file NAME.xlsx";

namespace {

std::string ErrnoText(int error) { return std::strerror(error); }

// path with its folder made absolute and free of links and dots; "" when the
// folder does not exist. Two names of one place come out the same.
std::string PlaceOf(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(FolderOf(path).c_str(), resolved) == nullptr) return "";
  std::string folder = resolved;
  return (folder == "/" ? "" : folder) + "/" + BaseOf(path);
}

// A file that a report must never replace, and what it is to the person.
struct ProtectedFile {
  std::string path;
  bool is_log = true;  // else a file of the database
};

// Each log named, each stored log the report covers (by its real path), and
// the database with the files SQLite keeps beside it.
std::vector<ProtectedFile> ProtectedFiles(const Settings& settings,
                                          const std::vector<std::string>& stored_logs) {
  std::vector<ProtectedFile> files;
  for (const std::string& log : settings.logs) files.push_back({log, true});
  for (const std::string& log : stored_logs) files.push_back({log, true});
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    files.push_back({settings.db + suffix, false});
  }
  return files;
}

std::string WhatItIs(const ProtectedFile& file) {
  return (file.is_log ? "the log " : "the database file ") + file.path;
}

// "" or why the report must not go to file.
std::string CheckOutputFile(const Settings& settings, const std::vector<std::string>& stored_logs,
                            const std::string& file, struct stat& info, bool& exists) {
  std::string base = BaseOf(file);
  if (base.empty() || base == "." || base == "..") return file + " is a folder, not a file";
  exists = lstat(file.c_str(), &info) == 0;
  if (!exists && errno != ENOENT) return "cannot use " + file + ": " + ErrnoText(errno);
  if (exists) {
    if (S_ISLNK(info.st_mode)) {
      return file + " is a symbolic link; the report is not written through one";
    }
    if (S_ISDIR(info.st_mode)) return file + " is a folder, not a file";
    if (!S_ISREG(info.st_mode) && !S_ISCHR(info.st_mode)) return file + " is not a regular file";
  }
  std::string place = PlaceOf(file);
  if (place.empty()) return "cannot create " + file + ": " + ErrnoText(errno);
  for (const ProtectedFile& other : ProtectedFiles(settings, stored_logs)) {
    struct stat other_info;
    bool same = PlaceOf(other.path) == place;
    if (!same && exists && S_ISREG(info.st_mode) && stat(other.path.c_str(), &other_info) == 0) {
      same = other_info.st_dev == info.st_dev && other_info.st_ino == info.st_ino;
    }
    if (same) return "the output file " + file + " is " + WhatItIs(other) + "; give another --file";
  }
  return "";
}

// True when the open handle fd is the file at path (the same device and
// inode); only a regular file can be.
bool HandleIsFile(const struct stat& handle, const std::string& path) {
  struct stat info;
  return S_ISREG(handle.st_mode) && stat(path.c_str(), &info) == 0 &&
         info.st_dev == handle.st_dev && info.st_ino == handle.st_ino;
}

// What the open handle fd is among the protected files (and with
// output_file the output file), or "".
std::string HandleIsProtected(const Settings& settings, const std::vector<std::string>& stored_logs,
                              int fd, bool output_file) {
  struct stat handle;
  if (fstat(fd, &handle) != 0 || !S_ISREG(handle.st_mode)) return "";
  for (const ProtectedFile& other : ProtectedFiles(settings, stored_logs)) {
    if (HandleIsFile(handle, other.path)) return WhatItIs(other);
  }
  if (output_file && settings.output == OutputKind::kFile && HandleIsFile(handle, settings.file)) {
    return "the output file " + settings.file;
  }
  return "";
}

// Standard output redirected into a log or the database (>> LOG) would
// write the report into what it reads. (Into the output file it writes
// nothing: the report goes to the file.)
std::string CheckScreen(const Settings& settings, const std::vector<std::string>& stored_logs,
                        int fd) {
  // A workbook is the bytes of a zip file: for a file or a program to read.
  if (settings.format == ReportFormat::kXlsx && isatty(fd)) return kXlsxOnTerminal;
  std::string is = HandleIsProtected(settings, stored_logs, fd, false);
  return is.empty() ? "" : "standard output is " + is + "; send the report elsewhere";
}

mode_t CreationMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// A name in folder that does not exist yet, for the finished report.
std::string FreshName(const std::string& folder, const std::string& base) {
  unsigned char random[6] = {};
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    uint64_t seed = static_cast<uint64_t>(getpid()) ^ static_cast<uint64_t>(std::time(nullptr));
    std::memcpy(random, &seed, sizeof random);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string name = folder + "/." + base + ".";
  for (unsigned char b : random) {
    name += kHex[b >> 4];
    name += kHex[b & 15];
  }
  return name + ".part";
}

std::string OpenOutputFile(const Settings& settings, const std::vector<std::string>& stored_logs,
                           ReportTarget& target) {
  const std::string& file = target.file;
  struct stat info;
  bool exists = false;
  std::string problem = CheckOutputFile(settings, stored_logs, file, info, exists);
  if (!problem.empty()) return problem;
  if (exists && S_ISCHR(info.st_mode)) {
    // A device such as /dev/null or a printer port: written where it is.
    int fd = open(file.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    struct stat opened;
    if (fd < 0) {
      target.run_failed = IsSystemFailure(errno);
      return "cannot open " + file + ": " + ErrnoText(errno);
    }
    if (fstat(fd, &opened) != 0 || opened.st_dev != info.st_dev || opened.st_ino != info.st_ino) {
      close(fd);
      return file + " changed while it was opened";
    }
    target.sink.fd = fd;
    target.in_place = true;
    return "";
  }
  // A replaced file keeps its permissions; a new one gets the usual ones.
  mode_t mode = exists ? (info.st_mode & 0777) : CreationMode();
  std::string folder = FolderOf(file);
  // An unnamed file is given its name through /proc when it is whole.
  bool can_link = target.allow_unnamed && access("/proc/self/fd", F_OK) == 0;
  int fd = can_link ? open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600) : -1;
  if (fd >= 0) {
    target.unnamed = true;
  } else if (!can_link || errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
    // No unnamed files on this file system: a fresh name, made exclusively.
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
      target.temp_path = FreshName(folder, BaseOf(file));
      fd = open(target.temp_path.c_str(),
                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) target.temp_path.clear();
  }
  if (fd < 0) {
    target.run_failed = IsSystemFailure(errno);
    return "cannot create " + file + ": " + ErrnoText(errno);
  }
  fchmod(fd, mode);
  target.sink.fd = fd;
  return "";
}

// Gives the unnamed file at fd the name path; false with errno set.
bool LinkUnnamed(int fd, const std::string& path) {
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  return linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0;
}

bool PutFileInPlace(ReportTarget& target, std::string& error) {
  const std::string& file = target.file;
  if (fdatasync(target.sink.fd) != 0 && errno != EINVAL) {
    error = "cannot write " + file + ": " + ErrnoText(errno);
    return false;
  }
  if (target.unnamed) {
    std::string folder = FolderOf(file), base = BaseOf(file);
    bool linked = false;
    for (int attempt = 0; !linked && attempt < 100; ++attempt) {
      target.temp_path = FreshName(folder, base);
      linked = LinkUnnamed(target.sink.fd, target.temp_path);
      if (!linked && errno != EEXIST) break;
    }
    if (!linked) {
      target.temp_path.clear();
      error = "cannot create " + file + ": " + ErrnoText(errno);
      return false;
    }
  }
  // The name must still be this file: nobody put another in its place.
  struct stat named, opened;
  if (lstat(target.temp_path.c_str(), &named) != 0 || fstat(target.sink.fd, &opened) != 0 ||
      named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
    error = "cannot create " + file + ": its temporary file was replaced";
    target.temp_path.clear();  // not ours to remove
    return false;
  }
  if (rename(target.temp_path.c_str(), file.c_str()) != 0) {
    error = "cannot create " + file + ": " + ErrnoText(errno);
    return false;
  }
  target.temp_path.clear();
  return true;
}

// A private unnamed file for the printed report, until it is whole.
int OpenPrivateFile() {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = tmp && *tmp ? tmp : "/tmp";
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = folder + "/tavixrpt-print-XXXXXX";
  fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) unlink(name.c_str());
  return fd;
}

bool SendToSpooler(int fd, std::string& error) {
  const char* path = std::getenv("PATH");
  std::string spooler = path ? FindOnPath(path, "lp") : "";
  if (spooler.empty() && path) spooler = FindOnPath(path, "lpr");
  if (spooler.empty()) {
    error = "no print spooler: neither lp nor lpr is on PATH";
    return false;
  }
  if (lseek(fd, 0, SEEK_SET) != 0) {
    error = "cannot read back the report: " + ErrnoText(errno);
    return false;
  }
  pid_t pid = 0;
  if (!SpawnChild(spooler, {}, {fd, kInheritFd, kInheritFd}, pid, error)) return false;
  int code = WaitChild(pid);
  if (code != 0) {
    error = spooler + (code < 0 ? " was stopped" : " ended with exit code " + std::to_string(code));
    return false;
  }
  return true;
}

}  // namespace

std::string CheckDumpCopy(const Settings& settings) {
  const std::string& copy = settings.keep_dump;
  if (copy.empty()) return "";
  std::string place = PlaceOf(copy);
  if (!place.empty()) {
    if (settings.output == OutputKind::kFile && PlaceOf(settings.file) == place) {
      return "the dump copy " + copy + " is the output file " + settings.file +
             "; give another --keep-dump";
    }
    for (const ProtectedFile& other : ProtectedFiles(settings, {})) {
      if (PlaceOf(other.path) == place) {
        return "the dump copy " + copy + " is " + WhatItIs(other) + "; give another --keep-dump";
      }
    }
  }
  struct stat info;
  if (lstat(copy.c_str(), &info) == 0) {
    return "the dump copy " + copy + " exists; an existing file is never overwritten";
  }
  if (place.empty() || errno != ENOENT) {
    return "cannot create the dump copy " + copy + ": " + ErrnoText(errno);
  }
  return "";
}

bool IsSystemFailure(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOSPC ||
         error == EDQUOT || error == EIO;
}

std::string CheckMessageTarget(const Settings& settings,
                               const std::vector<std::string>& stored_logs, int message_fd) {
  std::string is = HandleIsProtected(settings, stored_logs, message_fd, true);
  return is.empty() ? "" : "standard error is " + is + "; send the messages elsewhere";
}

std::string CheckReportTarget(const Settings& settings, int screen_fd) {
  struct stat info;
  bool exists = false;
  switch (settings.output) {
    case OutputKind::kScreen:
      return CheckScreen(settings, {}, screen_fd);
    case OutputKind::kFile:
      if (settings.file.empty()) return "the output file needs a name";
      return CheckOutputFile(settings, {}, settings.file, info, exists);
    case OutputKind::kPrinter:
      return "";
  }
  return "no such output";
}

std::string OpenReportTarget(const Settings& settings, const std::vector<std::string>& stored_logs,
                             int screen_fd, ReportTarget& target) {
  bool allow_unnamed = target.allow_unnamed;
  target = ReportTarget{};
  target.allow_unnamed = allow_unnamed;
  target.kind = settings.output;
  switch (settings.output) {
    case OutputKind::kScreen:
      target.sink.fd = screen_fd;
      return CheckScreen(settings, stored_logs, screen_fd);
    case OutputKind::kFile:
      target.file = settings.file;
      if (target.file.empty()) return "the output file needs a name";
      return OpenOutputFile(settings, stored_logs, target);
    case OutputKind::kPrinter:
      target.sink.fd = OpenPrivateFile();
      if (target.sink.fd < 0) {
        target.run_failed = IsSystemFailure(errno);
        return "cannot make a file for the printed report: " + ErrnoText(errno);
      }
      return "";
  }
  return "no such output";
}

bool CloseReportTarget(ReportTarget& target, bool complete, std::string& error) {
  bool ok = FlushSink(target.sink);
  if (complete && !ok) {
    // Said with what became of the part written (a file-size limit, a full
    // disk): only standard output and a device written in place keep it.
    bool file = target.kind == OutputKind::kFile;
    error = (file ? "cannot write " + target.file : std::string("cannot write the report")) +
            ": " + ErrnoText(target.sink.error);
    if (target.kind == OutputKind::kScreen) {
      error += "; what reached standard output is incomplete";
    } else if (!target.in_place) {
      error += file ? "; " + target.file + " is left as it was" : "; nothing was printed";
    }
  }
  complete = complete && ok;
  if (complete && target.kind == OutputKind::kFile && !target.in_place) {
    complete = PutFileInPlace(target, error);
  } else if (complete && target.kind == OutputKind::kPrinter) {
    complete = SendToSpooler(target.sink.fd, error);
  }
  if (!target.temp_path.empty()) unlink(target.temp_path.c_str());
  target.temp_path.clear();
  if (target.kind != OutputKind::kScreen && target.sink.fd >= 0) {
    if (close(target.sink.fd) != 0 && complete && target.in_place) {
      error = "cannot write " + target.file + ": " + ErrnoText(errno);
      complete = false;
    }
  }
  target.sink.fd = -1;
  return complete;
}

bool ReaderWentAway(const ReportTarget& target) {
  return target.kind == OutputKind::kScreen && target.sink.error == EPIPE;
}
