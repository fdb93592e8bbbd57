#include "cli/tavixrpt.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>
#include <string_view>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/child_process.h"
#include "cli/report_driver.h"
#include "store/import_jobs.h"
#include "store/log_import.h"
#include "store/log_store.h"
#include "store/name_fold.h"
#include "render/render_text.h"
#include "render/renderer.h"
#include "cli/report_output.h"
#include "query/report_queries.h"
#include "base/shown_text.h"
#include "store/store_check.h"
#include "cli/terminal_line.h"
#include "tavixdmp.h"  // the dumper's exit codes, as stored with each log

namespace {

const char* const kIniFileName = "tavixrpt.ini";

// Every message goes out through here: the names of logs and files in it
// (and the dumper's words about them) never reach the terminal raw.
void Say(FILE* err, const std::string& message) {
  std::string out = "tavixrpt: ";
  std::string_view rest = message;
  while (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
  for (size_t at = 0;;) {
    size_t end = rest.find('\n', at);
    out += ShownLocalText(rest.substr(at, end == std::string_view::npos ? end : end - at));
    out += "\n";
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  std::fputs(out.c_str(), err);
}

// Said when standard output was closed at the start (>&-) and the run was
// to write there.
const char* const kOutputClosed = "standard output is closed; nothing written there reaches anyone";

// Standard error redirected into a file of the run (2>> LOG): refused with
// exit 1 and, as anything said would go into that file, without a word.
bool MessagesGoAstray(const Settings& settings, const std::vector<std::string>& stored_logs,
                      const RptIo& io) {
  return !CheckMessageTarget(settings, stored_logs, fileno(io.err)).empty();
}

// A command line that could not be read names its files nowhere for sure:
// each of its words, each value behind an '=', and each value run on to
// short forms (-hoFILE) is taken for a log.
bool MessagesGoAstray(const std::vector<std::string>& args, const RptIo& io) {
  Settings settings;
  for (const std::string& arg : args) {
    settings.logs.push_back(arg);
    size_t equals = arg.find('=');
    if (equals != std::string::npos) settings.logs.push_back(arg.substr(equals + 1));
    std::string value = ShortFormValue(arg);
    if (!value.empty()) settings.logs.push_back(value);
  }
  return MessagesGoAstray(settings, {}, io);
}

void AddLogNotes(const StoredLog& log, const std::string& name, std::vector<std::string>& notes) {
  if (log.dumper_exit == kExitElapsedUnknown) {
    notes.push_back(name + ": some elapsed times could not be established.");
  } else if (log.dumper_exit == kExitBadRecord) {
    notes.push_back(name + ": the dump stopped at a bad record; the rest is left out.");
  }
}

// The heading's logs and their notes, from the database: every stored log,
// or (run given) the run's chosen ones; with --pc only those of the PCs
// chosen (KeepSelectedPcs ran), and only their notes. A stored file that is
// gone or changed is said whatever its PC: it is news of the database, and
// the PC of the content now in that file is not known.
bool FillHeadingLogs(Db& db, RunState* run, const Settings& settings,
                     ReportHeading& heading) {
  heading.selection = settings.selection;
  heading.all_logs = settings.all_logs;
  heading.code_page = settings.code_page;
  std::set<std::string> chosen_pcs;
  bool by_pc = !settings.selection.pc.empty();
  if (by_pc && !QueryChosenPcs(db, chosen_pcs)) return false;
  auto covered = [&](const StoredLog& log) { return !by_pc || chosen_pcs.count(log.pc) > 0; };
  std::vector<StoredLog> logs;
  std::vector<std::string> names;
  if (settings.all_logs) {
    if (!QueryStoredLogs(db, logs)) return false;
    NoteStoredFiles(logs, heading.notes);
    std::erase_if(logs, [&](const StoredLog& log) { return !covered(log); });
    for (const StoredLog& log : logs) names.push_back(log.name);
    // Files of one content: the report counts it once, under the first.
    std::map<std::string, size_t> first_of;
    for (size_t i = 0; i < logs.size(); ++i) {
      auto [at, is_first] = first_of.emplace(logs[i].hash, i);
      if (!is_first) {
        heading.notes.push_back(names[i] + " holds the same log as " + names[at->second] +
                                "; it is counted once.");
      }
    }
  } else if (run != nullptr) {
    for (size_t i = 0; i < run->chosen.size(); ++i) {
      StoredLog log;
      if (!QueryChosenLog(*run, i, log)) return false;
      if (!covered(log)) continue;
      logs.push_back(log);
      names.push_back(run->names_given[i]);
    }
  }
  for (size_t i = 0; i < logs.size(); ++i) {
    heading.logs.push_back(
        {names[i], logs[i].real_path, logs[i].records, logs[i].first_date, logs[i].last_date,
         logs[i].pc});
    AddLogNotes(logs[i], names[i], heading.notes);
  }
  return true;
}

void AddNameNotes(const Settings& settings, ReportHeading& heading) {
  // A name the code page cannot hold is in no log: said, not guessed at.
  std::string bytes;
  for (const auto& [what, name] : {std::pair<const char*, const std::string&>{"user", settings.selection.user},
                                   {"program", settings.selection.program}}) {
    if (!name.empty() && !EncodeInCodePage(name, settings.code_page, bytes)) {
      heading.notes.push_back(std::string("The ") + what + " " + name +
                              " is not UTF-8 text that code page " +
                              CodePageName(settings.code_page) + " can hold; it matches nothing.");
    }
  }
}

bool FillHeading(RunState& run, const Settings& settings, ReportHeading& heading) {
  if (!FillHeadingLogs(run.db, &run, settings, heading)) return false;
  // The import's notes: of a file's content changed, whatever its PC (news
  // of the database, as a stored file gone); of how a log is counted, only
  // for the logs the report covers.
  std::set<std::string> chosen_pcs;
  bool by_pc = !settings.selection.pc.empty();
  if (by_pc && !QueryChosenPcs(run.db, chosen_pcs)) return false;
  for (size_t i = 0; i < run.notes.size(); ++i) {
    std::string pc;
    bool counts = by_pc && run.note_logs[i] != 0;
    if (counts && !QueryLogPc(run.db, run.note_logs[i], pc)) return false;
    if (!counts || chosen_pcs.count(pc) > 0) heading.notes.push_back(run.notes[i]);
  }
  AddNameNotes(settings, heading);
  return true;
}

// The heading and the report, in one read transaction: the report sees one
// state of the database. False with error, the whole message.
bool ReportInOneRead(RunState& run, const Settings& settings, Sink& sink, bool& matched,
                     std::string& error) {
  ReportHeading heading;
  if (!ExecSql(run.db, "BEGIN") || (settings.all_logs && !ChooseAllLogs(run.db)) ||
      !KeepSelectedPcs(run.db, settings.selection) ||
      !FillHeading(run, settings, heading)) {
    error = kQueryFailed + DbProblem(run.db);
    Rollback(run.db);
    return false;
  }
  if (!WriteReport(run.db, settings, heading, sink, matched, error)) {
    Rollback(run.db);
    return false;
  }
  ExecSql(run.db, "COMMIT");
  return true;
}

// --keep-dump: a new file, made here and now, never one that was there.
int CreateDumpCopy(const std::string& path, std::string& error) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "cannot create the dump copy " + path + ": " + std::strerror(errno) +
            (errno == EEXIST ? " (an existing file is never overwritten)" : "");
  }
  return fd;
}

int ListLogs(const Settings& settings, const RptIo& io) {
  Db db;
  StoreWatch watch;
  std::string error;
  std::vector<StoredLog> logs;
  if (!OpenLogStoreToRead(db, settings.db, error, &watch)) {
    Say(io.err, error);
    return kExitNoReport;
  }
  if (!QueryStoredLogs(db, logs)) {
    std::string damage = DamageProblem(db, settings.db);
    Say(io.err, damage.empty() ? "cannot query the database: " + db.error : damage);
    return kExitNoReport;
  }
  if (!CheckUnwrittenWhileRead(watch, settings.db, error)) {
    Say(io.err, error);
    return kExitNoReport;
  }
  std::fflush(io.out);
  Sink sink;
  sink.fd = fileno(io.out);
  RenderTextStoredLogs(logs, sink);
  if (!FlushSink(sink) && sink.error != EPIPE) {
    Say(io.err, std::string("cannot write the list: ") + std::strerror(sink.error));
    return kExitNoReport;
  }
  return kExitReportMade;
}

// --jobs, else one dumper per core.
int JobsOf(const Settings& settings) {
  if (settings.jobs > 0) return settings.jobs;
  unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(std::min<unsigned>(cores, kMostJobs));
}

// --check and --rebuild: their findings on standard output, their failure
// as a message.
int CheckOrRebuild(const Settings& settings, const RptIo& io, bool rebuild) {
  std::fflush(io.out);
  std::string error;
  int code = rebuild ? RebuildStore(settings.db, io.dumper, JobsOf(settings), io.out, error)
                     : CheckStore(settings.db, io.out, error);
  if (!error.empty() && StopSignal() == 0) Say(io.err, error);
  if (std::fflush(io.out) != 0 && errno != EPIPE) {
    Say(io.err, std::string("cannot write to standard output: ") + std::strerror(errno));
    return kExitNoReport;
  }
  return code;
}

// --name-pc OLD=NEW...: each PC renamed in one transaction, all or none;
// what changed on standard output.
int RenamePcs(const Settings& settings, const CommandLine& flags, const RptIo& io) {
  Db db;
  std::string error;
  struct stat info;
  if (lstat(settings.db.c_str(), &info) != 0 && errno == ENOENT) {
    Say(io.err, "no database at " + settings.db);
    return kExitNoReport;
  }
  if (!OpenLogStore(db, settings.db, error)) {
    Say(io.err, error);
    return kExitNoReport;
  }
  if (!ExecSql(db, "BEGIN IMMEDIATE")) {
    Say(io.err, StoreProblem(db, settings.db));
    return kExitNoReport;
  }
  std::vector<std::string> said;
  for (const std::string& rename : flags.pc_renames) {
    std::string old_name, new_name;
    SplitPcRename(rename, old_name, new_name);
    PcRename result;
    if (!RenamePc(db, old_name, new_name, result)) {
      Say(io.err, StoreProblem(db, settings.db));
      Rollback(db);
      return kExitNoReport;
    }
    std::string problem;
    if (result.joined > 0 && result.renamed == 0) {
      problem = "the PC name " + new_name + " is spelt " + result.joined_spelling +
                " in the database; give it so to make one PC of them";
    } else if (result.renamed == 0) {
      problem = "no stored log is of a PC named " + old_name + " (tavixrpt --logs lists them)";
    }
    if (!problem.empty()) {
      Say(io.err, problem + "; nothing is renamed");
      Rollback(db);
      return kExitBadSettings;
    }
    said.push_back(old_name + " is now " + new_name + " (" + std::to_string(result.renamed) +
                   (result.renamed == 1 ? " log" : " logs") +
                   (result.joined > 0 ? ", with " + std::to_string(result.joined) +
                                            (result.joined == 1 ? " log" : " logs") +
                                            " of that name"
                                      : "") +
                   ")");
  }
  if (!ExecSql(db, "COMMIT")) {
    Say(io.err, StoreProblem(db, settings.db));
    Rollback(db);
    return kExitNoReport;
  }
  for (const std::string& line : said) std::fprintf(io.out, "%s\n", ShownLocalText(line).c_str());
  if (std::fflush(io.out) != 0 && errno != EPIPE) {
    Say(io.err, std::string("cannot write to standard output: ") + std::strerror(errno));
    return kExitNoReport;
  }
  return kExitReportMade;
}

// The real paths of the stored logs that a report over all of them covers.
bool CoveredStoredLogs(Db& db, const Settings& settings, std::vector<std::string>& paths) {
  std::vector<StoredLog> logs;
  if (settings.all_logs && !QueryStoredLogs(db, logs)) return false;
  for (const StoredLog& log : logs) paths.push_back(log.real_path);
  return true;
}

}  // namespace

bool FillAllLogsHeading(Db& db, const Settings& settings, ReportHeading& heading) {
  Settings all = settings;
  all.all_logs = true;
  if (!FillHeadingLogs(db, nullptr, all, heading)) return false;
  AddNameNotes(all, heading);
  return true;
}

namespace {

// The checks made before any work: the settings, and where the report and
// the messages go. 0 when the run may go on, else its exit code (said).
int CheckRunStart(const Settings& settings, const RptIo& io) {
  // Messages must not go into a file of the run; checked, like the output,
  // here and against the stored logs once the database is open.
  if (MessagesGoAstray(settings, {}, io)) return kExitBadSettings;
  std::string problem = CheckSettings(settings);
  if (problem.empty()) problem = CheckCodePage(settings.code_page);
  // A wrong output file is refused before any work: here against the logs
  // named and the database, and once the database is open against the
  // stored logs the report covers.
  std::fflush(io.out);
  if (problem.empty()) problem = CheckReportTarget(settings, fileno(io.out));
  if (problem.empty()) problem = CheckDumpCopy(settings);
  if (!problem.empty()) {
    Say(io.err, problem);
    return kExitBadSettings;
  }
  if (settings.output == OutputKind::kScreen && io.out_closed) {
    Say(io.err, kOutputClosed);
    return kExitNoReport;
  }
  return 0;
}

// Imports the logs named (those not stored yet), with progress for a
// person watching and the dump copy emptied when the import failed.
bool ImportNamedLogs(RunState& run, const Settings& settings, const RptIo& io,
                     std::string& error) {
  // Progress only for a person watching: never into a file or a pipe; and
  // as whole lines where the terminal cannot redraw one.
  if (isatty(fileno(io.err))) {
    run.progress.fd = fileno(io.err);
    run.progress.rewrite = LineRewriteSequence(std::getenv("TERM"), run.progress.fd);
  }
  run.progress.total = TotalSize(settings.logs);
  bool ok = TakeLogs(run, settings.logs, io.dumper, JobsOf(settings), error);
  for (const std::string& line : run.said) Say(io.err, line);
  for (const std::string& failure : run.failed) Say(io.err, failure);
  if (run.keep_fd >= 0) {
    // The copy of a failed run is emptied: no part of a dump that looks whole.
    if (!ok && ftruncate(run.keep_fd, 0) != 0) error += " (the dump copy could not be emptied)";
    close(run.keep_fd);
  }
  return ok;
}

}  // namespace

int MakeReport(const Settings& given, const RptIo& io) {
  // Names are matched in the code page the logs' texts are in.
  Settings settings = given;
  settings.selection.code_page = settings.code_page;
  if (int refused = CheckRunStart(settings, io); refused != 0) return refused;
  std::string problem;
  ReportTarget target;
  std::string error;
  RunState run;
  auto fail = [&](const std::string& message) {
    CloseReportTarget(target, false, error);
    // Damage found on the way is said as such, whatever step met it.
    std::string damage = DamageProblem(run.db, settings.db);
    if (!message.empty() && StopSignal() == 0) {
      Say(io.err, damage.empty() ? message : damage);
    }
    return kExitNoReport;
  };
  // Read only until a log must be stored; with no log named never made.
  if (!OpenRunStore(run, settings.db, !settings.logs.empty(), error)) return fail(error);
  std::vector<std::string> stored_logs;
  if (!CoveredStoredLogs(run.db, settings, stored_logs)) {
    return fail("cannot query the database: " + DbProblem(run.db));
  }
  if (MessagesGoAstray(settings, stored_logs, io)) {
    fail("");
    return kExitBadSettings;
  }
  problem = OpenReportTarget(settings, stored_logs, fileno(io.out), target);
  if (!problem.empty()) {
    // No handle or no space left is a failure of the run, not of the settings.
    bool run_failed = target.run_failed;
    fail("");
    Say(io.err, problem);
    return run_failed ? kExitNoReport : kExitBadSettings;
  }
  if (!settings.keep_dump.empty()) {
    // Checked above; made here exclusively, so a file put there since is
    // still never overwritten.
    run.keep_fd = CreateDumpCopy(settings.keep_dump, error);
    if (run.keep_fd < 0) {
      bool run_failed = IsSystemFailure(errno);
      fail("");
      Say(io.err, error);
      return run_failed ? kExitNoReport : kExitBadSettings;
    }
  }
  if (!ImportNamedLogs(run, settings, io, error)) return fail(error);
  bool matched = true;
  if (!ReportInOneRead(run, settings, target.sink, matched, error)) return fail(error);
  if (StopSignal() != 0) return fail("");
  if (!CheckUnwrittenWhileRead(run.watch, settings.db, error)) return fail(error);
  // A reader that stops early (head) ends the report quietly, as a filter.
  FlushSink(target.sink);
  if (ReaderWentAway(target)) {
    CloseReportTarget(target, false, error);
    return kExitReportMade;
  }
  if (!CloseReportTarget(target, true, error)) {
    Say(io.err, error);
    return kExitNoReport;
  }
  if (!matched) Say(io.err, kNothingMatched);
  return kExitReportMade;
}

int RunTavixRpt(const std::vector<std::string>& args, const RptIo& io) {
  Settings settings;
  CommandLine flags;
  std::string problem = ParseCommandLine(args, settings, flags);
  if (!problem.empty()) {
    if (MessagesGoAstray(args, io)) return kExitBadSettings;
    Say(io.err, problem + kSeeHelp);
    return kExitBadSettings;
  }
  if (MessagesGoAstray(settings, {}, io)) return kExitBadSettings;
  bool menu = flags.menu || (settings.logs.empty() && !settings.all_logs && io.in_is_terminal);
  if (io.out_closed &&
      (flags.help || flags.version || flags.list_logs || flags.check || flags.rebuild ||
       !flags.pc_renames.empty() || menu)) {
    Say(io.err, kOutputClosed);
    return kExitNoReport;
  }
  if (flags.help || flags.version) {
    std::fputs(flags.help ? HelpText().c_str() : kVersionText, io.out);
    // A reader that stops early (head) is no failure of a filter.
    if (std::fflush(io.out) == 0 || errno == EPIPE) return kExitReportMade;
    Say(io.err, std::string("cannot write to standard output: ") + std::strerror(errno));
    return kExitNoReport;
  }
  if (flags.list_logs) return ListLogs(settings, io);
  if (flags.check || flags.rebuild) return CheckOrRebuild(settings, io, flags.rebuild);
  if (!flags.pc_renames.empty()) return RenamePcs(settings, flags, io);
  if (!menu) return MakeReport(settings, io);

  // The menu starts from the saved settings, with the command line over
  // them. An ini it cannot take stops the run, so that the menu never saves
  // over a line it did not understand; one that another user could have
  // written is left unread and never written over.
  settings = Settings{};
  std::string message;
  IniLoad ini = LoadIni(kIniFileName, settings, message);
  ParseCommandLine(args, settings, flags);
  // The menu's own file is one of the run's too.
  Settings with_ini = settings;
  with_ini.logs.push_back(kIniFileName);
  if (MessagesGoAstray(with_ini, {}, io)) return kExitBadSettings;
  if (!message.empty()) Say(io.err, message);
  if (ini == IniLoad::kWrong) return kExitBadSettings;
  if (ini == IniLoad::kFailed) return kExitNoReport;
  int last_code = kExitReportMade;  // of the last report asked for in the menu
  for (;;) {
    // Leaving with nothing changed leaves tavixrpt.ini as it was, or absent.
    std::string shown_settings = FormatIni(settings);
    MenuAction action = RunMenu(settings, io.in, io.out);
    bool changed = FormatIni(settings) != shown_settings;
    std::string error;
    if (ini != IniLoad::kUntrusted && (changed || action == MenuAction::kRun) &&
        !SaveIni(kIniFileName, settings, error)) {
      Say(io.err, error);
    }
    if (action == MenuAction::kQuit) return last_code;
    std::fflush(io.out);
    last_code = MakeReport(settings, io);
    std::fflush(io.err);
    if (last_code != kExitReportMade) {
      std::fputs("The report was not made; see the message above.\n", io.out);
    } else if (settings.output == OutputKind::kFile) {
      std::fprintf(io.out, "Report written to %s.\n", ShownLocalText(settings.file).c_str());
    } else if (settings.output == OutputKind::kPrinter) {
      std::fputs("Report sent to the printer.\n", io.out);
    }
    // A person at a terminal reads the report before the menu covers it.
    if (io.in_is_terminal && isatty(fileno(io.out)) &&
        (settings.output == OutputKind::kScreen || last_code != 0)) {
      std::fputs("Press Enter for the menu.", io.out);
      std::fflush(io.out);
      int c = 0;
      while ((c = std::fgetc(io.in)) != EOF && c != '\n') {
      }
      if (c == EOF) return last_code;
    }
  }
}
