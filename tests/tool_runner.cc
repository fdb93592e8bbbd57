/*
 * Runs a program as a child and gives tests scratch directories and a small tmpfs to run it in.
 * RunTool takes its argument vector from ToolCommand, forks, then serves all three pipes from one
 * poll loop until both outputs have ended and the input is closed, and only then reaps the child.
 * SmallDisk mounts over a TempDir, which must outlive the mount.
 */
#include "tool_runner.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Reads once; at end of file or on an error the string stays as it was, which RunTool takes as the
// end of that stream.
void Drain(int fd, std::string& into) {
  char buf[65536];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0) into.append(buf, static_cast<size_t>(n));
}

}  // namespace

ToolResult RunTool(const ToolRun& run) {
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe");
  std::vector<std::string> command = ToolCommand(run.program, run.args);
  std::vector<char*> argv;
  // These pointers lead into the strings of command, which must not change before the exec.
  for (std::string& a : command) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    dup2(in[0], 0);
    if (!run.stdout_path.empty()) {
      // Opened before the chdir, so a relative path counts from the test's own directory, not from
      // run.cwd.
      int fd = open(run.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) _exit(126);
      dup2(fd, 1);
      close(fd);
    } else {
      dup2(out[1], 1);
    }
    dup2(err[1], 2);
    // A child that kept in[1] would hold its own input open and never see its end.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (!run.cwd.empty() && chdir(run.cwd.c_str()) != 0) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(in[0]);
  // While the parent held this write end, reading the output would never reach end of file.
  close(out[1]);
  close(err[1]);
  // The child may not read all of its input: never let a full pipe block us.
  // Nor a write of more than the pipe holds, while the child waits for us to
  // read its output.
  signal(SIGPIPE, SIG_IGN);
  fcntl(in[1], F_SETFL, fcntl(in[1], F_GETFL) | O_NONBLOCK);
  size_t sent = 0;
  // With nothing to send, closing now gives the child end of file at once.
  if (run.input.empty()) {
    close(in[1]);
    in[1] = -1;
  }
  ToolResult result;
  bool out_open = true, err_open = true;
  while (out_open || err_open || in[1] >= 0) {
    pollfd fds[3];
    nfds_t count = 0;
    if (out_open) fds[count++] = {out[0], POLLIN, 0};
    if (err_open) fds[count++] = {err[0], POLLIN, 0};
    if (in[1] >= 0) fds[count++] = {in[1], POLLOUT, 0};
    if (poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      // A hang-up or error also sets revents, so a closed stream still gets the read that finds
      // its end.
      if (!fds[i].revents) continue;
      if (fds[i].fd == in[1]) {
        ssize_t n = write(in[1], run.input.data() + sent, run.input.size() - sent);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n > 0) sent += static_cast<size_t>(n);
        // Reached when all is sent or the child has closed its input (EPIPE). If a write takes
        // 65536 of 200000 bytes, sent is 65536 and the next round goes on from there.
        if (n < 0 || sent == run.input.size()) {
          close(in[1]);
          in[1] = -1;
        }
        continue;
      }
      std::string& into = fds[i].fd == out[0] ? result.out : result.err;
      size_t before = into.size();
      Drain(fds[i].fd, into);
      if (into.size() == before) {
        (fds[i].fd == out[0] ? out_open : err_open) = false;
      }
    }
  }
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // After a death by signal exit_code keeps its -1.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

std::vector<std::string> ToolCommand(const std::string& program,
                                     const std::vector<std::string>& args) {
  std::vector<std::string> command;
  const char* wrapper = std::getenv("KIT_TOOL_WRAPPER");
  std::istringstream words(wrapper ? wrapper : "");
  // Splits at white space only; quotes in the wrapper have no effect.
  for (std::string word; words >> word;) command.push_back(word);
  command.push_back(program);
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kit-test-XXXXXX";
  // mkdtemp puts the real name over the X's in place.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken away write permission; without it the entries could not be removed. The
  // error codes keep the destructor from throwing.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void TempDir::Write(const std::string& name, const std::string& bytes) const {
  std::ofstream f(File(name), std::ios::binary);
  f << bytes;
}

std::string TempDir::Read(const std::string& name) const {
  std::ifstream f(File(name), std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool TempDir::Exists(const std::string& name) const {
  return std::filesystem::exists(File(name));
}

std::vector<std::string> TempDir::Entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified, so sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

SmallDisk::SmallDisk(const std::string& size) {
  // On failure here or below, mounted_ stays false.
  if (unshare(CLONE_NEWNS) != 0) return;
  // Private, so that the mount below stays in this namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
  mounted_ = mount("tmpfs", dir_.path().c_str(), "tmpfs", 0,
                   ("size=" + size).c_str()) == 0;
}

SmallDisk::~SmallDisk() {
  // Runs before dir_ is destroyed, so the directory is no longer a mount point when it is removed;
  // MNT_DETACH works even while it is busy.
  if (mounted_) umount2(dir_.path().c_str(), MNT_DETACH);
}
