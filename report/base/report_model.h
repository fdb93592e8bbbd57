// The report model: what the queries fill and every renderer reads. Plain
// records only: no SQL, no output format. Texts that come from a log
// (accounts, programs, record texts, raw dump lines) are kept as the log's
// bytes, in the PC's code page; a renderer turns them into its own safe,
// visible form and never writes them raw.
//
// Counting rule, shared by every report: an interval counts on the date it
// starts; the program runs and the returns to the DOS prompt in it count with
// their interval, on that same date, and the interval counts at least what
// they add up to (one the dump left blank: their figures, still unknown), so
// a user's programs and DOS prompt are always parts of that user's figures.
// Each run or return before the first S or I record of a log is an interval
// of no account of its own, on its own date.

#ifndef REPORT_BASE_REPORT_MODEL_H_
#define REPORT_BASE_REPORT_MODEL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class ReportKind { kSummary, kDetailed, kDump, kOverlaps };

// The code page of the PC that wrote the logs: their texts are its bytes.
enum class CodePage { k437, k850 };

// What the person asked for, as given. Empty fields are open: no lower or
// upper date, every user, every program. Dates are YYYY-MM-DD. Names match
// without regard to ASCII case; `*` and `?` in them are wildcards; a program
// matches by its whole path or by its file name alone (PAYRUN.EXE finds
// C:\ACCOUNTS\PAYROLL\PAYRUN.EXE).
// User and program are the person's own text (UTF-8): they are encoded into
// the code page and matched case-blind in it, as DOS names are.
struct Selection {
  std::string from;
  std::string to;
  std::string user;
  std::string program;
  CodePage code_page = CodePage::k437;  // of the logs' texts
  // PCs by their name (ASCII case aside; `*` and `?` wildcards), the name
  // as local text: the logs of other PCs are left out of every report.
  std::string pc = {};
  // The detailed report's runs that put time in this slot of the week:
  // weekday 0 Monday .. 6 Sunday, hour of day 0 .. 23; -1 for any.
  int weekday = -1;
  int hour = -1;
};

// One log the report covers.
struct LogCovered {
  std::string name;        // as given on the command line (or stored)
  std::string real_path;   // resolved when it was imported
  int64_t records = 0;     // records the dump covered
  std::string first_date;  // YYYY-MM-DD of its first and last record; "" if none
  std::string last_date;
  std::string pc = {};     // the name of its PC
};

struct ReportHeading {
  ReportKind kind = ReportKind::kSummary;
  std::string title;                // "summary", "detailed", "quick dump"
  std::vector<LogCovered> logs;     // in the order named (or stored, with --all)
  bool all_logs = false;            // --all: every log the database holds
  Selection selection;
  std::vector<std::string> notes;   // what went wrong on the way, one per note
  CodePage code_page = CodePage::k437;  // the code page the log texts are in
};

// Figures of a set of intervals, runs or returns to the DOS prompt.
struct Figures {
  int64_t count = 0;          // intervals, runs or returns
  int64_t unknown = 0;        // of them, those whose elapsed time the dump left blank
                              // (an interval's runs and returns are in the sums)
  double hours = 0;           // sum over the established ones
  int64_t keys = 0;           // sum over the established, known counts
  bool keys_rounded = false;  // some count in the sum was given in thousands
  int64_t keys_unknown = 0;   // counts shown as a lone "k": each at least
                              // 100,000,000, not known, not in `keys`
  // Of intervals only (0 for figures of runs or returns): the program runs
  // and returns to the DOS prompt in them, and of those the ones whose
  // elapsed time the dump left blank. A run before a log's first S or I
  // record, an interval of its own, is in `unknown` and not again here: an
  // interval set's Unknown is unknown + parts_unknown, each item once.
  int64_t parts = 0;
  int64_t parts_unknown = 0;
};

// Adds b into a (counts and sums add, flags join).
void AddFigures(Figures& a, const Figures& b);

// The Unknown column of every report: the intervals, runs and returns of a
// row whose elapsed time the dump left blank, its parts' too, so that a
// user's counts its programs' and DOS prompt's and the total the users'.
inline int64_t UnknownCount(const Figures& f) { return f.unknown + f.parts_unknown; }

struct ProgramFigures {
  std::string program;  // the spelling seen most among the names grouped
  Figures figures;
};

// An account of nullopt stands for no account: the intervals opened by S
// records, and what comes before the first S or I record.
struct UserSummary {
  std::optional<std::string> account;  // the spelling seen most
  std::string period;                  // "" unless the report is by period
  Figures figures;      // its intervals; with a program selected, its runs of it
  std::vector<ProgramFigures> programs;
  Figures dos_prompt;   // its returns to the DOS prompt; empty with a program selected
};

// Small (users x programs), so held whole.
struct Summary {
  std::vector<UserSummary> users;  // no account first, then by name
  Figures total;
};

// The detailed report comes as a stream of rows, in this order:
// per user a kUser row, its kRun rows by date and time, a kSubtotal row;
// at the end one kTotal row.
enum class DetailedRowKind { kUser, kRun, kSubtotal, kTotal };

struct DetailedRow {
  DetailedRowKind kind = DetailedRowKind::kRun;
  std::optional<std::string> account;  // kUser, kRun, kSubtotal
  // kRun only:
  std::string log;                     // name of the run's log
  std::string pc;                      // the name of its PC
  std::string date;                    // YYYY-MM-DD, the run's own start
  std::string time;                    // HH:MM as the dump shows it
  std::string program;                 // as the log spells it in this run
  std::optional<double> hours;         // empty: not established
  std::optional<int64_t> keys;         // empty: not established or unknown
  bool keys_rounded = false;
  bool keys_unknown = false;           // a lone "k": at least 100,000,000
  bool control_c = false;              // the run was broken off with Control-C
  // kSubtotal and kTotal:
  Figures figures;
};

// One dump line of the quick-dump report, its fields split.
struct DumpRow {
  std::string log;                // name of its log
  std::string pc;                 // the name of its PC
  int64_t line_no = 0;            // 1-based in that log's dump
  std::string date;               // YYYY-MM-DD
  std::string time;               // HH:MM
  char kind = ' ';                // S, I, P or D
  std::optional<int64_t> keys;    // empty: not established or unknown
  bool keys_rounded = false;
  bool keys_unknown = false;
  std::optional<double> hours;    // empty: not established
  std::string text;               // the record's text (S, I, P)
  bool control_c = false;
  std::string raw;                // the dump line as the dumper wrote it, no CR LF
};

// One log file held by the database (--logs), with the facts of its content.
struct StoredLog {
  int64_t id = 0;           // of the file; files of one content share its hash
  std::string name;         // as given when its content was taken
  std::string real_path;
  int64_t size = 0;         // bytes
  int64_t mtime = 0;        // seconds since 1970, UTC
  std::string hash;         // SHA-256 of the content, hex
  int64_t records = 0;
  std::string first_date, last_date;  // YYYY-MM-DD; "" when none
  std::string imported_at;  // YYYY-MM-DD HH:MM:SS UTC
  int dumper_exit = 0;      // 0, 4 (some elapsed time unknown) or 8 (bad record)
  std::string pc;           // the name of its PC
};

// Shared accounts (--report overlaps): the times one account had intervals
// on two PCs at once (query/overlap_queries.h). The rows come in this
// order: kOverlap and kNote rows by account (fold order), then by the start
// of the later interval and of the earlier; then one kAccount row for each
// account that has either, in the same order; then one kTotal row.
enum class OverlapRowKind { kOverlap, kNote, kAccount, kTotal };

// One interval of an overlap, as far as it is known.
struct OverlapSide {
  std::string pc;          // the PC it was on: its log's name
  std::string start_date;  // YYYY-MM-DD and HH:MM, as the dump shows them
  std::string start_time;
  std::string end_date;    // the end as far as known, in whole minutes
  std::string end_time;
  bool end_unknown = false;  // it ended later than that, or when is not known
};

struct OverlapRow {
  OverlapRowKind kind = OverlapRowKind::kOverlap;
  std::string account;     // kOverlap, kNote, kAccount: the spelling seen most
  // kOverlap and kNote: the interval that started first (on a tie, the one
  // of the PC first in name order), then the other; of a kNote, both are on
  // one PC.
  OverlapSide first, second;
  int64_t minutes = 0;     // in common; at least this when either end is unknown
  bool at_least = false;   // either end is unknown
  // kAccount and kTotal: the overlaps, their minutes added up (three PCs at
  // once count each pair), and the notes.
  int64_t overlaps = 0;
  int64_t overlap_minutes = 0;
  int64_t notes = 0;
};

#endif  // REPORT_BASE_REPORT_MODEL_H_
