// A log's texts as shown: the code page decoded, control characters as their
// visible pictures, widths in characters, names shortened at their start.

#include <gtest/gtest.h>

#include "base/shown_text.h"

namespace {

// Pins down how raw log bytes become text that is fit for a terminal. Tables of ShownCase feed
// bytes and a code page to ShownText or ShownName and compare the UTF-8 that comes back. Other
// tests sweep all 256 byte values, pass text that is already UTF-8 through ShownLocalText, and
// measure or shorten results with ShownWidth and ShownTail. The tests share no state, so they can
// run in any order.
struct ShownCase {
  const char* what;
  // A std::string and not a char pointer, so that the NUL case keeps its three bytes; a pointer
  // would end at the A.
  std::string bytes;
  CodePage page;
  const char* shown;
};

}  // namespace

// Only the control byte itself is replaced: after ESC the [2J stays as plain characters, which a
// terminal prints once no ESC comes before them.
TEST(ShownText, DecodesTheCodePageAndShowsEveryControlVisibly) {
  const ShownCase kCases[] = {
      {"plain ASCII", "C:\\DOS\\EDLIN.COM", CodePage::k437, "C:\\DOS\\EDLIN.COM"},
      {"81h is u umlaut", "M\x81LLER", CodePage::k437, "M\u00FCLLER"},
      {"9Bh is the cent sign in 437", "\x9B", CodePage::k437, "\u00A2"},
      {"9Bh is o slash in 850", "\x9B", CodePage::k850, "\u00F8"},
      {"box drawing", "\xB3\xC4\xDB", CodePage::k437, "\u2502\u2500\u2588"},
      {"ESC and CSI clear screen", "A\x1B[2JB", CodePage::k437, "A\u241B[2JB"},
      {"OSC title, ended by BEL", "\x1B]0;owned\x07X", CodePage::k437, "\u241B]0;owned\u2407X"},
      {"NUL", std::string("A\0B", 3), CodePage::k437, "A\u2400B"},
      {"CR LF cannot forge a line", "EVIL\r\n1990", CodePage::k437, "EVIL\u240D\u240A1990"},
      {"DEL", "\x7F", CodePage::k437, "\u2421"},
      {"tab and backspace", "\t\b", CodePage::k437, "\u2409\u2408"},
      // 80h-9Fh are letters in both code pages, never C1 controls.
      {"80h-9Fh", "\x80\x9F", CodePage::k437, "\u00C7\u0192"},
      {"F0h is a soft hyphen in 850: hidden by terminals", "A\xF0Z", CodePage::k850,
       "A\uFFFDZ"},
  };
  for (const ShownCase& c : kCases) {
    EXPECT_EQ(ShownText(c.bytes, c.page), c.shown) << c.what;
  }
}

TEST(ShownText, NoByteOfEitherCodePageShowsAsAControlCharacter) {
  for (CodePage page : {CodePage::k437, CodePage::k850}) {
    ASSERT_EQ(CheckCodePage(page), "");
    for (int b = 0; b < 256; ++b) {
      // The byte goes in alone, so a wrong result can be pinned on b.
      std::string shown = ShownText(std::string(1, static_cast<char>(b)), page);
      EXPECT_EQ(ShownWidth(shown), 1u) << b;
      // Any C0 or DEL byte, or a C1 control encoded as C2 80-9F.
      for (size_t i = 0; i < shown.size(); ++i) {
        // Where char is signed, bytes from 80h up would be negative and pass for less than 0x20
        // without this cast.
        unsigned char u = static_cast<unsigned char>(shown[i]);
        EXPECT_FALSE(u < 0x20 || u == 0x7F) << b;
        // C2 alone proves nothing: the cent sign that 9Bh gives in 437 is C2 A2, so the byte after
        // it decides.
        if (u == 0xC2 && i + 1 < shown.size()) {
          unsigned char next = static_cast<unsigned char>(shown[i + 1]);
          EXPECT_FALSE(next >= 0x80 && next <= 0x9F) << b;
        }
      }
    }
  }
}

// A name never starts or ends unseen: a row in a column layout must not be
// forged by blanks, and two names must not look the same.
TEST(ShownName, BlanksAtTheEndsAndAnEmptyNameShow) {
  const ShownCase kCases[] = {
      {"inner blanks stay", "OPS BUDGET", CodePage::k437, "OPS BUDGET"},
      {"leading blanks", "  FAKE.EXE", CodePage::k437, "\u2420\u2420FAKE.EXE"},
      {"trailing blank", "ANN ", CodePage::k437, "ANN\u2420"},
      {"only blanks", "   ", CodePage::k437, "\u2420\u2420\u2420"},
      {"empty", "", CodePage::k437, "\u201C\u201D"},
      {"no-break blank FFh at either end", "\xFF" "A B\xFF", CodePage::k437, "\u237DA B\u237D"},
      {"no-break blank in 850 too", "\xFF" "A", CodePage::k850, "\u237DA"},
      {"inside, a no-break blank is a blank", "A\xFF" "B", CodePage::k437, "A\u00A0B"},
      {"mixed at the start", " \xFF X", CodePage::k437, "\u2420\u237D\u2420X"},
      {"controls as ever", " \tX", CodePage::k437, "\u2420\u2409X"},
  };
  for (const ShownCase& c : kCases) {
    EXPECT_EQ(ShownName(c.bytes, c.page), c.shown) << c.what;
    // The predicate must be true exactly when the two functions differ. In " \tX" the tab shows as
    // U+2409 either way, so it is the leading blank that counts.
    bool marked = ShownName(c.bytes, c.page) != ShownText(c.bytes, c.page);
    EXPECT_EQ(NameShowsBlanks(c.bytes, c.page), marked) << c.what;
  }
  EXPECT_EQ(ShownWidth(ShownName("  X ", CodePage::k437)), 4u);
}

TEST(ShownText, LocalTextKeepsUtf8AndShowsControlsAndBadBytes) {
  EXPECT_EQ(ShownLocalText("M\u00FCller.log"), "M\u00FCller.log");
  EXPECT_EQ(ShownLocalText("a\x1B[2Jb"), "a\u241B[2Jb");
  // C2 9B is well-formed and decodes to U+009B, hence one mark for two bytes. The literal is split
  // because \x would take the digits 31 as well.
  EXPECT_EQ(ShownLocalText("\xC2\x9B" "31m"), "\uFFFD31m");  // C1 CSI
  EXPECT_EQ(ShownLocalText("\xC0\x9B"), "\uFFFD\uFFFD");     // overlong ESC
  EXPECT_EQ(ShownLocalText("x\x81y"), "x\uFFFDy");
  EXPECT_EQ(ShownLocalText("\xE2\x80\xAE" "gpj.exe"), "\uFFFDgpj.exe");  // right-to-left override
  // Malformed input gets one mark per byte, so three here.
  EXPECT_EQ(ShownLocalText("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");  // a surrogate
}

TEST(ShownText, WidthCountsCharactersNotBytes) {
  EXPECT_EQ(ShownWidth(""), 0u);
  EXPECT_EQ(ShownWidth(ShownText("M\x81LLER", CodePage::k437)), 6u);
  EXPECT_EQ(ShownWidth(ShownText("\x1B[2J", CodePage::k437)), 4u);
}

TEST(ShownText, TailKeepsTheEndAndMarksTheCut) {
  EXPECT_EQ(ShownTail("SORT.EXE", 8), "SORT.EXE");
  // The mark counts towards the limit: 1 for the ellipsis and 11 for \PAYRUN.EXE make 12.
  EXPECT_EQ(ShownTail("C:\\ACCOUNTS\\PAYROLL\\PAYRUN.EXE", 12), "\u2026\\PAYRUN.EXE");
  // The limit is in characters: 6 characters in 9 bytes, cut to the mark and ABC.
  EXPECT_EQ(ShownTail("\u00FC\u00FC\u00FCABC", 4), "\u2026ABC");
  EXPECT_EQ(ShownWidth(ShownTail("C:\\ACCOUNTS\\PAYROLL\\PRINTCHK.EXE", 20)), 20u);
}

TEST(ShownText, CodePageNames) {
  // Each accepted name switches the page from the value before it, so a parse that left it
  // unwritten would fail.
  CodePage page = CodePage::k437;
  EXPECT_TRUE(ParseCodePage("850", page));
  EXPECT_EQ(page, CodePage::k850);
  EXPECT_TRUE(ParseCodePage("CP437", page));
  EXPECT_EQ(page, CodePage::k437);
  EXPECT_TRUE(ParseCodePage("ibm850", page));
  EXPECT_EQ(page, CodePage::k850);
  EXPECT_FALSE(ParseCodePage("1252", page));
  EXPECT_FALSE(ParseCodePage("", page));
  EXPECT_STREQ(CodePageName(CodePage::k437), "437");
}
