// Starting other programs without a shell: the dumper, whose standard output
// becomes TAVIXLOG.TXT, and the print spooler, which reads the report on its
// standard input. Arguments go to the child as an argument vector, so no
// character of a file name is ever interpreted.

#ifndef REPORT_CHILD_PROCESS_H_
#define REPORT_CHILD_PROCESS_H_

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
bool SpawnChild(const std::string& program, const std::vector<std::string>& args,
                const ChildIo& io, pid_t& pid, std::string& error);
// Waits for the child; its exit code, or -1 when a signal ended it.
int WaitChild(pid_t pid);

// The executable name in the folder of self (a path to a file), or "".
std::string FindBeside(const std::string& self, const std::string& name);
// The first executable name in the folders of path_list ("a:b:c"), or "".
std::string FindOnPath(const std::string& path_list, const std::string& name);
// tavixdmp beside this program's own executable, else on PATH; "" if neither.
std::string FindDumper();

struct DumperRun {
  int exit_code = -1;    // -1: it did not run or did not end normally
  std::string messages;  // what it wrote to standard error
  std::string error;     // why it could not be run, when it could not
};

// The name the dumper is given for log: the name itself when the dumper's
// command-line rules leave it intact, else /dev/fd/N of a descriptor opened
// here (a name that begins with a minus sign or a blank, ends with a blank or
// holds a blank followed by a minus sign would be cut into switches).
bool DumperTakesNameAsIs(const std::string& log);

// Runs the dumper over log with its standard output in text_path (created or
// emptied) and its standard input closed; waits for it.
bool RunDumper(const std::string& dumper, const std::string& log,
               const std::string& text_path, DumperRun& run);

#endif  // REPORT_CHILD_PROCESS_H_
