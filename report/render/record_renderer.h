// The summary as records, for the formats that write one record a row (csv,
// json, jsonl, xlsx): per period its users, each with its programs and its
// DOS prompt, then with --by the period's total; the whole range's total
// last (format_rows.h makes the records).

#ifndef REPORT_RENDER_RECORD_RENDERER_H_
#define REPORT_RENDER_RECORD_RENDERER_H_

#include <string>

#include "render/format_rows.h"
#include "render/renderer.h"

class RecordRenderer : public Renderer {
 public:
  RenderNeeds Needs(ReportKind) const override { return {}; }
  bool BeginPeriod(const GroupedPeriod& period, Sink& sink) override;
  bool User(const UserLine& user, Sink& sink) override;
  void Program(const UserLine& user, const ProgramLine& program, Sink& sink) override;
  void EndUser(const UserLine& user, Sink& sink) override;
  bool EndPeriod(Sink& sink) override;
  void Row(const DetailedRow& row, Sink& sink) override;
  void Row(const DumpRow& row, Sink& sink) override;
  void Row(const OverlapRow& row, Sink& sink) override;

 protected:
  // Takes what every record renderer keeps of the start.
  void BeginRecords(const RenderStart& start, bool whole_with_periods);
  // A record of each kind into out_ (or into the renderer's own writer).
  virtual void AddRecord(const SummaryRecord& row) = 0;
  virtual void AddRun(const DetailedRow& row) = 0;  // any row: the runs make records
  virtual void AddLine(const DumpRow& row) = 0;
  virtual void AddOverlap(const OverlapRow& row) = 0;
  // The whole range's total, the summary's last record.
  void EndRecords(const Figures& total, Sink& sink);

  // A renderer appends to out_, which Flush hands to the sink.
  void Flush(Sink& sink) {
    WriteSink(sink, out_);
    out_.clear();
  }

  std::string out_;
  CodePage codepage_ = CodePage::k437;
  ReportKind kind_ = ReportKind::kSummary;

 private:
  void Record(const SummaryRecord& row, Sink& sink);

  bool by_program_ = false;
  bool by_period_ = false;           // --by
  bool by_pc_ = false;               // --by pc
  bool whole_with_periods_ = false;  // with --by, the whole range's rows too
  GroupedPeriod period_;             // in hand
};

#endif  // REPORT_RENDER_RECORD_RENDERER_H_
