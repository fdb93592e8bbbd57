// The output file put in place, through either kind of temporary file.

#include "cli/report_output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "../../tests/tool_runner.h"

namespace {

std::vector<std::string> Names(const TempDir& dir) {
  std::vector<std::string> names;
  for (auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(ReportTarget, TheFileAppearsWholeOrNotAtAllThroughEitherTemporaryFile) {
  for (bool unnamed : {true, false}) {
    TempDir dir;
    dir.Write("out.txt", "old report");
    Settings settings;
    settings.logs = {dir.File("LOG.DAT")};
    settings.output = OutputKind::kFile;
    settings.file = dir.File("out.txt");
    settings.db = dir.File("tavixlog.db");

    // A report that fails leaves the old file and nothing else.
    ReportTarget target;
    target.allow_unnamed = unnamed;
    ASSERT_EQ(OpenReportTarget(settings, {}, 1, target), "") << unnamed;
    EXPECT_EQ(target.unnamed, unnamed);
    WriteSink(target.sink, "half a rep");
    FlushSink(target.sink);
    // While it is written, the named kind is a dot file that no report
    // reader takes for the report.
    std::vector<std::string> during = Names(dir);
    EXPECT_EQ(during.size(), unnamed ? 1u : 2u) << unnamed;
    if (!unnamed) {
      EXPECT_EQ(during[0].find(".out.txt."), 0u) << during[0];
    }
    std::string error;
    EXPECT_FALSE(CloseReportTarget(target, false, error));
    EXPECT_EQ(Names(dir), std::vector<std::string>{"out.txt"}) << unnamed;
    EXPECT_EQ(dir.Read("out.txt"), "old report");

    // A whole one replaces it, with its permissions.
    chmod(dir.File("out.txt").c_str(), 0604);
    target = ReportTarget{};
    target.allow_unnamed = unnamed;
    ASSERT_EQ(OpenReportTarget(settings, {}, 1, target), "");
    WriteSink(target.sink, "the whole report\n");
    ASSERT_TRUE(CloseReportTarget(target, true, error)) << error;
    EXPECT_EQ(Names(dir), std::vector<std::string>{"out.txt"}) << unnamed;
    EXPECT_EQ(dir.Read("out.txt"), "the whole report\n");
    struct stat info;
    ASSERT_EQ(stat(dir.File("out.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0604u);

    // A new file, where none was.
    settings.file = dir.File("new.txt");
    target = ReportTarget{};
    target.allow_unnamed = unnamed;
    ASSERT_EQ(OpenReportTarget(settings, {}, 1, target), "");
    WriteSink(target.sink, "new\n");
    ASSERT_TRUE(CloseReportTarget(target, true, error)) << error;
    EXPECT_EQ(dir.Read("new.txt"), "new\n");
  }
}
