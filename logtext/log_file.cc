#include "log_file.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "output.h"
#include "shown_name.h"
#include "unnamed_file.h"

namespace {

// What a signal handler needs to remove the temporary file: written only
// while signals that end the program are blocked.
int g_cleanup_dir_fd = -1;
char g_cleanup_name[256];

extern "C" void RemoveTempAndDie(int signal_number) {
  if (g_cleanup_dir_fd >= 0) unlinkat(g_cleanup_dir_fd, g_cleanup_name, 0);
  std::signal(signal_number, SIG_DFL);
  raise(signal_number);
}

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

void SetCleanup(int dir_fd, const std::string& name) {
  sigset_t block, old;
  sigemptyset(&block);
  for (int s : kEndingSignals) sigaddset(&block, s);
  sigprocmask(SIG_BLOCK, &block, &old);
  g_cleanup_dir_fd = -1;
  if (dir_fd >= 0 && name.size() < sizeof g_cleanup_name) {
    std::memcpy(g_cleanup_name, name.c_str(), name.size() + 1);
    g_cleanup_dir_fd = dir_fd;
    for (int s : kEndingSignals) {
      struct sigaction now, before;
      if (sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) {
        continue;  // an ignored signal stays ignored
      }
      std::memset(&now, 0, sizeof now);
      now.sa_handler = RemoveTempAndDie;
      sigaction(s, &now, nullptr);
    }
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

std::string Reason() { return std::strerror(errno); }

std::string RandomSuffix() {
  constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char random[10];
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    // Unpredictable enough with O_EXCL behind it: a clash only retries.
    for (unsigned char& r : random) {
      r = static_cast<unsigned char>(std::rand());
    }
  }
  std::string suffix;
  for (unsigned char r : random) suffix += kLetters[r % (sizeof kLetters - 1)];
  return suffix;
}

// A temporary name beside the log.
std::string TempName(const LogFile& file) {
  return "." + file.base_name.substr(0, 200) + ".tavixlog-" + RandomSuffix();
}

// Blocks the signals that end the program while a temporary name is made
// or taken away, so that no signal leaves one unnamed to the handler.
class EndingSignalsBlocked {
 public:
  EndingSignalsBlocked() {
    sigset_t block;
    sigemptyset(&block);
    for (int s : kEndingSignals) sigaddset(&block, s);
    sigprocmask(SIG_BLOCK, &block, &saved_);
  }
  ~EndingSignalsBlocked() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  EndingSignalsBlocked(const EndingSignalsBlocked&) = delete;
  EndingSignalsBlocked& operator=(const EndingSignalsBlocked&) = delete;

 private:
  sigset_t saved_;
};

const char* FileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// What stands at the log's name, without following a link: `exists` false
// when nothing does. A regular file may be replaced, and a symbolic link (the
// rename replaces the link itself, never what it points to); anything else
// never: a device, FIFO, socket or directory keeps its name.
bool InspectTarget(const LogFile& file, struct stat& st, bool& exists,
                   std::string& error) {
  exists = false;
  if (fstatat(file.dir_fd, file.base_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return true;
    error = "cannot look at " + ShowName(file.path) + ": " + Reason();
    return false;
  }
  exists = true;
  if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return true;
  error = ShowName(file.path) + " is " + FileKind(st.st_mode) +
          ", not a log: never replaced";
  return false;
}

// The new log takes the place of `old`: its permission bits, and its owner
// and group where this process may give them. Set-id bits are not carried
// over. When the group cannot be kept, the group bits shrink to those that
// others had, so that no member of the new group gains access.
bool KeepOwnerAndMode(int fd, const struct stat& old, std::string& error,
                      const std::string& path) {
  mode_t mode = old.st_mode & 0777;
  if (fchown(fd, old.st_uid, old.st_gid) != 0) {
    (void)!fchown(fd, static_cast<uid_t>(-1), old.st_gid);  // a group of ours
  }
  struct stat now;
  if (fstat(fd, &now) != 0 || now.st_gid != old.st_gid) {
    mode = (mode & ~mode_t{070}) | (mode & ((mode & 07) << 3));
  }
  if (fchmod(fd, mode) != 0) {
    error = "cannot give " + ShowName(path) + " the mode of the log it replaces: " +
            Reason();
    return false;
  }
  return true;
}

// Names the complete log without a name, as CommitLogFile does with the
// named one: without `replace` straight at the log's name, which a link
// never replaces; with it under a temporary name, renamed over what stands
// at the log's name, looked at once more just before.
bool NameUnnamedLog(LogFile& file, std::string& error) {
  bool named = false;
  if (!file.replace) {
    named = LinkUnnamedFile(file.fd, file.dir_fd, file.base_name.c_str());
  } else {
    struct stat st;
    bool exists = false;
    if (!InspectTarget(file, st, exists, error)) {
      AbandonLogFile(file);
      return false;
    }
    EndingSignalsBlocked blocked;
    std::string name;
    bool linked = false;
    for (int attempt = 0; !linked && attempt < 100; ++attempt) {
      name = TempName(file);
      linked = LinkUnnamedFile(file.fd, file.dir_fd, name.c_str());
      if (!linked && errno != EEXIST) break;
    }
    named = linked && renameat(file.dir_fd, name.c_str(), file.dir_fd,
                               file.base_name.c_str()) == 0;
    if (linked && !named) {
      int rename_errno = errno;
      unlinkat(file.dir_fd, name.c_str(), 0);
      errno = rename_errno;
    }
  }
  if (!named) {
    error = errno == EEXIST ? ShowName(file.path) + " exists; --force replaces it"
                            : "cannot name the log " + ShowName(file.path) + ": " + Reason();
    AbandonLogFile(file);
    return false;
  }
  close(file.fd);
  file.fd = -1;
  fsync(file.dir_fd);
  close(file.dir_fd);
  file.dir_fd = -1;
  return true;
}

}  // namespace

bool CreateLogFile(LogFile& file, const std::string& path, bool replace,
                   std::string& error) {
  file = LogFile{};
  file.path = path;
  file.replace = replace;
  if (path.empty() || path.find('\0') != std::string::npos) {
    error = "no valid name for the log";
    return false;
  }
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  file.base_name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (file.base_name.empty() || file.base_name == "." ||
      file.base_name == "..") {
    error = ShowName(path) + ": names a directory, not a log file";
    return false;
  }
  file.dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (file.dir_fd < 0) {
    error = "cannot open the directory " + ShowName(dir) + ": " + Reason();
    return false;
  }
  file.dir_fd = KeepAboveStandardFds(file.dir_fd);
  struct stat st;
  bool exists = false;
  if (!InspectTarget(file, st, exists, error)) {
    AbandonLogFile(file);
    return false;
  }
  if (exists && !replace) {
    error = ShowName(path) + " exists; --force replaces it";
    AbandonLogFile(file);
    return false;
  }
  // A file without a name, linked in when complete; where the file system
  // makes none, a file under a temporary name, renamed.
  bool refused = false;
  file.fd = OpenUnnamedFile(file.dir_fd, refused);
  if (file.fd >= 0) return true;
  if (!refused) {
    error = "cannot create a file in " + ShowName(dir) + ": " + Reason();
    AbandonLogFile(file);
    return false;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = TempName(file);
    int fd;
    int open_errno;
    {
      // Blocked across the open so that no signal leaves a file unnamed here.
      EndingSignalsBlocked blocked;
      fd = openat(file.dir_fd, name.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      open_errno = errno;
      if (fd >= 0) {
        file.fd = KeepAboveStandardFds(fd);
        file.temp_name = name;
        SetCleanup(file.dir_fd, name);
      }
    }
    if (fd >= 0) return true;
    if (open_errno != EEXIST) {
      errno = open_errno;
      error = "cannot create a file in " + ShowName(dir) + ": " + Reason();
      AbandonLogFile(file);
      return false;
    }
  }
  error = "cannot create a file in " + ShowName(dir) + ": every name tried was taken";
  AbandonLogFile(file);
  return false;
}

bool CommitLogFile(LogFile& file, std::string& error) {
  // The name may have changed hands while the log was written: looked at
  // again here, for the mode to keep, and once more just before the rename.
  struct stat st;
  bool exists = false;
  if (file.replace) {
    if (!InspectTarget(file, st, exists, error) ||
        (exists && S_ISREG(st.st_mode) &&
         !KeepOwnerAndMode(file.fd, st, error, file.path))) {
      AbandonLogFile(file);
      return false;
    }
  }
  const bool unnamed = file.temp_name.empty();
  // A file without a name is linked in through its descriptor: closed
  // behind that, once the sync has left its close nothing to report.
  if (fsync(file.fd) != 0 || (!unnamed && close(file.fd) != 0)) {
    if (!unnamed) file.fd = -1;
    error = "cannot write " + ShowName(file.path) + ": " + Reason();
    AbandonLogFile(file);
    return false;
  }
  if (unnamed) return NameUnnamedLog(file, error);
  file.fd = -1;
  int renamed;
  bool linked = false;
  if (file.replace) {
    if (!InspectTarget(file, st, exists, error)) {
      AbandonLogFile(file);
      return false;
    }
    renamed = renameat(file.dir_fd, file.temp_name.c_str(), file.dir_fd,
                       file.base_name.c_str());
  } else {
    renamed = renameat2(file.dir_fd, file.temp_name.c_str(), file.dir_fd,
                        file.base_name.c_str(), RENAME_NOREPLACE);
    if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // No RENAME_NOREPLACE here: a hard link is just as atomic.
      renamed = linkat(file.dir_fd, file.temp_name.c_str(), file.dir_fd,
                       file.base_name.c_str(), 0);
      linked = renamed == 0;
    }
  }
  if (renamed != 0) {
    error = errno == EEXIST ? ShowName(file.path) + " exists; --force replaces it"
                            : "cannot name the log " + ShowName(file.path) + ": " + Reason();
    AbandonLogFile(file);
    return false;
  }
  // After a link the temporary name goes too. After a rename it is gone
  // already, and the name may be someone else's by now.
  if (linked) unlinkat(file.dir_fd, file.temp_name.c_str(), 0);
  SetCleanup(-1, "");
  fsync(file.dir_fd);
  close(file.dir_fd);
  file.dir_fd = -1;
  return true;
}

void AbandonLogFile(LogFile& file) {
  if (file.fd >= 0) close(file.fd);
  file.fd = -1;
  if (file.dir_fd >= 0) {
    if (!file.temp_name.empty()) {
      unlinkat(file.dir_fd, file.temp_name.c_str(), 0);
    }
    SetCleanup(-1, "");
    close(file.dir_fd);
  }
  file.dir_fd = -1;
  file.temp_name.clear();
}
