// What a report's footnotes have to explain, seen as its rows are written:
// one rule for every format that explains its figures (text, html), each
// of which words the notes its own way.

#ifndef REPORT_RENDER_FOOTNOTES_H_
#define REPORT_RENDER_FOOTNOTES_H_

#include <string_view>

#include "base/report_model.h"
#include "base/shown_text.h"

struct Footnotes {
  bool rounded = false;       // a sum holds counts the dump gave in thousands
  bool unknown = false;       // an elapsed time was left blank
  bool keys_unknown = false;  // a sum holds a count given as a lone k
  bool controls = false;      // a log's text showed a control character
  bool blanks = false;        // a name showed a blank at an end, or was empty
};

inline void NoteFigures(Footnotes& notes, const Figures& f) {
  notes.rounded = notes.rounded || f.keys_rounded;
  notes.unknown = notes.unknown || UnknownCount(f) > 0;
  notes.keys_unknown = notes.keys_unknown || f.keys_unknown > 0;
}

// A text of the log (raw bytes) that shows a control character as its picture.
inline bool HasControls(std::string_view bytes) {
  for (char b : bytes) {
    unsigned char u = static_cast<unsigned char>(b);
    if (u < 0x20 || u == 0x7F) return true;
  }
  return false;
}

inline void NoteText(Footnotes& notes, std::string_view raw) {
  notes.controls = notes.controls || HasControls(raw);
}

// A name of the log: its controls and its blanks at the ends.
inline void NoteName(Footnotes& notes, std::string_view raw, CodePage page) {
  NoteText(notes, raw);
  notes.blanks = notes.blanks || NameShowsBlanks(raw, page);
}

#endif  // REPORT_RENDER_FOOTNOTES_H_
