/*
 * Checks how the dumper is looked up and how it runs as a child process. The lookup cases fill
 * temporary folders with programs, plain files and folders of the same name. Most of the running
 * cases go through RunOver, which starts a dumper on an open log, drains its pipe and then
 * collects its end and messages. One case uses the real dumper, the others a small shell script or
 * a missing program.
 */
#include "base/child_process.h"

#include <gtest/gtest.h>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../../tests/log_builder.h"
#include "../../tests/tool_runner.h"

namespace {

// The dumper resolves relative names against the working directory, which
// is the test's for the time of one case.
struct InDirectory {
  // Declared after the TempDir in each case, so it is destroyed first and the process has left the
  // folder before the TempDir goes. EXPECT is used because gtest's ASSERT macros cannot stand in a
  // constructor.
  explicit InDirectory(const std::string& dir) {
    EXPECT_NE(getcwd(before, sizeof before), nullptr);
    EXPECT_EQ(chdir(dir.c_str()), 0);
  }
  ~InDirectory() { EXPECT_EQ(chdir(before), 0); }
  char before[4096];
};

void WriteScript(const TempDir& dir, const std::string& name, const std::string& body) {
  dir.Write(name, "#!/bin/sh\n" + body);
  // Sets the execute bits whatever the umask; without them the lookups would pass the script over.
  chmod(dir.File(name).c_str(), 0755);
}

}  // namespace

TEST(FindProgram, BesideSelfAndOnPathTakeOnlyExecutableFiles) {
  TempDir dir;
  mkdir(dir.File("bin1").c_str(), 0755);
  mkdir(dir.File("bin2").c_str(), 0755);
  mkdir(dir.File("bin2/tool").c_str(), 0755);  // a folder is no program
  dir.Write("bin1/tool", "not executable");
  WriteScript(dir, "bin2/other", "exit 0\n");
  mkdir(dir.File("bin3").c_str(), 0755);
  WriteScript(dir, "bin3/tool", "exit 0\n");

  EXPECT_EQ(FindBeside(dir.File("bin3/self"), "tool"), dir.File("bin3/tool"));
  EXPECT_EQ(FindBeside(dir.File("bin1/self"), "tool"), "");
  // A bare name has no folder part, so there is nothing to look beside.
  EXPECT_EQ(FindBeside("self", "tool"), "");
  // For "tool" the search has to pass a plain file in bin1 and a folder in bin2 before it reaches
  // the program in bin3.
  std::string path = dir.File("bin1") + ":" + dir.File("bin2") + ":" + dir.File("bin3");
  EXPECT_EQ(FindOnPath(path, "tool"), dir.File("bin3/tool"));
  EXPECT_EQ(FindOnPath(path, "other"), dir.File("bin2/other"));
  EXPECT_EQ(FindOnPath(path, "none"), "");
  EXPECT_EQ(FindOnPath("", "tool"), "");
}

// Empty and relative PATH entries would run a program from whatever folder
// the run is in.
TEST(FindProgram, OnlyAbsolutePathEntriesCount) {
  TempDir dir;
  WriteScript(dir, "tool", "exit 0\n");
  mkdir(dir.File("sub").c_str(), 0755);
  WriteScript(dir, "sub/tool", "exit 0\n");
  // From here "." and "sub" both hold a runnable tool, so an entry taken as relative would find
  // one and fail the case.
  InDirectory in(dir.path());
  for (const char* path : {"", ":", "::/usr/bin", "/usr/bin::", ".", "sub", "./sub:/nonexistent"}) {
    EXPECT_EQ(FindOnPath(path, "tool"), "") << "[" << path << "]";
  }
  // Unusable entries are skipped one by one; they do not spoil the absolute entry behind them.
  EXPECT_EQ(FindOnPath(":sub:" + dir.File("sub"), "tool"), dir.File("sub/tool"));
}

namespace {

struct DumperOutput {
  std::string out;
  ChildEnd end;
  std::string messages;
};

// The log's descriptor is closed here as soon as the child has started, since the child holds its
// own. The pipe is read to its end before FinishDumper, or a dumper with more output than the pipe
// holds could block while it is waited for. The messages are taken only after that.
DumperOutput RunOver(const std::string& dumper, const std::string& log) {
  DumperOutput result;
  int fd = open(log.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << log;
  DumperChild child;
  EXPECT_TRUE(StartDumper(dumper, fd, child)) << child.error;
  close(fd);
  char buffer[4096];
  ssize_t got = 0;
  while ((got = read(child.out_fd, buffer, sizeof buffer)) > 0) {
    result.out.append(buffer, static_cast<size_t>(got));
  }
  result.end = FinishDumper(child, false);
  result.messages = child.messages;
  return result;
}

}  // namespace

TEST(StartDumper, DumpComesThroughAPipeWithExitCodeAndMessages) {
  TempDir dir;
  dir.Write("EXAMPLE.LOG", ExampleLog().str());
  dir.Write("UNCLOSED.LOG", UnclosedProgramLog().str());
  // Two good records, then a record of the invalid kind 30h.
  dir.Write("BAD.LOG", LogBuilder()
                           .S("08:00:00", 0, "START")
                           .I("08:01:00", 1, "ANN")
                           .Record(0x30, "08:02:00", 2, "X")
                           .str());
  // An empty message is found in any text, so those rows say nothing about standard error. BAD.LOG
  // still gives the two lines before its bad record.
  struct Case {
    const char* log;
    int exit_code;
    size_t dump_lines;
    const char* message;  // in what it wrote to standard error
  } cases[] = {
      {"EXAMPLE.LOG", 0, 7, ""},
      {"UNCLOSED.LOG", 4, 3, ""},
      {"BAD.LOG", 8, 2, "Bad tavix record found"},
  };
  InDirectory in(dir.path());
  for (const Case& c : cases) {
    DumperOutput run = RunOver(TAVIXDMP_PATH, c.log);
    EXPECT_TRUE(run.end.exited);
    EXPECT_EQ(run.end.exit_code, c.exit_code) << c.log;
    EXPECT_NE(run.messages.find(c.message), std::string::npos) << c.log << ": " << run.messages;
    size_t lines = 0;
    // Counts CR LF pairs, stepping over both bytes of each; an unfinished last line would not
    // count.
    for (size_t at = run.out.find("\r\n"); at != std::string::npos;
         at = run.out.find("\r\n", at + 2)) {
      ++lines;
    }
    EXPECT_EQ(lines, c.dump_lines) << c.log;
  }
  EXPECT_EQ(RunOver(TAVIXDMP_PATH, "EXAMPLE.LOG").out, kExampleDump);
  // No file is written in the working folder.
  EXPECT_FALSE(dir.Exists("TAVIXLOG.TXT"));
}

TEST(StartDumper, GivesTheOpenLogAloneWithStandardInputClosed) {
  // A stand-in dumper that reports what it was given.
  TempDir dir;
  // The name holds a space and characters that a shell would act on, yet the log must arrive
  // whole.
  dir.Write("my log;$(x).dat", "LOG BYTES");
  // The echo after cat ends the log's bytes with a line feed, which the search for "\nLOG BYTES\n"
  // relies on. The descriptor test looks at the shell's own standard input through /proc.
  WriteScript(dir, "fake", "echo \"$#:$1\"\n"
                           "cat \"$1\"; echo\n"
                           "if [ -e /proc/self/fd/0 ]; then echo stdin-open; fi\n"
                           "echo complaint >&2\nexit 4\n");
  InDirectory in(dir.path());
  DumperOutput run = RunOver(dir.File("fake"), "my log;$(x).dat");
  EXPECT_EQ(run.end.exit_code, 4);
  // Ten characters are compared: the argument count 1, a colon and "/dev/fd/". The descriptor
  // number behind them is left open.
  EXPECT_EQ(run.out.substr(0, 10), "1:/dev/fd/");
  EXPECT_NE(run.out.find("\nLOG BYTES\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("stdin-open"), std::string::npos) << run.out;
  EXPECT_EQ(run.messages, "complaint\n");
}

TEST(StartDumper, ADumperEndedBySignalIsNamed) {
  TempDir dir;
  dir.Write("LOG.DAT", "");
  // $$ is the script's own process, and SIGKILL cannot be caught, so the child ends without an
  // exit code.
  WriteScript(dir, "fake", "kill -KILL $$\n");
  InDirectory in(dir.path());
  DumperOutput run = RunOver(dir.File("fake"), "LOG.DAT");
  EXPECT_FALSE(run.end.exited);
  EXPECT_EQ(run.end.signal, SIGKILL);
  EXPECT_EQ(DescribeSignal(SIGKILL), "signal 9 (SIGKILL, Killed)");
  EXPECT_EQ(DescribeSignal(SIGTERM), "signal 15 (SIGTERM, Terminated)");
}

TEST(StartDumper, ReportsADumperThatCannotBeStarted) {
  TempDir dir;
  dir.Write("LOG.DAT", "");
  // RunOver expects a successful start, so this case opens the log itself. The descriptor stays
  // the caller's to close after a failed start too.
  int fd = open(dir.File("LOG.DAT").c_str(), O_RDONLY | O_CLOEXEC);
  DumperChild child;
  EXPECT_FALSE(StartDumper(dir.File("no-such-dumper"), fd, child));
  EXPECT_NE(child.error.find("cannot start"), std::string::npos) << child.error;
  close(fd);
}
