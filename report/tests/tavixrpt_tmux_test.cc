// The menu on a real terminal: tavixrpt started with no arguments inside a
// tmux pane, and typed at as a person would.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "../../tests/log_builder.h"
#include "../../tests/tool_runner.h"
#include "rpt_fixture.h"
#include "base/child_process.h"

namespace {

std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// One tmux server of the test's own, on a socket in the test's folder.
struct Tmux {
  std::string program;
  std::string socket;

  ToolResult Run(const std::vector<std::string>& args) const {
    std::vector<std::string> all = {"-S", socket, "-f", "/dev/null"};
    all.insert(all.end(), args.begin(), args.end());
    return RunTool({program, all, "", "", ""});
  }
  std::string Screen() const { return Run({"capture-pane", "-p", "-J", "-S", "-", "-t", "rpt"}).out; }
  // Waits until the pane shows part at least count times; false after a
  // generous while, so that a slow machine does not fail the test.
  bool WaitFor(const std::string& part, size_t count = 1) const {
    for (int i = 0; i < 300; ++i) {
      if (Occurrences(Screen(), part) >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  void Type(const std::string& keys) const { Run({"send-keys", "-t", "rpt", "-l", keys}); }
  void Enter() const { Run({"send-keys", "-t", "rpt", "Enter"}); }
  ~Tmux() {
    if (!program.empty()) Run({"kill-server"});
  }
};

}  // namespace

TEST(TavixRptOnATerminal, MenuTypedInATmuxPane) {
  const char* path = std::getenv("PATH");
  std::string tmux = FindOnPath(path ? path : "/usr/bin:/bin", "tmux");
  if (tmux.empty()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  dir.Write("LOG.DAT", ExampleLog().str());
  Tmux t{tmux, dir.File("tmux.sock")};
  // The shell stays after tavixrpt so that its last screen can be read.
  std::string command = "cd " + Quote(dir.path()) + " && PATH=" +
                        Quote(DefaultPath()) + " " +
                        Quote(TAVIXRPT_PATH) + "; echo \"tavixrpt ended: $?\"; sleep 600";
  ToolResult started = t.Run({"new-session", "-d", "-s", "rpt", "-x", "100", "-y", "50", command});
  ASSERT_EQ(started.exit_code, 0) << started.err;

  ASSERT_TRUE(t.WaitFor("Choice: ")) << t.Screen();
  t.Type("1");
  t.Enter();
  ASSERT_TRUE(t.WaitFor("Log file: ")) << t.Screen();
  t.Type("NOPE.LOG");
  t.Enter();
  ASSERT_TRUE(t.WaitFor("No such file: NOPE.LOG")) << t.Screen();
  t.Type("LOG.DAT");
  t.Enter();
  ASSERT_TRUE(t.WaitFor("Log file: ", 3)) << t.Screen();
  t.Enter();
  ASSERT_TRUE(t.WaitFor("Choice: ", 2)) << t.Screen();
  t.Type("r");
  t.Enter();
  // The report stays until the person has read it.
  ASSERT_TRUE(t.WaitFor("Press Enter for the menu.")) << t.Screen();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Occurrences(t.Screen(), "Choice: "), 2u) << t.Screen();
  t.Enter();
  ASSERT_TRUE(t.WaitFor("Choice: ", 3)) << t.Screen();
  std::string screen = t.Screen();
  EXPECT_NE(screen.find("  1  Log files        LOG.DAT\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Tavix usage report: summary\nLog:      LOG.DAT\n"), std::string::npos)
      << screen;
  EXPECT_NE(screen.find("Total                            8.38 100.0     108350* 100.0     12929"
                        "       2\n"),
            std::string::npos)
      << screen;

  // A file report is confirmed, and the menu comes back at once.
  t.Type("7");
  t.Enter();
  ASSERT_TRUE(t.WaitFor("Output (S screen")) << t.Screen();
  t.Type("f");
  t.Enter();
  ASSERT_TRUE(t.WaitFor("Choice: ", 4)) << t.Screen();
  t.Type("r");
  t.Enter();
  ASSERT_TRUE(t.WaitFor("Choice: ", 5)) << t.Screen();
  EXPECT_NE(t.Screen().find("Report written to tavixrpt.txt.\n"), std::string::npos)
      << t.Screen();
  EXPECT_NE(dir.Read("tavixrpt.txt").find("Tavix usage report: summary\n"), std::string::npos);

  // A report that fails says so, waits, and sets the exit code.
  ASSERT_EQ(symlink("tavixrpt.txt", dir.File("link.txt").c_str()), 0);
  t.Type("8");
  t.Enter();
  ASSERT_TRUE(t.WaitFor("Output file name: ")) << t.Screen();
  t.Type("link.txt");
  t.Enter();
  ASSERT_TRUE(t.WaitFor("Choice: ", 6)) << t.Screen();
  t.Type("r");
  t.Enter();
  ASSERT_TRUE(t.WaitFor("Press Enter for the menu.", 2)) << t.Screen();
  EXPECT_NE(t.Screen().find("link.txt is a symbolic link"), std::string::npos) << t.Screen();
  EXPECT_NE(t.Screen().find("The report was not made"), std::string::npos) << t.Screen();
  t.Enter();
  ASSERT_TRUE(t.WaitFor("Choice: ", 7)) << t.Screen();
  t.Type("q");
  t.Enter();
  ASSERT_TRUE(t.WaitFor("tavixrpt ended: 1")) << t.Screen();
  EXPECT_NE(dir.Read("tavixrpt.ini").find("\nlog=LOG.DAT\n"), std::string::npos);
}

TEST(TavixRptOnATerminal, AHostileLogLeavesTheTerminalAsItWas) {
  const char* path = std::getenv("PATH");
  std::string tmux = FindOnPath(path ? path : "/usr/bin:/bin", "tmux");
  if (tmux.empty()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  // An OSC that retitles the terminal, a CSI that clears it, an OSC left open
  // that would swallow the rest of the report.
  dir.Write("HOSTILE.LOG", LogBuilder()
                               .S("08:00:00", 0, "START")
                               .I("08:01:00", 5, "\x1B]2;owned\x07" "ANN")
                               .P("08:02:00", 5, "\x1B[2J\x1B[HWIPE.EXE")
                               .D("08:30:00", 100)
                               .I("09:00:00", 5, "\x1B]2;swallowed")
                               .S("10:00:00", 0, "END")
                               .str());
  Tmux t{tmux, dir.File("tmux.sock")};
  std::string command = "cd " + Quote(dir.path()) + " && printf 'before the report\\n' && PATH=" +
                        Quote(DefaultPath()) + " " +
                        Quote(TAVIXRPT_PATH) + " HOSTILE.LOG; echo \"tavixrpt ended: $?\"; sleep 600";
  ToolResult started = t.Run({"new-session", "-d", "-s", "rpt", "-x", "100", "-y", "50", command});
  ASSERT_EQ(started.exit_code, 0) << started.err;
  ASSERT_TRUE(t.WaitFor("tavixrpt ended: 0")) << t.Screen();
  std::string screen = t.Screen();
  // Nothing was cleared or swallowed, and the title is the pane's own.
  EXPECT_NE(screen.find("before the report\nTavix usage report: summary\n"), std::string::npos)
      << screen;
  EXPECT_NE(screen.find("\u241B]2;owned\u2407ANN"), std::string::npos) << screen;
  EXPECT_NE(screen.find("  \u241B[2J\u241B[HWIPE.EXE"), std::string::npos) << screen;
  EXPECT_NE(screen.find("\nTotal "), std::string::npos) << screen;
  std::string title = t.Run({"display-message", "-p", "-t", "rpt", "#{pane_title}"}).out;
  EXPECT_EQ(title.find("owned"), std::string::npos) << title;
  EXPECT_EQ(title.find("swallowed"), std::string::npos) << title;
}
