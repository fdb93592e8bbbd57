// Import of one log's dump into the `lines` table, as a stream.
//
// The dump is not parsed on its own: the log's records are walked with the
// dumper's reader (LogCursor) in step with the dump lines, so the importer
// knows each record's kind, date, time and text, and so how long its line
// really is. A line is
//   1-10 date "YYYY MM DD", 11-12 blanks, 13-17 time "HH MM",
//   18-21 marker " S> ", " I> ", " P> " or " D> ",
//   22-27 keystrokes: right-justified digits, then a blank or "k" (thousands);
//         a lone "k" is a total of 100,000,000 or more,
//   28-35 elapsed hours, e.g. " 8.35000", 8 blanks when not established
//         (wider only for elapsed times of 10,000,000 hours),
//   then the text piece: S a blank unless the text begins with one, I and P a
//   blank, then the record's text byte for byte (an LF or CR LF in it is
//   text, never a line end); D nothing, or " ^C";
//   CR LF.
// Only the keystroke and elapsed fields are taken from the dump; every other
// byte is checked against the record, and those two fields (and the
// dumper's exit code) against what the dumper's look-ahead makes of the
// records behind it, so a dump that is not of this log (or of bytes the
// dumper read at another moment) stops the import. The walk hashes every
// byte of the log as it reads it, once: the figures stored are those of the
// bytes with that hash.

#ifndef REPORT_STORE_DUMP_IMPORT_H_
#define REPORT_STORE_DUMP_IMPORT_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/child_process.h"
#include "log_reader.h"
#include "store/log_store.h"
#include "store/sqlite_db.h"

// The dump's bytes: read from a pipe as they come (with the dumper's
// messages drained on the way), or from memory. Holds a fixed buffer.
struct DumpStream {
  int fd = -1;                  // -1: the bytes are `memory`
  std::string_view memory;
  DumperChild* child = nullptr; // its standard error is drained while waiting
  int copy_fd = -1;             // every byte read is written here too
  bool copy_failed = false;
  int copy_errno = 0;           // why it failed
  // The figure fields must be those the log's records give. Off only for
  // dumps written by hand in tests, whose figures no log gives.
  bool check_figures = true;

  std::vector<char> buffer;
  size_t begin = 0, end = 0;    // unread bytes: buffer[begin, end)
  bool at_eof = false;
  std::string error;            // read failure or interruption
  bool interrupted = false;     // a stop signal came
};

void AttachDumpText(DumpStream& stream, std::string_view text);
void AttachDumpFd(DumpStream& stream, int fd, DumperChild* child);

// The keystroke field: value, in thousands, a lone k, or blank.
struct KeysField {
  std::optional<int64_t> keys;  // empty: blank or lone k
  bool rounded = false;
  bool lone_k = false;
};
// The 6-character keystroke field; false when it is none.
bool ParseKeysField(std::string_view field, KeysField& keys);
// The elapsed field (8 characters or more); false when it is none.
bool ParseElapsedField(std::string_view field, std::optional<double>& hours);
// The elapsed field the dumper writes for these hours, 8 characters; blanks
// for none. Wider fields are stored as they were.
std::string FormatElapsedField(std::optional<double> hours);
std::string FormatKeysField(const KeysField& keys);

// Spellings already in `names`, by text; bounded, so a log of ever new
// names keeps its memory flat.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
struct NameCache {
  std::unordered_map<std::string, int64_t, NameHash, std::equal_to<>> ids;
  // When set, gives a spelling not in the cache its id (logs imported at
  // once into databases of their own share one numbering), and the walk
  // adds it to `names` under that id; else `names` gives it.
  std::function<bool(std::string_view spelling, int64_t& id)> resolve;
};

// Shows "dumping: N of M MB" on a terminal; fd -1: nothing. Where the
// terminal can go back to the start of its line and clear it (rewrite, from
// terminal_line.h) the one line is redrawn, at most four times a second, and
// cleared at the end of each log; else (rewrite empty) each figure is a whole
// line of its own, at most one a second, and no escape sequence is sent.
struct Progress {
  int fd = -1;
  std::string rewrite;  // the terminal's carriage return and clear to end of line
  std::string name;
  int64_t done_before = 0;  // bytes of the logs dumped before this one
  int64_t total = 0;        // bytes of all logs to dump
  int64_t last_shown_ms = 0;  // 0: nothing shown yet (or cleared)
  // Tests: called now and then during a walk with the bytes walked, to
  // change the log under it.
  std::function<void(int64_t)> step;
};
void ShowProgress(Progress& progress, int64_t done);
// The same at a given time of a monotonic clock, in milliseconds above 0.
void ShowProgressAt(Progress& progress, int64_t done, int64_t now_ms);
void ClearProgress(Progress& progress);

// How the walk ended.
enum class WalkEnd {
  kEndOfLog,     // every record has its line; the dumper should exit 0 or 4
  kBadRecord,    // a record of an invalid kind: the dumper should exit 8
  kMismatch,     // the dump is not that of the records (error says where)
  kDumpFailed,   // the dump stream failed or ended early (error says how)
  kLogUnread,    // a byte of the log could not be read (cut, or an I/O error)
  kDbFailed,     // db.error says
};

struct ImportResult {
  WalkEnd end = WalkEnd::kEndOfLog;
  std::string error;
  ImportedLog log;  // records, dates, line ids
  // SHA-256 of the log's bytes as the walk read them, up to the size it saw
  // (also after a failed walk); "" when the file came short of that size.
  std::string hash;
  int dumper_exit = 0;  // the exit code the dumper gives for these records: 0, 4 or 8
};

// Each S or I line is counted when its interval ends, its figures raised to
// what its P and D lines add up to where the dump gave it less (or none).
// Imports the records of `log` (rewound) in step with their dump lines from
// `dump`, as lines first_line_id, first_line_id + 1, ... and their sums
// under log_id, in the caller's transaction. True for kEndOfLog and
// kBadRecord; the caller compares result.hash with the hash the log was
// looked up by, and the dumper's exit code with result.dumper_exit.
bool ImportRecords(Db& db, LogCursor& log, DumpStream& dump, int64_t log_id,
                   int64_t first_line_id, NameCache& names, Progress* progress,
                   ImportResult& result);

#endif  // REPORT_STORE_DUMP_IMPORT_H_
