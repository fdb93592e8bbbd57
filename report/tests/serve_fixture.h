// tavixrpt serve under test: started on a free loopback port (port 0, the
// port read back from what it prints), stopped when the test ends however
// it ends (SIGTERM, then SIGKILL); and a small HTTP client on a socket, so
// that a test can send any bytes, as slowly as it likes.

#ifndef REPORT_TESTS_SERVE_FIXTURE_H_
#define REPORT_TESTS_SERVE_FIXTURE_H_

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

class ServerProcess {
 public:
  ServerProcess() = default;
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  ~ServerProcess() { Stop(SIGTERM); }

  // Starts `tavixrpt serve ARGS` (with --listen 127.0.0.1:0 unless args
  // name one) and waits for the address it prints; false when it did not
  // print one within 10 s (then `said` holds what it wrote).
  bool Start(const std::vector<std::string>& args) {
    said.clear();
    errors.clear();
    port = 0;
    std::vector<std::string> words = {TAVIXRPT_PATH, "serve"};
    words.insert(words.end(), args.begin(), args.end());
    bool listen_given = false;
    for (const std::string& a : args) listen_given = listen_given || a.rfind("--listen", 0) == 0;
    if (!listen_given) words.push_back("--listen=127.0.0.1:0");
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(err[1], 2);
      std::vector<char*> argv;
      for (std::string& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      ReadSome(out_fd_, said, 100);
      size_t at = said.find("http://127.0.0.1:");
      if (at == std::string::npos) at = said.find("http://0.0.0.0:");
      size_t end = at == std::string::npos ? at : said.find('/', said.find(':', at + 7));
      if (end != std::string::npos) {
        port = std::stoi(said.substr(said.find(':', at + 7) + 1));
        ReadSome(err_fd_, errors, 50);
        return true;
      }
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        exit_status = status;
        break;
      }
    }
    ReadSome(err_fd_, errors, 100);
    said += errors;
    return false;
  }

  // Sends sig and waits up to 10 s for the end (then SIGKILL); the wait
  // status, and how long the end took.
  int Stop(int sig, std::chrono::milliseconds* took = nullptr) {
    if (pid_ <= 0) return exit_status;
    auto start = std::chrono::steady_clock::now();
    kill(pid_, sig);
    int status = 0;
    for (int i = 0; i < 1000; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) break;
      if (i == 999) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (took) {
      *took = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start);
    }
    pid_ = -1;
    close(out_fd_);
    close(err_fd_);
    exit_status = status;
    return status;
  }

  bool Running() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  int pid() const { return pid_; }

  int port = 0;
  std::string said, errors;  // its standard output and error so far
  int exit_status = -1;

 private:
  static void ReadSome(int fd, std::string& into, int wait_ms) {
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, wait_ms) > 0 && (p.revents & POLLIN)) {
      char buffer[4096];
      ssize_t got = read(fd, buffer, sizeof buffer);
      if (got <= 0) return;
      into.append(buffer, static_cast<size_t>(got));
      wait_ms = 0;
    }
  }
  pid_t pid_ = -1;
  int out_fd_ = -1, err_fd_ = -1;
};

struct HttpReply {
  int status = 0;  // 0: no answer (the connection was refused or closed)
  std::string head;
  std::string body;
  std::string Header(const std::string& name) const {
    std::string lower_head, lower_name = name;
    for (char c : head) lower_head += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : lower_name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t at = lower_head.find("\r\n" + lower_name + ":");
    if (at == std::string::npos) return "";
    size_t start = at + 2 + name.size() + 1;
    size_t end = head.find("\r\n", start);
    std::string value = head.substr(start, end - start);
    while (!value.empty() && value[0] == ' ') value.erase(0, 1);
    return value;
  }
};

inline int ConnectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  timeval limit{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  return fd;
}

// Reads the answer until the server closes (every request says Connection: close).
inline HttpReply ReadReply(int fd) {
  std::string all;
  char buffer[65536];
  for (;;) {
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    all.append(buffer, static_cast<size_t>(got));
  }
  HttpReply reply;
  size_t end = all.find("\r\n\r\n");
  if (all.rfind("HTTP/1.", 0) != 0 || end == std::string::npos) return reply;
  reply.status = std::atoi(all.c_str() + 9);
  reply.head = all.substr(0, end + 2);
  reply.body = all.substr(end + 4);
  return reply;
}

// Sends request bytes as they are and reads the answer.
inline HttpReply SendRaw(int port, const std::string& request) {
  int fd = ConnectTo(port);
  if (fd < 0) return {};
  size_t at = 0;
  while (at < request.size()) {
    ssize_t sent = send(fd, request.data() + at, request.size() - at, MSG_NOSIGNAL);
    if (sent <= 0) break;
    at += static_cast<size_t>(sent);
  }
  HttpReply reply = ReadReply(fd);
  close(fd);
  return reply;
}

inline HttpReply Get(int port, const std::string& target, const std::string& method = "GET") {
  return SendRaw(port, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                       "Connection: close\r\n\r\n");
}

#endif  // REPORT_TESTS_SERVE_FIXTURE_H_
