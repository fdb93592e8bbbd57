// tavixlog: a usage log as editable text and back, and its check.

#include <csignal>
#include <string>
#include <vector>

#include "tavixlog.h"

int main(int argc, char** argv) {
  // A file size limit (ulimit -f) makes a write past it fail with EFBIG, as
  // a full disk does, instead of ending the run with no word.
  std::signal(SIGXFSZ, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  return RunTavixLog(args, LogTextIo{});
}
