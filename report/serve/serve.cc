/*
 * Runs the server from its arguments to its stop signal. RunServe parses the options, makes sure
 * the database can be read, opens the socket, fills the list of accepted host names, blocks the
 * stop signals and only then starts the server, then waits in a loop until a signal comes.
 * Failures before serving are told on io.err and end in an exit code.
 */
#include "serve/serve.h"

#include <csignal>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

#include "base/child_process.h"
#include "base/shown_text.h"
#include "serve/http_server.h"
#include "serve/serve_options.h"

namespace {

void Say(FILE* err, const std::string& message) {
  std::fprintf(err, "tavixrpt: %s\n", ShownLocalText(message).c_str());
}

std::string Address(const ServeOptions& o, const std::string& port) {
  bool v6 = o.host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + o.host + "]" : o.host) + ":" + port + "/";
}

}  // namespace

int RunServe(const std::vector<std::string>& args, const RptIo& io) {
  ServeOptions options;
  std::string problem = ParseServeArgs(args, options);
  if (!problem.empty()) {
    Say(io.err, problem + kSeeHelp);
    return kExitBadSettings;
  }
  if (options.help) {
    std::fputs(kServeUsage, io.out);
    return std::fflush(io.out) == 0 ? kExitReportMade : kExitNoReport;
  }
  ServeState state;
  state.db_path = options.db;
  state.store.path = options.db;
  // The database must be there and ours before anyone is told to look.
  uint64_t generation = 0;
  std::string error;
  if (!ReadStoreGeneration(state.store, generation, error)) {
    Say(io.err, error);
    return kExitNoReport;
  }
  // OpenListenSocket replaces this by the port really bound, which matters for port 0; the host
  // names and the address shown need the real one.
  std::string port = options.port;
  bool loopback = true;
  int fd = OpenListenSocket(options, port, loopback, error);
  if (fd < 0) {
    Say(io.err, error);
    return kExitNoReport;
  }
  // Before the first request: the names it answers to.
  if (loopback) {
    bool v6 = options.host.find(':') != std::string::npos;
    for (std::string name : {v6 ? "[" + options.host + "]" : options.host, std::string("localhost")}) {
      state.hosts.push_back(name + ":" + port);
      state.hosts.push_back(name);
    }
  }
  // The stop signals go to this thread alone, which waits for them; the
  // server's threads, started after, keep them blocked.
  sigset_t stops;
  sigemptyset(&stops);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, sig);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  HttpServer server;
  server.state = &state;
  if (!StartHttpServer(server, fd, error)) {
    close(fd);
    Say(io.err, error);
    return kExitNoReport;
  }
  if (!loopback) {
    Say(io.err, "listening on " + options.host +
                    ", not on loopback: anyone who can reach that address can read every figure "
                    "in the database");
  }
  std::fprintf(io.out, "tavixrpt: serving %s read-only at %s\n",
               ShownLocalText(options.db).c_str(), Address(options, port).c_str());
  std::fflush(io.out);
  while (StopSignal() == 0) {
    timespec second{1, 0};
    siginfo_t info;
    // Returns after about a second at the latest, so overdue connections are cut even when no
    // signal comes; a timeout gives -1 and the loop goes on.
    int sig = sigtimedwait(&stops, &info, &second);
    if (sig > 0) SetStopSignal(sig);
    CutOverdueConnections(server);
  }
  // Before the return, as the server points to state, which ends with this function.
  StopHttpServer(server);
  return kExitReportMade;
}
