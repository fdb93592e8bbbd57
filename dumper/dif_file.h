// The DIF file on disk. The table is written to a file without a name, made
// with O_TMPFILE in the current directory, and named only once it is whole:
// linked in as tavixlog.dif where there is none, else linked under a
// temporary name beside it and renamed over the earlier one. So a run that
// stops, or is ended by any signal, SIGKILL included, leaves an earlier
// tavixlog.dif as it was and nothing beside it, and a reader sees the old
// file or the new one, never a file being written.
//
// Where the file system makes no unnamed files (or /proc does not show this
// process's descriptors, through which the file is linked in), the table is
// written under the temporary name from the start; a run ended by a signal
// that it catches removes it.

#ifndef DUMPER_DIF_FILE_H_
#define DUMPER_DIF_FILE_H_

#include <cstddef>

// ".tavixlog.dif." and eight random letters or digits, NUL-terminated.
inline constexpr char kDifTempPrefix[] = ".tavixlog.dif.";
inline constexpr size_t kDifTempRandom = 8;
inline constexpr size_t kDifTempNameBytes = sizeof kDifTempPrefix + kDifTempRandom;

// Creates the new file for `final_name` (no directory part: the current
// directory) with mode 0666 less the umask, or the mode of the plain file it
// will replace, and returns its descriptor (never 0, 1 or 2). `temp_name`
// is left empty for a file without a name; it gets the temporary name where
// the file had to have one, made exclusively (a name someone else made is
// never used or followed). Returns -1 with nothing created when the file
// cannot be made, or when `final_name` could not be replaced at the end: a
// directory, a file the user may not write, another user's file in a folder
// whose sticky bit keeps it.
int CreateDifTemp(const char* final_name, char* temp_name);

// Puts the whole file in place of `final_name`: syncs it to the disk, closes
// and names it. False when the sync, the close or the naming failed; then
// `final_name` is as it was, and no temporary name is left. A file without a
// name is linked in through its descriptor and closed behind that: once the
// sync succeeded its close has nothing left to report. `temp_name` emptied.
bool PlaceDifTemp(int fd, char* temp_name, const char* final_name);

// Closes `fd` and removes the file's temporary name, if it has one;
// `temp_name` emptied.
void DropDifTemp(int fd, char* temp_name);

#endif  // DUMPER_DIF_FILE_H_
