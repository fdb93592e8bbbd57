/*
 * Turns a command line into one job on a log and the outcome into an exit code. RunTavixLog picks
 * the command: text and check both open their input through StartWalk and walk the records, while
 * build goes through ParseBuild, which only sorts arguments, to RunBuild, which opens the text,
 * creates the log, fills it and then commits or abandons it. Results go to out_fd and messages to
 * err_fd of the LogTextIo. Messages take their reason from errno, so it has to survive the cleanup
 * that comes before them.
 */
#include "tavixlog.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

#include "byte_sink.h"
#include "log_check.h"
#include "log_file.h"
#include "log_walk.h"
#include "output.h"
#include "shown_name.h"
#include "text_parser.h"
#include "text_writer.h"

namespace {

// KIT_VERSION has to be a string literal macro, since it is joined to its neighbours at compile
// time.
constexpr std::string_view kVersionLine = "tavixlog " KIT_VERSION " (text form 1)\n";

constexpr std::string_view kUsage =
    "usage: tavixlog text LOG\n"
    "       tavixlog build [TEXT] -o LOG [--force]\n"
    "       tavixlog check LOG\n"
    "       tavixlog --help | --version\n";

// Printed straight behind kUsage, hence the empty first line; a usage error shows kUsage alone.
constexpr std::string_view kHelp =
    "\n"
    "  text LOG     write the text form of LOG to standard output: one line\n"
    "               per record, exact for any bytes\n"
    "  build        read the text form (TEXT, or standard input when TEXT is\n"
    "               absent or -) and write the log LOG; the log is written\n"
    "               under a temporary name beside LOG and renamed when\n"
    "               complete; nothing is written when the text is refused\n"
    "    -o LOG     the log to write (-o - to standard output, not a terminal)\n"
    "    --force    replace LOG if it exists (a file or link, nothing else)\n"
    "  check LOG    say whether LOG is sound, one line per finding with its\n"
    "               byte offset (from 0) and record number (from 1)\n"
    "\n"
    "Text form: a first line \"# tavixlog text 1\", then per record\n"
    "  KIND YYYY-MM-DD HH:MM:SS KEYSTROKES [\"TEXT\"]\n"
    "KIND is S, I, P, D or D^C (a program broken off with Control-C); D22 to\n"
    "D2C keep the other D kinds and ?XX an invalid kind. Texts escape \\\", \\\\\n"
    "and \\xNN. \"raw XX XX ...\" holds bytes that are no whole record. Lines\n"
    "starting with # are comments. See tavixlog(1).\n"
    "\n"
    "Exit: 0 done (check: no error), 1 check found an error or build refused\n"
    "the text, 2 wrong usage or a file could not be read or written.\n";

bool Write(int fd, std::string_view text) {
  return WriteHandle(fd, text.data(), static_cast<long>(text.size()));
}

void Complain(const LogTextIo& io, const std::string& message) {
  Write(io.err_fd, "tavixlog: " + message + "\n");
}

int UsageError(const LogTextIo& io, const std::string& message) {
  Complain(io, message);
  Write(io.err_fd, kUsage);
  return kExitTrouble;
}

std::string Reason() { return std::strerror(errno); }

// A log to walk: a file, or standard input for "-".
bool StartWalk(LogWalk& walk, const std::string& path, const LogTextIo& io) {
  if (path == "-") {
    // The walk closes the descriptor it is given, so it gets a duplicate and io.in_fd stays open
    // for the caller. The 3 keeps the duplicate off descriptors 0 to 2.
    int fd = fcntl(io.in_fd, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) {
      Complain(io, "cannot read standard input: " + Reason());
      return false;
    }
    AttachWalkFd(walk, fd);
    return true;
  }
  if (!OpenWalk(walk, path)) {
    Complain(io, "cannot open " + ShowName(path) + ": " + Reason());
    return false;
  }
  return true;
}

int RunText(const std::string& path, const LogTextIo& io) {
  LogWalk walk;
  if (!StartWalk(walk, path, io)) return kExitTrouble;
  ByteSink sink;
  sink.fd = io.out_fd;
  TextResult result = WriteLogText(walk, sink);
  // Saved first because CloseWalk calls close(), which may change errno.
  int read_errno = errno;
  CloseWalk(walk);
  if (result == TextResult::kWriteFailed) {
    Complain(io, "cannot write standard output: " + Reason());
    return kExitTrouble;
  }
  if (result == TextResult::kReadFailed) {
    errno = read_errno;
    Complain(io, "cannot read " + ShowName(path) + ": " + Reason());
    return kExitTrouble;
  }
  return kExitDone;
}

int RunCheck(const std::string& path, const LogTextIo& io) {
  LogWalk walk;
  if (!StartWalk(walk, path, io)) return kExitTrouble;
  ByteSink out;
  out.fd = io.out_fd;
  CheckState state;
  // record.bytes points into the walk's buffer, whose contents NextRecord may move when it
  // refills, so a record is checked before the next one is fetched.
  WalkRecord record;
  while (NextRecord(walk, record)) CheckRecord(state, record, out);
  int read_errno = errno;
  // Copied out because CloseWalk resets the whole walk, this flag included.
  bool read_failed = walk.read_failed;
  // NextRecord returns false both at the end and on a failed read; after a failed read the rest of
  // the log is unknown, so no summary is given.
  if (!read_failed) {
    WriteCheckSummary(state, walk, path == "-" ? "standard input" : ShowName(path), out);
  }
  CloseWalk(walk);
  // Flushed before a read failure is reported, so findings made up to that point still come out.
  // If both fail, the write error is the one reported.
  if (!FlushSink(out)) {
    Complain(io, "cannot write standard output: " + Reason());
    return kExitTrouble;
  }
  if (read_failed) {
    errno = read_errno;
    Complain(io, "cannot read " + ShowName(path) + ": " + Reason());
    return kExitTrouble;
  }
  // Warnings alone still exit with kExitDone.
  return state.errors > 0 ? kExitFound : kExitDone;
}

// Without a TEXT argument text_path stays "-", standard input. log_path has no default: ParseBuild
// refuses to go on without -o.
struct BuildArgs {
  std::string text_path = "-";
  std::string log_path;
  bool force = false;
};

int RunBuild(const BuildArgs& args, const LogTextIo& io) {
  LineSource source;
  const bool from_stdin = args.text_path == "-";
  const std::string text_name =
      from_stdin ? "standard input" : ShowName(args.text_path);
  if (from_stdin) {
    source.fd = io.in_fd;
  } else {
    // Opened before the log is created, so a text that cannot be opened leaves nothing to clean
    // up. Only a descriptor opened here is closed below; io.in_fd remains the caller's.
    source.fd = open(args.text_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (source.fd < 0) {
      Complain(io, "cannot open " + text_name + ": " + Reason());
      return kExitTrouble;
    }
  }
  // "-o -": the log goes to standard output as it is built, never to a
  // terminal; a file named "-" is "-o ./-".
  const bool to_stdout = args.log_path == "-";
  const std::string log_name =
      to_stdout ? "standard output" : ShowName(args.log_path);
  // Stays at its defaults when the log goes to standard output. With both descriptors at -1,
  // AbandonLogFile then closes and removes nothing.
  LogFile file;
  std::string error;
  if (to_stdout && isatty(io.out_fd)) {
    error = "standard output is a terminal: -o - writes the log there only "
            "into a file or pipe";
  }
  // A terminal error already set skips CreateLogFile.
  if (!error.empty() ||
      (!to_stdout && !CreateLogFile(file, args.log_path, args.force, error))) {
    if (!from_stdin) close(source.fd);
    Complain(io, error);
    return kExitTrouble;
  }
  ByteSink sink;
  sink.fd = to_stdout ? io.out_fd : file.fd;
  TextError text_error;
  BuildResult result = BuildLogFromText(source, sink, text_error);
  // The close and AbandonLogFile below may both change errno, so the build's value is kept for the
  // message.
  int saved_errno = errno;
  if (!from_stdin) close(source.fd);
  if (result != BuildResult::kOk) {
    AbandonLogFile(file);
    errno = saved_errno;
    // Standard output cannot take back what went out before the fault; a
    // log file was only ever written under a temporary name, now gone.
    const char* outcome = to_stdout && sink.wrote_any
                              ? "; the log on standard output is incomplete"
                              : "; no log written";
    // A fault in the text itself is shown as name:line:column, as in "standard input:3:7: ...",
    // and gives exit code 1; failed reads and writes give 2.
    if (result == BuildResult::kRefused) {
      Complain(io, text_name + ":" + std::to_string(text_error.line) + ":" +
                       std::to_string(text_error.column) + ": " +
                       text_error.message + outcome);
      return kExitFound;
    }
    Complain(io, (result == BuildResult::kReadFailed ? "cannot read " + text_name
                                                     : "cannot write " + log_name) +
                     ": " + Reason() + outcome);
    return kExitTrouble;
  }
  if (to_stdout) return kExitDone;
  // On failure CommitLogFile has already abandoned the file, so no cleanup follows here.
  if (!CommitLogFile(file, error)) {
    Complain(io, error + "; no log written");
    return kExitTrouble;
  }
  return kExitDone;
}

// args[0] is the command itself, so the scan starts at 1. Options and TEXT may come in any order.
// After "--" every argument counts as TEXT, so "build -o LOG -- -x" reads a file named -x.
int ParseBuild(const std::vector<std::string>& args, const LogTextIo& io) {
  BuildArgs build;
  bool have_text = false, have_log = false, options_done = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!options_done && a == "--") {
      options_done = true;
    } else if (!options_done && (a == "-o" || a == "--output")) {
      if (i + 1 >= args.size()) return UsageError(io, a + " needs the log's name");
      if (have_log) return UsageError(io, "one -o LOG only");
      // Takes the next argument whatever it looks like: "-o --force" names a log "--force".
      // have_log is kept apart from log_path, so an empty name counts as given and is left for
      // CreateLogFile to refuse.
      build.log_path = args[++i];
      have_log = true;
    } else if (!options_done && a == "--force") {
      build.force = true;
    } else if (!options_done && a.size() > 1 && a[0] == '-') {
      return UsageError(io, "unknown option " + ShowName(a));
    } else if (have_text) {
      return UsageError(io, "one TEXT only");
    } else {
      build.text_path = a;
      have_text = true;
    }
  }
  if (!have_log) return UsageError(io, "build needs -o LOG");
  return RunBuild(build, io);
}

}  // namespace

// args holds the arguments without the program's name. Anything behind a help or version command
// is ignored.
int RunTavixLog(const std::vector<std::string>& args, const LogTextIo& io) {
  if (args.empty()) return UsageError(io, "a command is needed");
  const std::string& command = args[0];
  if (command == "--help" || command == "-h" || command == "help" ||
      command == "--version") {
    // Asked for, so a failed write is an error, as for a log's text.
    std::string text = command == "--version"
                           ? std::string(kVersionLine)
                           : std::string(kUsage) + std::string(kHelp);
    if (!Write(io.out_fd, text)) {
      Complain(io, "cannot write standard output: " + Reason());
      return kExitTrouble;
    }
    return kExitDone;
  }
  if (command == "build") return ParseBuild(args, io);
  if (command == "text" || command == "check") {
    size_t first = 1;
    // The one LOG sits behind an optional "--": "text a" has 2 arguments with first 1, "text --
    // -a" has 3 with first 2. "text --" alone has 2 where 3 are needed and is refused, so
    // args[first] exists below.
    if (args.size() > 1 && args[1] == "--") first = 2;
    if (args.size() != first + 1) {
      return UsageError(io, command + " needs exactly one LOG");
    }
    const std::string& path = args[first];
    // Behind "--" a leading dash is part of the name. A lone "-" passes as standard input.
    if (first == 1 && path.size() > 1 && path[0] == '-') {
      return UsageError(io, "unknown option " + ShowName(path));
    }
    return command == "text" ? RunText(path, io) : RunCheck(path, io);
  }
  return UsageError(io, "unknown command " + ShowName(command));
}
