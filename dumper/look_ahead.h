// The elapsed-time look-ahead. No record says how long it lasted, and a
// record's own keystroke count belongs to the interval before it; so the time
// and the keystrokes of a record are found by reading ahead to the record that
// closes its interval, adding up the counts on the way, and coming back.
//
//   record  passed over (counts added)      closed by
//   S, I    everything but S and I records  the next I record; when an S record
//                                           comes first, the D record directly
//                                           before it (else: none)
//   P, D    I records                       the next record that is not an I
//                                           record (for P it must be a D record;
//                                           an S record leaves a D record open)
//
// A look-ahead hands the cursor back exactly as it found it: same `position`,
// `current` fetched again there.

#ifndef DUMPER_LOOK_AHEAD_H_
#define DUMPER_LOOK_AHEAD_H_

#include <cstddef>
#include <cstdint>

#include "log_reader.h"

inline constexpr int64_t kNoTotal = -1;     // no keystroke total could be made
inline constexpr int kNoEndingKind = -1;    // the log ended while passing
inline constexpr size_t kElapsedWidth = 8;  // every elapsed text but wide Hms
inline constexpr size_t kMaxElapsedLength = kMaxHmsLength;

struct Elapsed {
  char text[kMaxElapsedLength];  // eight blanks when unresolved
  uint8_t length = 0;
  int64_t total = kNoTotal;      // summed in 64 bits: no wrap past 2^31
  int ending_kind = kNoEndingKind;  // LookAheadPD: kind it stopped at
};

// The run state a look-ahead reads and may change.
struct LookAheadContext {
  LogCursor& cursor;
  bool s_flag;       // hours minutes seconds instead of decimal hours
  bool& elapsed_ok;  // only ever cleared here
};

// The cursor stands on the first byte behind the record (behind its text).
Elapsed LookAheadSI(LookAheadContext& context, int32_t start_seconds,
                    int32_t start_day);
Elapsed LookAheadPD(LookAheadContext& context, int32_t start_seconds,
                    int32_t start_day);

// The unresolved result: eight blanks, no total.
void SetUnresolved(Elapsed& elapsed);

// Decimal hours in 8 characters: the fraction is cut, never rounded, after as
// many digits as fill the width (" 8.35000", "100.0000"). Returns the length.
size_t FormatHours(int32_t seconds, char* out);

#endif  // DUMPER_LOOK_AHEAD_H_
