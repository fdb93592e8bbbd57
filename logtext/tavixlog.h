// tavixlog: a usage log as editable text and back, byte for byte, and the
// check that finds where a log is broken.
//
//   tavixlog text LOG                  the text form on standard output
//   tavixlog build [TEXT] -o LOG [--force]
//   tavixlog check LOG
//
// Exit codes: 0 done (check: no error); 1 check found an error, or build
// refused the text; 2 wrong command line, or a file could not be read or
// written.

#ifndef LOGTEXT_TAVIXLOG_H_
#define LOGTEXT_TAVIXLOG_H_

#include <string>
#include <vector>

inline constexpr int kExitDone = 0;
inline constexpr int kExitFound = 1;
inline constexpr int kExitTrouble = 2;

struct LogTextIo {
  int in_fd = 0;
  int out_fd = 1;
  int err_fd = 2;
};

int RunTavixLog(const std::vector<std::string>& args, const LogTextIo& io);

#endif  // LOGTEXT_TAVIXLOG_H_
