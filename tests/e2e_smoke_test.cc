/*
 * Runs the dumper on the seven-record example log and compares exit code, error text and dump byte
 * for byte.
 */
#include <gtest/gtest.h>

#include "log_builder.h"
#include "tool_runner.h"

TEST(DumperRun, ExampleLogDumpsWithExitZero) {
  TempDir dir;
  dir.Write("LOG.DAT", ExampleLog().str());
  ToolResult r = RunTool({TAVIXDMP_PATH, {"LOG.DAT"}, dir.path(), "", ""});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "\r\n    Tavix!(R) LOG DUMPER -- Version 3.02S\r\n\r\n");
  EXPECT_EQ(r.out, kExampleDump);
}
