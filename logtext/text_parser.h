// Reads the text form back into log bytes. Every line is one record, a raw
// line of bytes, a comment (first non-blank character #) or blank; fields are
// separated by blanks (spaces or tabs) and a line may end in CR LF. The first
// line must name the form: "# tavixlog text 1".
//
// What the fields cannot store is refused, never clipped: a year outside
// 1980..2043, an hour above 31, a minute or second above 63, a month or day
// above 31, a keystroke count above 16777215, a text longer than 255 bytes.

#ifndef LOGTEXT_TEXT_PARSER_H_
#define LOGTEXT_TEXT_PARSER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "byte_sink.h"

// Where the text is not the form, and why. Columns count bytes from 1.
struct TextError {
  int64_t line = 0;
  size_t column = 0;
  std::string message;
};

struct TextParser {
  int64_t line = 0;  // lines parsed so far
};

// Parses the next line (without its LF) and appends its bytes to `sink`;
// false, with `error` filled in, when the line is not the form.
bool ParseTextLine(TextParser& parser, std::string_view line, ByteSink& sink,
                   TextError& error);

// The lines of a text, from a descriptor or from memory.
struct LineSource {
  int fd = -1;                 // -1 when the whole text sits in `buffer`
  std::vector<char> buffer;
  size_t begin = 0;            // the next line's first byte
  size_t end = 0;
  bool at_eof = false;
  bool read_failed = false;
};

inline constexpr size_t kLongestInputLine = size_t{1} << 16;

void AttachLineBytes(LineSource& source, std::string_view text);

enum class LineResult { kLine, kEnd, kTooLong, kReadFailed };

// The next line without its LF, valid until the next call.
LineResult NextLine(LineSource& source, std::string_view& line);

enum class BuildResult { kOk, kRefused, kReadFailed, kWriteFailed };

// Parses every line of `source` into `sink`, which it flushes.
BuildResult BuildLogFromText(LineSource& source, ByteSink& sink,
                             TextError& error);

// The log of an in-memory text; false, with `error`, when it is refused.
bool TextToLog(std::string_view text, std::string& log, TextError& error);

#endif  // LOGTEXT_TEXT_PARSER_H_
