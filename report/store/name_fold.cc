/*
 * Folds names byte by byte through a 256-entry upper-case table, one per code page, and encodes
 * UTF-8 text into those same code pages. The tables are built on the first fold and only read
 * afterwards, so later folds need neither iconv nor a locale. C++ callers and the SQL functions
 * end in the same lookup, which keeps a name folded in a query equal to one folded in code. The
 * SQL functions exist on a connection only after RegisterNameFolds has run on it.
 */
#include "store/name_fold.h"

#include <array>
#include <cstdint>
#include <cwctype>
#include <iconv.h>
#include <locale.h>
#include <sqlite3.h>

#include "base/shown_text.h"

namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// One buffer through cd; false unless all of it converted.
bool Convert(iconv_t cd, const char* in, size_t in_size, char* out, size_t& out_size) {
  char* in_p = const_cast<char*>(in);
  char* out_p = out;
  size_t out_left = out_size;
  // Puts cd back in its initial state, since one descriptor serves many calls and an earlier one
  // may have failed midway.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &in_p, &in_size, &out_p, &out_left) == static_cast<size_t>(-1) ||
      in_size != 0) {
    return false;
  }
  // out_size comes in as the room in out and leaves as the bytes written; on failure it keeps the
  // room.
  out_size -= out_left;
  return true;
}

// The upper case of each of the 256 bytes, in the code page. Without a
// Unicode locale or iconv's tables only ASCII letters are folded.
struct FoldTable {
  std::array<unsigned char, 256> upper;
};

FoldTable MakeFoldTable(CodePage page) {
  FoldTable table;
  // Every byte starts with a valid entry, so whatever the loop below skips folds to itself.
  for (int b = 0; b < 256; ++b) {
    table.upper[static_cast<size_t>(b)] =
        static_cast<unsigned char>(b >= 'a' && b <= 'z' ? b - 'a' + 'A' : b);
  }
  locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  iconv_t decode = OpenCodePageIconv(page, "UTF-32LE", false);
  iconv_t encode = OpenCodePageIconv(page, "UTF-32LE", true);
  for (int b = 0x80; b < 256 && unicode != nullptr && decode != kNoConverter &&
                     encode != kNoConverter;
       ++b) {
    char in = static_cast<char>(b);
    char code[4];
    size_t code_size = sizeof code;
    if (!Convert(decode, &in, 1, code, code_size) || code_size != 4) continue;
    uint32_t c = 0;
    // UTF-32LE has its low byte first, so the bytes are joined from the last down. In page 437,
    // 0x81 decodes to FC 00 00 00, giving U+00FC; its upper case U+00DC encodes to 0x9A, which
    // becomes upper[0x81].
    for (int k = 3; k >= 0; --k) c = c << 8 | static_cast<unsigned char>(code[k]);
    uint32_t up = static_cast<uint32_t>(towupper_l(static_cast<wint_t>(c), unicode));
    if (up == c) continue;
    char up_code[4];
    for (int k = 0; k < 4; ++k) up_code[k] = static_cast<char>(up >> (8 * k));
    char out[4];
    size_t out_size = sizeof out;
    // Only a letter whose upper case the code page has, as one byte.
    if (Convert(encode, up_code, 4, out, out_size) && out_size == 1) {
      table.upper[static_cast<size_t>(b)] = static_cast<unsigned char>(out[0]);
    }
  }
  if (decode != kNoConverter) iconv_close(decode);
  if (encode != kNoConverter) iconv_close(encode);
  if (unicode != nullptr) freelocale(unicode);
  return table;
}

const FoldTable& FoldTableOf(CodePage page) {
  // Function statics are initialised once, even with several threads; the first call builds both
  // tables, whichever page it asks for.
  static const FoldTable k437 = MakeFoldTable(CodePage::k437);
  static const FoldTable k850 = MakeFoldTable(CodePage::k850);
  return page == CodePage::k850 ? k850 : k437;
}

std::string_view BaseName(std::string_view name) {
  size_t cut = name.find_last_of("\\/:");
  // With no separator the whole name stays; "C:\DOS\EDIT.COM" gives "EDIT.COM", and a name ending
  // in a separator gives an empty one.
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

// cp_fold(text, page) and cp_fold_base(text, page): NULL stays NULL.
void FoldFunction(sqlite3_context* context, int, sqlite3_value** args) {
  if (sqlite3_value_type(args[0]) == SQLITE_NULL) {
    sqlite3_result_null(context);
    return;
  }
  const char* text = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
  // Asked for after sqlite3_value_text, which may convert the value and so change its byte count.
  int size = sqlite3_value_bytes(args[0]);
  // Any number but 850 folds as 437.
  CodePage page = sqlite3_value_int(args[1]) == 850 ? CodePage::k850 : CodePage::k437;
  std::string_view name(text == nullptr ? "" : text, static_cast<size_t>(size));
  // The user data only tells the two SQL functions apart: null for cp_fold, set for cp_fold_base.
  if (sqlite3_user_data(context) != nullptr) name = BaseName(name);
  std::string folded = FoldCodePageName(name, page);
  // SQLITE_TRANSIENT has SQLite take its own copy, as folded is gone on return.
  sqlite3_result_text64(context, folded.data(), folded.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

}  // namespace

int CodePageNumber(CodePage page) { return page == CodePage::k850 ? 850 : 437; }

std::string FoldCodePageName(std::string_view name, CodePage page) {
  const FoldTable& table = FoldTableOf(page);
  std::string out(name);
  // Through unsigned char, because a plain char may be signed and 0x81 would then index below the
  // table.
  for (char& c : out) c = static_cast<char>(table.upper[static_cast<unsigned char>(c)]);
  return out;
}

std::string FoldCodePageBaseName(std::string_view name, CodePage page) {
  return FoldCodePageName(BaseName(name), page);
}

bool EncodeInCodePage(std::string_view utf8, CodePage page, std::string& bytes) {
  // Emptied first, so a failed call leaves no earlier bytes behind.
  bytes.clear();
  iconv_t cd = OpenCodePageIconv(page, "UTF-8", true);
  if (cd == kNoConverter) return false;
  // Every character takes one byte of the code page and at least one of UTF-8.
  std::string out(utf8.size(), '\0');
  size_t out_size = out.size();
  bool ok = Convert(cd, utf8.data(), utf8.size(), out.data(), out_size);
  iconv_close(cd);
  if (!ok) return false;
  out.resize(out_size);
  bytes = std::move(out);
  return true;
}

bool RegisterNameFolds(Db& db) {
  // Only its address matters; static, because SQLite keeps the pointer for as long as the function
  // is registered.
  static int base_marker = 0;
  int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  if (sqlite3_create_function_v2(db.handle, "cp_fold", 2, flags, nullptr, FoldFunction, nullptr,
                                 nullptr, nullptr) != SQLITE_OK ||
      sqlite3_create_function_v2(db.handle, "cp_fold_base", 2, flags, &base_marker, FoldFunction,
                                 nullptr, nullptr, nullptr) != SQLITE_OK) {
    db.error = sqlite3_errmsg(db.handle);
    return false;
  }
  return true;
}
