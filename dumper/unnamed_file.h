// A file without a name (O_TMPFILE): written first and linked into its
// folder only once it is whole, so that no reader ever sees it half written
// and nothing of it is left when the process ends before, whatever ends it,
// SIGKILL included. It is linked in through /proc/self/fd, which needs no
// privilege (a link by descriptor alone, AT_EMPTY_PATH, would).

#ifndef DUMPER_UNNAMED_FILE_H_
#define DUMPER_UNNAMED_FILE_H_

// Opens a new file without a name in the folder `dir_fd` (AT_FDCWD: the
// current directory), for writing, with mode 0666 less the umask, never on
// descriptor 0, 1 or 2. -1 when it cannot; `refused` is set then when the
// file system makes no such file, or /proc does not lead to the descriptor
// to link it in by: a file with a name has to stand in.
int OpenUnnamedFile(int dir_fd, bool& refused);

// Gives the file `fd` the name `name` in `dir_fd`. The name must be free: a
// link never replaces what stands there and never follows a symbolic link
// planted there. False with errno set (EEXIST: the name is taken).
bool LinkUnnamedFile(int fd, int dir_fd, const char* name);

#endif  // DUMPER_UNNAMED_FILE_H_
