// Whether a terminal can rewrite the line its cursor is on, and with which
// bytes: asked of the terminfo database by the terminal's name (TERM), so
// that a terminal that cannot move its cursor (TERM=dumb, an editor's shell
// window, a name terminfo does not know, no TERM) is sent no escape sequence.

#ifndef REPORT_CLI_TERMINAL_LINE_H_
#define REPORT_CLI_TERMINAL_LINE_H_

#include <string>

// The terminal's carriage return and clear to end of line (cr, el), without
// their padding: written before a text, they put it in place of the line's
// old text. "" when `term` is null or empty, unknown to terminfo, a hardcopy
// terminal or lacks either capability. fd is the terminal written to.
std::string LineRewriteSequence(const char* term, int fd);

#endif  // REPORT_CLI_TERMINAL_LINE_H_
