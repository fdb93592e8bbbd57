// The HTTP side of tavixrpt serve, by GNU libmicrohttpd: a pool of threads
// over one listening socket, a limit on connections, a time limit on each,
// and the headers every answer carries (a Content-Security-Policy that
// allows no script and nothing from outside, nosniff).

#ifndef REPORT_SERVE_HTTP_SERVER_H_
#define REPORT_SERVE_HTTP_SERVER_H_

#include <chrono>
#include <map>
#include <mutex>

#include "serve/page_answer.h"

inline constexpr unsigned kServeThreads = 4;
inline constexpr unsigned kMostConnections = 128;
// A connection silent this long is closed (libmicrohttpd's own timeout).
inline constexpr unsigned kIdleSeconds = 10;
// A request must have come whole (its line and headers) this long after
// its connection opened or its last answer went: a client that sends a
// byte at a time holds a connection no longer.
inline constexpr int kRequestSeconds = 5;
// The bytes a connection may hold for its request's line and headers.
inline constexpr size_t kConnectionMemory = 32 * 1024;

inline constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; base-uri 'none'; "
    "frame-ancestors 'none'";

struct MHD_Daemon;
struct MHD_Connection;

// The connections whose request has not come whole yet, by when they began
// waiting for it.
struct WaitingConnection {
  int fd = -1;
  std::chrono::steady_clock::time_point since;
  bool waiting = true;
  bool cut = false;
};
struct HttpServer {
  ServeState* state = nullptr;
  MHD_Daemon* daemon = nullptr;
  std::mutex mutex;
  std::map<MHD_Connection*, WaitingConnection> connections;
};

// Serves on listen_fd (which the daemon then owns). False with error set.
bool StartHttpServer(HttpServer& server, int listen_fd, std::string& error);
// Cuts the connections whose request is overdue; called every second or so.
void CutOverdueConnections(HttpServer& server);
// Closes every connection and ends the threads.
void StopHttpServer(HttpServer& server);

#endif  // REPORT_SERVE_HTTP_SERVER_H_
