/*
 * Turns the walk over periods, users and programs into one SummaryRecord at a time, passes it to
 * the format's own AddRecord and then flushes out_ to the sink. BeginRecords must come first,
 * since later calls read the settings it keeps. BeginPeriod then sets period_, from which the row
 * calls take the key and the total for shares.
 */
#include "render/record_renderer.h"

void RecordRenderer::BeginRecords(const RenderStart& start, bool whole_with_periods) {
  codepage_ = start.settings.codepage;
  kind_ = start.heading.kind;
  by_program_ = start.by_program;
  by_pc_ = start.settings.by_pc;
  by_period_ = start.settings.by != PeriodLevel::kNone || by_pc_;
  whole_with_periods_ = whole_with_periods;
}

bool RecordRenderer::BeginPeriod(const GroupedPeriod& period, Sink&) {
  period_ = period;
  // Period 0 is the whole range: with --by its rows are left out unless whole_with_periods_ is
  // set.
  return period.period != 0 || !by_period_ || whole_with_periods_;
}

bool RecordRenderer::User(const UserLine& user, Sink& sink) {
  Record(UserRecord(user, period_.key, period_.total, by_program_), sink);
  return true;
}

void RecordRenderer::Program(const UserLine& user, const ProgramLine& program, Sink& sink) {
  Record(ProgramRecord(user, program, period_.key), sink);
}

void RecordRenderer::EndUser(const UserLine& user, Sink& sink) {
  SummaryRecord dos;
  if (DosPromptRecord(user, period_.key, by_program_, dos)) Record(dos, sink);
}

bool RecordRenderer::EndPeriod(Sink& sink) {
  if (period_.period != 0) Record(PeriodTotalRecord(period_.total, period_.key, by_program_), sink);
  return true;
}

void RecordRenderer::Row(const DetailedRow& row, Sink& sink) {
  AddRun(row);
  Flush(sink);
}

void RecordRenderer::Row(const DumpRow& row, Sink& sink) {
  AddLine(row);
  Flush(sink);
}

void RecordRenderer::Row(const OverlapRow& row, Sink& sink) {
  AddOverlap(row);
  Flush(sink);
}

void RecordRenderer::Record(const SummaryRecord& row, Sink& sink) {
  if (by_pc_) {
    SummaryRecord by_pc = row;
    by_pc.by_pc = true;
    // The whole range's rows have an empty period, so they get no PC, whatever period_ still
    // holds.
    by_pc.pc = row.period.empty() ? "" : period_.pc;
    AddRecord(by_pc);
    Flush(sink);
    return;
  }
  AddRecord(row);
  Flush(sink);
}

void RecordRenderer::EndRecords(const Figures& total, Sink& sink) {
  Record(TotalRecord(total, by_program_), sink);
}
