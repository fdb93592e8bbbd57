// Import of one log's dump into the `lines` table, as a stream.
//
// The dump is not parsed on its own: the log's records are walked with the
// dumper's reader (LogCursor) in step with the dump lines (dump_stream.h),
// so the importer knows each record's kind, date, time and text, and so how
// long its line (dump_fields.h) really is. Only the keystroke and elapsed
// fields are taken from the dump; every other byte is checked against the
// record, and those two fields (and the
// dumper's exit code) against what the dumper's look-ahead makes of the
// records behind it, so a dump that is not of this log (or of bytes the
// dumper read at another moment) stops the import. The walk hashes every
// byte of the log as it reads it, once: the figures stored are those of the
// bytes with that hash.

#ifndef REPORT_STORE_DUMP_IMPORT_H_
#define REPORT_STORE_DUMP_IMPORT_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "log_reader.h"
#include "store/dump_fields.h"
#include "store/dump_stream.h"
#include "store/log_store.h"
#include "store/sqlite_db.h"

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
  // Set when resolve gave one id to two names, or two ids to one: the walk
  // stops, and the log is for a dump that numbers its names in the
  // database it goes into.
  bool numbering_collided = false;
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
// True when a progress line is due at now_ms (a redrawn line four times a
// second, a plain one once), taking that time as the line's.
bool ProgressLineDue(Progress& progress, int64_t now_ms);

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
