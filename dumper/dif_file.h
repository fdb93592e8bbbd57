// The DIF file on disk. The table is written under a temporary name beside
// tavixlog.dif and put in place by rename() once the run that writes it has
// opened its log, so that a run which stops before, or is interrupted, leaves
// an earlier tavixlog.dif as it was, and a reader sees the old file or the
// new one, never a file being written.

#ifndef DUMPER_DIF_FILE_H_
#define DUMPER_DIF_FILE_H_

#include <cstddef>

// ".tavixlog.dif." and eight random letters or digits, NUL-terminated.
inline constexpr char kDifTempPrefix[] = ".tavixlog.dif.";
inline constexpr size_t kDifTempRandom = 8;
inline constexpr size_t kDifTempNameBytes = sizeof kDifTempPrefix + kDifTempRandom;

// Creates a new temporary file beside `final_name` (no directory part: the
// current directory), exclusively, with mode 0666 less the umask, and
// returns its descriptor (never 0, 1 or 2), its name in `temp_name`. Returns
// -1 with nothing created when the file cannot be made, or when `final_name`
// could not be replaced at the end: a directory, a file the user may not
// write, another user's file in a folder whose sticky bit keeps it.
int CreateDifTemp(const char* final_name, char* temp_name);

// Closes `fd` and renames `temp_name` to `final_name`, replacing what was
// there. False when the close or the rename failed; the temporary file is
// gone either way and `temp_name` emptied.
bool PlaceDifTemp(int fd, char* temp_name, const char* final_name);

// Closes `fd` and removes the temporary file; `temp_name` emptied.
void DropDifTemp(int fd, char* temp_name);

#endif  // DUMPER_DIF_FILE_H_
