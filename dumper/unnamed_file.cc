/*
 * Creates a file with no directory entry and later names it through its /proc/self/fd path; the
 * open step already checks that path, so a missing /proc shows before anything is written.
 */
#include "unnamed_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "output.h"

namespace {

// The path through which this process reaches its descriptor `fd`.
void ProcPath(int fd, char (&path)[32]) {
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
}

}  // namespace

int OpenUnnamedFile(int dir_fd, bool& refused) {
  refused = false;
  int fd;
  do {
    fd = openat(dir_fd, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // EISDIR: a kernel that knows no O_TMPFILE sees O_DIRECTORY alone.
    refused = errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL;
    return -1;
  }
  fd = KeepAboveStandardFds(fd);
  if (fd < 0) return -1;
  char path[32];
  ProcPath(fd, path);
  struct stat seen, own;
  // Device and inode must both match the descriptor's own: a path that merely exists could lead to
  // another file, which LinkUnnamedFile would then name.
  if (stat(path, &seen) != 0 || fstat(fd, &own) != 0 ||
      seen.st_dev != own.st_dev || seen.st_ino != own.st_ino) {
    close(fd);
    refused = true;
    return -1;
  }
  return fd;
}

bool LinkUnnamedFile(int fd, int dir_fd, const char* name) {
  char path[32];
  ProcPath(fd, path);
  return linkat(AT_FDCWD, path, dir_fd, name, AT_SYMLINK_FOLLOW) == 0;
}
