// The DIF export: the dump as a spreadsheet table, one vector (column) per
// field of a dump line, a tuple (row) of column labels, then one tuple per
// completed dump line. The table is cut from the finished lines by position,
// so its columns follow the line layout and change with the S and K flags.
//
// Every line of the file ends with CR LF:
//
//   TABLE / 0,1 / ""        VECTORS / 0,<columns> / ""
//   TUPLES / 0,xxxxx / ""   DATA / 0,0 / ""
//   per tuple:  -1,0 / BOT, then per cell
//               string  1,0 / "<text>"      (no escaping of quotes)
//               number  0,<value> / V
//   end:        -1,0 / EOD
//
// "xxxxx" is patched with the tuple count (label tuple included, 16 bits,
// wrapping) in five digits when the table is finished. A run stopped by a
// record of an invalid kind leaves the placeholder and no EOD, but every
// tuple written so far. A table that could not be written whole never takes
// the place of an earlier file.

#ifndef DUMPER_DIF_EXPORT_H_
#define DUMPER_DIF_EXPORT_H_

#include <cstddef>
#include <cstdint>

#include "dif_file.h"

inline constexpr char kDifFileName[] = "tavixlog.dif";

inline constexpr size_t kDifBufferBytes = 1 << 16;
inline constexpr size_t kDifCutSteps = 26;
inline constexpr size_t kDifFrontBytes = 80;
inline constexpr size_t kDifMaxPairs = 6;
inline constexpr size_t kDifPairWords = 3;  // the pairs lie in 24 characters
inline constexpr size_t kDifMaxFigures = 4;

// The cut of a line of the usual shape, worked out once from the cut table
// and the flags: the tuple's frame and its leading cells as bytes with holes
// for the two-digit fields and the marker letter, then the figures (the
// number cells a line may leave blank), then INFO behind `fixed_width`.
struct DifCutPlan {
  char front[kDifFrontBytes];
  uint8_t front_length = 0;
  uint8_t pair_count = 0;
  uint8_t pair_from[kDifMaxPairs];  // two digits of the line...
  uint8_t pair_to[kDifMaxPairs];    // ...go to this hole of `front`
  uint64_t pair_bytes[kDifPairWords];  // FFh where pairs lie, first lowest
  uint8_t letter_from = 0;
  uint8_t letter_to = 0;
  uint8_t figure_count = 0;
  uint8_t figure_end[kDifMaxFigures];     // behind the figure's field
  uint64_t figure_field[kDifMaxFigures];  // its bytes among the eight before
  uint8_t hours_end = 0;    // behind the two digits of EH; 0 without EH
  uint8_t fixed_width = 0;  // what the steps before INFO take
};

struct DifState {
  int fd = -1;
  char temp_name[kDifTempNameBytes] = {};  // empty while it has no name
  bool s_flag = false;
  bool k_flag = true;
  uint16_t tuple_count = 0;
  int64_t count_offset = 0;  // of the "xxxxx" placeholder
  int64_t flushed = 0;       // bytes already in the file
  size_t buffered = 0;       // bytes in `buffer`, not yet in the file
  bool write_failed = false;
  uint8_t steps[kDifCutSteps];  // the cut's steps that apply under the flags
  uint8_t step_count = 0;
  DifCutPlan plan;
  char buffer[kDifBufferBytes];
};

// Creates the table beside kDifFileName in the current directory, without
// a name where the file system allows (dif_file.h), and writes the header
// and the label tuple; an earlier kDifFileName stays until the table is put
// in place. False when it cannot be created or could not replace
// kDifFileName; `write_failed` when it was created but takes no bytes.
bool DifCreate(DifState& dif, bool s_flag, bool k_flag);

// One tuple from one completed line, as EmitText hands it over (through its
// LF). The line itself is not changed.
void DifAddLine(DifState& dif, const char* line, size_t length);

// Writes the end, patches the tuple count, and puts the file in place of
// kDifFileName when every byte went in and is on the disk; else drops it,
// and an earlier kDifFileName stays. False on a failed write, sync, close or
// rename.
bool DifFinish(DifState& dif);

// Writes out what is buffered, for a run that ends early; the file stays
// open until the program ends. False on a failed write.
bool DifFlush(DifState& dif);

// For a run stopped by a record of an invalid kind: writes out what is
// buffered and puts the unfinished file in place of kDifFileName, as
// DifFinish does. Does nothing more once the file is in place or gone.
// False on a failed write, sync, close or rename.
bool DifKeep(DifState& dif);

// For a run that stops before its table is whole, whatever stopped it:
// closes and drops the file, leaving an earlier kDifFileName as it was.
void DifDiscard(DifState& dif);

#endif  // DUMPER_DIF_EXPORT_H_
