// tavixdmp: dumps a usage log as fixed-column text lines on standard output.

#include <csignal>

#include "tavixdmp.h"

int main(int argc, char** argv) {
  // A closed pipe on standard output ends the dump as it ends any filter.
  std::signal(SIGPIPE, SIG_DFL);
  return RunTavixDmp(FormCommandTail(argc, argv), DumpIo{});
}
