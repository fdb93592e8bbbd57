#include "tavixdmp.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <memory>
#include <signal.h>
#include <unistd.h>

namespace {

constexpr std::string_view kVersion = "3.02S";
constexpr std::string_view kTitle = "    Tavix!(R) LOG DUMPER -- Version ";
constexpr std::string_view kPrompt = "\r\nPlease enter a Tavix! LOG file name... ";
constexpr std::string_view kAborted = "Tavix LOG dump aborted!\r\n";
constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kAfterEntry = "\r\n\n";
constexpr char kBel = '\a';
constexpr std::string_view kUsage =
    "Usage: tavixdmp LOGFILE [-SWITCHES ...]\n"
    "       tavixdmp -SWITCHES LOGFILE\n"
    "       tavixdmp                  (asks for the log file name)\n"
    "       tavixdmp --help | --version\n"
    "\n"
    "Dumps a usage log: one fixed-column line per record on standard output;\n"
    "the title, the prompt and the messages go to standard error.\n"
    "\n"
    "Switch letters, in either case, behind one minus sign:\n"
    "  D  also write the table to tavixlog.dif in the current directory\n"
    "  I  leave out the P and D records (toggles)\n"
    "  K  leave out the keystroke column (toggles)\n"
    "  S  times with seconds, elapsed times in hours minutes seconds (toggles)\n"
    "\n"
    "Exit status:\n"
    "  0   the whole log was dumped\n"
    "  4   dumped, but some elapsed time could not be established\n"
    "  8   a record of an unknown kind stopped the dump\n"
    "  16  a file could not be opened, read or written\n"
    "\n"
    "See tavixdmp(1).\n";

void WriteText(int fd, std::string_view text) {
  WriteHandle(fd, text.data(), static_cast<long>(text.size()));
}

// What a run with switch D says when it stops before its table is whole:
// the table is dropped, and an earlier tavixlog.dif stays as it was.
std::string TableDropped() {
  std::string line = "Table not written, \"";
  line += kDifFileName;
  line += "\" left as it was\r\n";
  return line;
}

// BEL, the failing verb, the object in double quotes, the line of the
// dropped table when `table_dropped`, and the abort line:
// "Unable to open "LOG.DAT"".
void ReportFailure(const DumpIo& io, std::string_view verb,
                   std::string_view object, bool table_dropped = false) {
  std::string message(1, kBel);
  message += "Unable to ";
  message += verb;
  message += " \"";
  message += object;
  message += "\"\r\n";
  if (table_dropped) message += TableDropped();
  message += kAborted;
  WriteText(io.err_fd, message);
}

std::string_view TrimBlanks(std::string_view text, bool leading, bool trailing) {
  while (leading && !text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (trailing && !text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// One line of standard input without its final LF and then final CR. False
// at end of input before any character.
bool ReadConsoleLine(int fd, std::string& text) {
  text.clear();
  bool any = false;
  for (;;) {
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    any = true;
    if (c == '\n') break;
    text += c;
  }
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return any;
}

// A table without a name goes with the process, however it ends. One that
// has a temporary name (dif_file.h) is removed first by a run ended by one
// of these signals, those that end a process when another sends them
// (SIGQUIT with a core dump; not the signals of a crash), so that an
// earlier tavixlog.dif stays as it was and nothing is left behind. They are blocked while the file is made or put in place, so
// the handler never sees a name half set. SIGXFSZ is ignored by the whole
// run (main.cc): a file size limit is a failed write.
constexpr int kEndSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1,
                               SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF};
std::atomic<const char*> dif_temp_to_remove{nullptr};

extern "C" void RemoveDifTempAndEnd(int signal_number) {
  const char* name = dif_temp_to_remove.load();
  if (name != nullptr && name[0] != '\0') unlink(name);
  // SA_RESETHAND has restored the default: the raised signal ends the run
  // as soon as the handler returns.
  raise(signal_number);
}

// Signals ignored when the run began (nohup, a shell's background job) stay
// ignored.
void CatchEndSignals() {
  struct sigaction action = {};
  action.sa_handler = RemoveDifTempAndEnd;
  action.sa_flags = static_cast<int>(SA_RESETHAND);
  sigemptyset(&action.sa_mask);
  for (int signal_number : kEndSignals) {
    struct sigaction old = {};
    if (sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
      sigaction(signal_number, &action, nullptr);
    }
  }
}

class EndSignalsBlocked {
 public:
  EndSignalsBlocked() {
    sigset_t block;
    sigemptyset(&block);
    for (int signal_number : kEndSignals) sigaddset(&block, signal_number);
    sigprocmask(SIG_BLOCK, &block, &saved_);
  }
  ~EndSignalsBlocked() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  EndSignalsBlocked(const EndSignalsBlocked&) = delete;
  EndSignalsBlocked& operator=(const EndSignalsBlocked&) = delete;

 private:
  sigset_t saved_;
};

bool CreateDifFile(DumpRun& run) {
  CatchEndSignals();
  EndSignalsBlocked blocked;
  bool created = DifCreate(run.dif, run.flags.s_flag, run.flags.k_flag);
  dif_temp_to_remove = created ? run.dif.temp_name : nullptr;
  return created;
}

// The three ends of the DIF file: finished in place of tavixlog.dif, or
// unfinished at a record of an invalid kind, each only when every byte of it
// was written; or dropped, when the run stops before its table is whole.
bool FinishDifFile(DumpRun& run) {
  EndSignalsBlocked blocked;
  bool ok = DifFinish(run.dif);
  dif_temp_to_remove = nullptr;
  return ok;
}

bool KeepDifFile(DumpRun& run) {
  EndSignalsBlocked blocked;
  bool ok = DifKeep(run.dif);
  dif_temp_to_remove = nullptr;
  return ok;
}

void DiscardDifFile(DumpRun& run) {
  EndSignalsBlocked blocked;
  DifDiscard(run.dif);
  dif_temp_to_remove = nullptr;
}

bool Failed(const DumpRun& run) {
  return run.cursor.read_failed || run.line.write_failed ||
         run.dif.write_failed;
}

// A failed read or write stops the dump at once: the DIF file, which can no
// longer be whole, is dropped and the failure reported. A reader of
// standard output that has gone ends the run as it ends any filter, by
// SIGPIPE; with switch D only once it was said that the table was dropped.
int ReportStop(DumpRun& run, std::string_view log_name, const DumpIo& io) {
  const bool table_dropped = run.flags.d_flag;
  DiscardDifFile(run);
  if (run.line.broken_pipe) {
    if (table_dropped) WriteText(io.err_fd, TableDropped());
    std::signal(SIGPIPE, SIG_DFL);
    std::raise(SIGPIPE);  // returns only while SIGPIPE is blocked
  }
  if (run.cursor.read_failed) {
    ReportFailure(io, "read", log_name, table_dropped);
  } else if (run.line.write_failed) {
    ReportFailure(io, "write", "standard output", table_dropped);
  } else {
    ReportFailure(io, "write", kDifFileName, table_dropped);
  }
  return kExitCannotRun;
}

}  // namespace

std::string FormCommandTail(int argc, const char* const* argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    tail += ' ';
    tail += argv[i];
  }
  return tail;
}

NameAndSwitches SplitEntry(std::string_view entry) {
  std::string_view text = TrimBlanks(entry, true, true);
  NameAndSwitches out;
  if (!text.empty() && text.front() == '-') {
    // Switches first: one group, then the name after the first blank. A minus
    // sign and letters alone are a file name.
    std::string_view rest = text.substr(1);
    size_t blank = rest.find(' ');
    if (blank == std::string_view::npos) {
      out.name = rest;
    } else {
      out.switches = rest.substr(0, blank);
      out.name = TrimBlanks(rest.substr(blank + 1), true, false);
    }
    return out;
  }
  // Name first: switches start at the first minus sign right behind a blank,
  // and run to the end, further groups included.
  size_t minus = text.find(" -");
  if (minus == std::string_view::npos) {
    out.name = text;
  } else {
    out.name = text.substr(0, minus);
    out.switches = text.substr(minus + 2);
  }
  return out;
}

void ApplySwitches(std::string_view switch_text, DumpSwitches& flags) {
  constexpr unsigned char kFoldCase = 0xDF;
  for (char c : switch_text) {
    switch (static_cast<unsigned char>(c) & kFoldCase) {
      case 'D': flags.d_flag = true; break;
      case 'I':
        flags.show_p = !flags.show_p;
        flags.show_d = !flags.show_d;
        break;
      case 'K': flags.k_flag = !flags.k_flag; break;
      case 'S': flags.s_flag = !flags.s_flag; break;
      default: break;
    }
  }
}

int DumpLog(DumpRun& run, std::string_view log_name, const DumpIo& io) {
  LogCursor& cursor = run.cursor;
  for (;;) {
    if (Failed(run)) return ReportStop(run, log_name, io);
    if (cursor.position > cursor.size) break;
    run.record_kind = cursor.current & kKindMask;
    if (run.record_kind == kKindS) {
      DumpSRecord(run);
    } else if (run.record_kind == kKindI) {
      DumpIRecord(run);
    } else if (run.record_kind == kKindP) {
      DumpPRecord(run);
    } else if (IsDKind(run.record_kind)) {
      DumpDRecord(run);
    } else {
      // The DIF file stays unfinished, but holds every tuple so far.
      if (!KeepDifFile(run)) return ReportStop(run, log_name, io);
      WriteText(io.err_fd,
                "Bad tavix record found\a\r\nTavix time dump aborted!\a\r\n");
      return kExitBadRecord;
    }
  }
  if (run.flags.d_flag && !FinishDifFile(run)) {
    ReportFailure(io, "write", kDifFileName, true);
    return kExitCannotRun;
  }
  return run.elapsed_ok ? kExitOk : kExitElapsedUnknown;
}

int RunTavixDmp(std::string_view command_tail, const DumpIo& io) {
  std::string title;
  title += kCrLf;
  title += kTitle;
  title += kVersion;
  title += kCrLf;
  title += kCrLf;
  WriteText(io.err_fd, title);

  // The run's state holds the DIF buffer: keep it off the stack.
  auto run = std::make_unique<DumpRun>();
  run->line.out_fd = io.out_fd;

  NameAndSwitches entry = SplitEntry(command_tail);
  std::string typed;
  while (entry.name.empty()) {
    WriteText(io.err_fd, kPrompt);
    if (!ReadConsoleLine(io.in_fd, typed)) {
      WriteText(io.err_fd, kCrLf);
      WriteText(io.err_fd, kAborted);
      return kExitCannotRun;
    }
    EmitText(run->line, kAfterEntry.data(), kAfterEntry.size());
    if (Failed(*run)) return ReportStop(*run, "", io);
    entry = SplitEntry(typed);
  }
  ApplySwitches(entry.switches, run->flags);
  std::string_view name = TrimBlanks(entry.name, false, true);

  // The DIF file is checked before the log is opened, as it always was; an
  // earlier tavixlog.dif is replaced only by a table written whole.
  if (run->flags.d_flag) {
    if (!CreateDifFile(*run)) {
      ReportFailure(io, "open", kDifFileName);
      return kExitCannotRun;
    }
    if (run->dif.write_failed) {
      DiscardDifFile(*run);
      ReportFailure(io, "write", kDifFileName, true);
      return kExitCannotRun;
    }
    run->line.dif = &run->dif;
  }

  LogOpenResult opened = OpenLog(run->cursor, std::string(name));
  if (opened == LogOpenResult::kCannotOpen) {
    DiscardDifFile(*run);
    ReportFailure(io, "open", name);
    return kExitCannotRun;
  }
  if (opened == LogOpenResult::kCannotRead) {
    // Opened, but a pipe's bytes could not be read: a failed read.
    DiscardDifFile(*run);
    ReportFailure(io, "read", name, run->flags.d_flag);
    return kExitCannotRun;
  }
  Rewind(run->cursor);
  run->elapsed_ok = true;
  return DumpLog(*run, name, io);
}

Answer FindAnswer(int argc, const char* const* argv) {
  if (argc != 2) return Answer::kNone;
  std::string_view arg = argv[1];
  if (arg == "--help") return Answer::kHelp;
  if (arg == "--version") return Answer::kVersion;
  return Answer::kNone;
}

int WriteAnswer(Answer answer, const DumpIo& io) {
  std::string text;
  if (answer == Answer::kHelp) {
    text = kUsage;
  } else {
    text = "tavixdmp ";
    text += kVersion;
    text += '\n';
  }
  if (WriteHandle(io.out_fd, text.data(), static_cast<long>(text.size()))) {
    return kExitOk;
  }
  if (errno == EPIPE) {
    std::signal(SIGPIPE, SIG_DFL);
    std::raise(SIGPIPE);
  }
  ReportFailure(io, "write", "standard output");
  return kExitCannotRun;
}
