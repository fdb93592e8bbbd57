// Record dump lines: one fixed-column text line per record. The report front
// end imports these lines and the DIF table cuts them by position, so every
// width here is a contract.
//
//   date text      10  "yyyy mm dd"
//   gap             2  two blanks
//   time text     5/8  "hh mm", or "hh mm ss" with the S flag
//   marker          4  " S> ", " I> ", " P> ", " D> "
//   keystrokes      6  right-justified, "k" suffix for thousands; K flag only
//   elapsed         8  decimal hours, or "hh mm ss" with the S flag (wider
//                      from 100 hours on); eight blanks when unknown
//   text        1 + n  a blank and the record's text; D records: " ^C" after
//                      a Control-C, else nothing
//   line end        2  CR LF
//
// A record's own keystroke count is read but never shown on its own line: it
// belongs to the interval before it.

#ifndef DUMPER_DUMP_RECORDS_H_
#define DUMPER_DUMP_RECORDS_H_

#include <cstddef>
#include <cstdint>

#include "dif_export.h"
#include "log_reader.h"
#include "output.h"

inline constexpr size_t kKeystrokeFieldWidth = 6;

// Named by their switch letters; defaults give the layout the report front
// end imports.
struct DumpSwitches {
  bool d_flag = false;  // also write the DIF table
  bool show_p = true;   // the two I flags
  bool show_d = true;
  bool k_flag = true;   // keystroke field
  bool s_flag = false;  // seconds
};

// Everything one run of the dumper keeps.
struct DumpRun {
  DumpSwitches flags;
  bool elapsed_ok = true;   // cleared when an elapsed time is not established
  uint8_t record_kind = 0;  // kind of the record being dumped
  LogCursor cursor;
  DumpLine line;
  DifState dif;

  // Records come in runs of one date: its text is made once per run.
  uint32_t date_key = 0;  // year, month and day of `date_text`; 0 for none
  char date_text[kDateTextLength];
};

// Each starts on the record's kind byte, consumes the whole record (also
// when its line is suppressed) and leaves the cursor on the next record.
void DumpSRecord(DumpRun& run);
void DumpIRecord(DumpRun& run);
void DumpPRecord(DumpRun& run);
void DumpDRecord(DumpRun& run);

// Exactly 6 characters: blanks for no total (-1) and for 0; totals above
// 99999 in thousands with the suffix "k"; blanks and "k" (a lone k) when
// even the thousands need more than 5 digits.
void FormatKeystrokes(int64_t total, char* out);
inline constexpr int64_t kMostShownKeys = 99999;  // in five digits
// The least total written as a lone k.
inline constexpr int64_t kLeastLoneK = (kMostShownKeys + 1) * 1000;

#endif  // DUMPER_DUMP_RECORDS_H_
