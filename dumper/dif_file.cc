#include "dif_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "output.h"
#include "unnamed_file.h"

namespace {

constexpr char kNameLetters[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kCreateTries = 100;

// Whether rename() could put a new file in place of `name`, as far as it can
// be seen now; `mode` gets the permissions of a plain file found there, else
// stays -1. A name that does not exist can be made if the folder takes the
// temporary file. A symbolic link is replaced, never written through.
bool CanReplace(const char* name, int& mode) {
  mode = -1;
  struct stat st;
  if (lstat(name, &st) != 0) return errno == ENOENT;
  if (S_ISDIR(st.st_mode)) return false;
  if (!S_ISLNK(st.st_mode) && faccessat(AT_FDCWD, name, W_OK, AT_EACCESS) != 0) {
    return false;
  }
  struct stat folder;
  uid_t me = geteuid();
  if (stat(".", &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 && me != 0 &&
      st.st_uid != me && folder.st_uid != me) {
    return false;
  }
  if (S_ISREG(st.st_mode)) mode = static_cast<int>(st.st_mode & 0777);
  return true;
}

void RandomLetters(char* to, size_t count) {
  unsigned char bytes[kDifTempRandom];
  if (getrandom(bytes, count, GRND_NONBLOCK) != static_cast<ssize_t>(count)) {
    // No entropy yet: O_EXCL keeps a guessed name from being used anyway.
    static unsigned counter = 0;
    unsigned long seed = static_cast<unsigned long>(getpid()) * 2654435761u ^
                         static_cast<unsigned long>(time(nullptr)) ^ ++counter;
    for (size_t i = 0; i < count; ++i) {
      seed = seed * 6364136223846793005u + 1442695040888963407u;
      bytes[i] = static_cast<unsigned char>(seed >> 56);
    }
  }
  for (size_t i = 0; i < count; ++i) {
    to[i] = kNameLetters[bytes[i] % (sizeof kNameLetters - 1)];
  }
}

// The temporary name: the prefix and random letters.
void DrawTempName(char* temp_name) {
  constexpr size_t kPrefix = sizeof kDifTempPrefix - 1;
  std::memcpy(temp_name, kDifTempPrefix, kPrefix);
  RandomLetters(temp_name + kPrefix, kDifTempRandom);
  temp_name[kPrefix + kDifTempRandom] = '\0';
}

// A new file under a temporary name, made exclusively, or -1.
int OpenNamed(char* temp_name) {
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < kCreateTries; ++attempt) {
    DrawTempName(temp_name);
    do {
      fd = open(temp_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno != EEXIST) break;  // EEXIST: another's name, draw again
  }
  if (fd >= 0) {
    fd = KeepAboveStandardFds(fd);
    if (fd < 0) unlink(temp_name);
  }
  if (fd < 0) temp_name[0] = '\0';
  return fd;
}

// Gives the file without a name the name `final_name`: straight where that
// name is free (link never replaces and never follows a link planted
// there), else under a temporary name, drawn anew while another's has it,
// which rename() then puts over what stands at `final_name`.
bool LinkUnnamed(int fd, char* temp_name, const char* final_name) {
  if (LinkUnnamedFile(fd, AT_FDCWD, final_name)) return true;
  if (errno != EEXIST) return false;
  bool linked = false;
  for (int attempt = 0; !linked && attempt < kCreateTries; ++attempt) {
    DrawTempName(temp_name);
    linked = LinkUnnamedFile(fd, AT_FDCWD, temp_name);
    if (!linked && errno != EEXIST) break;
  }
  bool placed = linked && rename(temp_name, final_name) == 0;
  if (linked && !placed) unlink(temp_name);
  temp_name[0] = '\0';
  return placed;
}

}  // namespace

int CreateDifTemp(const char* final_name, char* temp_name) {
  temp_name[0] = '\0';
  int mode;
  if (!CanReplace(final_name, mode)) return -1;
  bool refused;
  int fd = OpenUnnamedFile(AT_FDCWD, refused);
  if (fd < 0 && refused) fd = OpenNamed(temp_name);
  if (fd < 0) return -1;
  // The new table keeps the permissions of the file it replaces, as the file
  // written over in place did; a new name gets 0666 less the umask.
  if (mode >= 0) fchmod(fd, static_cast<mode_t>(mode));
  return fd;
}

bool PlaceDifTemp(int fd, char* temp_name, const char* final_name) {
  if (fd < 0) {
    DropDifTemp(fd, temp_name);
    return false;
  }
  // The sync reports what the disk refused after the writes were taken:
  // only bytes that are on it take the earlier table's place.
  bool ok = fsync(fd) == 0;
  if (temp_name[0] == '\0') {
    ok = ok && LinkUnnamed(fd, temp_name, final_name);
    close(fd);
    return ok;
  }
  ok = close(fd) == 0 && ok;
  if (ok && rename(temp_name, final_name) != 0) ok = false;
  if (!ok) unlink(temp_name);
  temp_name[0] = '\0';
  return ok;
}

void DropDifTemp(int fd, char* temp_name) {
  if (fd >= 0) close(fd);
  if (temp_name[0] != '\0') unlink(temp_name);
  temp_name[0] = '\0';
}
