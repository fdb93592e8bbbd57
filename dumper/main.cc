// tavixdmp: dumps a usage log as fixed-column text lines on standard output.

#include <csignal>

#include "tavixdmp.h"

int main(int argc, char** argv) {
  // A closed pipe on standard output must still end the run by SIGPIPE, as
  // it ends any filter, but only once the buffered DIF bytes are written:
  // the write reports EPIPE, and the run raises the signal itself.
  std::signal(SIGPIPE, SIG_IGN);
  // A file size limit (ulimit -f) makes a write past it fail with EFBIG, as
  // a full disk does, instead of ending the run with no word.
  std::signal(SIGXFSZ, SIG_IGN);
  Answer answer = FindAnswer(argc, argv);
  if (answer != Answer::kNone) return WriteAnswer(answer, DumpIo{});
  return RunTavixDmp(FormCommandTail(argc, argv), DumpIo{});
}
