/* Loaded with LD_PRELOAD into a run of the dumper: every open() that asks
   for O_TMPFILE fails with the error named in KIT_REFUSE_O_TMPFILE
   (EOPNOTSUPP, EISDIR or EINVAL), as on a file system that makes no file
   without a name, or a kernel that knows no O_TMPFILE. Other opens go on. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

/* Returns the errno value that an open with these flags must fail with, or 0 to let it go on. With
   KIT_REFUSE_O_TMPFILE=EISDIR, O_TMPFILE | O_RDWR gives EISDIR, while O_CREAT | O_RDWR gives 0. */
static int Refusal(int flags) {
  const char* name = getenv("KIT_REFUSE_O_TMPFILE");
  /* O_TMPFILE is several bits, O_DIRECTORY among them, so the whole mask is compared; a plain
     nonzero test would also refuse ordinary directory opens. */
  if (name == NULL || (flags & O_TMPFILE) != O_TMPFILE) return 0;
  if (strcmp(name, "EISDIR") == 0) return EISDIR;
  if (strcmp(name, "EINVAL") == 0) return EINVAL;
  /* Any other value of the variable ends up here, not just EOPNOTSUPP. */
  return EOPNOTSUPP;
}

/* Callers need to pass a mode only with these flags, and reading a variadic argument that was not
   passed is undefined, so the wrappers ask here before va_arg. */
static int TakesMode(int flags) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

/* Defines a wrapper for a call that takes a directory descriptor. A refusal sets errno and returns
   -1, as the C library does. Otherwise RTLD_NEXT finds the definition behind this library; a plain
   call by name would come back into the wrapper. A mode left at 0 is passed on but ignored. */
#define OPEN_IN_FOLDER(name)                                               \
  int name(int dir_fd, const char* path, int flags, ...) {                 \
    mode_t mode = 0;                                                       \
    if (TakesMode(flags)) {                                                \
      va_list args;                                                        \
      va_start(args, flags);                                               \
      mode = (mode_t)va_arg(args, int);                                    \
      va_end(args);                                                        \
    }                                                                      \
    int refusal = Refusal(flags);                                          \
    if (refusal != 0) {                                                    \
      errno = refusal;                                                     \
      return -1;                                                           \
    }                                                                      \
    int (*real)(int, const char*, int, ...) =                              \
        (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, #name);      \
    return real(dir_fd, path, flags, mode);                                \
  }

/* The same steps for calls without a directory descriptor. */
#define OPEN(name)                                                         \
  int name(const char* path, int flags, ...) {                             \
    mode_t mode = 0;                                                       \
    if (TakesMode(flags)) {                                                \
      va_list args;                                                        \
      va_start(args, flags);                                               \
      mode = (mode_t)va_arg(args, int);                                    \
      va_end(args);                                                        \
    }                                                                      \
    int refusal = Refusal(flags);                                          \
    if (refusal != 0) {                                                    \
      errno = refusal;                                                     \
      return -1;                                                           \
    }                                                                      \
    int (*real)(const char*, int, ...) =                                   \
        (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, #name);           \
    return real(path, flags, mode);                                        \
  }

/* A program built for large files may call the 64 names, so both kinds are wrapped, each looking
   up its own name. */
OPEN(open)
OPEN(open64)
OPEN_IN_FOLDER(openat)
OPEN_IN_FOLDER(openat64)
