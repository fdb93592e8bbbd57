// Many logs in one run, imported at once: up to `jobs` logs are hashed,
// dumped and walked side by side, each by a thread of its own with its own
// dumper, into a database of its own (the same tables as the lasting one,
// in a private folder of this run); one writer, this run's connection,
// then takes them into the lasting database in the order they were named,
// each in one transaction, as TakeLog takes one. So the logs, files and PC
// names are what importing them one by one makes, and each log's figures
// are of exactly the bytes its walk read and hashed.
//
// The rows are copied as they are (INSERT ... SELECT *, which SQLite moves
// record by record): a job's lines have their ids already, from a range
// taken for it (one id per 8 bytes of the log, more than its records), and
// its names theirs, from one numbering that every job of the run shares,
// seeded from the names stored. Where another run wrote the database
// meanwhile and took a line id or a name's id, that log is dumped again by
// the writer as one log alone is.

#ifndef REPORT_STORE_IMPORT_JOBS_H_
#define REPORT_STORE_IMPORT_JOBS_H_

#include <string>
#include <vector>

#include "store/log_import.h"

// Takes every log of names as TakeLog does, in that order, with up to jobs
// of them at once (1: one after the other). A log that fails is said in
// run.failed and the others are taken all the same. False when any failed
// (error then says how many; one log alone: its failure as TakeLog says
// it, and run.failed stays empty), or when the run cannot go on
// (interrupted, the database damaged or locked), which error says; the
// logs taken before stay stored.
// pcs, when given, holds the PC name each log's new content takes (--rebuild).
bool TakeLogs(RunState& run, const std::vector<std::string>& names, const std::string& dumper,
              int jobs, std::string& error, const std::vector<std::string>* pcs = nullptr);

// The progress line of many logs: "importing: 12 of 200 logs, 45.3 of
// 150.0 MB", as ShowProgressAt shows one log's.
void ShowImportProgressAt(Progress& progress, size_t logs_done, size_t logs, int64_t bytes_done,
                          int64_t now_ms);

#endif  // REPORT_STORE_IMPORT_JOBS_H_
