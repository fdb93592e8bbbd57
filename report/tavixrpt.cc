#include "tavixrpt.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "child_process.h"
#include "dump_import.h"
#include "log_import.h"
#include "log_store.h"
#include "report_layout.h"
#include "report_output.h"
#include "report_queries.h"

namespace {

const char* const kIniFileName = "tavixrpt.ini";

constexpr int kDumperElapsedUnknown = 4;
constexpr int kDumperBadRecord = 8;

void AddLogNotes(const StoredLog& log, const std::string& name, std::vector<std::string>& notes) {
  if (log.dumper_exit == kDumperElapsedUnknown) {
    notes.push_back(name + ": some elapsed times could not be established.");
  } else if (log.dumper_exit == kDumperBadRecord) {
    notes.push_back(name + ": the dump stopped at a bad record; the rest is left out.");
  }
}

// The heading's logs and their notes, from the database.
bool FillHeading(RunState& run, const Settings& settings, ReportHeading& heading) {
  heading.selection = settings.selection;
  heading.all_logs = settings.all_logs;
  std::vector<StoredLog> logs;
  std::vector<std::string> names;
  if (settings.all_logs) {
    if (!QueryStoredLogs(run.db, logs)) return false;
    for (const StoredLog& log : logs) names.push_back(log.name);
  } else {
    for (size_t i = 0; i < run.chosen.size(); ++i) {
      StoredLog log;
      if (!QueryStoredLog(run.db, run.chosen[i], log)) return false;
      logs.push_back(log);
      names.push_back(run.names_given[i]);
    }
  }
  for (size_t i = 0; i < logs.size(); ++i) {
    heading.logs.push_back(
        {names[i], logs[i].real_path, logs[i].records, logs[i].first_date, logs[i].last_date});
    AddLogNotes(logs[i], names[i], heading.notes);
  }
  heading.notes.insert(heading.notes.end(), run.notes.begin(), run.notes.end());
  return true;
}

// Where the pieces of a report go: straight to the screen as they come;
// for a file or the printer, collected and delivered whole.
struct ReportPieces {
  const Settings* settings = nullptr;
  FILE* screen = nullptr;
  std::string text;
  bool failed = false;
};

void Put(ReportPieces& out, const std::string& piece) {
  if (out.settings->output != OutputKind::kScreen) {
    out.text += piece;
  } else if (!out.failed && std::fwrite(piece.data(), 1, piece.size(), out.screen) != piece.size()) {
    out.failed = true;
  }
}

bool Deliver(ReportPieces& out, std::string& error) {
  if (out.settings->output == OutputKind::kScreen) {
    if (std::fflush(out.screen) != 0 || out.failed) {
      error = std::string("cannot write the report: ") + std::strerror(errno);
      return false;
    }
    return true;
  }
  return DeliverReport(out.text, *out.settings, out.screen, error);
}

bool WriteReport(Db& db, const Settings& settings, ReportHeading& heading, ReportPieces& out,
                 std::string& error) {
  StreamLayout layout;
  switch (settings.report) {
    case ReportKind::kSummary: {
      heading.kind = ReportKind::kSummary;
      heading.title = "summary";
      Summary summary;
      if (!QuerySummary(db, settings.selection, summary)) {
        error = db.error;
        return false;
      }
      Put(out, LayOutSummary(heading, summary));
      return true;
    }
    case ReportKind::kDetailed: {
      heading.kind = ReportKind::kDetailed;
      heading.title = "detailed";
      DetailedCursor cursor;
      if (!OpenDetailedRows(db, settings.selection, cursor)) {
        error = cursor.error;
        return false;
      }
      Put(out, BeginDetailedText(layout, heading));
      DetailedRow row;
      while (!out.failed && StopSignal() == 0 && NextDetailedRow(cursor, row)) {
        Put(out, DetailedRowText(layout, row));
      }
      if (!cursor.error.empty()) {
        error = cursor.error;
        return false;
      }
      Put(out, EndDetailedText(layout));
      return true;
    }
    case ReportKind::kDump: {
      heading.kind = ReportKind::kDump;
      heading.title = "quick dump";
      DumpCursor cursor;
      if (!OpenDumpRows(db, settings.selection, cursor)) {
        error = cursor.error;
        return false;
      }
      Put(out, BeginDumpText(layout, heading));
      DumpRow row;
      while (!out.failed && StopSignal() == 0 && NextDumpRow(cursor, row)) {
        Put(out, DumpRowText(layout, row));
      }
      if (!cursor.error.empty()) {
        error = cursor.error;
        return false;
      }
      Put(out, EndDumpText(layout));
      return true;
    }
  }
  return false;
}

// --keep-dump: a new file, made here and now, never one that was there.
int CreateDumpCopy(const std::string& path, std::string& error) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "cannot create the dump copy " + path + ": " + std::strerror(errno) +
            (errno == EEXIST ? " (it is never overwritten)" : "");
  }
  return fd;
}

}  // namespace

int MakeReport(const Settings& settings, const RptIo& io) {
  std::string problem = CheckSettings(settings);
  if (!problem.empty()) {
    std::fprintf(io.err, "tavixrpt: %s\n", problem.c_str());
    return kExitBadSettings;
  }
  RunState run;
  std::string error;
  if (!OpenLogStore(run.db, settings.db, error)) {
    std::fprintf(io.err, "tavixrpt: %s\n", error.c_str());
    return kExitNoReport;
  }
  if (!settings.keep_dump.empty()) {
    run.keep_fd = CreateDumpCopy(settings.keep_dump, error);
    if (run.keep_fd < 0) {
      std::fprintf(io.err, "tavixrpt: %s\n", error.c_str());
      return kExitNoReport;
    }
  }
  if (isatty(fileno(io.err))) run.progress.fd = fileno(io.err);
  run.progress.total = TotalSize(settings.logs);
  bool ok = true;
  for (const std::string& log : settings.logs) {
    if (!TakeLog(run, log, io.dumper, error)) {
      ok = false;
      break;
    }
  }
  if (run.keep_fd >= 0) {
    // A copy of a failed run is emptied, so that no part of a dump looks whole.
    if (!ok && ftruncate(run.keep_fd, 0) != 0) error += " (the dump copy could not be emptied)";
    close(run.keep_fd);
  }
  if (!ok) {
    if (StopSignal() == 0) std::fprintf(io.err, "tavixrpt: %s\n", error.c_str());
    return kExitNoReport;
  }
  // One read transaction: the report sees one state of the database.
  ReportHeading heading;
  ReportPieces out;
  out.settings = &settings;
  out.screen = io.out;
  if (!ExecSql(run.db, "BEGIN") || (settings.all_logs && !ChooseAllLogs(run.db)) ||
      !FillHeading(run, settings, heading) || !WriteReport(run.db, settings, heading, out, error)) {
    if (error.empty()) error = DbProblem(run.db);
    Rollback(run.db);
    if (StopSignal() == 0) std::fprintf(io.err, "tavixrpt: cannot query the database: %s\n",
                                        error.c_str());
    return kExitNoReport;
  }
  ExecSql(run.db, "COMMIT");
  if (StopSignal() != 0) return kExitNoReport;
  if (!Deliver(out, error)) {
    std::fprintf(io.err, "tavixrpt: %s\n", error.c_str());
    return kExitNoReport;
  }
  return kExitReportMade;
}

int ListLogs(const Settings& settings, const RptIo& io) {
  Db db;
  std::string error;
  std::vector<StoredLog> logs;
  if (!OpenLogStore(db, settings.db, error)) {
    std::fprintf(io.err, "tavixrpt: %s\n", error.c_str());
    return kExitNoReport;
  }
  if (!QueryStoredLogs(db, logs)) {
    std::fprintf(io.err, "tavixrpt: cannot query the database: %s\n", db.error.c_str());
    return kExitNoReport;
  }
  std::string text = LayOutStoredLogs(logs);
  if (std::fwrite(text.data(), 1, text.size(), io.out) != text.size() ||
      std::fflush(io.out) != 0) {
    std::fprintf(io.err, "tavixrpt: cannot write the list: %s\n", std::strerror(errno));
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
  if (flags.list_logs) return ListLogs(settings, io);
  bool menu = flags.menu || (settings.logs.empty() && !settings.all_logs && io.in_is_terminal);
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
