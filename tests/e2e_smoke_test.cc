#include <gtest/gtest.h>

#include "log_builder.h"
#include "tool_runner.h"

TEST(DumperRun, ExampleLogDumpsWithExitZero) {
  TempDir dir;
  dir.Write("LOG.DAT", ExampleLog().str());
  ToolResult r = RunTool({TAVIXDMP_PATH, {"LOG.DAT"}, dir.path(), "", ""});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "\r\n    Tavix!(R) LOG DUMPER -- Version 3.02S\r\n\r\n");
  EXPECT_EQ(r.out,
            "1988 03 14  08 58 S>    12  0.03055 START\r\n"
            "1988 03 14  09 00 I>   108k 8.35000 OPS/BUDGET\r\n"
            "1988 03 14  09 00 P>  4321  1.25000 LEDGER.EXE\r\n"
            "1988 03 14  10 15 D>    17  0.00833\r\n"
            "1988 03 14  10 16 P>   104k 7.07916 SORT.EXE\r\n"
            "1988 03 14  17 20 D>                ^C\r\n"
            "1988 03 14  17 21 I>                OPS/PAYROLL\r\n");
}
