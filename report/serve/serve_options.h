// tavixrpt serve's own command line (--db, --listen) and the address it
// listens on: loopback unless --listen names another, on a fixed port.

#ifndef REPORT_SERVE_SERVE_OPTIONS_H_
#define REPORT_SERVE_SERVE_OPTIONS_H_

#include <string>
#include <vector>

// The port of the default address; documented in tavixrpt(1).
inline constexpr const char* kServePort = "8137";

struct ServeOptions {
  std::string db = "tavixlog.db";
  std::string host = "127.0.0.1";  // a numeric address, IPv6 without its brackets
  std::string port = kServePort;   // 0: any free port (said when listening)
  bool help = false;
};

// The usage of serve, its first lines as tavixrpt --help has them.
extern const char* const kServeUsage;

// The words after "serve": "" or what is wrong, in one line.
std::string ParseServeArgs(const std::vector<std::string>& args, ServeOptions& options);

// A socket listening on host:port (numeric: no name is looked up), close on
// exec; -1 with error set. port is replaced by the one taken (for port 0),
// loopback says whether only this machine can reach it.
int OpenListenSocket(const ServeOptions& options, std::string& port, bool& loopback,
                     std::string& error);

#endif  // REPORT_SERVE_SERVE_OPTIONS_H_
