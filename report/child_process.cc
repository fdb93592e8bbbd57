/*
 * Finds the dumper, runs it without a shell and collects what it leaves behind. FindDumper looks
 * beside the running executable first and then along PATH. RunDumper picks a name the dumper will
 * accept, opens the output file and a pipe for standard error, starts the child through
 * SpawnChild, reads the pipe to its end and only then reaps it with WaitChild.
 */
#include "child_process.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Directories can pass the X_OK test too, hence the check for a regular file. stat follows
// symbolic links, so a link to a program counts.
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
  // argv borrows the strings' own buffers and must end with a null pointer; program and args
  // outlive the spawn call.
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
  if (rc != 0) {
    // The posix_spawn functions return their error number, so the text comes from rc, not errno.
    error = "cannot start " + program + ": " + std::strerror(rc);
    return false;
  }
  return true;
}

int WaitChild(pid_t pid) {
  int status = 0;
  // A signal caught by this process can interrupt the wait; the child is then still to be reaped,
  // so the call is repeated. A failed wait gives -1 as well.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string FindBeside(const std::string& self, const std::string& name) {
  size_t slash = self.rfind('/');
  if (slash == std::string::npos) return "";
  std::string candidate = self.substr(0, slash + 1) + name;
  return IsExecutableFile(candidate) ? candidate : "";
}

std::string FindOnPath(const std::string& path_list, const std::string& name) {
  size_t at = 0;
  // The <= lets a trailing colon yield one last empty entry: for "a:" the second pass has at = 2 =
  // size and tries "./name".
  while (at <= path_list.size()) {
    size_t colon = path_list.find(':', at);
    if (colon == std::string::npos) colon = path_list.size();
    // An empty entry stands for the working directory.
    std::string folder = colon == at ? "." : path_list.substr(at, colon - at);
    std::string candidate = folder + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
    at = colon + 1;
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

bool DumperTakesNameAsIs(const std::string& log) {
  // "MY LOG.DAT" goes as it is, "MY -LOG.DAT" does not. An empty name is refused too, and
  // RunDumper then fails when it tries to open it.
  return !log.empty() && log.front() != '-' && log.front() != ' ' && log.back() != ' ' &&
         log.find(" -") == std::string::npos;
}

bool RunDumper(const std::string& dumper, const std::string& log,
               const std::string& text_path, DumperRun& run) {
  run = DumperRun{};
  std::string name = log;
  int log_fd = -1;
  if (!DumperTakesNameAsIs(log)) {
    // Left open across the spawn on purpose: the dumper opens it by name.
    log_fd = open(log.c_str(), O_RDONLY);
    if (log_fd < 0) {
      run.error = ErrnoText("cannot open " + log);
      return false;
    }
    name = "/dev/fd/" + std::to_string(log_fd);
  }
  // Close-on-exec keeps the original descriptor out of the child; the copy made as its standard
  // output stays open there.
  int out_fd = open(text_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int err_pipe[2] = {-1, -1};
  bool ok = false;
  if (out_fd < 0) {
    run.error = ErrnoText("cannot create " + text_path);
  } else if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    run.error = ErrnoText("cannot make a pipe");
  } else {
    pid_t pid = 0;
    ok = SpawnChild(dumper, {name}, {kClosedFd, out_fd, err_pipe[1]}, pid, run.error);
    // The parent must drop its write end, or the read loop below would never see end of file.
    close(err_pipe[1]);
    if (ok) {
      char buffer[4096];
      ssize_t got = 0;
      // Read to the end before waiting: a child that fills the pipe blocks until someone reads,
      // and would never exit.
      while ((got = read(err_pipe[0], buffer, sizeof buffer)) != 0) {
        if (got > 0) run.messages.append(buffer, static_cast<size_t>(got));
        if (got < 0 && errno != EINTR) break;
      }
      // A non-zero exit code still returns true, since ok only says that the child was started;
      // callers have to look at exit_code as well.
      run.exit_code = WaitChild(pid);
    }
    close(err_pipe[0]);
  }
  if (out_fd >= 0) close(out_fd);
  if (log_fd >= 0) close(log_fd);
  return ok;
}
