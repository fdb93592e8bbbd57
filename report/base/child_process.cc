/*
 * Finds, starts and reaps child programs, and keeps the flag that stop signals set. For the
 * dumper, StartDumper makes the pipes and fills a DumperChild; the caller reads out_fd itself, may
 * call DrainDumperMessages along the way, and must end with FinishDumper, which closes both pipes
 * and waits for the process. SpawnChild and WaitChildEnd are the general pair underneath. The stop
 * flag is only recorded here: FinishDumper learns of a stop through its argument, so callers have
 * to ask StopSignal themselves.
 */
#include "base/child_process.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Directories usually pass the X_OK test as well, so the regular file test is what keeps a folder
// of the wanted name from being taken for the program.
bool IsExecutableFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         access(path.c_str(), X_OK) == 0;
}

std::string ErrnoText(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Adds the action that gives the child fd as its handle target.
int AddHandle(posix_spawn_file_actions_t& actions, int fd, int target) {
  if (fd == kInheritFd) return 0;
  if (fd == kClosedFd) return posix_spawn_file_actions_addclose(&actions, target);
  return posix_spawn_file_actions_adddup2(&actions, fd, target);
}

}  // namespace

bool SpawnChild(const std::string& program, const std::vector<std::string>& args,
                const ChildIo& io, pid_t& pid, std::string& error) {
  // The vector only borrows the strings' characters, so program and args must stay unchanged until
  // posix_spawn returns. It needs the closing null pointer.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input last, so that a handle that happens to be 0 is copied
  // before 0 is closed.
  int rc = AddHandle(actions, io.out, 1);
  if (rc == 0) rc = AddHandle(actions, io.err, 2);
  if (rc == 0) rc = AddHandle(actions, io.in, 0);
  if (rc == 0) rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The posix_spawn functions return their error number rather than setting errno, hence
  // strerror(rc) and not ErrnoText.
  if (rc != 0) {
    error = "cannot start " + program + ": " + std::strerror(rc);
    return false;
  }
  return true;
}

// A signal that interrupts the wait only restarts it. On any other failure the result keeps its
// defaults, neither exited nor with a signal, and WaitChild turns that into -1 too.
ChildEnd WaitChildEnd(pid_t pid) {
  ChildEnd end;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return end;
  }
  if (WIFEXITED(status)) {
    end.exited = true;
    end.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    end.signal = WTERMSIG(status);
  }
  return end;
}

int WaitChild(pid_t pid) {
  ChildEnd end = WaitChildEnd(pid);
  return end.exited ? end.exit_code : -1;
}

std::string DescribeSignal(int signal) {
  std::string text = "signal " + std::to_string(signal);
  // Both names are null for a number the C library doesn't know, which leaves just "signal N". The
  // abbreviation comes without its SIG, so 9 gives "KILL".
  const char* abbrev = sigabbrev_np(signal);
  const char* description = sigdescr_np(signal);
  if (abbrev != nullptr) {
    text += std::string(" (SIG") + abbrev;
    if (description != nullptr) text += std::string(", ") + description;
    text += ")";
  }
  return text;
}

std::string FindBeside(const std::string& self, const std::string& name) {
  size_t slash = self.rfind('/');
  if (slash == std::string::npos) return "";
  // The slash is kept: "/opt/a/run" and "tavixdmp" give "/opt/a/tavixdmp".
  std::string candidate = self.substr(0, slash + 1) + name;
  return IsExecutableFile(candidate) ? candidate : "";
}

std::string FindOnPath(const std::string& path_list, const std::string& name) {
  size_t at = 0;
  while (at <= path_list.size()) {
    size_t colon = path_list.find(':', at);
    if (colon == std::string::npos) colon = path_list.size();
    std::string folder = path_list.substr(at, colon - at);
    // Moved on before the tests below, so that continue can't repeat an entry. After the last one,
    // at is size + 1 and the loop ends; for "/a::/b" the folders are "/a", "" (skipped) and "/b".
    at = colon + 1;
    if (folder.empty() || folder[0] != '/') continue;
    std::string candidate = folder + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
  }
  return "";
}

std::string FindDumper() {
  char self[4096];
  // readlink adds no terminating zero, so the string is built from the returned size.
  ssize_t size = readlink("/proc/self/exe", self, sizeof self - 1);
  if (size > 0) {
    std::string found = FindBeside(std::string(self, static_cast<size_t>(size)), "tavixdmp");
    if (!found.empty()) return found;
  }
  const char* path = std::getenv("PATH");
  return path ? FindOnPath(path, "tavixdmp") : "";
}

namespace {

// Written inside a signal handler, which is why it has this type and the handler does nothing but
// store. A later signal replaces an earlier one.
volatile sig_atomic_t g_stop_signal = 0;

void OnStopSignal(int sig) { g_stop_signal = sig; }

constexpr size_t kMaxMessages = 64 * 1024;

// Reads what is there on the dumper's standard error; false once it closed.
bool ReadMessages(DumperChild& child) {
  char buffer[4096];
  for (;;) {
    ssize_t got = read(child.err_fd, buffer, sizeof buffer);
    if (got > 0) {
      // Past the limit room is 0 and the bytes are dropped, but reading goes on, since a full pipe
      // would block the dumper.
      size_t room = kMaxMessages - std::min(kMaxMessages, child.messages.size());
      child.messages.append(buffer, std::min(room, static_cast<size_t>(got)));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return true;
    close(child.err_fd);
    child.err_fd = -1;
    return false;
  }
}

}  // namespace

void InstallStopHandlers() {
  struct sigaction action{};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read or poll returns EINTR
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
}

int StopSignal() { return g_stop_signal; }

void SetStopSignal(int sig) { g_stop_signal = sig; }

void EndBySignal(int sig) {
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  // A blocked signal would stay pending and raise would return. The _exit after it covers the case
  // where the process is still alive, with the shell's 128 + signal as its status.
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);
}

bool StartDumper(const std::string& dumper, int log_fd, DumperChild& child) {
  // Overwrites the old descriptors and pid without closing or waiting, so an earlier child must be
  // finished first.
  child = DumperChild{};
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    child.error = ErrnoText("cannot make a pipe");
    // The arrays start at -1, so if the second pipe fails only the first one's ends are closed.
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
      if (fd >= 0) close(fd);
    }
    return false;
  }
  // The child's own copy of the log descriptor, at a number it keeps: a
  // descriptor without close-on-exec. dup2 onto itself would keep the flag.
  int child_log = fcntl(log_fd, F_DUPFD, 3);
  bool ok = child_log >= 0;
  if (!ok) child.error = ErrnoText("cannot pass the log on");
  if (ok) {
    child.log_name = "/dev/fd/" + std::to_string(child_log);
    ok = SpawnChild(dumper, {child.log_name}, {kClosedFd, out_pipe[1], err_pipe[1]}, child.pid,
                    child.error);
    // The child holds its own copy by now; this one would otherwise leak into later children.
    close(child_log);
  }
  // While this process held a write end, reading the pipes would never reach end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (!ok) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return false;
  }
  // A roomy pipe lets the dumper run ahead while a transaction spills pages.
  fcntl(out_pipe[0], F_SETPIPE_SZ, 1 << 20);
  child.out_fd = out_pipe[0];
  child.err_fd = err_pipe[0];
  // Only the message pipe is made non-blocking; reads of out_fd still wait for data.
  fcntl(child.err_fd, F_SETFL, fcntl(child.err_fd, F_GETFL) | O_NONBLOCK);
  return true;
}

void DrainDumperMessages(DumperChild& child) {
  if (child.err_fd >= 0) ReadMessages(child);
}

ChildEnd FinishDumper(DumperChild& child, bool stop) {
  if (child.out_fd >= 0) {
    close(child.out_fd);  // a dumper still writing ends on a broken pipe
    child.out_fd = -1;
  }
  // The pid test matters: kill with -1 would signal every process this one may signal.
  if (stop && child.pid > 0) kill(child.pid, SIGTERM);
  // Messages are read to their end before waiting, because a dumper blocked on a full message pipe
  // would never exit. The poll sleeps until there is something to read, at most 100 ms a round.
  while (child.err_fd >= 0) {
    if (!ReadMessages(child)) break;
    struct pollfd wait_for{child.err_fd, POLLIN, 0};
    poll(&wait_for, 1, 100);
  }
  ChildEnd end;
  if (child.pid > 0) end = WaitChildEnd(child.pid);
  // Forgetting the pid makes a second call harmless: it neither signals nor waits for a number
  // that may since belong to another process.
  child.pid = -1;
  return end;
}
