// run_timed: runs one command and prints its wall time, peak RSS and exit
// code on one line, "SECONDS MAXRSS_KIB EXIT", for the benchmark script.
//
//   run_timed [--remove FILE] OUT_FILE COMMAND [ARGS...]
//
// Standard output of the command goes to OUT_FILE (created or truncated
// before the clock starts, so the cost of dropping a previous output is not
// counted), standard input and standard error to /dev/null. --remove unlinks
// FILE before the clock starts (the DIF file of an earlier run). The clock
// covers spawning the command to reaping it; the RSS is the child's own
// ru_maxrss from wait4().

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

double SecondsNow() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

int OpenOrDie(const char* path, int flags) {
  int fd = open(path, flags | O_CLOEXEC, 0666);
  if (fd < 0) {
    std::fprintf(stderr, "run_timed: cannot open %s: %s\n", path,
                 std::strerror(errno));
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  if (argc > 2 && std::string_view(argv[1]) == "--remove") {
    if (unlink(argv[2]) != 0 && errno != ENOENT) {
      std::fprintf(stderr, "run_timed: cannot remove %s: %s\n", argv[2],
                   std::strerror(errno));
      return 2;
    }
    first = 3;
  }
  if (argc - first < 2) {
    std::fprintf(stderr,
                 "usage: run_timed [--remove FILE] OUT_FILE COMMAND [ARGS...]\n");
    return 2;
  }
  int out_fd = OpenOrDie(argv[first], O_WRONLY | O_CREAT | O_TRUNC);
  int null_fd = OpenOrDie("/dev/null", O_RDWR);
  if (out_fd < 0 || null_fd < 0) return 2;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, null_fd, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, null_fd, 2);

  char** command = argv + first + 1;
  double start = SecondsNow();
  pid_t pid;
  int spawned = posix_spawn(&pid, command[0], &actions, nullptr, command, environ);
  if (spawned != 0) {
    std::fprintf(stderr, "run_timed: cannot start %s: %s\n", command[0],
                 std::strerror(spawned));
    return 2;
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::fprintf(stderr, "run_timed: wait4: %s\n", std::strerror(errno));
      return 2;
    }
  }
  double seconds = SecondsNow() - start;
  int exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::printf("%.6f %ld %d\n", seconds, usage.ru_maxrss, exit_code);
  return 0;
}
