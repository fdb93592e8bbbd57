// What the tests that run tavixrpt as a program share: the sample logs, the
// PATH its child is found on, the run itself, and checks of its texts.

#ifndef REPORT_TESTS_RPT_FIXTURE_H_
#define REPORT_TESTS_RPT_FIXTURE_H_

#include <cstdlib>
#include <string>
#include <vector>

#include "../../tests/tool_runner.h"

inline const std::string kSamples = std::string(KIT_SOURCE_DIR) + "/samples/";
inline const std::string kOffice = kSamples + "office/";

inline std::string Folder(const std::string& path) { return path.substr(0, path.rfind('/')); }

// The dumper's folder, then the system's: tavixdmp is not beside tavixrpt
// in the build, so the child finds it on PATH.
inline std::string DefaultPath() { return Folder(TAVIXDMP_PATH) + ":/usr/bin:/bin"; }

// PATH set for the scope, and put back after it.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& path = DefaultPath()) {
    const char* old = std::getenv("PATH");
    old_ = old ? old : "";
    setenv("PATH", path.c_str(), 1);
  }
  ~ScopedPath() { setenv("PATH", old_.c_str(), 1); }
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

 private:
  std::string old_;
};

// tavixrpt run in dir, input on its standard input.
inline ToolResult Rpt(const TempDir& dir, const std::vector<std::string>& args,
                      const std::string& input = "") {
  return RunTool({TAVIXRPT_PATH, args, dir.path(), input, ""});
}

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Any C0 control but LF, DEL, or a C1 control in UTF-8 (C2 80 to C2 9F).
inline bool HasRawControl(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n') || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80)
      return true;
  }
  return false;
}

#endif  // REPORT_TESTS_RPT_FIXTURE_H_
