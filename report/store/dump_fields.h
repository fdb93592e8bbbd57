// The fields of a dump line, and what a stored line keeps of them. A line is
//   1-10 date "YYYY MM DD", 11-12 blanks, 13-17 time "HH MM",
//   18-21 marker " S> ", " I> ", " P> " or " D> ",
//   22-27 keystrokes: right-justified digits, then a blank or "k" (thousands);
//         a lone "k" is a total of kLeastLoneK or more,
//   28-35 elapsed hours, e.g. " 8.35000", 8 blanks when not established
//         (wider only for elapsed times of 10,000,000 hours),
//   then the text piece: S a blank unless the text begins with one, I and P a
//   blank, then the record's text byte for byte (an LF or CR LF in it is
//   text, never a line end); D nothing, or " ^C";
//   CR LF.
// The queries read the stored fields back through these functions, and
// name a line's kind and flags in their SQL by the numbers below.

#ifndef REPORT_STORE_DUMP_FIELDS_H_
#define REPORT_STORE_DUMP_FIELDS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dump_records.h"  // kLeastLoneK

inline constexpr size_t kMarkerAt = 17;   // 0-based offsets in the line
inline constexpr size_t kKeysAt = 21;
inline constexpr size_t kElapsedAt = 27;
inline constexpr size_t kMostElapsedWidth = 16;  // kElapsedWidth (look_ahead.h) unless wider

// lines.kind and lines.flags. Each number is written once, here; SQL text
// takes it as KIT_SQL(KIT_FLAG_LEAST), a literal, so that every statement
// stays constant text.
#define KIT_KIND_S 0
#define KIT_KIND_I 1
#define KIT_KIND_P 2
#define KIT_KIND_D 3
#define KIT_FLAG_ROUNDED 1       // the keystrokes are in thousands
#define KIT_FLAG_LONE_K 2        // a lone k: at least kLeastLoneK, not known
#define KIT_FLAG_CONTROL_C 4     // a D line of Control-C, or the run it ended
#define KIT_FLAG_ENDED_RUN 8     // a D line that ended a P line's run
// An interval whose elapsed time the dump left blank, counted at least as
// long as its runs and returns: its hours are a least, it stays unknown.
#define KIT_FLAG_LEAST 16
// A run or return before the log's first S or I record: an interval of no
// account of its own as well.
#define KIT_FLAG_OWN_INTERVAL 32
#define KIT_FLAGS_ALL 63         // every flag the import writes
static_assert(KIT_FLAGS_ALL == 2 * KIT_FLAG_OWN_INTERVAL - 1);
#define KIT_SQL(number) KIT_SQL_TEXT(number)
#define KIT_SQL_TEXT(number) #number

enum LineKind : int64_t {
  kLineS = KIT_KIND_S,
  kLineI = KIT_KIND_I,
  kLineP = KIT_KIND_P,
  kLineD = KIT_KIND_D,
};
inline constexpr int64_t kFlagRounded = KIT_FLAG_ROUNDED;
inline constexpr int64_t kFlagLoneK = KIT_FLAG_LONE_K;
inline constexpr int64_t kFlagControlC = KIT_FLAG_CONTROL_C;
inline constexpr int64_t kFlagEndedRun = KIT_FLAG_ENDED_RUN;
inline constexpr int64_t kFlagLeast = KIT_FLAG_LEAST;
inline constexpr int64_t kFlagOwnInterval = KIT_FLAG_OWN_INTERVAL;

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

#endif  // REPORT_STORE_DUMP_FIELDS_H_
