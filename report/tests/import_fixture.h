// A database of imported logs for the tests: from a log run through the
// real dumper (as tavixrpt does it), or from a dump written by hand, whose
// log is made up from its lines (date, time, kind, text) so that the
// importer's walk of the records matches it.

#ifndef REPORT_TESTS_IMPORT_FIXTURE_H_
#define REPORT_TESTS_IMPORT_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "../../tests/log_builder.h"
#include "../../tests/tool_runner.h"
#include "store/dump_import.h"
#include "store/log_import.h"
#include "store/log_store.h"
#include "render/render_text.h"
#include "query/report_queries.h"
#include "sink_text.h"

// The log whose records give these dump lines (their figures aside).
inline LogBuilder LogOfDump(std::string_view dump) {
  LogBuilder log;
  size_t at = 0;
  while (at < dump.size()) {
    size_t end = dump.find("\r\n", at);
    std::string line(dump.substr(at, end - at));
    at = end + 2;
    int year = std::stoi(line.substr(0, 4)), month = std::stoi(line.substr(5, 2)),
        day = std::stoi(line.substr(8, 2));
    log.Date(year, month, day);
    std::string hms = line.substr(12, 2) + ":" + line.substr(15, 2) + ":00";
    char kind = line[18];
    std::string rest = line.size() > 35 ? line.substr(35) : "";
    std::string text = rest.empty() ? "" : rest.substr(1);
    if (kind == 'S') log.S(hms, 0, text);
    if (kind == 'I') log.I(hms, 0, text);
    if (kind == 'P') log.P(hms, 0, text);
    if (kind == 'D') rest == " ^C" ? log.ControlC(hms, 0) : log.D(hms, 0);
  }
  return log;
}

// The lines stored for the chosen logs as the dump report reads them back,
// each ended by CR LF: the dumper's own dump of the same log.
inline std::string StoredDumpLines(Db& db) {
  DumpCursor cursor;
  EXPECT_TRUE(OpenDumpRows(db, {}, cursor)) << cursor.error;
  std::string lines;
  DumpRow row;
  while (NextDumpRow(cursor, row)) lines += row.raw + "\r\n";
  EXPECT_EQ(cursor.error, "");
  return lines;
}

struct StoreFixture : ::testing::Test {
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(OpenLogStore(run.db, dir.File("test.db"), error)) << error;
  }
  // Imports a hand-written dump under its made-up log; chooses it.
  int64_t LoadDump(const std::string& dump, const std::string& name = "LOG.DAT") {
    LogCursor cursor;
    AttachLogBytes(cursor, LogOfDump(dump).bytes());
    Rewind(cursor);
    DumpStream stream;
    AttachDumpText(stream, dump);
    stream.check_figures = false;  // its figures are the test's, not its log's
    int64_t first = 0, id = 0;
    EXPECT_TRUE(ExecSql(run.db, "BEGIN"));
    EXPECT_TRUE(NextLineId(run.db, first));
    EXPECT_TRUE(NextLogId(run.db, id));
    ImportResult result;
    EXPECT_TRUE(ImportRecords(run.db, cursor, stream, id, first, run.names, nullptr, result))
        << result.error;
    LogFacts facts;
    facts.name = facts.real_path = name;
    facts.hash = name + std::to_string(first);
    EXPECT_TRUE(InsertLog(run.db, facts, result.log, id)) << run.db.error;
    EXPECT_TRUE(ExecSql(run.db, "COMMIT"));
    EXPECT_TRUE(AddChosenLog(run.db, id, name));
    return id;
  }
  // Writes the log to the test's folder and imports it as tavixrpt does.
  std::string LoadLog(const LogBuilder& log, const std::string& name = "LOG.DAT") {
    dir.Write(name, log.str());
    std::string error;
    EXPECT_TRUE(TakeLog(run, dir.File(name), TAVIXDMP_PATH, error)) << error;
    return error;
  }
  ReportHeading Heading(const char* title, const Selection& selection) {
    ReportHeading heading;
    heading.title = title;
    heading.logs.push_back({"LOG.DAT", "LOG.DAT", 0, "", "", "LOG"});
    heading.selection = selection;
    return heading;
  }
  std::string SummaryText(const Selection& selection = {}) {
    Summary summary;
    EXPECT_TRUE(QuerySummary(run.db, selection, summary)) << run.db.error;
    SinkText out;
    RenderTextSummary(Heading("summary", selection), summary, out.sink);
    return out.Text();
  }
  std::string DetailedText(const Selection& selection = {}) {
    DetailedCursor cursor;
    EXPECT_TRUE(OpenDetailedRows(run.db, selection, cursor)) << cursor.error;
    SinkText out;
    TextRenderer renderer;
    BeginTextDetailed(renderer, Heading("detailed", selection), out.sink);
    DetailedRow row;
    while (NextDetailedRow(cursor, row)) AddTextDetailedRow(renderer, row, out.sink);
    EXPECT_EQ(cursor.error, "");
    return out.Text();
  }
  std::vector<DetailedRow> DetailedRows(const Selection& selection = {}) {
    DetailedCursor cursor;
    EXPECT_TRUE(OpenDetailedRows(run.db, selection, cursor)) << cursor.error;
    std::vector<DetailedRow> rows;
    DetailedRow row;
    while (NextDetailedRow(cursor, row)) rows.push_back(row);
    EXPECT_EQ(cursor.error, "");
    return rows;
  }
  std::vector<DumpRow> DumpRows(const Selection& selection = {}) {
    DumpCursor cursor;
    EXPECT_TRUE(OpenDumpRows(run.db, selection, cursor)) << cursor.error;
    std::vector<DumpRow> rows;
    DumpRow row;
    while (NextDumpRow(cursor, row)) rows.push_back(row);
    EXPECT_EQ(cursor.error, "");
    return rows;
  }
  std::string DumpText(const Selection& selection = {}) {
    SinkText out;
    RenderTextDump(Heading("quick dump", selection), DumpRows(selection), out.sink);
    return out.Text();
  }
  TempDir dir;
  RunState run;
};

#endif  // REPORT_TESTS_IMPORT_FIXTURE_H_
