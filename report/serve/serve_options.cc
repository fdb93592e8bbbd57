/*
 * Reads the arguments of serve into ServeOptions and opens the listening socket they name.
 * ParseServeArgs takes an option's value from the same word or the next and hands an address to
 * TakeListen, which checks that it is numeric before storing it; OpenListenSocket later binds it
 * and reports back the real port and whether it is on loopback. The parsing functions return a
 * message, empty when all is well, while the socket function returns -1 and fills error.
 */
#include "serve/serve_options.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

const char* const kServeUsage =
    "Usage: tavixrpt serve [--db PATH] [--listen ADDR:PORT]\n"
    "  the database read-only in a browser, at http://127.0.0.1:8137/ unless\n"
    "  --listen names another address (numeric; [::1]:8137 for IPv6; port 0: any\n"
    "  free port); SIGINT or SIGTERM stops it.\n";

namespace {

// "ADDR:PORT", "[V6ADDR]:PORT" or ":PORT" (loopback, another port).
std::string TakeListen(const std::string& value, ServeOptions& o) {
  std::string wrong = "not an address and port: " + value + " (give ADDR:PORT, e.g. 127.0.0.1:" +
                      kServePort + ")";
  // The last colon, since an IPv6 address has its own: [::1]:8137 splits into [::1] and 8137, and
  // the brackets go next.
  size_t colon = value.rfind(':');
  if (colon == std::string::npos) return wrong;
  std::string host = value.substr(0, colon), port = value.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return wrong;  // an IPv6 address goes in brackets
  }
  // At most five digits, tested before std::stol, so it can't throw; 65536 to 99999 pass that and
  // fall to the range.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stol(port) > 65535) {
    return wrong;
  }
  // An empty host, as in ":9000", leaves o.host as it was.
  if (!host.empty()) {
    unsigned char bytes[sizeof(in6_addr)];
    if (inet_pton(AF_INET, host.c_str(), bytes) != 1 && inet_pton(AF_INET6, host.c_str(), bytes) != 1) {
      return wrong;
    }
    o.host = host;
  }
  o.port = std::to_string(std::stol(port));
  return "";
}

bool IsLoopback(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(address);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (address->sa_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
  }
  return false;
}

}  // namespace

std::string ParseServeArgs(const std::vector<std::string>& args, ServeOptions& o) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "-h" || word == "--help") {
      // Parsing goes on after help, so a wrong word later still gives a problem.
      o.help = true;
      continue;
    }
    std::string name = word, value;
    size_t equals = word.find('=');
    // Split at the first equals sign only: --db=a=b names the file a=b.
    bool inline_value = word.rfind("--", 0) == 0 && equals != std::string::npos;
    if (inline_value) {
      name = word.substr(0, equals);
      value = word.substr(equals + 1);
    }
    if (name != "--db" && name != "--listen") {
      return "serve takes --db PATH and --listen ADDR:PORT, not " + word;
    }
    if (!inline_value) {
      if (i + 1 == args.size()) return "option '" + name + "' needs a value";
      value = args[++i];
    }
    if (name == "--db") {
      if (value.empty()) return "the database needs a file name";
      o.db = value;
    } else {
      std::string problem = TakeListen(value, o);
      if (!problem.empty()) return problem;
    }
  }
  return "";
}

int OpenListenSocket(const ServeOptions& o, std::string& port, bool& loopback,
                     std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* found = nullptr;
  int got = getaddrinfo(o.host.c_str(), o.port.c_str(), &hints, &found);
  if (got != 0) {
    error = "cannot listen on " + o.host + ":" + o.port + ": " + gai_strerror(got);
    return -1;
  }
  int fd = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  int on = 1;
  // SO_REUSEADDR lets a restarted server bind while old connections on the port still linger in
  // TIME_WAIT.
  bool ok = fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
            bind(fd, found->ai_addr, found->ai_addrlen) == 0 && listen(fd, 128) == 0;
  // Saved before freeaddrinfo and close, which may change errno.
  int saved = errno;
  loopback = IsLoopback(found->ai_addr);
  freeaddrinfo(found);
  if (!ok) {
    error = "cannot listen on " + o.host + ":" + o.port + ": " + std::strerror(saved);
    if (fd >= 0) close(fd);
    return -1;
  }
  sockaddr_storage taken{};
  socklen_t size = sizeof taken;
  // With port 0 the kernel chose one, and this is how the caller learns it; if the call fails,
  // port stays as it was passed in.
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&taken), &size) == 0) {
    port = std::to_string(ntohs(taken.ss_family == AF_INET6
                                    ? reinterpret_cast<sockaddr_in6*>(&taken)->sin6_port
                                    : reinterpret_cast<sockaddr_in*>(&taken)->sin_port));
  }
  return fd;
}
