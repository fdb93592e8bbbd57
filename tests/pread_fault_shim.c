/* Loaded with LD_PRELOAD into a run of the dumper: every pread() of a byte
   at or behind the offset in KIT_FAIL_PREAD_AT fails with EIO, as a bad
   sector would; reads before it are cut short there. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

static ssize_t FaultyPread(const char* name, int fd, void* buf, size_t count,
                           off_t offset) {
  ssize_t (*real)(int, void*, size_t, off_t) =
      (ssize_t(*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, name);
  const char* at = getenv("KIT_FAIL_PREAD_AT");
  if (at != NULL) {
    off_t bad = (off_t)atoll(at);
    if (offset >= bad) {
      errno = EIO;
      return -1;
    }
    if ((off_t)count > bad - offset) count = (size_t)(bad - offset);
  }
  return real(fd, buf, count, offset);
}

ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  return FaultyPread("pread", fd, buf, count, offset);
}

ssize_t pread64(int fd, void* buf, size_t count, off_t offset) {
  return FaultyPread("pread64", fd, buf, count, offset);
}
