// Starting other programs without a shell: the dumper, whose standard output
// reaches the import through a pipe, and the print spooler, which reads the report on its
// standard input. Arguments go to the child as an argument vector, so no
// character of a file name is ever interpreted.

#ifndef REPORT_BASE_CHILD_PROCESS_H_
#define REPORT_BASE_CHILD_PROCESS_H_

#include <string>
#include <sys/types.h>
#include <vector>

constexpr int kInheritFd = -1;  // the child keeps the parent's handle
constexpr int kClosedFd = -2;   // the handle is closed in the child

struct ChildIo {
  int in = kInheritFd;
  int out = kInheritFd;
  int err = kInheritFd;
};

// Starts program (a path) with argv[0] = program and the given arguments.
// Every other handle of this process is closed in the child (they are all
// opened close-on-exec), except those io names.
bool SpawnChild(const std::string& program, const std::vector<std::string>& args,
                const ChildIo& io, pid_t& pid, std::string& error);

// How a child ended, from waitpid()'s status.
struct ChildEnd {
  bool exited = false;
  int exit_code = -1;  // when exited
  int signal = 0;      // the signal that ended it, when not exited
};
ChildEnd WaitChildEnd(pid_t pid);
// Waits for the child; its exit code, or -1 when a signal ended it.
int WaitChild(pid_t pid);
// "signal 9 (SIGKILL, Killed)" and the like.
std::string DescribeSignal(int signal);

// The executable name in the folder of self (a path to a file), or "".
std::string FindBeside(const std::string& self, const std::string& name);
// The first executable name in the folders of path_list ("a:b:c"), or "".
// Only absolute folders count: an empty or relative entry would run a
// program from whatever folder the run happens to be in.
std::string FindOnPath(const std::string& path_list, const std::string& name);
// tavixdmp beside this program's own executable, else on PATH; "" if neither.
std::string FindDumper();

// SIGINT, SIGTERM and SIGHUP set a flag instead of ending the program, so
// that a run can end its child, roll back and then end by the same signal.
void InstallStopHandlers();
// The signal that asked us to stop, or 0.
int StopSignal();
// For tests: as if sig had arrived (0 clears).
void SetStopSignal(int sig);
// Ends this process by sig with its default action.
[[noreturn]] void EndBySignal(int sig);

// The dumper, running over one log with its standard output and standard
// error each on a pipe of ours and its standard input closed.
struct DumperChild {
  pid_t pid = -1;
  int out_fd = -1;         // read end: the dump lines
  int err_fd = -1;         // read end: its messages; -1 once it closed
  std::string log_name;    // the name it was given for the log: /dev/fd/N
  std::string messages;    // what it wrote to standard error (the first 64 KiB)
  std::string error;       // why it could not be run or waited for
};

// Starts the dumper with log_fd (an open descriptor of the log) as its log,
// named /dev/fd/N: it reads the very file this run opened and hashed,
// whatever the log's name holds.
bool StartDumper(const std::string& dumper, int log_fd, DumperChild& child);
// Moves what the dumper wrote to standard error into child.messages without
// blocking.
void DrainDumperMessages(DumperChild& child);
// Closes our pipe ends, waits for the dumper and takes the rest of its
// messages. With stop set, ends it first (SIGTERM).
ChildEnd FinishDumper(DumperChild& child, bool stop);

#endif  // REPORT_BASE_CHILD_PROCESS_H_
