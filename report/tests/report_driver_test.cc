// The report driver: every format the settings can name has its renderer,
// and the driver keeps nothing between reports, so that one database
// connection makes report after report (as the web view does) and each is
// the same bytes as when made alone.

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "base/child_process.h"
#include "cli/report_driver.h"
#include "import_fixture.h"

namespace {

struct DriverFixture : StoreFixture {
  void SetUp() override {
    StoreFixture::SetUp();
    LogBuilder log;
    log.Date(1988, 3, 14).I("09:00:00", 0, "ANNA").P("09:05:00", 1200, "WP.EXE").D("09:45:00", 0);
    log.Date(1988, 3, 21).I("10:00:00", 0, "BORIS").P("10:01:00", 300, "C:\\DOS\\EDIT.COM");
    log.D("10:31:00", 0);
    LoadLog(log);
  }
  std::string Report(const Settings& settings, bool& matched) {
    SinkText out;
    ReportHeading heading = Heading("", settings.selection);
    std::string error;
    EXPECT_TRUE(WriteReport(run.db, settings, heading, out.sink, matched, error)) << error;
    return out.Text();
  }
};

const ReportKind kKinds[] = {ReportKind::kSummary, ReportKind::kDetailed, ReportKind::kDump};

TEST_F(DriverFixture, EveryFormatHasItsRenderer) {
  const struct {
    ReportFormat format;
    std::string begins;  // of its summary
  } cases[] = {
      {ReportFormat::kText, "Tavix usage report: summary\n"},
      {ReportFormat::kCsv, "row,user,program,period,"},
      {ReportFormat::kJson, "{\"report\":\"summary\","},
      {ReportFormat::kJsonl, "{\"row\":\"user\","},
      {ReportFormat::kHtml, "<!DOCTYPE html>\n"},
      {ReportFormat::kXlsx, std::string("PK\x03\x04", 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ReportFormatName(c.format));
    for (ReportKind kind : kKinds) {
      Settings settings;
      settings.format = c.format;
      settings.report = kind;
      bool matched = false;
      std::string out = Report(settings, matched);
      EXPECT_TRUE(matched) << ReportKindName(kind);
      if (kind == ReportKind::kSummary) {
        EXPECT_EQ(out.substr(0, c.begins.size()), c.begins);
      }
    }
  }
}

TEST_F(DriverFixture, AReportMadeAgainOnTheSameConnectionIsTheSameBytes) {
  // A workbook is dated when it is made, so it is left out.
  const ReportFormat formats[] = {ReportFormat::kText, ReportFormat::kCsv, ReportFormat::kJson,
                                  ReportFormat::kJsonl, ReportFormat::kHtml};
  for (ReportFormat format : formats) {
    for (ReportKind kind : kKinds) {
      Settings settings;
      settings.format = format;
      settings.report = kind;
      if (kind == ReportKind::kSummary) settings.by = PeriodLevel::kWeek;
      SCOPED_TRACE(std::string(ReportFormatName(format)) + " " + ReportKindName(kind));
      bool matched = false;
      std::string first = Report(settings, matched);
      // Another report between them: the summary's groups and scratch tables anew.
      Settings other = settings;
      other.report = ReportKind::kSummary;
      other.sort = SortKey::kHours;
      Report(other, matched);
      EXPECT_EQ(Report(settings, matched), first);
    }
  }
}

// A stop signal ends the report's queries where they are, not after their
// sorts of every row: the summary and the detailed report fail as
// interrupted (the run then says nothing and ends by the signal; the dump
// streams, and stops between its rows), and once the signal is gone the
// same connection makes reports again.
struct BusyStoreFixture : StoreFixture {
  void SetUp() override {
    StoreFixture::SetUp();
    LogBuilder log;
    for (int day = 1; day <= 28; ++day) {
      log.Date(1990, 2, day);
      for (int hour = 0; hour < 24; ++hour) {
        std::string at = (hour < 10 ? "0" : "") + std::to_string(hour);
        log.I(at + ":00:00", 0, "ACCT" + std::to_string(hour + 24 * (day % 3)))
            .P(at + ":10:00", 100, "PROG" + std::to_string(hour % 7) + ".EXE")
            .D(at + ":50:00", 10);
      }
    }
    LoadLog(log);
  }
};

TEST_F(BusyStoreFixture, AStopSignalEndsTheQueriesWhereTheyAre) {
  for (ReportFormat format : {ReportFormat::kText, ReportFormat::kCsv, ReportFormat::kHtml}) {
    for (ReportKind kind : {ReportKind::kSummary, ReportKind::kDetailed}) {
      SCOPED_TRACE(std::string(ReportFormatName(format)) + " " + ReportKindName(kind));
      Settings settings;
      settings.format = format;
      settings.report = kind;
      SinkText out;
      ReportHeading heading = Heading("", settings.selection);
      bool matched = false;
      std::string error;
      SetStopSignal(SIGTERM);
      bool made = WriteReport(run.db, settings, heading, out.sink, matched, error);
      SetStopSignal(0);
      EXPECT_FALSE(made);
      EXPECT_NE(error.find("interrupted"), std::string::npos) << error;
      error.clear();
      SinkText again;
      EXPECT_TRUE(WriteReport(run.db, settings, heading, again.sink, matched, error)) << error;
    }
  }
}

}  // namespace
