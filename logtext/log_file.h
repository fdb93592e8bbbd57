// Writing a log safely where others may also write: the bytes go to a new
// file without a name in the log's folder (dumper/unnamed_file.h), or where
// the file system makes none to a file of a random name beside the log,
// created with O_EXCL (so no name that someone else made is ever followed or
// reused), and only a complete file gets the log's name: nothing is left of
// a build that stops before, even by SIGKILL where the file had no name. Without `replace` an existing name is never
// replaced, even one made while the log was written. With it, only a regular
// file or a symbolic link (the link itself, never what it points to) is
// replaced, looked at before the log is written and again before the rename;
// a replaced file's permission bits, and its owner and group where allowed,
// go to the new log. A new log gets 0666 less the umask.

#ifndef LOGTEXT_LOG_FILE_H_
#define LOGTEXT_LOG_FILE_H_

#include <string>

struct LogFile {
  int dir_fd = -1;        // the directory the log goes into
  int fd = -1;            // the temporary file, open for writing
  std::string path;       // as given
  std::string base_name;  // the log's name in `dir_fd`
  std::string temp_name;  // the temporary file's name in `dir_fd`, or empty
  bool replace = false;
};

// Creates the temporary file for `path`; false, with `error` (a message
// without the program's name), when the log cannot or may not be written.
bool CreateLogFile(LogFile& file, const std::string& path, bool replace,
                   std::string& error);

// Syncs and closes the temporary file and gives it the log's name.
bool CommitLogFile(LogFile& file, std::string& error);

// Closes and removes the temporary file, if there is one.
void AbandonLogFile(LogFile& file);

#endif  // LOGTEXT_LOG_FILE_H_
