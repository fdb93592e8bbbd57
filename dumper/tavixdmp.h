// The log dumper's run: title, file name and switch letters, the DIF table,
// the record loop and the exit code.

#ifndef DUMPER_TAVIXDMP_H_
#define DUMPER_TAVIXDMP_H_

#include <string>
#include <string_view>

#include "dump_records.h"

inline constexpr int kExitOk = 0;
inline constexpr int kExitElapsedUnknown = 4;  // some elapsed time not found
inline constexpr int kExitBadRecord = 8;
inline constexpr int kExitCannotRun = 16;      // open, read or write refused

// The file descriptors a run talks to.
struct DumpIo {
  int in_fd = 0;   // answers to the file-name prompt
  int out_fd = 1;  // dump lines
  int err_fd = 2;  // title, prompt and messages
};

// The command line as one text: every argument behind one blank, so
// `tavixdmp LOG.DAT -ks` gives " LOG.DAT -ks".
std::string FormCommandTail(int argc, const char* const* argv);

// Splits an entry (command tail or prompted line) into the file name and the
// switch text. The name is trimmed of leading blanks; trailing blanks go once
// the switches are applied. An empty name means: prompt.
struct NameAndSwitches {
  std::string name;
  std::string switches;
};
NameAndSwitches SplitEntry(std::string_view entry);

// Letters act whatever their case: D sets the D flag, I toggles both I flags,
// K and S toggle theirs; anything else is passed over.
void ApplySwitches(std::string_view switch_text, DumpSwitches& flags);

// The record loop over an opened, rewound log; returns the exit code.
int DumpLog(DumpRun& run, std::string_view log_name, const DumpIo& io);

// The whole run; returns the exit code.
int RunTavixDmp(std::string_view command_tail, const DumpIo& io);

// What the program answers instead of a run: only the exact single argument
// "--help" or "--version" asks; any other command line is a run, so a log
// named --help is still dumped as ./--help.
enum class Answer { kNone, kHelp, kVersion };
Answer FindAnswer(int argc, const char* const* argv);

// Writes the usage or the version to standard output, lines ended by LF as
// for any Unix tool; returns the exit code (0, or 16 when it cannot write).
int WriteAnswer(Answer answer, const DumpIo& io);

#endif  // DUMPER_TAVIXDMP_H_
