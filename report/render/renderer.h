// The one interface every format implements. The driver (cli/report_driver.h)
// runs the queries once and hands their rows to a renderer in this order,
// each call writing what it can to the Sink:
//
//   Begin
//   summary:  per period (1.. with --by, then 0, the whole range)
//               BeginPeriod, then unless it said no: per user
//                 User, its programs (Program) when User asked for them,
//                 EndUser
//               EndPeriod
//   detailed: Row(DetailedRow) for each row of the cursor (report_model.h)
//   dump:     Row(DumpRow) for each line
//   overlaps: Row(OverlapRow) for each row of the cursor (report_model.h)
//   End
//
// A renderer holds one row in hand at a time (the text summary keeps its
// rows measured in a temporary file), so memory stays flat whatever the
// number of rows. Nothing here names a format: a renderer says what it
// needs besides the rows (Needs), and only its own file knows what it is.

#ifndef REPORT_RENDER_RENDERER_H_
#define REPORT_RENDER_RENDERER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "base/report_model.h"
#include "base/sink.h"
#include "query/chart_data.h"
#include "query/summary_groups.h"
#include "query/summary_view.h"
#include "render/format_rows.h"
#include "store/sqlite_db.h"

// The message of a report whose queries failed; of the text summary's
// rows that could not be kept and read back, too.
inline constexpr const char* kQueryFailed = "cannot query the database: ";

// The line that a report with no rows carries, and that stderr gets.
inline constexpr const char* kNothingMatched = "nothing matched the selection";

// What a renderer needs beside the rows of a report of this kind.
struct RenderNeeds {
  bool charts = false;        // RenderStart::charts (the summary's groups in tables)
  bool period_count = false;  // RenderStart::most_periods, with --by
};

struct RenderStart {
  ReportHeading heading;       // its kind and title set
  FormatSettings settings;
  bool by_program = false;     // a program was selected: user rows count its runs
  // A summary known to hold nothing before its rows are read.
  bool empty = false;
  // With --by and period_count: the most periods the report's dates can
  // touch (MostPeriods); 0 when they have none.
  int64_t most_periods = 0;
  const ChartSet* charts = nullptr;  // with charts needed
  // The report's database, for scratch tables a renderer keeps in SQL
  // rather than in memory (temp schema only).
  Db* db = nullptr;
};

struct RenderEnd {
  Figures total;         // the summary's, of the whole range
  bool matched = false;  // the report had a row
  bool stopped = false;  // a signal stopped the run: nothing more need be made
};

class Renderer {
 public:
  virtual ~Renderer() = default;
  virtual RenderNeeds Needs(ReportKind kind) const = 0;
  // False, with error set (the whole message), when the report cannot be
  // made; then nothing more is called.
  virtual bool Begin(const RenderStart& start, Sink& sink) = 0;
  // False: the period shows no rows (and gets no EndPeriod).
  virtual bool BeginPeriod(const GroupedPeriod& period, Sink& sink) = 0;
  // True: its programs follow.
  virtual bool User(const UserLine& user, Sink& sink) = 0;
  virtual void Program(const UserLine& user, const ProgramLine& program, Sink& sink) = 0;
  virtual void EndUser(const UserLine& user, Sink& sink) = 0;
  virtual bool EndPeriod(Sink& sink) = 0;
  virtual void Row(const DetailedRow& row, Sink& sink) = 0;
  virtual void Row(const DumpRow& row, Sink& sink) = 0;
  virtual void Row(const OverlapRow& row, Sink& sink) = 0;
  virtual bool End(const RenderEnd& end, Sink& sink) = 0;

  std::string error;
};

// Each format's renderer, in its own file.
std::unique_ptr<Renderer> MakeTextRenderer();
std::unique_ptr<Renderer> MakeCsvRenderer();
std::unique_ptr<Renderer> MakeJsonRenderer();
std::unique_ptr<Renderer> MakeJsonlRenderer();  // the json rows, one a line
std::unique_ptr<Renderer> MakeHtmlRenderer();
std::unique_ptr<Renderer> MakeXlsxRenderer();

#endif  // REPORT_RENDER_RENDERER_H_
