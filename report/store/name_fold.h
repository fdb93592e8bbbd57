// Names as DOS compares them: case-blind in the PC's code page, so that
// M\x81LLER (MüLLER) and M\x9ALLER (MÜLLER) are one name in code page 437.
// The fold maps each lower-case letter of the code page to its upper case
// where the code page has that too; the pairs come from iconv and the C
// library's towupper (decode the byte, upper-case it, encode it again), not
// from a table typed here. Names are stored as the log spells them and
// folded when a report reads them, in the code page the report is made in.
//
// In SQL (every connection of OpenLogStore): cp_fold(text, page) and
// cp_fold_base(text, page), page 437 or 850, the latter the fold of the file
// name behind the last \ / or :.

#ifndef REPORT_STORE_NAME_FOLD_H_
#define REPORT_STORE_NAME_FOLD_H_

#include <string>
#include <string_view>

#include "base/report_model.h"  // CodePage
#include "store/sqlite_db.h"

int CodePageNumber(CodePage page);  // 437, 850

// The name's bytes folded to upper case in the code page.
std::string FoldCodePageName(std::string_view name, CodePage page);
// The fold of the file name behind the last \ / or :.
std::string FoldCodePageBaseName(std::string_view name, CodePage page);

// The person's UTF-8 text as bytes of the code page; false when it is not
// UTF-8 or holds a character the code page lacks.
bool EncodeInCodePage(std::string_view utf8, CodePage page, std::string& bytes);

// Makes cp_fold and cp_fold_base known to this connection.
bool RegisterNameFolds(Db& db);

#endif  // REPORT_STORE_NAME_FOLD_H_
