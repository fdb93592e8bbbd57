// The workbook writer on its own, read back from its XML: sheets that go on
// past their rows, a sheet per period or one for all, texts that XML
// cannot hold, dates and times that are none, and its private folder,
// which it never leaves behind.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../../tests/tool_runner.h"
#include "format_checks.h"
#include "cli/settings.h"
#include "render/render_xlsx.h"

namespace {

using nlohmann::json;

// TMPDIR of the test's choosing while it lives.
class ScopedTmpDir {
 public:
  explicit ScopedTmpDir(const std::string& path) {
    const char* old = std::getenv("TMPDIR");
    had_ = old != nullptr;
    old_ = had_ ? old : "";
    setenv("TMPDIR", path.c_str(), 1);
  }
  ~ScopedTmpDir() {
    if (had_) {
      setenv("TMPDIR", old_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

 private:
  bool had_ = false;
  std::string old_;
};

ReportHeading HeadingOf(ReportKind kind) {
  ReportHeading heading;
  heading.kind = kind;
  heading.logs.push_back({"LOG.DAT", "/x/LOG.DAT", 5, "1989-02-01", "1989-02-03", "LOG"});
  return heading;
}

FormatSettings SettingsOf(ReportKind kind, PeriodLevel by = PeriodLevel::kNone) {
  FormatSettings settings;
  settings.report = ReportKindName(kind);
  settings.by = by;
  return settings;
}

DumpRow Line(const std::string& date, const std::string& time, const std::string& text) {
  DumpRow row;
  row.log = "LOG.DAT";
  row.date = date;
  row.time = time;
  row.kind = 'P';
  row.keys = 12;
  row.hours = 0.5;
  row.text = text;
  return row;
}

// Ends the writer into a file of dir and reads it back.
json Finish(XlsxWriter& xlsx, const TempDir& dir, std::string& why) {
  int fd = open(dir.File("out.xlsx").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Sink sink;
  sink.fd = fd;
  bool ended = EndXlsx(xlsx, sink, why);
  bool flushed = FlushSink(sink);
  close(fd);
  if (!ended || !flushed) return json::array();
  return ReadXlsxWithPython(dir.File("out.xlsx"), why);
}

std::vector<std::string> SheetNames(const json& book) {
  std::vector<std::string> names;
  for (const json& sheet : book) names.push_back(sheet["name"]);
  return names;
}

}  // namespace

TEST(XlsxWriter, ASheetThatIsFullGoesOnInTheNextOfItsName) {
  TempDir tmp, dir;
  ScopedTmpDir scoped(tmp.path());
  XlsxWriter xlsx;
  xlsx.most_rows = 3;  // the header and two lines
  std::string why;
  ASSERT_TRUE(BeginXlsx(xlsx, HeadingOf(ReportKind::kDump), SettingsOf(ReportKind::kDump), 0, why))
      << why;
  for (int i = 1; i <= 5; ++i) AddXlsxDumpRow(xlsx, Line("1989-02-01", "08:0" + std::to_string(i), "T"));
  json book = Finish(xlsx, dir, why);
  ASSERT_EQ(SheetNames(book), (std::vector<std::string>{"Dump", "Dump (2)", "Dump (3)", "About"})) << why;
  for (size_t s = 0; s < 3; ++s) {
    const json& rows = book[s]["rows"];
    ASSERT_EQ(rows.size(), s < 2 ? 3u : 2u) << s;
    EXPECT_EQ(rows[0][0][2], "log") << s;  // each with its header
    // The lines in order across the sheets: 08:01 is 1/1440 of a day past 08:00.
    double minutes = std::stod(rows[1][2][2].get<std::string>()) * 1440;
    EXPECT_NEAR(minutes, 8 * 60 + 1 + 2 * static_cast<double>(s), 1e-6) << s;
  }
  EXPECT_EQ(tmp.Entries(), std::vector<std::string>{});
}

TEST(XlsxWriter, ASheetPerPeriodUpToTheTabsElseOnePeriodsSheet) {
  SummaryRecord user;
  user.user = "ADMIN";
  user.hours = 1;
  user.keys = 10;
  SummaryRecord total;
  total.row = "total";
  total.hours = 1;
  for (int64_t periods : {2, 3}) {
    TempDir tmp, dir;
    ScopedTmpDir scoped(tmp.path());
    XlsxWriter xlsx;
    xlsx.most_period_sheets = 2;
    std::string why;
    ASSERT_TRUE(BeginXlsx(xlsx, HeadingOf(ReportKind::kSummary),
                          SettingsOf(ReportKind::kSummary, PeriodLevel::kDay), periods, why));
    std::vector<SummaryRecord> rows;
    for (const char* day : {"1989-02-01", "1989-02-03"}) {
      for (SummaryRecord r : {user, total}) {
        r.period = day;
        rows.push_back(r);
      }
    }
    rows.push_back(user);
    rows.push_back(total);
    AddXlsxSummaryRows(xlsx, rows);
    json book = Finish(xlsx, dir, why);
    std::vector<std::string> names = SheetNames(book);
    if (periods == 2) {
      EXPECT_EQ(names, (std::vector<std::string>{"Summary", "1989-02-01", "1989-02-03", "About"}));
      EXPECT_EQ(book[1]["rows"].size(), 3u);
    } else {
      EXPECT_EQ(names, (std::vector<std::string>{"Summary", "Periods", "About"})) << why;
      ASSERT_EQ(book[1]["rows"].size(), 5u);
      // A day's period is a date.
      EXPECT_EQ(book[1]["rows"][3][3][1], "yyyy-mm-dd");
    }
    EXPECT_EQ(book[0]["rows"].size(), 3u) << periods;
  }
}

TEST(XlsxWriter, TextsXmlCannotHoldAndDatesThatAreNone) {
  TempDir tmp, dir;
  ScopedTmpDir scoped(tmp.path());
  XlsxWriter xlsx;
  std::string why;
  ASSERT_TRUE(BeginXlsx(xlsx, HeadingOf(ReportKind::kDump), SettingsOf(ReportKind::kDump), 0, why));
  // A file name may hold U+FFFE and U+FFFF (valid UTF-8, no XML); a log's
  // day 30 of February and minute 61 are the log's, not the calendar's.
  DumpRow odd = Line("1989-02-30", "08:61", "=1+1");
  odd.log = "LOG\xEF\xBF\xBE\xEF\xBF\xBF.DAT";
  AddXlsxDumpRow(xlsx, odd);
  AddXlsxDumpRow(xlsx, Line("1989-02-28", "23:59", "\x01\x9a"));
  json book = Finish(xlsx, dir, why);
  ASSERT_EQ(book.size(), 2u) << why;
  const json& rows = book[0]["rows"];
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1][0], json::array({"inlineStr", "General", "LOG\uFFFD\uFFFD.DAT"}));
  EXPECT_EQ(rows[1][1], json::array({"inlineStr", "General", "1989-02-30"}));
  EXPECT_EQ(rows[1][2], json::array({"inlineStr", "General", "08:61"}));
  // A string is never a formula: no guard, no formula cell.
  EXPECT_EQ(rows[1][7], json::array({"inlineStr", "General", "=1+1"}));
  EXPECT_EQ(rows[2][1][1], "yyyy-mm-dd");
  EXPECT_EQ(rows[2][1][2], "32567");  // days from 1899-12-30
  EXPECT_EQ(rows[2][2][1], "hh:mm");
  // Control characters as their pictures, the code page decoded.
  EXPECT_EQ(rows[2][7][2], "\u2401\u00dc");
}

TEST(XlsxWriter, ItsPrivateFolderGoesWithItAndAMissingOneIsSaid) {
  TempDir tmp;
  {
    ScopedTmpDir scoped(tmp.path());
    XlsxWriter xlsx;
    std::string why;
    ASSERT_TRUE(BeginXlsx(xlsx, HeadingOf(ReportKind::kDump), SettingsOf(ReportKind::kDump), 0, why));
    AddXlsxDumpRow(xlsx, Line("1989-02-28", "23:59", "T"));
    std::vector<std::string> entries = tmp.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].rfind("tavixrpt-xlsx-", 0), 0u);
    struct stat info;
    ASSERT_EQ(stat(tmp.File(entries[0]).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Abandoned (a stopped run): nothing is written, nothing is left.
  }
  EXPECT_EQ(tmp.Entries(), std::vector<std::string>{});
  ScopedTmpDir gone(tmp.File("no-such-folder"));
  XlsxWriter xlsx;
  std::string why;
  EXPECT_FALSE(BeginXlsx(xlsx, HeadingOf(ReportKind::kDump), SettingsOf(ReportKind::kDump), 0, why));
  EXPECT_EQ(why, std::string(kXlsxFailed) + "no private folder in " + tmp.File("no-such-folder") +
                     ": No such file or directory");
}
