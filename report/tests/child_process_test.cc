#include "child_process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../../tests/log_builder.h"
#include "../../tests/tool_runner.h"

namespace {

// The dumper resolves relative names against the working directory, which
// is the test's for the time of one case.
struct InDirectory {
  explicit InDirectory(const std::string& dir) {
    EXPECT_NE(getcwd(before, sizeof before), nullptr);
    EXPECT_EQ(chdir(dir.c_str()), 0);
  }
  ~InDirectory() { EXPECT_EQ(chdir(before), 0); }
  char before[4096];
};

void WriteScript(const TempDir& dir, const std::string& name, const std::string& body) {
  dir.Write(name, "#!/bin/sh\n" + body);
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
  EXPECT_EQ(FindBeside("self", "tool"), "");
  std::string path = dir.File("bin1") + ":" + dir.File("bin2") + ":" + dir.File("bin3");
  EXPECT_EQ(FindOnPath(path, "tool"), dir.File("bin3/tool"));
  EXPECT_EQ(FindOnPath(path, "other"), dir.File("bin2/other"));
  EXPECT_EQ(FindOnPath(path, "none"), "");
  EXPECT_EQ(FindOnPath("", "tool"), "");
}

TEST(RunDumper, ExitCodesAndMessagesOfTheDumper) {
  TempDir dir;
  dir.Write("EXAMPLE.LOG", ExampleLog().str());
  dir.Write("UNCLOSED.LOG", UnclosedProgramLog().str());
  // Two good records, then a record of the invalid kind 30h.
  dir.Write("BAD.LOG", LogBuilder()
                           .S("08:00:00", 0, "START")
                           .I("08:01:00", 1, "ANN")
                           .Record(0x30, "08:02:00", 2, "X")
                           .str());
  struct Case {
    const char* log;
    int exit_code;
    size_t dump_lines;
    const char* message;  // in what it wrote to standard error
  } cases[] = {
      {"EXAMPLE.LOG", 0, 7, ""},
      {"UNCLOSED.LOG", 4, 3, ""},
      {"BAD.LOG", 8, 2, "Bad tavix record found"},
      {"MISSING.LOG", 16, 0, "Unable to open \"MISSING.LOG\""},
  };
  InDirectory in(dir.path());
  for (const Case& c : cases) {
    DumperRun run;
    ASSERT_TRUE(RunDumper(TAVIXDMP_PATH, c.log, "TAVIXLOG.TXT", run)) << run.error;
    EXPECT_EQ(run.exit_code, c.exit_code) << c.log;
    EXPECT_NE(run.messages.find(c.message), std::string::npos) << c.log << ": " << run.messages;
    std::string dump = dir.Read("TAVIXLOG.TXT");
    size_t lines = 0;
    for (size_t at = dump.find("\r\n"); at != std::string::npos; at = dump.find("\r\n", at + 2)) {
      ++lines;
    }
    EXPECT_EQ(lines, c.dump_lines) << c.log;
  }
}

TEST(RunDumper, NamesWithBlanksAndShellCharactersReachTheDumperIntact) {
  TempDir dir;
  const char* names[] = {
      "my log.dat",     "a;b.log",          "$(touch pwned).log", "`touch pwned`.log",
      "it's \"q\".log", "x && touch pwned", "-dash.log",          "a -k b.log",
      " lead.log",      "trail.log ",       "-",                  "a\tb*?.log",
  };
  InDirectory in(dir.path());
  for (const char* name : names) {
    dir.Write(name, ExampleLog().str());
    DumperRun run;
    ASSERT_TRUE(RunDumper(TAVIXDMP_PATH, name, "TAVIXLOG.TXT", run)) << run.error;
    EXPECT_EQ(run.exit_code, 0) << "[" << name << "] " << run.messages;
    EXPECT_EQ(dir.Read("TAVIXLOG.TXT"), kExampleDump) << "[" << name << "]";
    EXPECT_FALSE(dir.Exists("pwned")) << "[" << name << "]";
    unlink(name);
  }
}

TEST(RunDumper, NameTakenAsIsOnlyWhenTheDumperCannotCutIt) {
  struct Case {
    const char* name;
    bool as_is;
  } cases[] = {
      {"LOG.DAT", true},   {"my log.dat", true}, {"a-k.log", true},   {"/tmp/x -y/z", false},
      {"-k", false},       {" a", false},        {"a ", false},       {"a -k", false},
      {"", false},         {"a- b", true},
  };
  for (const Case& c : cases) EXPECT_EQ(DumperTakesNameAsIs(c.name), c.as_is) << c.name;
}

TEST(RunDumper, GivesTheNameAloneWithStandardInputClosed) {
  // A stand-in dumper that reports what it was given.
  TempDir dir;
  WriteScript(dir, "fake", "echo \"$#:$1\"\n"
                           "if [ -e /proc/self/fd/0 ]; then echo stdin-open; fi\n"
                           "echo complaint >&2\nexit 4\n");
  InDirectory in(dir.path());
  DumperRun run;
  ASSERT_TRUE(RunDumper(dir.File("fake"), "my log;$(x).dat", "OUT.TXT", run)) << run.error;
  EXPECT_EQ(run.exit_code, 4);
  EXPECT_EQ(dir.Read("OUT.TXT"), "1:my log;$(x).dat\n");
  EXPECT_EQ(run.messages, "complaint\n");
}

TEST(RunDumper, ReportsADumperThatCannotBeStarted) {
  TempDir dir;
  InDirectory in(dir.path());
  DumperRun run;
  EXPECT_FALSE(RunDumper(dir.File("no-such-dumper"), "LOG.DAT", "OUT.TXT", run));
  EXPECT_NE(run.error.find("cannot start"), std::string::npos) << run.error;
  EXPECT_FALSE(RunDumper(TAVIXDMP_PATH, "LOG.DAT", dir.File("no/such/dir/OUT.TXT"), run));
  EXPECT_NE(run.error.find("cannot create"), std::string::npos) << run.error;
}
