#include "tavixrpt.h"

#include <fstream>
#include <sstream>

#include "child_process.h"
#include "dump_import.h"
#include "format_report.h"
#include "report_layout.h"
#include "report_output.h"
#include "report_queries.h"

const char* const kDumpFileName = "TAVIXLOG.TXT";

namespace {

const char* const kIniFileName = "tavixrpt.ini";

constexpr int kDumperOk = 0;
constexpr int kDumperElapsedUnknown = 4;
constexpr int kDumperBadRecord = 8;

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
  for (const BadLine& bad : result.bad_lines) {
    std::string note = log + ": dump line " + std::to_string(bad.line_no) +
                       " not imported: " + bad.reason + ".";
    std::fprintf(io.err, "tavixrpt: %s\n", note.c_str());
    notes.push_back(note);
  }
  return true;
}

bool LayOutReport(Db& db, const Settings& settings, ReportHeading& heading,
                  std::string& text) {
  switch (settings.report) {
    case ReportKind::kSummary: {
      heading.title = "summary";
      Summary summary;
      if (!QuerySummary(db, settings.selection, summary)) return false;
      text = LayOutSummary(heading, summary);
      return true;
    }
    case ReportKind::kDetailed: {
      heading.title = "detailed";
      Detailed detailed;
      if (!QueryDetailed(db, settings.selection, detailed)) return false;
      text = LayOutDetailed(heading, detailed);
      return true;
    }
    case ReportKind::kDump: {
      heading.title = "quick dump";
      std::vector<DumpRow> rows;
      if (!QueryDumpRows(db, settings.selection, rows)) return false;
      text = LayOutDump(heading, rows);
      return true;
    }
  }
  return false;
}

}  // namespace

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

int MakeReport(const Settings& settings, const RptIo& io) {
  std::string problem = CheckSettings(settings);
  if (!problem.empty()) {
    std::fprintf(io.err, "tavixrpt: %s\n", problem.c_str());
    return kExitBadSettings;
  }
  if (io.dumper.empty()) {
    std::fputs("tavixrpt: cannot find tavixdmp beside tavixrpt or on PATH\n", io.err);
    return kExitNoReport;
  }
  Db db;
  if (!OpenDb(db, settings.db) || !CreateTables(db)) {
    std::fprintf(io.err, "tavixrpt: cannot set up the database %s: %s\n", settings.db.c_str(),
                 db.error.c_str());
    return kExitNoReport;
  }
  ReportHeading heading;
  heading.logs = settings.logs;
  heading.selection = settings.selection;
  ImportState state;
  for (const std::string& log : settings.logs) {
    if (!DumpAndImport(db, state, log, io, heading.notes)) return kExitNoReport;
  }
  std::string text, error;
  bool made = settings.format == ReportFormat::kText
                  ? LayOutReport(db, settings, heading, text)
                  : MakeFormattedReport(db, settings, heading, text);
  if (!made) {
    std::fprintf(io.err, "tavixrpt: cannot query the database: %s\n", db.error.c_str());
    return kExitNoReport;
  }
  if (!DeliverReport(text, settings, io.out, error)) {
    std::fprintf(io.err, "tavixrpt: %s\n", error.c_str());
    return kExitNoReport;
  }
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
  if (flags.help) {
    std::fputs(kUsage, io.out);
    return kExitReportMade;
  }
  bool menu = flags.menu || (settings.logs.empty() && io.in_is_terminal);
  if (!menu) return MakeReport(settings, io);

  // The menu starts from the saved settings, with the command line over them.
  settings = Settings{};
  LoadIni(kIniFileName, settings);
  ParseCommandLine(args, settings, flags);
  for (;;) {
    MenuAction action = RunMenu(settings, io.in, io.out);
    std::string error;
    if (!SaveIni(kIniFileName, settings, error)) {
      std::fprintf(io.err, "tavixrpt: %s\n", error.c_str());
    }
    if (action == MenuAction::kQuit) return kExitReportMade;
    std::fflush(io.out);
    MakeReport(settings, io);
    std::fflush(io.err);
  }
}
