// tavixrpt serve: the lasting database read-only over HTTP, until SIGINT or
// SIGTERM.

#ifndef REPORT_SERVE_SERVE_H_
#define REPORT_SERVE_SERVE_H_

#include <string>
#include <vector>

#include "cli/tavixrpt.h"

// The words after "serve"; an exit code (the signal that stopped it is
// StopSignal()).
int RunServe(const std::vector<std::string>& args, const RptIo& io);

#endif  // REPORT_SERVE_SERVE_H_
