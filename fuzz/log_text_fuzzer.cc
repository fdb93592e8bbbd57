// Fuzzes tavixlog's text form in-process. Every input is taken both ways:
//
//   - as a log: its text builds exactly the same bytes again, and gives that
//     same text again; check finds one error exactly where the text has a
//     record of an invalid kind or a raw line;
//   - as a text (behind the form's first line unless it starts with one):
//     when build accepts it, the text of the log it builds builds the same
//     bytes again; when build refuses it, it names a line of the text, a
//     column and a message of one line.
//
// A broken invariant prints what broke and aborts, so libFuzzer keeps the
// input.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "log_check.h"
#include "text_parser.h"
#include "text_writer.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "log_text_fuzzer: invariant broken: %s\n", what);
  std::abort();
}

void Check(bool holds, const char* what) {
  if (!holds) Fail(what);
}

std::string TextOf(const std::string& log) {
  return LogToText(reinterpret_cast<const uint8_t*>(log.data()), log.size());
}

// Lines of the text that stand for what check calls an error.
int64_t ErrorLines(std::string_view text) {
  int64_t count = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (line.substr(0, 4) == "raw " || line.substr(0, 1) == "?") ++count;
    at = end + 1;
  }
  return count;
}

void CheckAsLog(const uint8_t* data, size_t size) {
  const std::string log(reinterpret_cast<const char*>(data), size);
  std::string text = TextOf(log);
  Check(text.substr(0, kTextFormLine.size()) == kTextFormLine, "form line");
  std::string built;
  TextError error;
  Check(TextToLog(text, built, error), "the text of a log is refused");
  Check(built == log, "build(text(log)) differs from the log");
  Check(TextOf(built) == text, "the text of the rebuilt log differs");
  CheckState state;
  CheckLogBytes(data, size, state);
  Check(state.errors == ErrorLines(text), "check's errors and the text differ");
}

void CheckAsText(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (text.substr(0, kTextFormLine.size()) != kTextFormLine) {
    text = std::string(kTextFormLine) + "\n" + text;
  }
  std::string built;
  TextError error;
  if (!TextToLog(text, built, error)) {
    int64_t lines = 1;
    for (char c : text) lines += c == '\n';
    Check(error.line >= 1 && error.line <= lines && error.column >= 1,
          "refusal without a place in the text");
    Check(!error.message.empty(), "refusal without a message");
    Check(error.message.find('\n') == std::string::npos, "message of two lines");
    return;
  }
  std::string again;
  Check(TextToLog(TextOf(built), again, error), "text(build(t)) is refused");
  Check(again == built, "build(text(build(t))) differs from build(t)");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckAsLog(data, size);
  CheckAsText(data, size);
  return 0;
}
