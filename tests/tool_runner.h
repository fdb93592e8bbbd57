// Runs a built program as a child, in a directory of the test's choosing,
// with bytes on its standard input, and collects what it wrote.

#ifndef TESTS_TOOL_RUNNER_H_
#define TESTS_TOOL_RUNNER_H_

#include <string>
#include <vector>

struct ToolResult {
  std::string out;
  std::string err;
  int exit_code = -1;   // -1 when it did not exit normally
  int signal = 0;       // the signal that ended it, if any
};

struct ToolRun {
  std::string program;            // path of the executable
  std::vector<std::string> args;  // argv[1..]
  std::string cwd;                // empty: the test's own
  std::string input;              // standard input; closed after it
  std::string stdout_path;        // when set, standard output goes there
};

ToolResult RunTool(const ToolRun& run);

// The argument vector that runs `program` with `args`. When the environment
// variable KIT_TOOL_WRAPPER holds a command (words split at white space), the
// program runs under it: KIT_TOOL_WRAPPER="valgrind --error-exitcode=99 -q
// --leak-check=full" checks every run of the end-to-end tests for memory
// errors. The first word is looked up in PATH.
std::vector<std::string> ToolCommand(const std::string& program,
                                     const std::vector<std::string>& args);

// A fresh empty directory under the test's temporary directory; removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;
  // The names in the directory, sorted: what a run left there.
  std::vector<std::string> Entries() const;

 private:
  std::string path_;
};

// A small file system of `size` bytes (as mount takes it: "64k"), a tmpfs
// mounted on a fresh directory in a mount namespace of the calling process
// alone, so that no one else sees it and nothing of it outlives the
// process. mounted() is false where it cannot be made (no root, no
// namespaces): the test is skipped then.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& size);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;  // the mount point; what the disk holds goes with it
  bool mounted_ = false;
};

#endif  // TESTS_TOOL_RUNNER_H_
