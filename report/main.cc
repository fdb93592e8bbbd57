// tavixrpt: usage reports of usage logs, made by way of tavixdmp and SQLite.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/child_process.h"
#include "cli/tavixrpt.h"
#include "serve/serve.h"

int main(int argc, char** argv) {
  // A spooler that goes away early must give an error, not end us.
  std::signal(SIGPIPE, SIG_IGN);
  // A file-size limit (ulimit -f) makes a write fail with EFBIG, said and
  // rolled back like a full disk, rather than end us midway.
  std::signal(SIGXFSZ, SIG_IGN);
  // Keep handles 0 to 2 taken, so that no file opened here lands on one. A
  // closed one is held by /dev/null opened the other way round, so that
  // what is written to a closed standard output or error fails (EBADF)
  // rather than vanish; the run knows standard output was closed.
  RptIo io;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0) continue;
    if (fd == 1) io.out_closed = true;
    int held = open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_NOCTTY);
    if (held != fd) {
      // Without it a file opened later would take the handle's place.
      int error = errno;
      if (held >= 0) close(held);
      if (fd < 2 && fcntl(2, F_GETFD) >= 0) {
        dprintf(2, "tavixrpt: cannot hold the closed handle %d with /dev/null: %s\n", fd,
                std::strerror(error));
      }
      return kExitNoReport;
    }
  }
  // SIGINT and SIGTERM end the dumper, roll back, and then end us by them.
  InstallStopHandlers();
  io.in_is_terminal = isatty(0) != 0;
  io.dumper = FindDumper();
  std::vector<std::string> args(argv + 1, argv + argc);
  // "serve" first: the web view; any other words: a run of reports.
  bool serve = !args.empty() && args[0] == "serve";
  int code = serve ? RunServe(std::vector<std::string>(args.begin() + 1, args.end()), io)
                   : RunTavixRpt(args, io);
  if (int sig = StopSignal()) EndBySignal(sig);
  return code;
}
