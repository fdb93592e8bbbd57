#include "cli/settings.h"

#include "cli/report_formats.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>
#include <string_view>
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

const char* const kVersionText = "tavixrpt " KIT_VERSION " (usage-log kit)\n";

namespace {

struct KindName {
  const char* letter;
  const char* name;
};

const KindName kReportNames[] = {
    {"s", "summary"}, {"d", "detailed"}, {"q", "dump"}, {"o", "overlaps"}};
const KindName kOutputNames[] = {{"s", "screen"}, {"p", "printer"}, {"f", "file"}};

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The index in names of text, a letter or a whole name in any case; -1: none.
template <size_t N>
int FindKind(const KindName (&names)[N], const std::string& text) {
  std::string lower = Lower(text);
  for (int i = 0; i < static_cast<int>(N); ++i) {
    if (lower == names[i].letter || lower == names[i].name) return i;
  }
  return -1;
}

// The checks of a value that the command line and tavixrpt.ini share: each
// takes value into its setting, or says what is wrong with it.
std::string TakeDate(const std::string& value, std::string& date) {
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
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool FolderOfFileExists(const std::string& path) {
  size_t slash = path.rfind('/');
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
  std::fflush(out);
  line.clear();
  int c = 0;
  while ((c = std::fgetc(in)) != EOF && c != '\n') line += static_cast<char>(c);
  if (c == EOF && line.empty()) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

void ShowMenu(const Settings& s, FILE* out) {
  std::string logs;
  for (const std::string& log : s.logs) logs += (logs.empty() ? "" : "; ") + log;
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
               "  9  Code page        %s\n"
               "  10 PC               %s\n",
               Shown(logs, "(none)").c_str(), Shown(s.selection.from, "(open)").c_str(),
               Shown(s.selection.to, "(open)").c_str(), Shown(s.selection.user, "(all)").c_str(),
               Shown(s.selection.program, "(all)").c_str(), ReportKindName(s.report),
               OutputKindName(s.output), ShownLocalText(s.file).c_str(), CodePageName(s.code_page),
               Shown(s.selection.pc, "(all)").c_str());
  // These apply to the run too, but only the command line sets them: shown
  // so that what R makes is never a surprise, and said not to be kept.
  std::string top = s.top > 0 ? std::to_string(s.top) : "(all)";
  std::fprintf(out,
               "  From the command line, for this run only (not kept in tavixrpt.ini):\n"
               "     Format %s, by %s, sort %s, top %s\n"
               "     Database %s, keep dump %s%s\n",
               ReportFormatName(s.format), Shown(SplitName(s.by, s.by_pc), "(none)").c_str(),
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
  if (!ReadLine(in, out, prompt, line)) return false;
  text = line;
  return true;
}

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

bool ParseReportFormat(const std::string& text, ReportFormat& format) {
  for (const FormatEntry& f : kReportFormats) {
    if (Lower(text) == f.name) {
      format = f.format;
      return true;
    }
  }
  return false;
}

const char* ReportFormatName(ReportFormat format) { return FormatEntryOf(format).name; }

ReportFormat FormatOfFileName(const std::string& name) {
  std::string lower = Lower(name);
  for (const FormatEntry& e : kReportFormats) {
    std::string_view ending = e.ending;
    if (lower.size() >= ending.size() &&
        std::string_view(lower).substr(lower.size() - ending.size()) == ending) {
      return e.format;
    }
  }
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

namespace {

// What one command line has named so far, for the options that only make
// sense together or conflict: a silently dropped one would report the wrong
// thing.
struct CommandParse {
  Settings& s;
  CommandLine& flags;
  bool gave_output = false, gave_file = false, gave_dates = false, gave_format = false;
  const char* gave_range = nullptr;  // "--month" or "--year"
};

// Takes an option's value ("" for one that takes none): "" or what is wrong.
using TakeOption = std::string (*)(CommandParse& p, const std::string& value);

// An option of the command line. Its parse, its short form and its line in
// --help come from its entry in kOptions alone.
struct OptionSpec {
  const char* name;   // the long name, without its "--"
  char letter;        // the short option, 0 for none
  const char* value;  // the value's word in --help; nullptr: the option takes no value
  const char* help;   // its line in --help; nullptr: on the line of the one before
  TakeOption take;
};

std::string TakeDay(CommandParse& p, const std::string& value, std::string& date) {
  p.gave_dates = true;
  return TakeDate(value, date);
}

// --month and --year set both dates: either may be given, not both.
std::string TakeRange(CommandParse& p, const char* option, bool took, const std::string& wrong) {
  if (!took) return wrong;
  if (p.gave_range != nullptr && std::string_view(p.gave_range) != option) {
    return "give one of --month and --year";
  }
  p.gave_range = option;
  return "";
}

std::string TakeMonth(CommandParse& p, const std::string& value) {
  return TakeRange(p, "--month", MonthRange(value, p.s.selection.from, p.s.selection.to),
                   "not a month: " + value + " (give YYYY-MM, e.g. 1988-03)");
}

std::string TakeYear(CommandParse& p, const std::string& value) {
  return TakeRange(p, "--year", YearRange(value, p.s.selection.from, p.s.selection.to),
                   "not a year: " + value + " (give YYYY, e.g. 1988)");
}

// A whole number in decimal, all of value, from low to high.
bool TakeNumberIn(const std::string& value, long low, long high, int& number) {
  char* end = nullptr;
  errno = 0;
  long n = std::strtol(value.c_str(), &end, 10);
  if (value.empty() || *end != '\0' || errno != 0 || n < low || n > high) return false;
  number = static_cast<int>(n);
  return true;
}

std::string TakeTop(CommandParse& p, const std::string& value) {
  if (!TakeNumberIn(value, 1, 1000000, p.s.top)) {
    return "not a number of rows: " + value + " (give 1 or more)";
  }
  return "";
}

std::string TakeWeekday(CommandParse& p, const std::string& value) {
  if (!ParseWeekday(value, p.s.selection.weekday)) {
    return "not a weekday: " + value + " (give mon ... sun)";
  }
  return "";
}

std::string TakeHour(CommandParse& p, const std::string& value) {
  if (!TakeNumberIn(value, 0, 23, p.s.selection.hour)) {
    return "not an hour of the day: " + value + " (give 0 to 23)";
  }
  return "";
}

std::string TakeJobs(CommandParse& p, const std::string& value) {
  if (!TakeNumberIn(value, 1, kMostJobs, p.s.jobs)) {
    return "not a number of dumpers: " + value + " (give 1 to " + std::to_string(kMostJobs) + ")";
  }
  return "";
}

std::string TakePcRename(CommandParse& p, const std::string& value) {
  std::string old_name, new_name;
  if (!SplitPcRename(value, old_name, new_name)) {
    return "option --name-pc takes OLD=NEW, the PC's name and its new one: " + value;
  }
  p.flags.pc_renames.push_back(value);
  return "";
}

// Short names for the table's lambdas.
using P = CommandParse;
using V = const std::string&;

// Every option, in the order of --help. Adding one is adding its entry.
const OptionSpec kOptions[] = {
    {"from", 'f', "DATE", "only what starts on or after DATE (YYYY-MM-DD)",
     [](P& p, V v) { return TakeDay(p, v, p.s.selection.from); }},
    {"to", 't', "DATE", "only what starts on or before DATE",
     [](P& p, V v) { return TakeDay(p, v, p.s.selection.to); }},
    {"month", 0, "YYYY-MM", "from the first to the last day of that month", TakeMonth},
    {"year", 0, "YYYY", "from the first to the last day of that year", TakeYear},
    {"user", 'u', "NAME", "only this user or account (* and ? are wildcards)",
     [](P& p, V v) { p.s.selection.user = v; return std::string(); }},
    {"pc", 0, "NAME", "only the logs of this PC (* and ? are wildcards)",
     [](P& p, V v) { p.s.selection.pc = v; return std::string(); }},
    {"program", 'p', "NAME", "only this program, by its path or its file name",
     [](P& p, V v) { p.s.selection.program = v; return std::string(); }},
    {"weekday", 0, "DAY", "detailed runs with time then (mon ... sun, 0-23)", TakeWeekday},
    {"hour", 0, "H", nullptr, TakeHour},
    {"report", 'r', "KIND", "summary (the default), detailed, dump or overlaps",
     [](P& p, V v) { return TakeReportKind(v, p.s.report); }},
    {"format", 'F', "FORM", "text (the default), csv, json, jsonl, html or xlsx",
     [](P& p, V v) {
       p.gave_format = true;
       return ParseReportFormat(v, p.s.format) ? std::string() : "no such format: " + v;
     }},
    {"file", 'o', "NAME", "the output file (tavixrpt.txt); implies --output file",
     [](P& p, V v) { p.s.file = v; p.gave_file = true; return std::string(); }},
    {"output", 0, "WHERE", "screen (the default), printer or file",
     [](P& p, V v) { p.gave_output = true; return TakeOutputKind(v, p.s.output); }},
    {"by", 0, "SPLIT", "a summary per day, week, month, year, pc or pc,week ...",
     [](P& p, V v) { return ParseSplit(v, p.s.by, p.s.by_pc) ? "" : "no such period: " + v; }},
    {"sort", 0, "KEY", "order by name (the default), hours, keys or runs",
     [](P& p, V v) { return ParseSortKey(v, p.s.sort) ? "" : "no such order: " + v; }},
    {"top", 0, "N", "the first N rows of each level, the rest as one row", TakeTop},
    {"codepage", 0, "PAGE", "the code page of the logs: 437 (the default) or 850",
     [](P& p, V v) { return TakeCodePage(v, p.s.code_page); }},
    {"db", 0, "PATH", "the file of the database (tavixlog.db)",
     [](P& p, V v) { p.s.db = v; return std::string(); }},
    {"keep-dump", 0, "FILE", "also write the dump of every LOG to FILE, a new file",
     [](P& p, V v) {
       p.s.keep_dump = v;
       return v.empty() ? "option --keep-dump needs a file name" : std::string();
     }},
    {"all", 0, nullptr, "report over every log the database holds",
     [](P& p, V) { p.s.all_logs = true; return std::string(); }},
    {"logs", 0, nullptr, "list the logs the database holds",
     [](P& p, V) { p.flags.list_logs = true; return std::string(); }},
    {"check", 0, nullptr, "verify the whole database: exit 0 sound, 1 damaged",
     [](P& p, V) { p.flags.check = true; return std::string(); }},
    {"rebuild", 0, nullptr, "import the stored logs again into a new database",
     [](P& p, V) { p.flags.rebuild = true; return std::string(); }},
    {"name-pc", 0, "OLD=NEW", "rename the PC OLD to NEW in the database, for good",
     TakePcRename},
    {"jobs", 'j', "N", "import up to N logs at once (one per core)", TakeJobs},
    {"menu", 0, nullptr, "the settings menu, from tavixrpt.ini",
     [](P& p, V) { p.flags.menu = true; return std::string(); }},
    {"help", 'h', nullptr, "this help",
     [](P& p, V) { p.flags.help = true; return std::string(); }},
    {"version", 0, nullptr, "the version",
     [](P& p, V) { p.flags.version = true; return std::string(); }},
};

// getopt_long returns kLongOption + i for kOptions[i] by its long name, and
// the letter for its short form.
constexpr int kLongOption = 256;

// "-:" first: every LOG comes back in its place (1, so options and logs may
// mix whatever POSIXLY_CORRECT says), and a missing value as ':'.
const std::string& ShortOptions() {
  static const std::string text = [] {
    std::string letters = "-:";
    for (const OptionSpec& o : kOptions) {
      if (o.letter != 0) letters += std::string(1, o.letter) + (o.value != nullptr ? ":" : "");
    }
    return letters;
  }();
  return text;
}

const std::vector<option>& LongOptions() {
  static const std::vector<option> longs = [] {
    std::vector<option> all;
    for (size_t i = 0; i < std::size(kOptions); ++i) {
      all.push_back({kOptions[i].name, kOptions[i].value != nullptr ? required_argument : no_argument,
                     nullptr, kLongOption + static_cast<int>(i)});
    }
    all.push_back({nullptr, 0, nullptr, 0});
    return all;
  }();
  return longs;
}

const OptionSpec* FindOption(int got) {
  if (got >= kLongOption) return &kOptions[got - kLongOption];
  for (const OptionSpec& o : kOptions) {
    if (o.letter != 0 && o.letter == got) return &o;
  }
  return nullptr;
}

// The optimal string alignment distance: each insertion, deletion,
// substitution and swap of two neighbours counts 1.
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                          d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// "--a", "--a or --b", "--a, --b or --c".
std::string JoinOptionNames(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
    text += "--" + names[i];
  }
  return text;
}

// The long names nearest to name, in any case, when they are near enough to
// be a slip of the keyboard: one edit in a name of up to four letters, two
// in a longer one. "" when none is.
std::string NearestOptionNames(std::string_view name) {
  constexpr size_t kLongestGuess = 40;  // a longer word is no mistyped option
  if (name.empty() || name.size() > kLongestGuess) return "";
  std::string lower = Lower(std::string(name));
  std::vector<std::string> nearest;
  size_t best = 3;
  for (const OptionSpec& o : kOptions) {
    std::string_view candidate = o.name;
    size_t distance = EditDistance(lower, candidate);
    if (distance > (candidate.size() <= 4 ? 1u : 2u) || distance > best) continue;
    if (distance < best) nearest.clear();
    best = distance;
    nearest.push_back(o.name);
  }
  return JoinOptionNames(nearest);
}

// What is wrong with a long option getopt_long did not take, as word gave
// it: no option's name, or the start of several.
std::string SayLongOption(std::string_view word) {
  std::string_view typed = word.substr(0, word.find('='));
  std::string_view name = typed.substr(2);
  if (name.empty()) typed = word;  // "--=VALUE"
  std::vector<std::string> starting;
  for (const OptionSpec& o : kOptions) {
    if (!name.empty() && std::string_view(o.name).starts_with(name)) starting.push_back(o.name);
  }
  if (starting.size() > 1) {
    std::sort(starting.begin(), starting.end());
    return "option '" + std::string(typed) + "' is ambiguous (" + JoinOptionNames(starting) + ")";
  }
  std::string nearest = NearestOptionNames(name);
  return "unknown option '" + std::string(typed) + "'" +
         (nearest.empty() ? "" : " (did you mean " + nearest + "?)");
}

// What is wrong, after getopt_long returned got ('?' or ':') on word: its
// optopt names the option it could not take, 0 for a long name it does not
// know.
std::string SayOptionProblem(int got, std::string_view word) {
  if (optopt == 0) return SayLongOption(word);
  const OptionSpec* o = FindOption(optopt);
  std::string name = optopt >= kLongOption ? std::string("--") + o->name
                                           : std::string("-") + static_cast<char>(optopt);
  if (got == ':') return "option '" + name + "' needs a value";
  if (optopt >= kLongOption) return "option '" + name + "' takes no value";
  return "unknown option '" + name + "'";
}

const char* const kUsageLines =
    "Usage: tavixrpt [options] [--] LOG...   (a report of the LOGs)\n"
    "       tavixrpt [options] --all         (every log the database holds)\n"
    "       tavixrpt [--db PATH] --logs | --check | --rebuild | --name-pc OLD=NEW...\n"
    "       tavixrpt [--menu] [options]      (the settings menu; no LOG on a tty too)\n"
    "       tavixrpt serve [--db PATH] [--listen ADDR:PORT]  (in a browser)\n"
    "       tavixrpt -h | --help | --version\n";

// The column where the options' help begins.
constexpr size_t kHelpColumn = 24;

std::string FormatHelp() {
  std::string text = kUsageLines;
  text += "\nOptions, as --name VALUE, --name=VALUE or -x VALUE; any start no other has:\n";
  auto named = [](const OptionSpec& o) {
    return std::string("--") + o.name + (o.value != nullptr ? std::string(" ") + o.value : "");
  };
  for (size_t i = 0; i < std::size(kOptions); ++i) {
    const OptionSpec& o = kOptions[i];
    std::string line = o.letter != 0 ? std::string("  -") + o.letter + ", " : "      ";
    line += named(o);
    // Options that work together share a line.
    while (i + 1 < std::size(kOptions) && kOptions[i + 1].help == nullptr) {
      line += ", " + named(kOptions[++i]);
    }
    line.resize(std::max(kHelpColumn, line.size() + 1), ' ');
    text += line + o.help + "\n";
  }
  text += std::string("      --").append(kHelpColumn - 8, ' ') +
          "every word after it is a LOG, even one starting with -\n"
          "\n"
          "Exit codes: 0 report made (also when nothing matched), 1 wrong settings,\n"
          "2 the report could not be made or delivered (or a log of many not imported).\n"
          "See tavixrpt(1) for the whole of it.\n";
  return text;
}

}  // namespace

const std::string& HelpText() {
  static const std::string text = FormatHelp();
  return text;
}

const char* const kSeeHelp = "; see tavixrpt --help";

std::string ShortFormValue(const std::string& word) {
  if (word.size() < 2 || word[0] != '-' || word[1] == '-') return "";
  for (size_t at = 1; at < word.size(); ++at) {
    const OptionSpec* o = FindOption(static_cast<unsigned char>(word[at]));
    if (o == nullptr) return "";
    if (o->value != nullptr) return word.substr(at + 1);
  }
  return "";
}

std::string ParseCommandLine(const std::vector<std::string>& args, Settings& s,
                             CommandLine& flags) {
  // getopt_long takes words it may write: a copy, behind the program's name.
  std::vector<std::string> words = args;
  std::string program = "tavixrpt";
  std::vector<char*> argv = {program.data()};
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(words.size() + 1);
  // getopt_long keeps its place in globals; optind 0 starts it afresh, so a
  // process may parse any number of command lines (the menu parses twice, the
  // tests many). opterr 0: the caller says what is wrong, in its own words.
  optind = 0;
  opterr = 0;
  CommandParse p{s, flags};
  std::vector<std::string> logs;
  for (;;) {
    int got = getopt_long(argc, argv.data(), ShortOptions().c_str(), LongOptions().data(), nullptr);
    if (got == -1) break;
    if (got == 1) {
      logs.push_back(optarg);
      continue;
    }
    const OptionSpec* o = got == '?' || got == ':' ? nullptr : FindOption(got);
    if (o == nullptr) return SayOptionProblem(got, argv[static_cast<size_t>(optind - 1)]);
    std::string problem = o->take(p, optarg != nullptr ? optarg : "");
    if (!problem.empty()) return problem;
  }
  // After "--", every word is a LOG.
  for (int i = optind; i < argc; ++i) logs.push_back(argv[static_cast<size_t>(i)]);
  if (p.gave_range != nullptr && p.gave_dates) {
    return std::string(p.gave_range) + " sets the from and to dates; give it or --from and --to";
  }
  // A file name is only ever used for a file: naming one asks for the file.
  if (p.gave_file && !p.gave_output) s.output = OutputKind::kFile;
  // A file named for its format gets that format, unless one is given.
  if (p.gave_file && !p.gave_format) s.format = FormatOfFileName(s.file);
  if (p.gave_file && s.output != OutputKind::kFile) {
    return std::string("--file names the output file; it goes with --output file, not ") +
           OutputKindName(s.output);
  }
  bool renames = !flags.pc_renames.empty();
  if (flags.check + flags.rebuild + renames > 1) {
    return "give one of --check, --rebuild and --name-pc";
  }
  if ((flags.check || flags.rebuild || renames) && !logs.empty()) {
    return std::string("option ") +
           (flags.check ? "--check" : flags.rebuild ? "--rebuild" : "--name-pc") +
           " takes no LOG: it works on the database's own";
  }
  if (!logs.empty()) s.logs = logs;
  return "";
}

bool SplitPcRename(const std::string& value, std::string& old_name, std::string& new_name) {
  size_t equals = value.rfind('=');
  if (equals == std::string::npos) return false;
  old_name = value.substr(0, equals);
  new_name = value.substr(equals + 1);
  return !old_name.empty() && !new_name.empty();
}

std::string CheckSettings(const Settings& s) {
  if (s.logs.empty() && !s.all_logs) return "no log file given";
  const Selection& sel = s.selection;
  if (!sel.from.empty() && !sel.to.empty() && sel.from > sel.to) {
    return "the from date " + sel.from + " is after the to date " + sel.to;
  }
  if (s.output == OutputKind::kFile && s.file.empty()) return "the output file needs a name";
  if (s.output == OutputKind::kPrinter && s.format != ReportFormat::kText) {
    return "the printer takes the text format (print an html report from the browser)";
  }
  if (s.report != ReportKind::kSummary &&
      (s.by != PeriodLevel::kNone || s.by_pc || s.sort != SortKey::kName || s.top > 0)) {
    return "--by, --sort and --top lay out the summary";
  }
  if (s.report != ReportKind::kDetailed && (sel.weekday >= 0 || sel.hour >= 0)) {
    return "--weekday and --hour choose the runs of the detailed report";
  }
  if (s.db.empty()) return "the database needs a file name";
  if (!s.keep_dump.empty() && s.logs.empty()) {
    return "--keep-dump keeps the dumps of the logs named; --all alone names none";
  }
  return "";
}

std::string FormatIni(const Settings& s) {
  std::string text = "[tavixrpt]\n";
  for (const std::string& log : s.logs) text += "log=" + log + "\n";
  text += "from=" + s.selection.from + "\n";
  text += "to=" + s.selection.to + "\n";
  text += "user=" + s.selection.user + "\n";
  text += "program=" + s.selection.program + "\n";
  text += "pc=" + s.selection.pc + "\n";
  text += std::string("report=") + ReportKindName(s.report) + "\n";
  text += std::string("output=") + OutputKindName(s.output) + "\n";
  text += "file=" + s.file + "\n";
  text += std::string("codepage=") + CodePageName(s.code_page) + "\n";
  return text;
}

namespace {

const char* const kIniHeading = "[tavixrpt]";
const char* const kIniKeys[] = {"log",    "from",   "to",   "user", "program",
                                "pc",     "report", "output", "file", "codepage"};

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
  } else if (key == "pc") {
    s.selection.pc = value;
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
  Settings read = s;
  read.logs.clear();
  // The line each key was set on; a key given twice would lose one of them
  // when the menu writes the file again.
  size_t set_on[std::size(kIniKeys)] = {};
  for (size_t number = 1; std::getline(lines, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line == kIniHeading) continue;
    std::string at = std::to_string(number) + ": ";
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
  if (!S_ISREG(info.st_mode)) return "it is not a regular file";
  if (info.st_uid != geteuid()) return "it is another user's";
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "other users may write it";
  return "";
}

// The same of the folder that holds it: one whose names others can replace.
std::string UntrustedFolder(const struct stat& info) {
  if (info.st_uid != geteuid() && info.st_uid != 0) return "its folder is another user's";
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0) {
    return "other users may change its folder";
  }
  return "";
}

}  // namespace

IniLoad LoadIni(const std::string& path, Settings& settings, std::string& message) {
  message.clear();
  auto untrusted = [&](const std::string& why) {
    message = path + " is not used: " + why +
              "; the menu starts from the defaults and keeps no settings";
    return IniLoad::kUntrusted;
  };
  auto failed = [&](int error) {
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
    fd = openat(folder, IniBase(path).c_str(),
                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }
  int open_error = errno;
  close(folder);
  if (!why.empty()) return untrusted(why);
  if (fd < 0 && open_error == ELOOP) return untrusted("it is a symbolic link");
  if (fd < 0) return failed(open_error);
  why = fstat(fd, &info) == 0 ? UntrustedFile(info) : std::strerror(errno);
  if (!why.empty()) {
    close(fd);
    return untrusted(why);
  }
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
  text.resize(static_cast<size_t>(n));
  std::string problem = ParseIni(text, settings);
  if (problem.empty()) return IniLoad::kRead;
  message = path + ":" + problem;
  return IniLoad::kWrong;
}

// Written aside under a fresh name (O_EXCL: never through a link) and
// renamed over the old settings, so a symbolic link named tavixrpt.ini is
// replaced, never followed; another user's file of that name is left alone.
bool SaveIni(const std::string& path, const Settings& settings, std::string& error) {
  std::string text = FormatIni(settings);
  struct stat info;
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
  std::string temp = path + ".XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  bool ok = fd >= 0;
  for (size_t done = 0; ok && done < text.size();) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  int saved = errno;
  if (fd >= 0 && close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    if (fd >= 0) unlink(temp.c_str());
    error = "cannot write " + path + ": " + std::strerror(saved);
  }
  return ok;
}

MenuAction RunMenu(Settings& s, FILE* in, FILE* out) {
  std::string choice;
  for (;;) {
    ShowMenu(s, out);
    if (!ReadLine(in, out, "Choice: ", choice)) break;
    std::string c = Lower(choice);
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
                     "Report (S summary, D detailed, Q quick dump, O overlaps): ", in, out);
    } else if (c == "7") {
      more = AskKind(s.output, ParseOutputKind, "Output (S screen, P printer, F file): ", in,
                     out);
    } else if (c == "8") {
      more = AskFile(s.file, in, out);
    } else if (c == "9") {
      more = AskKind(s.code_page, ParseCodePageText, "Code page of the logs' texts (437, 850): ",
                     in, out);
    } else if (c == "10") {
      more = AskText(s.selection.pc, "PC (* and ? are wildcards; empty: all): ", in, out);
    } else if (c == "r") {
      std::string problem = CheckSettings(s);
      if (problem.empty()) return MenuAction::kRun;
      std::fprintf(out, "Cannot run the report: %s.\n", problem.c_str());
    } else if (c == "q") {
      return MenuAction::kQuit;
    } else if (!c.empty()) {
      std::fprintf(out, "No such choice: %s\n", ShownLocalText(choice).c_str());
    }
    if (!more) break;
  }
  std::fputs("\n", out);
  return MenuAction::kQuit;
}
