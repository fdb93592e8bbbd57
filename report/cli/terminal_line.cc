#include "cli/terminal_line.h"

#include <cstring>
// term.h defines many capability names as macros: it comes last, and only here.
#include <curses.h>
#include <term.h>

namespace {

// A string capability of the current terminal; "" when it has none. Its
// padding ($<5>, $<2*/>) is a delay for slow serial lines, not bytes to send.
std::string StringCapability(const char* name) {
  const char* text = tigetstr(name);
  if (text == nullptr || text == reinterpret_cast<const char*>(-1)) return "";
  std::string out;
  for (const char* c = text; *c != '\0'; ++c) {
    const char* end = c[0] == '$' && c[1] == '<' ? std::strchr(c, '>') : nullptr;
    if (end != nullptr) {
      c = end;
    } else {
      out += *c;
    }
  }
  return out;
}

}  // namespace

std::string LineRewriteSequence(const char* term, int fd) {
  if (term == nullptr || *term == '\0') return "";
  int status = 0;
  if (setupterm(term, fd, &status) != OK) return "";
  std::string start = StringCapability("cr");
  std::string clear = StringCapability("el");
  bool hardcopy = tigetflag("hc") > 0;
  del_curterm(cur_term);
  if (hardcopy || start.empty() || clear.empty()) return "";
  return start + clear;
}
