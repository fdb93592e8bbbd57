// tavixlog: a usage log as editable text and back, and its check.

#include <string>
#include <vector>

#include "tavixlog.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return RunTavixLog(args, LogTextIo{});
}
