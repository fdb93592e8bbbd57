/*
 * Builds the xlsx form of the summary, detailed and dump reports. The writer is begun with the
 * number of periods to expect, is fed rows straight from the query cursors, and hands the workbook
 * to the sink only in its last step, so a failure or a stop signal before that delivers nothing. A
 * summary's figures are therefore queried before the writer is begun.
 */
#include "cli/format_xlsx.h"

#include "query/chart_queries.h"
#include "base/child_process.h"
#include "render/format_rows.h"
#include "render/render_text.h"
#include "render/render_xlsx.h"
#include "query/report_queries.h"

namespace {

const char* const kQueryFailed = "cannot query the database: ";

FormatSettings FormatSettingsOf(const Settings& s) {
  FormatSettings f;
  f.report = ReportKindName(s.report);
  f.by = s.by;
  f.sort = s.sort;
  f.top = s.top;
  f.codepage = s.code_page;
  return f;
}

// The most periods the report's dates touch: a sheet for each, or one
// sheet for all.
bool CountPeriods(Db& db, const Settings& s, int64_t& periods) {
  // Stays 0 without --by, and also when the dates found can't be turned into day numbers; neither
  // is a failure.
  periods = 0;
  if (s.by == PeriodLevel::kNone) return true;
  std::string first, last;
  if (!QueryDateSpan(db, s.selection, first, last)) return false;
  int64_t first_day = 0, last_day = 0;
  if (DayNumberOfDate(first, first_day) && DayNumberOfDate(last, last_day)) {
    // Both end dates count, hence the + 1: a first and last day of 100 and 106 make 7 days.
    periods = MostPeriods(s.by, last_day - first_day + 1);
  }
  return true;
}

// With --by, each period's rows (and its total) as the cursor hands them
// out; then the whole range's rows and total, as the csv without --by.
bool SummaryRows(Db& db, const Settings& s, const Summary& whole, XlsxWriter& xlsx,
                 std::string& error) {
  bool by_program = !s.selection.program.empty();
  // Both are reused from period to period; rows has to be cleared each time, or earlier periods
  // would be written again.
  PeriodLines lines;
  std::vector<SummaryRecord> rows;
  if (s.by != PeriodLevel::kNone) {
    PeriodCursor cursor;
    if (!OpenPeriodSummaries(db, s.selection, s.by, cursor)) {
      error = kQueryFailed + cursor.error;
      return false;
    }
    PeriodSummary period;
    while (StopSignal() == 0 && NextPeriodSummary(cursor, period)) {
      MakePeriodLines(period, s.sort, s.code_page, s.top, lines);
      rows.clear();
      AddPeriodRecords(lines, true, by_program, rows);
      AddXlsxSummaryRows(xlsx, rows);
    }
    // The cursor returns false at its end and on failure alike; only its error text tells them
    // apart.
    if (!cursor.error.empty()) {
      error = kQueryFailed + cursor.error;
      return false;
    }
  }
  // The whole range comes from the summary queried beforehand, not from adding up the periods, and
  // has an empty period key. Its total is appended here by hand.
  MakePeriodLines({"", whole}, s.sort, s.code_page, s.top, lines);
  rows.clear();
  AddPeriodRecords(lines, false, by_program, rows);
  rows.push_back(TotalRecord(whole.total, by_program));
  AddXlsxSummaryRows(xlsx, rows);
  return true;
}

}  // namespace

bool MakeXlsxReport(Db& db, const Settings& s, ReportHeading& heading, Sink& sink,
                    bool& matched, std::string& error) {
  XlsxWriter xlsx;
  Summary whole;
  int64_t periods = 0;
  // The period count is only asked for once the summary query has succeeded, so db.error belongs
  // to whichever of the two failed. The other reports leave periods at 0.
  if (s.report == ReportKind::kSummary &&
      (!QuerySummary(db, s.selection, whole) || !CountPeriods(db, s, periods))) {
    error = kQueryFailed + db.error;
    return false;
  }
  if (!BeginXlsx(xlsx, heading, FormatSettingsOf(s), periods, error)) return false;
  int64_t rows = 0;
  switch (s.report) {
    case ReportKind::kSummary:
      if (!SummaryRows(db, s, whole, xlsx, error)) return false;
      // Users of the whole range decide whether anything matched, however many period rows were
      // written.
      rows = static_cast<int64_t>(whole.users.size());
      break;
    case ReportKind::kDetailed: {
      DetailedCursor cursor;
      if (!OpenDetailedRows(db, s.selection, cursor)) {
        error = kQueryFailed + cursor.error;
        return false;
      }
      DetailedRow row;
      while (StopSignal() == 0 && NextDetailedRow(cursor, row)) {
        // Subtotals and totals are written but not counted: two runs, a subtotal and a total add
        // four rows and leave rows at 2.
        rows += row.kind == DetailedRowKind::kRun;
        AddXlsxRunRow(xlsx, row);
      }
      if (!cursor.error.empty()) {
        error = kQueryFailed + cursor.error;
        return false;
      }
      break;
    }
    case ReportKind::kDump: {
      DumpCursor cursor;
      if (!OpenDumpRows(db, s.selection, cursor)) {
        error = kQueryFailed + cursor.error;
        return false;
      }
      DumpRow row;
      while (StopSignal() == 0 && NextDumpRow(cursor, row)) {
        ++rows;
        AddXlsxDumpRow(xlsx, row);
      }
      if (!cursor.error.empty()) {
        error = kQueryFailed + cursor.error;
        return false;
      }
      break;
    }
    case ReportKind::kOverlaps:  // text only: CheckSettings refuses the others
      error = kOverlapsAsTextOnly;
      return false;
  }
  matched = rows > 0;
  // A stopped run delivers nothing: the writer throws its folder away.
  if (StopSignal() != 0) return true;
  // Whether anything matched is known only after the last row, so the note goes into the heading
  // the writer holds, before EndXlsx finishes the workbook.
  if (!matched) xlsx.heading.notes.push_back(kNothingMatched);
  return EndXlsx(xlsx, sink, error);
}
