// Names folded as DOS compares them, in the code page, and the selection's
// text turned into the pattern that matches them.

#include <gtest/gtest.h>

#include "store/name_fold.h"
#include "query/report_queries.h"

namespace {

TEST(NameFold, LowerCaseLettersOfTheCodePageBecomeTheirUpperCase) {
  struct Case {
    CodePage page;
    const char* name;
    const char* folded;
  } cases[] = {
      {CodePage::k437, "m\x81ller", "M\x9ALLER"},  // ü Ü
      {CodePage::k437, "\x84\x94\x82\x86\x91\x87\xA4", "\x8E\x99\x90\x8F\x92\x80\xA5"},
      {CodePage::k437, "\x85\xE1", "\x85\xE1"},      // à, ß: no upper case in 437
      {CodePage::k437, "c:\\dos\\wp.exe", "C:\\DOS\\WP.EXE"},
      {CodePage::k850, "\x85nne", "\xB7NNE"},        // à À
      {CodePage::k850, "m\x81ller", "M\x9ALLER"},
      {CodePage::k850, "\xA0\xA1\xA2\xA3", "\xB5\xD6\xE0\xE9"},  // á í ó ú
      {CodePage::k437, "M\x9ALLER\x01\x7F", "M\x9ALLER\x01\x7F"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FoldCodePageName(c.name, c.page), c.folded) << c.name;
    // Folding twice changes nothing more.
    EXPECT_EQ(FoldCodePageName(c.folded, c.page), c.folded) << c.name;
  }
  EXPECT_EQ(FoldCodePageBaseName("c:\\tools\\m\x81ll.exe", CodePage::k437), "M\x9ALL.EXE");
}

TEST(NameFold, TheSelectionIsEncodedThenFoldedLikeTheNames) {
  struct Case {
    CodePage page;
    const char* given;
    const char* pattern;
  } cases[] = {
      {CodePage::k437, "MüLLER", "M\x9ALLER"},
      {CodePage::k437, "m?ll*r", "M?LL*R"},
      {CodePage::k437, "ü*[x]", "\x9A*[[]X]"},
      {CodePage::k850, "Ànne", "\xB7NNE"},
      {CodePage::k437, "Ànne", kNoNamePattern},       // no À in 437
      {CodePage::k437, "M\x81LLER", kNoNamePattern},  // not UTF-8
      {CodePage::k437, "日本", kNoNamePattern},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NamePattern(c.given, c.page), c.pattern) << c.given;
  }
}

}  // namespace
