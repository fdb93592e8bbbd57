// File names in messages: a name is any bytes but NUL, and a message goes to
// a terminal, so every byte that is not printable ASCII is shown as \xNN (as
// in the text form) and a backslash as \\. A name of plain printable ASCII
// is shown as it is.

#ifndef LOGTEXT_SHOWN_NAME_H_
#define LOGTEXT_SHOWN_NAME_H_

#include <string>
#include <string_view>

std::string ShowName(std::string_view name);

#endif  // LOGTEXT_SHOWN_NAME_H_
