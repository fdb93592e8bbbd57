// The settings of a report, from the command line, from tavixrpt.ini, or
// from the menu, which reads plain lines so that a pipe can drive it as well
// as a person at a terminal.

#ifndef REPORT_CLI_SETTINGS_H_
#define REPORT_CLI_SETTINGS_H_

#include <cstdio>
#include <string>
#include <vector>

#include "base/report_model.h"
#include "base/shown_text.h"
#include "query/summary_view.h"

struct HtmlLinks;  // render/render_html.h

enum class OutputKind { kScreen, kPrinter, kFile };

inline constexpr int kMostJobs = 64;  // --jobs
enum class ReportFormat { kText, kCsv, kJson, kJsonl, kHtml, kXlsx };

struct Settings {
  std::vector<std::string> logs;
  Selection selection;
  ReportKind report = ReportKind::kSummary;
  OutputKind output = OutputKind::kScreen;
  std::string file = "tavixrpt.txt";  // the output file, with output kFile
  std::string db = "tavixlog.db";     // not kept in tavixrpt.ini
  bool all_logs = false;   // --all: report over every log the database holds
  std::string keep_dump;   // --keep-dump FILE: a new file with the dumps made
  // The format and the summary's layout; not kept in tavixrpt.ini.
  ReportFormat format = ReportFormat::kText;
  PeriodLevel by = PeriodLevel::kNone;
  bool by_pc = false;  // --by pc: a summary per PC (and per period of it)
  SortKey sort = SortKey::kName;
  int top = 0;  // 0: every row
  CodePage code_page = CodePage::k437;  // of the logs' texts
  int jobs = 0;  // --jobs: dumpers at once; 0: one per core
  // Where the html's names lead (tavixrpt serve); none on the command line.
  const HtmlLinks* links = nullptr;
};

struct CommandLine {
  bool help = false;     // --help, -h: the usage on standard output
  bool version = false;  // --version
  bool menu = false;
  bool list_logs = false;  // --logs
  bool check = false;      // --check: verify the database
  bool rebuild = false;    // --rebuild: import its logs again into a new one
  // --name-pc OLD=NEW, each as given: renames stored PCs.
  std::vector<std::string> pc_renames;
};

// OLD=NEW of --name-pc, split at its last '=' (a PC name from a file name
// may hold one; NEW may not); false when either is empty.
bool SplitPcRename(const std::string& value, std::string& old_name, std::string& new_name);

extern const char* const kVersionText;  // "tavixrpt VERSION\n"

bool ParseReportKind(const std::string& text, ReportKind& kind);  // s, summary, ...
bool ParseOutputKind(const std::string& text, OutputKind& kind);
const char* ReportKindName(ReportKind kind);  // "summary", "detailed", "dump"
const char* OutputKindName(OutputKind kind);  // "screen", "printer", "file"
bool ParseReportFormat(const std::string& text, ReportFormat& format);  // text, csv, ...
const char* ReportFormatName(ReportFormat format);
// The format that an output file's name asks for by its ending (.csv, .json,
// .jsonl, .html, .xlsx, .txt), in any case; text for any other ending. --file with
// no --format takes it.
ReportFormat FormatOfFileName(const std::string& name);

// Applies the options and log names to settings (log names, when there are
// any, replace the logs). Returns "" or what is wrong, in one line. Options
// and logs may mix; an option is --name VALUE, --name=VALUE, or -x VALUE for
// the common ones, and any start of a name that is no other's will do;
// after "--" every word is a log.
std::string ParseCommandLine(const std::vector<std::string>& args, Settings& settings,
                             CommandLine& flags);
// The value that word, short forms run together, ends with ("-hoFILE":
// "FILE"); "" when it has none.
std::string ShortFormValue(const std::string& word);
// --help: the usage and one line per option, from the same table as the parse.
const std::string& HelpText();
// Ends the line that says what is wrong with a command line, instead of the usage.
extern const char* const kSeeHelp;  // "; see tavixrpt --help"

// "" when the settings can make a report, else what is wrong with them.
std::string CheckSettings(const Settings& settings);

// tavixrpt.ini: "key=value" lines under "[tavixrpt]"; "log=" once per log.
std::string FormatIni(const Settings& settings);
// Applies text to settings. "" or "LINE: what is wrong" for the first line
// that is neither blank, the heading nor a setting the menu keeps with a
// value the command line takes (said as the command line says it), and for
// a setting given twice: the menu writes the file whole and must never drop
// a line it did not understand, so a file it cannot take stops the run.
std::string ParseIni(const std::string& text, Settings& settings);

enum class IniLoad {
  kRead,       // read into the settings
  kNone,       // there is no such file
  kUntrusted,  // not read, and never to be written over: the defaults stand
  kWrong,      // a line is wrong (or the file is too big): the run stops, exit 1
  kFailed,     // could not be read (no handle left, an I/O error): exit 2
};
// Reads path, as ssh reads its files: only a regular file of the running
// user that nobody else may write (no group or other write bit), in a
// folder of that user or root that nobody else may change (or one with the
// sticky bit); opened without following a symbolic link and checked on the
// open handle. message says why it was not read or what is wrong in it
// ("PATH:LINE: ...").
IniLoad LoadIni(const std::string& path, Settings& settings, std::string& message);
// Writes settings as path: a new file (O_EXCL, mode 0600) in its folder,
// renamed over path when whole. Refused when path is there and is not the
// running user's, or neither a regular file nor a symbolic link.
bool SaveIni(const std::string& path, const Settings& settings, std::string& error);

enum class MenuAction { kRun, kQuit };

// Shows every setting with its value and reads choices from in until the
// person asks for the report (kRun) or quits, or in ends (kQuit). Every entry
// is checked; a wrong one is said and asked for again.
MenuAction RunMenu(Settings& settings, FILE* in, FILE* out);

#endif  // REPORT_CLI_SETTINGS_H_
