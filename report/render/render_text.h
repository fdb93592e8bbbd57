// The three reports as text for 80 columns: a heading with the title, the
// logs, the date range and the selection; then the figures, numbers
// right-aligned, hours with two decimals. Lines end with LF.
//
// Every text from a log goes through shown_text: decoded from its code page,
// control characters as pictures, a name's blanks at its ends and an empty
// name in a visible form (ShownName). Columns are laid out by characters
// shown.
// A figure is never cut: a summary column widens to its widest figure, and a
// figure too wide for its column in a detailed row pushes the rest of that
// row right, always behind a blank. A program name too long for its column
// is shown as "…" and its end while no other name shows the same way; else
// it is shown whole on a line of its own with its figures on the next line
// (the detailed report, which is written as it goes, always does that). An
// account too long for its column always goes whole on a line of its own:
// a forged end must never read as a label.

#ifndef REPORT_RENDER_RENDER_TEXT_H_
#define REPORT_RENDER_RENDER_TEXT_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/report_model.h"
#include "base/sink.h"
#include "base/shown_text.h"
#include "base/temp_file.h"
#include "render/footnotes.h"
#include "render/format_names.h"
#include "render/renderer.h"

// The summary, held whole.
void RenderTextSummary(const ReportHeading& heading, const Summary& summary, Sink& sink);

// The same a row at a time, for any number of rows: the rows are measured
// (each column as wide as its widest figure, the footnotes they need) and
// kept, formatted, in an unnamed temporary file, then written from it. A
// program name too long for its column shows "…" and its end unless
// another row's name shows the same: the caller finds that out from the
// tails measuring tells it of, by SQL or in memory.
constexpr int kTextSummaryColumns = 7;

struct TextSummary {
  ReportHeading heading;
  bool by_program = false;
  Figures total;
  int widths[kTextSummaryColumns] = {};
  Footnotes notes;            // of the rows measured
  int64_t rows = 0;          // rows kept, the total not counted
  Figures user;              // of the user in hand, whose rows' shares are of it
  std::string dos_prompt_record;  // its DOS prompt's row, kept after its programs
  std::string record;        // the row in hand, as kept
  bool dos_pending = false;
  TempFile kept;             // the rows measured
  std::string error;         // why they could not be kept or read back
  NameTexts programs;        // programs' names as shown
};

// A program row's name cut to the width of its column ("…" and its end):
// beside a runs count at least TextSummaryNarrowFrom wide (known once every
// row is measured: the runs column's width) the narrow one shows, else the
// wide one. cut: either begins with "…" (else the name shows whole, like no
// other name).
struct TextSummaryTails {
  bool cut = false;
  std::string wide, narrow;
  std::string name;        // as shown, when cut
  size_t runs_width = 0;   // of its runs count
};

// Starts it; the rows are kept in memory, or in a file made once they
// outgrow it (a failure of which WriteTextSummary says).
void BeginTextSummary(TextSummary& t, const ReportHeading& heading, const Figures& total);
// A user's row and its DOS prompt's; then its programs, each with its tails.
void MeasureTextSummaryUser(TextSummary& t, const UserSummary& user);
void MeasureTextSummaryProgram(TextSummary& t, const ProgramFigures& program,
                               TextSummaryTails& tails);
size_t TextSummaryNarrowFrom(const TextSummary& t);
// The rows, the total and the footnotes. shared tells whether more than one
// name shows a tail; false when it fails, or the rows cannot be read.
bool WriteTextSummary(TextSummary& t,
                      const std::function<bool(const std::string& tail, bool& shared)>& shared,
                      Sink& sink);

// --logs: the logs the database holds.
void RenderTextStoredLogs(const std::vector<StoredLog>& logs, Sink& sink);

// The detailed and dump reports, written row by row as a query hands them
// out: Begin, then a row at a time; a dump ends with EndTextDump, a
// detailed report with its kTotal row.
struct TextRenderer {
  ReportHeading heading;
  CodePage code_page = CodePage::k437;
  int64_t rows = 0;           // runs or dump lines written
  std::string log;            // the PC of the last run or dump line
  Footnotes notes;            // of the rows written
  std::string account;        // overlaps: the account of the last pair
  bool totals = false;        // overlaps: the totals' heading is written
  // overlaps: PCs' names and their column as shown, a few thousand at most
  std::unordered_map<std::string, std::string> pc_fields;
  std::string out;            // overlaps: the text of a row, its room kept
};

void BeginTextDetailed(TextRenderer& r, const ReportHeading& heading, Sink& sink);
// Any row of the detailed cursor; its kTotal row ends the report.
void AddTextDetailedRow(TextRenderer& r, const DetailedRow& row, Sink& sink);

void BeginTextDump(TextRenderer& r, const ReportHeading& heading, Sink& sink);
void AddTextDumpRow(TextRenderer& r, const DumpRow& row, Sink& sink);
void EndTextDump(TextRenderer& r, Sink& sink);

// The overlaps report, written row by row as its cursor hands them out:
// Begin, then a row at a time; its kTotal row ends the report.
void BeginTextOverlaps(TextRenderer& r, const ReportHeading& heading, Sink& sink);
void AddTextOverlapRow(TextRenderer& r, const OverlapRow& row, Sink& sink);

// Whole row lists, for tests and small reports.
void RenderTextDetailed(const ReportHeading& heading, const std::vector<DetailedRow>& rows,
                        Sink& sink);
void RenderTextDump(const ReportHeading& heading, const std::vector<DumpRow>& rows, Sink& sink);

// Pieces, right-aligned in width: hours with two decimals; a keystroke count
// followed by '*' when some of it was shown in thousands, else a blank; a
// percentage with one decimal (blank when whole is 0); keys per hour
// (blank when hours is 0). A piece wider than width comes whole, behind a
// blank.
std::string FormatHoursColumn(double hours, int width);
std::string FormatKeysColumn(int64_t keys, bool rounded, int width);
std::string FormatPercentColumn(double part, double whole, int width);
std::string FormatKeysPerHourColumn(int64_t keys, double hours, int width);

#endif  // REPORT_RENDER_RENDER_TEXT_H_
