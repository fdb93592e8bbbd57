// Texts as a person sees them. A log's texts are bytes of the PC's code page
// (437 or 850); they are shown as UTF-8, and no control character ever
// reaches an output raw: bytes 00h-1Fh show as the control pictures
// U+2400-U+241F (ESC as U+241B), 7Fh as U+2421, and any other code point
// that would not print (C1 controls, soft hyphen, a byte no table decodes)
// as U+FFFD. None of these pictures can come out of a code page's own
// characters, so what is shown is never ambiguous. Every shown character is
// one column wide.

#ifndef REPORT_BASE_SHOWN_TEXT_H_
#define REPORT_BASE_SHOWN_TEXT_H_

#include <cstddef>
#include <iconv.h>
#include <string>
#include <string_view>

#include "base/report_model.h"  // CodePage

// "437" or "850" (also "cp437", "ibm850", any case).
bool ParseCodePage(std::string_view text, CodePage& page);
const char* CodePageName(CodePage page);  // "437", "850"

// "" when iconv can decode the code page on this system, else why not.
std::string CheckCodePage(CodePage page);

// An iconv converter between the code page and `other` (an iconv name such
// as "UTF-32LE"): into the code page when to_page, else out of it.
// (iconv_t) -1 when the system has none, errno then saying why.
iconv_t OpenCodePageIconv(CodePage page, const char* other, bool to_page);

// The log's bytes, decoded and made safe, appended to out as UTF-8.
void AppendShownText(std::string& out, std::string_view bytes, CodePage page);
std::string ShownText(std::string_view bytes, CodePage page);

// A name from a log (an account, a program, an S record's text) as a row
// of the text and html reports shows it: as ShownText, and besides each
// blank at its start or end as U+2420 (the picture of 20h, beside those of
// the controls), each no-break blank (FFh in both code pages) there as
// U+237D, and a name with no characters as U+201C U+201D (empty curly
// quotes). No code page character looks like these, so no name begins or
// ends unseen and none can pass for another row or another name. csv and
// json keep names exact.
std::string ShownName(std::string_view bytes, CodePage page);
// True when ShownName shows such a blank or an empty name.
bool NameShowsBlanks(std::string_view bytes, CodePage page);

// A text of this machine's own (a file name, a name the person typed, a
// message): valid UTF-8 is kept, control characters become the same
// pictures, bytes that are not UTF-8 become U+FFFD.
std::string ShownLocalText(std::string_view text);

// The characters shown of a text made by the functions above: its code
// points, each one column.
size_t ShownWidth(std::string_view shown);

// At most width characters of shown: whole when it fits, else "…" and the
// end of it (the end of a path names the file).
std::string ShownTail(std::string_view shown, size_t width);
// The same from the start: whole when it fits, else its start and "…".
std::string ShownHead(std::string_view shown, size_t width);

#endif  // REPORT_BASE_SHOWN_TEXT_H_
