// tavixrpt: usage reports of usage logs, made by way of tavixdmp and SQLite.

#include <csignal>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "child_process.h"
#include "tavixrpt.h"

int main(int argc, char** argv) {
  // A spooler that goes away early must give an error, not end us.
  std::signal(SIGPIPE, SIG_IGN);
  // Keep handles 0 to 2 taken, so that no file opened here lands on one.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0) open("/dev/null", O_RDWR);
  }
  // SIGINT and SIGTERM end the dumper, roll back, and then end us by them.
  InstallStopHandlers();
  RptIo io;
  io.in_is_terminal = isatty(0) != 0;
  io.dumper = FindDumper();
  int code = RunTavixRpt(std::vector<std::string>(argv + 1, argv + argc), io);
  if (int sig = StopSignal()) EndBySignal(sig);
  return code;
}
