// tavixrpt --check and --rebuild: the whole database verified, and the
// database made again from its logs, which are its source.

#ifndef REPORT_STORE_STORE_CHECK_H_
#define REPORT_STORE_STORE_CHECK_H_

#include <cstdio>
#include <string>

// Verifies the database at path: its -wal and -shm, every page against its
// seal (as SQLite would read it, from the -wal where it is there), SQLite's
// PRAGMA integrity_check, and the rows (CheckStoredRows). Writes one line
// per finding to out, "WHERE: error: WHAT" or "WHERE: warning: WHAT", then
// "PATH: P pages, L logs, N lines: sound" (or ": E errors", ...). Returns 0
// when it is sound, 1 when it is damaged, 2 when it could not be checked
// (error says why; nothing was written to out then).
int CheckStore(const std::string& path, FILE* out, std::string& error);

// Imports again every stored log whose file is still there, by its real
// path and under the name it was stored by, into a new database made in a
// folder of its own beside path (mode 0700: no one else can touch it), and
// puts that in place of the database; its -wal and -shm go with it. Writes
// to out one line per log ("imported again: NAME", "gone: NAME (PATH:
// REASON)") and a last line. When a stored log is gone, the database as it
// was stays beside as PATH.old (or PATH.old.N), since it holds that log's
// only copy. The logs are imported up to jobs at once (TakeLogs), each
// with its PC's name. Returns 0 when the new database is in place, 2 when nothing
// was changed (error says why: a log that could not be imported, the
// database unreadable, ...).
int RebuildStore(const std::string& path, const std::string& dumper, int jobs, FILE* out,
                 std::string& error);

#endif  // REPORT_STORE_STORE_CHECK_H_
