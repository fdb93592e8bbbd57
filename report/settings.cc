/*
 * Gathers the settings of a run from the command line, tavixrpt.ini and a text menu into one
 * Settings. The command line and the ini file share the Take* checks, which return "" or what is
 * wrong in one line, while the menu asks again until an entry passes. Values are checked one by
 * one as they come in; whether they fit together is left to CheckSettings, which the menu asks
 * before it lets a run start. FormatIni and ParseIni write and read the same nine keys, and
 * SaveIni and LoadIni put checks of the file's owner and kind around them.
 */
#include "settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Joined by the compiler from adjacent literals, so KIT_VERSION has to be defined as a quoted
// string.
const char* const kVersionText = "tavixrpt " KIT_VERSION " (usage-log kit)\n";

const char* const kUsage =
    "Usage: tavixrpt [--from DATE] [--to DATE] [--user NAME] [--program NAME]\n"
    "                [--report summary|detailed|dump] [--output screen|printer|file]\n"
    "                [--file NAME] [--db PATH] [--codepage 437|850]\n"
    "                [--keep-dump FILE] [--format text|csv|json|jsonl|html|xlsx]\n"
    "                [--by day|week|month|year] [--sort name|hours|keys|runs]\n"
    "                [--top N] [--month YYYY-MM] [--year YYYY] LOG...\n"
    "       tavixrpt [options] --all          (every log the database holds)\n"
    "       tavixrpt [--db PATH] --logs       (list the logs the database holds)\n"
    "       tavixrpt [--menu] [options]      (the settings menu; also with no LOG\n"
    "                                         on a terminal)\n"
    "       tavixrpt -h | --help | --version\n"
    "\n"
    "Runs tavixdmp over each LOG, imports the dump into an SQLite database\n"
    "(tavixlog.db unless --db) and reports by user or account and program.\n"
    "The database lasts: a log whose content it holds is not dumped again, a log\n"
    "whose content changed gets it imported (the old content stays while another\n"
    "log file holds it), and the report covers exactly the LOGs named (--all:\n"
    "every log it holds). --logs, and --all with no LOG, only read the database\n"
    "and never make one (\"no database at PATH\", exit 2). --keep-dump writes the\n"
    "dump of every LOG (dumped again when the database holds it) to FILE, a new\n"
    "file that is not the output file, a LOG or the database.\n"
    "DATE is YYYY-MM-DD; an interval counts on the date it starts, its program\n"
    "runs and returns to the DOS prompt with it, and it counts at least what\n"
    "they add up to (those before a log's first S or I record are intervals of\n"
    "their own). NAME is text as shown (UTF-8), encoded into the code page and\n"
    "matched without regard to case in it; * and ? are wildcards; a\n"
    "program also matches by its file name alone.\n"
    "The logs' texts are shown decoded from code page 437 (--codepage 850 for\n"
    "the other); a control character in them is never sent raw: bytes 00h-1Fh\n"
    "show as the pictures U+2400-U+241F (ESC as \u241B), 7Fh as \u2421, and a\n"
    "character that would not print as \uFFFD. In the text and html reports a\n"
    "blank at either end of a name shows as \u2420 (FFh as \u237D), an empty name\n"
    "as \u201C\u201D; csv and json keep names exact.\n"
    "The output file defaults to tavixrpt.txt; --file alone implies --output\n"
    "file, and without --format the format of its name's ending, in any case:\n"
    ".csv, .json, .jsonl, .html or .xlsx (.txt or any other: text).\n"
    "It is written under a temporary name and put in place when the\n"
    "report is whole; a symbolic link, a log of the report or the database is\n"
    "refused as the output file.\n"
    "--format: csv (RFC 4180), json, jsonl (a row a line), html (one page with\n"
    "charts, no script) or xlsx (a workbook, for a file or a pipe, never a\n"
    "terminal); the printer takes text. --by splits the summary into\n"
    "periods; --sort and --top order and cut its rows, the rest as one other\n"
    "row; --month and --year set --from and --to (and are not given with them).\n"
    "An option takes its value as --name VALUE or --name=VALUE; after -- every\n"
    "argument is a LOG, even one that starts with --.\n"
    "The menu reads tavixrpt.ini only when it is the user's own and no one else\n"
    "may write it or its folder; a line in it that the menu cannot take stops\n"
    "the run.\n"
    "Exit codes: 0 report made (also when it matched nothing, said on the report\n"
    "and on standard error, and when a reader such as head stopped reading), 1\n"
    "wrong settings (also standard error into a log, the database or the output\n"
    "file: said nowhere), 2 the report could not be made or delivered (also a\n"
    "closed standard output, no handle or space left, a file-size limit).\n";

namespace {

// One choice by its short and its long word. Both are written in lower case, for FindKind lowers
// the text it is given but not these.
struct KindName {
  const char* letter;
  const char* name;
};

// The place in the table is the value of the enum: ParseReportKind casts the index to a ReportKind
// and ReportKindName indexes with the kind. Reordering either side alone would swap the reports.
const KindName kReportNames[] = {{"s", "summary"}, {"d", "detailed"}, {"q", "dump"}};
const KindName kOutputNames[] = {{"s", "screen"}, {"p", "printer"}, {"f", "file"}};

// Changes the ASCII letters alone and asks no locale, so the bytes of a UTF-8 character pass
// through unchanged.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The index in names of text, a letter or a whole name in any case; -1: none.
int FindKind(const KindName (&names)[3], const std::string& text) {
  // The array parameter has its size in its type, so a table that grows beyond three entries fails
  // to compile instead of being searched in part.
  std::string lower = Lower(text);
  for (int i = 0; i < 3; ++i) {
    if (lower == names[i].letter || lower == names[i].name) return i;
  }
  return -1;
}

// Used to tell "takes no value" from "unknown option"; the bare words themselves are handled
// before this list is asked.
const char* const kFlagOptions[] = {"--help", "--version", "--menu", "--all", "--logs"};
// A name listed here also needs its branch in ParseCommandLine: without one its value would be
// taken from the words and dropped without a message.
const char* const kValueOptions[] = {"--from",   "--to",     "--user",      "--program",
                                     "--report", "--output", "--file",      "--db",
                                     "--keep-dump", "--codepage", "--format", "--by",
                                     "--sort",   "--top",    "--month",     "--year"};

bool IsFlagOption(const std::string& name) {
  for (const char* flag : kFlagOptions) {
    if (name == flag) return true;
  }
  return false;
}

bool IsValueOption(const std::string& name) {
  for (const char* option : kValueOptions) {
    if (name == option) return true;
  }
  return false;
}

// 1988 is a leap year (divides by 4, not by 100), 1900 is not (divides by 100, not by 400), 2000
// is (divides by 400).
bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The checks of a value that the command line and tavixrpt.ini share: each
// takes value into its setting, or says what is wrong with it.
std::string TakeDate(const std::string& value, std::string& date) {
  // An empty value passes and clears the date, which leaves that end of the range open. On a wrong
  // value the old date stays.
  if (!value.empty() && !IsValidDate(value)) {
    return "not a date: " + value + " (give YYYY-MM-DD, e.g. 1988-03-14)";
  }
  date = value;
  return "";
}

std::string TakeReportKind(const std::string& value, ReportKind& kind) {
  return ParseReportKind(value, kind) ? "" : "no such report: " + value;
}

std::string TakeOutputKind(const std::string& value, OutputKind& kind) {
  return ParseOutputKind(value, kind) ? "" : "no such output: " + value;
}

std::string TakeCodePage(const std::string& value, CodePage& page) {
  return ParseCodePage(value, page) ? "" : "no such code page: " + value + " (437 or 850)";
}

bool FileExists(const std::string& path) {
  // stat follows links, so a link to a regular file counts as one; a folder, a FIFO or a device
  // does not.
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool FolderOfFileExists(const std::string& path) {
  size_t slash = path.rfind('/');
  // A bare name lies in the current folder, which needs no check. "out/r.txt" asks for "out";
  // "/r.txt" has its slash at 0, where the cut would give an empty path, so "/" is named instead.
  if (slash == std::string::npos) return true;
  std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  struct stat info;
  return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A setting as the menu shows it: never a raw control character, for
// tavixrpt.ini may come from someone else.
std::string Shown(const std::string& value, const char* empty) {
  return value.empty() ? empty : ShownLocalText(value);
}

// Reads one line without its line end; false when in has ended.
bool ReadLine(FILE* in, FILE* out, const char* prompt, std::string& line) {
  std::fputs(prompt, out);
  // The prompt has no line end, so a line-buffered out would hold it back while the read below
  // already waits.
  std::fflush(out);
  line.clear();
  // An int, not a char: EOF has to stay distinct from the byte FFh, which a line may hold.
  int c = 0;
  while ((c = std::fgetc(in)) != EOF && c != '\n') line += static_cast<char>(c);
  // Text before the end without a newline still counts as a line; the call after it returns false.
  if (c == EOF && line.empty()) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

void ShowMenu(const Settings& s, FILE* out) {
  std::string logs;
  for (const std::string& log : s.logs) logs += (logs.empty() ? "" : "; ") + log;
  // The strings made by Shown are temporaries; they live until the whole fprintf call is done, so
  // their c_str() may be passed here but not kept for later.
  std::fprintf(out,
               "\nTavix usage report settings\n"
               "  1  Log files        %s\n"
               "  2  From date        %s\n"
               "  3  To date          %s\n"
               "  4  User or account  %s\n"
               "  5  Program          %s\n"
               "  6  Report           %s\n"
               "  7  Output           %s\n"
               "  8  Output file      %s\n"
               "  9  Code page        %s\n",
               Shown(logs, "(none)").c_str(), Shown(s.selection.from, "(open)").c_str(),
               Shown(s.selection.to, "(open)").c_str(), Shown(s.selection.user, "(all)").c_str(),
               Shown(s.selection.program, "(all)").c_str(), ReportKindName(s.report),
               OutputKindName(s.output), ShownLocalText(s.file).c_str(), CodePageName(s.code_page));
  // These apply to the run too, but only the command line sets them: shown
  // so that what R makes is never a surprise, and said not to be kept.
  std::string top = s.top > 0 ? std::to_string(s.top) : "(all)";
  std::fprintf(out,
               "  From the command line, for this run only (not kept in tavixrpt.ini):\n"
               "     Format %s, by %s, sort %s, top %s\n"
               "     Database %s, keep dump %s%s\n",
               ReportFormatName(s.format), Shown(PeriodLevelName(s.by), "(none)").c_str(),
               SortKeyName(s.sort), top.c_str(), ShownLocalText(s.db).c_str(),
               Shown(s.keep_dump, "(none)").c_str(),
               s.all_logs ? ", every log the database holds (--all)" : "");
  std::fputs("  R  Run the report\n"
             "  Q  Quit\n",
             out);
}

// Each Ask* function reads until it has a valid entry; false when in ends.
bool AskLogs(Settings& s, FILE* in, FILE* out) {
  std::fputs("Log files, one per line; an empty line ends the list (at once: no change).\n",
             out);
  // Collected aside, so that s.logs is replaced in one step at the empty line. When the input ends
  // first, the names typed so far are dropped and the old list stays.
  std::vector<std::string> logs;
  std::string line;
  while (ReadLine(in, out, "Log file: ", line)) {
    if (line.empty()) {
      if (!logs.empty()) s.logs = logs;
      return true;
    }
    if (FileExists(line)) {
      logs.push_back(line);
    } else {
      std::fprintf(out, "No such file: %s\n", ShownLocalText(line).c_str());
    }
  }
  return false;
}

bool AskDate(std::string& date, const char* prompt, FILE* in, FILE* out) {
  std::string line;
  while (ReadLine(in, out, prompt, line)) {
    // An empty line is an answer too: it opens that end of the range. Whether from lies after to
    // is not looked at here but by CheckSettings when R is chosen.
    if (line.empty() || IsValidDate(line)) {
      date = line;
      return true;
    }
    std::fprintf(out, "Not a date: %s (give YYYY-MM-DD, e.g. 1988-03-14)\n", ShownLocalText(line).c_str());
  }
  return false;
}

bool AskText(std::string& text, const char* prompt, FILE* in, FILE* out) {
  std::string line;
  // Takes the line as it is, an empty one included, which selects all; there is nothing to ask
  // again for.
  if (!ReadLine(in, out, prompt, line)) return false;
  text = line;
  return true;
}

// One loop for the report, output and code page questions. It relies on parse leaving kind alone
// when it returns false, as ParseReportKind and ParseOutputKind do, so a wrong entry does not
// disturb the setting.
template <typename Kind>
bool AskKind(Kind& kind, bool (*parse)(const std::string&, Kind&), const char* prompt,
             FILE* in, FILE* out) {
  std::string line;
  while (ReadLine(in, out, prompt, line)) {
    if (parse(line, kind)) return true;
    std::fprintf(out, "Not one of the choices: %s\n", ShownLocalText(line).c_str());
  }
  return false;
}

// Has exactly the signature that AskKind takes for its parse argument.
bool ParseCodePageText(const std::string& text, CodePage& page) {
  return ParseCodePage(text, page);
}

bool AskFile(std::string& file, FILE* in, FILE* out) {
  std::string line;
  while (ReadLine(in, out, "Output file name: ", line)) {
    if (line.empty()) {
      std::fputs("The output file needs a name.\n", out);
    } else if (!FolderOfFileExists(line)) {
      std::fprintf(out, "No such folder for the output file: %s\n", ShownLocalText(line).c_str());
    } else {
      file = line;
      return true;
    }
  }
  return false;
}

}  // namespace

// Compares the shape first, place by place, then the calendar. The fixed width and leading zeros
// it demands are what lets CheckSettings compare two dates as plain strings.
bool IsValidDate(const std::string& text) {
  const std::string pattern = "dddd-dd-dd";
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (pattern[i] == 'd' ? !digit : text[i] != pattern[i]) return false;
  }
  // Past the shape check each part is two or four digits, so std::stoi can neither throw nor meet
  // a sign or a blank.
  int year = std::stoi(text.substr(0, 4));
  int month = std::stoi(text.substr(5, 2));
  int day = std::stoi(text.substr(8, 2));
  const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  // For 1988-02-29 the limit is 28 + 1, so it passes; for 1987-02-29 it stays 28 and the date is
  // refused. The month was checked above, which keeps the index within the table.
  return day <= kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

// The index found is cast to the enum, so the names must stand in the order of ReportFormat's
// values, as in the same list in ReportFormatName. On an unknown name format is left as it was.
bool ParseReportFormat(const std::string& text, ReportFormat& format) {
  const char* const names[] = {"text", "csv", "json", "jsonl", "html", "xlsx"};
  for (int i = 0; i < 6; ++i) {
    if (Lower(text) == names[i]) {
      format = static_cast<ReportFormat>(i);
      return true;
    }
  }
  return false;
}

const char* ReportFormatName(ReportFormat format) {
  const char* const names[] = {"text", "csv", "json", "jsonl", "html", "xlsx"};
  return names[static_cast<int>(format)];
}

namespace {

// The one place where an ending of an output file's name names a format.
struct FormatEnding {
  const char* ending;  // in lower case
  ReportFormat format;
};
// The whole end of the name is compared, dot included, so the order does not matter: "a.jsonl"
// ends in "jsonl", which is not ".json".
const FormatEnding kFormatEndings[] = {
    {".txt", ReportFormat::kText},   {".csv", ReportFormat::kCsv},
    {".json", ReportFormat::kJson},  {".jsonl", ReportFormat::kJsonl},
    {".html", ReportFormat::kHtml},  {".xlsx", ReportFormat::kXlsx},
};

}  // namespace

ReportFormat FormatOfFileName(const std::string& name) {
  std::string lower = Lower(name);
  for (const FormatEnding& e : kFormatEndings) {
    std::string_view ending = e.ending;
    // The length goes first: for a name shorter than the ending the subtraction would wrap around
    // and substr would throw. "report.CSV" is compared in its lowered form and gives csv.
    if (lower.size() >= ending.size() &&
        std::string_view(lower).substr(lower.size() - ending.size()) == ending) {
      return e.format;
    }
  }
  // An unknown ending is no error: "report.out" and a name without a dot get text.
  return ReportFormat::kText;
}

bool ParseReportKind(const std::string& text, ReportKind& kind) {
  int i = FindKind(kReportNames, text);
  if (i < 0) return false;
  kind = static_cast<ReportKind>(i);
  return true;
}

bool ParseOutputKind(const std::string& text, OutputKind& kind) {
  int i = FindKind(kOutputNames, text);
  if (i < 0) return false;
  kind = static_cast<OutputKind>(i);
  return true;
}

const char* ReportKindName(ReportKind kind) {
  return kReportNames[static_cast<int>(kind)].name;
}

const char* OutputKindName(OutputKind kind) {
  return kOutputNames[static_cast<int>(kind)].name;
}

// Reads the words once from left to right and settles what depends on several of them after the
// loop, so their order does not matter there. s changes as the words are read: after an error it
// may already hold the options before the wrong one.
std::string ParseCommandLine(const std::vector<std::string>& args, Settings& s,
                             CommandLine& flags) {
  std::vector<std::string> logs;
  bool options_end = false;
  // What this command line names, for the options that only make sense
  // together or conflict: a silently dropped one would report the wrong thing.
  bool gave_output = false, gave_file = false, gave_dates = false, gave_format = false;
  const char* gave_range = nullptr;  // "--month" or "--year"
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    if (!options_end && arg == "-h") {
      flags.help = true;
      continue;
    }
    // A word that does not start with two dashes is a log, so "-x" names one and so does "-".
    // After "--" this test takes the remaining words before any option is looked for.
    if (options_end || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
      logs.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_end = true;
      continue;
    }
    if (arg == "--help") {
      flags.help = true;
      continue;
    }
    if (arg == "--version") {
      flags.version = true;
      continue;
    }
    if (arg == "--menu") {
      flags.menu = true;
      continue;
    }
    if (arg == "--all") {
      s.all_logs = true;
      continue;
    }
    if (arg == "--logs") {
      flags.list_logs = true;
      continue;
    }
    // --name VALUE or --name=VALUE; the name is known before a value is
    // taken, so a mistyped option is said as such wherever it stands.
    std::string name = arg, value;
    // Cut at the first equals sign, so a value may hold more of them: --user=A=B gives the name
    // A=B.
    size_t equals = arg.find('=');
    if (equals != std::string::npos) name = arg.substr(0, equals);
    // A flag without a value was handled above, so one that comes this far carries an equals sign,
    // as in --all=1.
    if (IsFlagOption(name)) return "option " + name + " takes no value";
    if (!IsValueOption(name)) return "unknown option: " + name;
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      // The next word is the value whatever it looks like: --user --all asks for a user named
      // "--all". The step of i keeps it from being read again as an option.
      value = args[++i];
    } else {
      return "option " + arg + " needs a value";
    }
    if (name == "--from" || name == "--to") {
      std::string problem = TakeDate(value, name == "--from" ? s.selection.from : s.selection.to);
      if (!problem.empty()) return problem;
      gave_dates = true;
    } else if (name == "--user") {
      s.selection.user = value;
    } else if (name == "--program") {
      s.selection.program = value;
    } else if (name == "--report") {
      std::string problem = TakeReportKind(value, s.report);
      if (!problem.empty()) return problem;
    } else if (name == "--output") {
      std::string problem = TakeOutputKind(value, s.output);
      if (!problem.empty()) return problem;
      gave_output = true;
    } else if (name == "--file") {
      s.file = value;
      gave_file = true;
    } else if (name == "--db") {
      s.db = value;
    } else if (name == "--keep-dump") {
      // Refused at once, because an empty keep_dump stands for no dump wanted and the option would
      // vanish without a word.
      if (value.empty()) return "option --keep-dump needs a file name";
      s.keep_dump = value;
    } else if (name == "--codepage") {
      std::string problem = TakeCodePage(value, s.code_page);
      if (!problem.empty()) return problem;
    } else if (name == "--format") {
      if (!ParseReportFormat(value, s.format)) return "no such format: " + value;
      gave_format = true;
    } else if (name == "--by") {
      if (!ParsePeriodLevel(value, s.by)) return "no such period: " + value;
    } else if (name == "--sort") {
      if (!ParseSortKey(value, s.sort)) return "no such order: " + value;
    } else if (name == "--top") {
      char* end = nullptr;
      // strtol reports overflow through errno alone, and leaves it untouched on success, so it is
      // cleared first.
      errno = 0;
      long top = std::strtol(value.c_str(), &end, 10);
      // end stands at the first character not read: "12x" stops at the x and is refused. The upper
      // limit of 1000000 also makes the cast to int below lossless.
      if (value.empty() || *end != '\0' || errno != 0 || top < 1 || top > 1000000) {
        return "not a number of rows: " + value + " (give 1 or more)";
      }
      s.top = static_cast<int>(top);
    } else if (name == "--month") {
      if (!MonthRange(value, s.selection.from, s.selection.to)) {
        return "not a month: " + value + " (give YYYY-MM, e.g. 1988-03)";
      }
      // The same option twice is allowed and the later one counts; --month with --year is refused,
      // for both set the same two dates.
      if (gave_range != nullptr && std::string(gave_range) != name) {
        return "give one of --month and --year";
      }
      gave_range = "--month";
    } else if (name == "--year") {
      if (!YearRange(value, s.selection.from, s.selection.to)) {
        return "not a year: " + value + " (give YYYY, e.g. 1988)";
      }
      if (gave_range != nullptr && std::string(gave_range) != name) {
        return "give one of --month and --year";
      }
      gave_range = "--year";
    }
  }
  // Asked after the loop, since --from may stand before or after --month. By now one may have
  // overwritten the other's dates, which is why the flags are compared and not the values.
  if (gave_range != nullptr && gave_dates) {
    return std::string(gave_range) + " sets the from and to dates; give it or --from and --to";
  }
  // A file name is only ever used for a file: naming one asks for the file.
  if (gave_file && !gave_output) s.output = OutputKind::kFile;
  // A file named for its format gets that format, unless one is given.
  if (gave_file && !gave_format) s.format = FormatOfFileName(s.file);
  // A lone --file has just set the output to a file, so this meets only an --output that names the
  // screen or the printer.
  if (gave_file && s.output != OutputKind::kFile) {
    return std::string("--file names the output file; it goes with --output file, not ") +
           OutputKindName(s.output);
  }
  // With no log named, the logs that s already held stay; naming one replaces the whole list.
  if (!logs.empty()) s.logs = logs;
  return "";
}

// Judges the settings together, whichever way they came in, and returns the first thing wrong. It
// changes nothing and looks at no file.
std::string CheckSettings(const Settings& s) {
  if (s.logs.empty() && !s.all_logs) return "no log file given";
  const Selection& sel = s.selection;
  // Plain string order is date order for YYYY-MM-DD: "1988-03-14" sorts before "1988-04-01" at the
  // seventh character. An open end, kept as an empty string, fits with either date.
  if (!sel.from.empty() && !sel.to.empty() && sel.from > sel.to) {
    return "the from date " + sel.from + " is after the to date " + sel.to;
  }
  if (s.output == OutputKind::kFile && s.file.empty()) return "the output file needs a name";
  if (s.output == OutputKind::kPrinter && s.format != ReportFormat::kText) {
    return "the printer takes the text format (print an html report from the browser)";
  }
  // Compares with the defaults, not with what was typed: --sort name passes with a detailed report
  // because it changes nothing.
  if (s.report != ReportKind::kSummary &&
      (s.by != PeriodLevel::kNone || s.sort != SortKey::kName || s.top > 0)) {
    return "--by, --sort and --top lay out the summary";
  }
  if (s.db.empty()) return "the database needs a file name";
  // --all may go with named logs, and then their dumps are kept; alone it gets past the first
  // check above with an empty list and is refused here.
  if (!s.keep_dump.empty() && s.logs.empty()) {
    return "--keep-dump keeps the dumps of the logs named; --all alone names none";
  }
  return "";
}

// The kinds are written by their whole names, which the Take* checks read back. Format, period,
// sort, top, database, keep-dump and --all are left out, as the menu tells the user.
std::string FormatIni(const Settings& s) {
  std::string text = "[tavixrpt]\n";
  // One line a log, in order; log is the one key that ParseIni lets appear more than once.
  for (const std::string& log : s.logs) text += "log=" + log + "\n";
  text += "from=" + s.selection.from + "\n";
  text += "to=" + s.selection.to + "\n";
  text += "user=" + s.selection.user + "\n";
  text += "program=" + s.selection.program + "\n";
  text += std::string("report=") + ReportKindName(s.report) + "\n";
  text += std::string("output=") + OutputKindName(s.output) + "\n";
  text += "file=" + s.file + "\n";
  text += std::string("codepage=") + CodePageName(s.code_page) + "\n";
  return text;
}

namespace {

const char* const kIniHeading = "[tavixrpt]";
// ParseIni checks a key against this list and TakeIniSetting acts on it: a key added here alone
// would be accepted and ignored, one added there alone would be refused as unknown.
const char* const kIniKeys[] = {"log",    "from",   "to",   "user",
                                "program", "report", "output", "file", "codepage"};

// Takes one "key=value" of tavixrpt.ini into s: "" or what is wrong.
std::string TakeIniSetting(const std::string& key, const std::string& value, Settings& s) {
  if (key == "log") {
    s.logs.push_back(value);
  } else if (key == "from" || key == "to") {
    return TakeDate(value, key == "from" ? s.selection.from : s.selection.to);
  } else if (key == "user") {
    s.selection.user = value;
  } else if (key == "program") {
    s.selection.program = value;
  } else if (key == "report") {
    return TakeReportKind(value, s.report);
  } else if (key == "output") {
    return TakeOutputKind(value, s.output);
  } else if (key == "file") {
    s.file = value;
  } else if (key == "codepage") {
    return TakeCodePage(value, s.code_page);
  }
  return "";
}

}  // namespace

std::string ParseIni(const std::string& text, Settings& s) {
  std::istringstream lines(text);
  std::string line;
  // The lines go into a copy that replaces s at the end, so a wrong line leaves the caller's
  // settings as they were.
  Settings read = s;
  read.logs.clear();
  // The line each key was set on; a key given twice would lose one of them
  // when the menu writes the file again.
  size_t set_on[std::size(kIniKeys)] = {};
  for (size_t number = 1; std::getline(lines, line); ++number) {
    // Takes off the CR of a DOS line end, which would otherwise become part of the value. Blanks
    // are kept: "from =" is the unknown key "from ".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line == kIniHeading) continue;
    std::string at = std::to_string(number) + ": ";
    // The first equals sign ends the key, so a file name or a user may hold one.
    size_t equals = line.find('=');
    if (equals == std::string::npos) return at + "not a setting: " + line + " (give key=value)";
    std::string key = line.substr(0, equals), value = line.substr(equals + 1);
    size_t k = 0;
    while (k < std::size(kIniKeys) && key != kIniKeys[k]) ++k;
    if (k == std::size(kIniKeys)) return at + "no such setting: " + key;
    if (set_on[k] != 0 && key != "log") {
      return at + key + " is set twice (also on line " + std::to_string(set_on[k]) + ")";
    }
    set_on[k] = number;
    std::string problem = TakeIniSetting(key, value, read);
    if (!problem.empty()) return at + problem;
  }
  // Logs named in the file replace the logs; without, they stay.
  if (read.logs.empty()) read.logs = s.logs;
  s = read;
  return "";
}

// tavixrpt.ini is read only when it is a plain file of a sensible size: a
// FIFO or a device planted under its name in a shared folder must not hang
// or flood the run.
constexpr off_t kMaxIniSize = 1 << 20;

namespace {

// The folder part of path ("." when it has none) and the last part.
std::string IniFolder(const std::string& path) {
  // The same split as in IniBase: "conf/tavixrpt.ini" gives "conf" and "tavixrpt.ini", a bare name
  // gives "." and itself, and a file in the root gives "/".
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string IniBase(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Why settings in a file with these attributes cannot be trusted, or "":
// another user could have written them.
std::string UntrustedFile(const struct stat& info) {
  // Takes the attributes of an open handle from LoadIni, so the answer holds for the very file
  // that is read, whatever its name points to later.
  if (!S_ISREG(info.st_mode)) return "it is not a regular file";
  if (info.st_uid != geteuid()) return "it is another user's";
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "other users may write it";
  return "";
}

// The same of the folder that holds it: one whose names others can replace.
std::string UntrustedFolder(const struct stat& info) {
  // Root may own the folder, for root could change the file in any case; the file itself has to be
  // the user's own.
  if (info.st_uid != geteuid() && info.st_uid != 0) return "its folder is another user's";
  // In a folder with the sticky bit others can add names but not replace or remove the user's. So
  // mode 1777 passes when root owns it, and 0777 does not.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0) {
    return "other users may change its folder";
  }
  return "";
}

}  // namespace

// Tells apart no file (kNone), one that others could have written (kUntrusted), one that cannot be
// read (kFailed) and one with wrong contents (kWrong). settings change with kRead alone; message
// is empty for kRead and kNone.
IniLoad LoadIni(const std::string& path, Settings& settings, std::string& message) {
  message.clear();
  auto untrusted = [&](const std::string& why) {
    message = path + " is not used: " + why +
              "; the menu starts from the defaults and keeps no settings";
    return IniLoad::kUntrusted;
  };
  auto failed = [&](int error) {
    // A missing file, or a missing folder, is the ordinary first start and gets no message.
    if (error == ENOENT) return IniLoad::kNone;
    message = "cannot read " + path + ": " + std::strerror(error);
    return IniLoad::kFailed;
  };
  // The folder first, then the file in that very folder by its handle.
  int folder = open(IniFolder(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return failed(errno);
  struct stat info;
  std::string why = fstat(folder, &info) == 0 ? UntrustedFolder(info) : std::strerror(errno);
  int fd = -1;
  if (why.empty()) {
    // Relative to the folder's handle, so the folder that was checked is the one used even if its
    // path is renamed meanwhile. O_NOFOLLOW refuses a link as the last part, O_NONBLOCK keeps a
    // FIFO without a writer from blocking the open, and O_NOCTTY keeps a terminal from becoming
    // the controlling one.
    fd = openat(folder, IniBase(path).c_str(),
                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }
  // Kept before close, which may overwrite errno. When the folder was refused no file was opened,
  // and the value goes unused.
  int open_error = errno;
  close(folder);
  if (!why.empty()) return untrusted(why);
  // ELOOP is what O_NOFOLLOW gives for a link; it gets the reason of its own, before failed would
  // call it a read error.
  if (fd < 0 && open_error == ELOOP) return untrusted("it is a symbolic link");
  if (fd < 0) return failed(open_error);
  why = fstat(fd, &info) == 0 ? UntrustedFile(info) : std::strerror(errno);
  if (!why.empty()) {
    close(fd);
    return untrusted(why);
  }
  // Asked after the check for a regular file, for st_size tells the length of the contents only
  // there. A file of exactly 1 MiB still passes.
  if (info.st_size > kMaxIniSize) {
    close(fd);
    message = path + " is larger than 1 MiB: not settings";
    return IniLoad::kWrong;
  }
  std::string text(static_cast<size_t>(info.st_size), '\0');
  ssize_t n = pread(fd, text.data(), text.size(), 0);
  int read_error = errno;
  close(fd);
  if (n < 0) return failed(read_error);
  // The file may have shrunk since fstat; without the cut the rest of the buffer would reach
  // ParseIni as zero bytes.
  text.resize(static_cast<size_t>(n));
  std::string problem = ParseIni(text, settings);
  if (problem.empty()) return IniLoad::kRead;
  // The problem begins with its line number, so the message reads as path:line: reason.
  message = path + ":" + problem;
  return IniLoad::kWrong;
}

// Written aside under a fresh name (O_EXCL: never through a link) and
// renamed over the old settings, so a symbolic link named tavixrpt.ini is
// replaced, never followed; another user's file of that name is left alone.
bool SaveIni(const std::string& path, const Settings& settings, std::string& error) {
  std::string text = FormatIni(settings);
  struct stat info;
  // lstat looks at the name itself, not at what a link leads to. When it fails, mostly because
  // there is no such file yet, the steps below go on and report what they meet.
  if (lstat(path.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
      error = "cannot write " + path + ": not a regular file";
      return false;
    }
    if (info.st_uid != geteuid()) {
      error = "cannot write " + path + ": it is another user's";
      return false;
    }
  }
  // In the same folder as the target, because rename works only within one file system. mkostemp
  // writes its random letters over the six X in place.
  std::string temp = path + ".XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  bool ok = fd >= 0;
  // write may take less than it was given, so the loop goes on from done; a call that a signal
  // interrupted is simply made again.
  for (size_t done = 0; ok && done < text.size();) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  int saved = errno;
  // close stands first in the condition after the handle's own check, so it also runs when a write
  // failed. Its error, which may be a late report of a failed write, counts only if nothing went
  // wrong before; the first cause is the one told.
  if (fd >= 0 && close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  // Reached only with the whole text written and closed. The rename swaps the name in one step, so
  // a reader finds the old settings or the new ones, not a part.
  if (ok && rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    // Without a handle mkostemp made no file and there is nothing to remove. The old settings are
    // untouched by a failure up to here.
    if (fd >= 0) unlink(temp.c_str());
    error = "cannot write " + path + ": " + std::strerror(saved);
  }
  return ok;
}

// Works on s directly, so what was changed stays in it when the user quits; the return value alone
// says whether to run. The end of the input counts as Q.
MenuAction RunMenu(Settings& s, FILE* in, FILE* out) {
  std::string choice;
  for (;;) {
    ShowMenu(s, out);
    if (!ReadLine(in, out, "Choice: ", choice)) break;
    std::string c = Lower(choice);
    // Turns false when an Ask function met the end of the input; asking for another choice would
    // then be pointless.
    bool more = true;
    if (c == "1") {
      more = AskLogs(s, in, out);
    } else if (c == "2") {
      more = AskDate(s.selection.from, "From date (YYYY-MM-DD, empty: open): ", in, out);
    } else if (c == "3") {
      more = AskDate(s.selection.to, "To date (YYYY-MM-DD, empty: open): ", in, out);
    } else if (c == "4") {
      more = AskText(s.selection.user, "User or account (empty: all): ", in, out);
    } else if (c == "5") {
      more = AskText(s.selection.program, "Program (empty: all): ", in, out);
    } else if (c == "6") {
      more = AskKind(s.report, ParseReportKind,
                     "Report (S summary, D detailed, Q quick dump): ", in, out);
    } else if (c == "7") {
      more = AskKind(s.output, ParseOutputKind, "Output (S screen, P printer, F file): ", in,
                     out);
    } else if (c == "8") {
      more = AskFile(s.file, in, out);
    } else if (c == "9") {
      more = AskKind(s.code_page, ParseCodePageText, "Code page of the logs' texts (437, 850): ",
                     in, out);
    } else if (c == "r") {
      std::string problem = CheckSettings(s);
      // The sole way to kRun, so a caller told to run has settings that CheckSettings accepted.
      // With a problem the loop shows the menu again with the entries kept.
      if (problem.empty()) return MenuAction::kRun;
      std::fprintf(out, "Cannot run the report: %s.\n", problem.c_str());
    } else if (c == "q") {
      return MenuAction::kQuit;
    } else if (!c.empty()) {
      std::fprintf(out, "No such choice: %s\n", ShownLocalText(choice).c_str());
    }
    if (!more) break;
  }
  // Reached when the input ended, often right behind a prompt: the line end keeps what is printed
  // next off that line.
  std::fputs("\n", out);
  return MenuAction::kQuit;
}
