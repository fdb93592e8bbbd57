// `tavixdmp --help` and `tavixdmp --version` answer on standard output and
// exit 0; only that exact single argument asks, every other command line is
// a run as before.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_builder.h"
#include "tool_runner.h"

namespace {

const std::string kTitle = "\r\n    Tavix!(R) LOG DUMPER -- Version 3.02S\r\n\r\n";

std::string FailOpen(const std::string& name) {
  return "\aUnable to open \"" + name + "\"\r\nTavix LOG dump aborted!\r\n";
}

TEST(Answers, HelpAndVersionAreTheOneArgument) {
  TempDir dir;
  ToolResult help = RunTool({TAVIXDMP_PATH, {"--help"}, dir.path(), "", ""});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_TRUE(help.out.starts_with("Usage: tavixdmp LOGFILE [-SWITCHES ...]\n")) << help.out;
  // The forms of the command line, every switch letter, every exit code.
  for (const char* part : {"tavixdmp -SWITCHES LOGFILE\n", "(asks for the log file name)",
                           "\n  D  ", "\n  I  ", "\n  K  ", "\n  S  ", "\n  0   ",
                           "\n  4   ", "\n  8   ", "\n  16  ", "tavixdmp(1)"}) {
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(help.out.find('\r'), std::string::npos);

  ToolResult version = RunTool({TAVIXDMP_PATH, {"--version"}, dir.path(), "", ""});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.err, "");
  EXPECT_EQ(version.out, "tavixdmp 3.02S\n");
  EXPECT_TRUE(dir.Entries().empty());
}

TEST(Answers, EveryOtherCommandLineIsARun) {
  struct Case {
    std::vector<std::string> args;
    std::string opened;  // the name the run fails to open
  };
  const std::vector<Case> cases = {
      {{"--help", "-d"}, "-d"},          // switches first, then the name
      {{"--version", "LOG"}, "LOG"},
      {{"LOG", "--help"}, "LOG"},        // "-help" as switch letters
      {{" --help"}, "-help"},            // a minus sign and letters: a name
      {{"--HELP"}, "-HELP"},
      {{"-help"}, "help"},
      {{"--versio"}, "-versio"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    TempDir dir;
    ToolResult r = RunTool({TAVIXDMP_PATH, c.args, dir.path(), "", ""});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kTitle + FailOpen(c.opened));
    EXPECT_EQ(r.exit_code, 16);
  }
  // A log named --help is dumped by its path.
  TempDir dir;
  dir.Write("--help", ExampleLog().str());
  ToolResult r = RunTool({TAVIXDMP_PATH, {"./--help"}, dir.path(), "", ""});
  EXPECT_EQ(r.err, kTitle);
  EXPECT_EQ(r.out, kExampleDump);
  EXPECT_EQ(r.exit_code, 0);
}

TEST(Answers, AnswerThatCannotBeWrittenIsAFailedWrite) {
  for (const char* arg : {"--help", "--version"}) {
    SCOPED_TRACE(arg);
    ToolResult r = RunTool({TAVIXDMP_PATH, {arg}, "", "", "/dev/full"});
    EXPECT_EQ(r.err, "\aUnable to write \"standard output\"\r\nTavix LOG dump aborted!\r\n");
    EXPECT_EQ(r.exit_code, 16);
  }
}

}  // namespace
