/*
 * Takes the tool from its arguments to an exit code: one report straight away, or a menu that asks
 * for reports until the user quits, both made by MakeReport. Logs are dumped and imported one at a
 * time through a single dump file name, so each dump is read before the next is made. The report
 * is then rendered from the database, not from the dumps. Notes gathered during the import travel
 * in the ReportHeading to the renderers. Problems go to io.err, apart from the report itself.
 */
#include "tavixrpt.h"

#include <fstream>
#include <sstream>

#include "child_process.h"
#include "dump_import.h"
#include "format_report.h"
#include "report_output.h"
#include "report_queries.h"
#include "render_text.h"

const char* const kDumpFileName = "TAVIXLOG.TXT";

namespace {

const char* const kIniFileName = "tavixrpt.ini";

// Codes 0, 4 and 8 all leave a dump that is imported, the last two with a note in the report; any
// other code ends the run.
constexpr int kDumperOk = 0;
constexpr int kDumperElapsedUnknown = 4;
constexpr int kDumperBadRecord = 8;

// Binary mode keeps the dump's CR LF ends and odd bytes as they are. An empty file still gives
// true with an empty text: inserting nothing sets failbit only on bytes, which is not checked.
bool ReadWholeFile(const std::string& path, std::string& text) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::ostringstream bytes;
  bytes << file.rdbuf();
  text = bytes.str();
  return true;
}

// Dumps and imports one log; false (with the message written) when the
// report cannot go on.
bool DumpAndImport(Db& db, ImportState& state, const std::string& log, const RptIo& io,
                   std::vector<std::string>& notes) {
  DumperRun run;
  if (!RunDumper(io.dumper, log, kDumpFileName, run)) {
    std::fprintf(io.err, "tavixrpt: %s\n", run.error.c_str());
    return false;
  }
  if (run.exit_code == kDumperElapsedUnknown) {
    notes.push_back(log + ": some elapsed times could not be established.");
  } else if (run.exit_code == kDumperBadRecord) {
    notes.push_back(log + ": the dump stopped at a bad record; the rest is left out.");
  } else if (run.exit_code != kDumperOk) {
    // The cleaned messages end in their own line feed, so the format adds none.
    std::fprintf(io.err, "tavixrpt: tavixdmp could not dump %s (exit code %d):\n%s",
                 log.c_str(), run.exit_code, CleanDumperMessages(run.messages).c_str());
    return false;
  }
  std::string dump;
  if (!ReadWholeFile(kDumpFileName, dump)) {
    std::fprintf(io.err, "tavixrpt: cannot read %s\n", kDumpFileName);
    return false;
  }
  ImportResult result;
  if (!ImportDump(db, state, log, dump, result)) {
    std::fprintf(io.err, "tavixrpt: cannot import the dump of %s: %s\n", log.c_str(),
                 db.error.c_str());
    return false;
  }
  // A bad line does not stop the run. It is told at once on io.err and again in the notes, which
  // go with the report.
  for (const BadLine& bad : result.bad_lines) {
    std::string note = log + ": dump line " + std::to_string(bad.line_no) +
                       " not imported: " + bad.reason + ".";
    std::fprintf(io.err, "tavixrpt: %s\n", note.c_str());
    notes.push_back(note);
  }
  return true;
}

// Writes the report to sink; matched is false when it had no row.
bool RenderReport(Db& db, const Settings& settings, ReportHeading& heading, Sink& sink,
                  bool& matched) {
  // The order of these tests matters: other formats leave first, so what follows deals with text
  // alone. A text summary with top = 5 goes to MakeTextSummaryLayout; one with no period, sorted
  // by name and top = 0 reaches the switch.
  if (settings.format != ReportFormat::kText) {
    return MakeFormattedReport(db, settings, heading, sink, matched);
  }
  if (settings.report == ReportKind::kSummary &&
      (settings.by != PeriodLevel::kNone || settings.sort != SortKey::kName || settings.top > 0)) {
    return MakeTextSummaryLayout(db, settings, heading, sink, matched);
  }
  // The title is set before the heading is rendered. An empty result is rendered too and only
  // clears matched; false is kept for a failed query.
  switch (settings.report) {
    case ReportKind::kSummary: {
      heading.title = "summary";
      Summary summary;
      if (!QuerySummary(db, settings.selection, summary)) return false;
      RenderTextSummary(heading, summary, sink);
      matched = !summary.users.empty();
      return true;
    }
    case ReportKind::kDetailed: {
      heading.title = "detailed";
      Detailed detailed;
      if (!QueryDetailed(db, settings.selection, detailed)) return false;
      RenderTextDetailed(heading, detailed, sink);
      matched = !detailed.users.empty();
      return true;
    }
    case ReportKind::kDump: {
      heading.title = "quick dump";
      std::vector<DumpRow> rows;
      if (!QueryDumpRows(db, settings.selection, rows)) return false;
      RenderTextDump(heading, rows, sink);
      matched = !rows.empty();
      return true;
    }
  }
  return false;
}

}  // namespace

// Control characters go before the blank test, so a line holding only CR counts as blank. For
// example "\aBad record\r\n\r\n" becomes "  Bad record\n".
std::string CleanDumperMessages(const std::string& messages) {
  std::string out, line;
  std::istringstream lines(messages);
  while (std::getline(lines, line)) {
    std::string clean;
    for (char c : line) {
      if (c != '\a' && c != '\r') clean += c;
    }
    if (clean.find_first_not_of(' ') == std::string::npos) continue;
    if (clean.find("LOG DUMPER -- Version") != std::string::npos) continue;
    out += "  " + clean + "\n";
  }
  return out;
}

// Problems found up to opening the target give kExitBadSettings, later ones kExitNoReport. Once
// the target is open, every return closes it exactly once.
int MakeReport(const Settings& settings, const RptIo& io) {
  std::string problem = CheckSettings(settings);
  if (problem.empty()) problem = CheckCodePage(settings.code_page);
  // A wrong output file is refused before any work.
  ReportTarget target;
  // The target is given the bare descriptor, which bypasses stdio's buffer; text still held there,
  // such as the menu's, has to go out first.
  std::fflush(io.out);
  if (problem.empty()) problem = OpenReportTarget(settings, fileno(io.out), target);
  if (!problem.empty()) {
    std::fprintf(io.err, "tavixrpt: %s\n", problem.c_str());
    return kExitBadSettings;
  }
  std::string error;
  // For failures while the target is open. An empty message means that the cause has already been
  // written, as DumpAndImport does.
  auto fail = [&](const std::string& message) {
    CloseReportTarget(target, false, error);
    if (!message.empty()) std::fprintf(io.err, "tavixrpt: %s\n", message.c_str());
    return kExitNoReport;
  };
  if (io.dumper.empty()) return fail("cannot find tavixdmp beside tavixrpt or on PATH");
  Db db;
  if (!OpenDb(db, settings.db) || !CreateTables(db)) {
    return fail("cannot set up the database " + settings.db + ": " + db.error);
  }
  ReportHeading heading;
  heading.logs = settings.logs;
  heading.selection = settings.selection;
  heading.code_page = settings.code_page;
  ImportState state;
  for (const std::string& log : settings.logs) {
    if (!DumpAndImport(db, state, log, io, heading.notes)) return fail("");
  }
  bool matched = true;
  if (!RenderReport(db, settings, heading, target.sink, matched)) {
    return fail("cannot query the database: " + db.error);
  }
  // A reader that stops early (head) ends the report quietly, as a filter.
  FlushSink(target.sink);
  // Asked after the flush, because a closed pipe shows itself only when something is written to
  // it.
  if (ReaderWentAway(target)) {
    CloseReportTarget(target, false, error);
    return kExitReportMade;
  }
  // The report counts as made only once this close succeeds. A failure here does not go through
  // fail, which would close the target again.
  if (!CloseReportTarget(target, true, error)) {
    std::fprintf(io.err, "tavixrpt: %s\n", error.c_str());
    return kExitNoReport;
  }
  // Finding nothing is no failure: the report is out and the exit code stays kExitReportMade.
  if (!matched) std::fprintf(io.err, "tavixrpt: %s\n", kNothingMatched);
  return kExitReportMade;
}

int RunTavixRpt(const std::vector<std::string>& args, const RptIo& io) {
  Settings settings;
  CommandLine flags;
  std::string problem = ParseCommandLine(args, settings, flags);
  if (!problem.empty()) {
    std::fprintf(io.err, "tavixrpt: %s\n%s", problem.c_str(), kUsage);
    return kExitBadSettings;
  }
  if (flags.help || flags.version) {
    std::fputs(flags.help ? kUsage : kVersionText, io.out);
    // Output is buffered, so a full disk may show only at the flush; its result decides the exit
    // code.
    return std::fflush(io.out) == 0 ? kExitReportMade : kExitNoReport;
  }
  // Without logs the menu opens only at a terminal, so a script's run does not wait for choices.
  bool menu = flags.menu || (settings.logs.empty() && io.in_is_terminal);
  if (!menu) return MakeReport(settings, io);

  // The menu starts from the saved settings, with the command line over them.
  settings = Settings{};
  LoadIni(kIniFileName, settings);
  // The same arguments were parsed without a problem above; this second pass puts them over the
  // values from the ini file.
  ParseCommandLine(args, settings, flags);
  int last_code = kExitReportMade;  // of the last report asked for in the menu
  for (;;) {
    MenuAction action = RunMenu(settings, io.in, io.out);
    std::string error;
    // Saved after each menu action, quitting included; a failure is told but does not stop the
    // report.
    if (!SaveIni(kIniFileName, settings, error)) {
      std::fprintf(io.err, "tavixrpt: %s\n", error.c_str());
    }
    if (action == MenuAction::kQuit) return last_code;
    std::fflush(io.out);
    last_code = MakeReport(settings, io);
    // The message must be out before the line below refers to it as "above".
    std::fflush(io.err);
    if (last_code != kExitReportMade) {
      std::fputs("The report was not made; see the message above.\n", io.out);
    } else if (settings.output == OutputKind::kFile) {
      std::fprintf(io.out, "Report written to %s.\n", ShownLocalText(settings.file).c_str());
    } else if (settings.output == OutputKind::kPrinter) {
      std::fputs("Report sent to the printer.\n", io.out);
    }
    // A person at a terminal reads the report before the menu covers it.
    if (io.in_is_terminal && (settings.output == OutputKind::kScreen || last_code != 0)) {
      std::fputs("Press Enter for the menu.", io.out);
      std::fflush(io.out);
      int c = 0;
      while ((c = std::fgetc(io.in)) != EOF && c != '\n') {
      }
      // With the input at its end the menu could read no further choice, so the run ends with the
      // last report's code.
      if (c == EOF) return last_code;
    }
  }
}
