// What a terminal shows of the texts a server sends, what a typed line keeps, and the UTF-8
// helpers the input line and the screen measure with.
#include "client/visible_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
  const char* what;
  std::string raw;
  std::string visible;
};

// In UTF-8 mode C0 controls and DEL show in caret form, a C1 control that is valid UTF-8 shows as
// a backslash escape, and each byte outside a valid sequence becomes one replacement character, so
// an overlong form, a surrogate or a cut-short sequence gives one per byte.
TEST(VisibleText, HostileTextsShowEveryControlAndReplaceBrokenUtf8) {
  const std::string e = "\xEF\xBF\xBD";  // U+FFFD
  const Case cases[] = {
      {"plain", "hello, world", "hello, world"},
      {"colour escape", "\x1b[31mred\x1b[0m", "^[[31mred^[[0m"},
      {"clear screen", "\x1b[2J\x1b[H", "^[[2J^[[H"},
      {"title and bell", "\x1b]0;owned\x07", "^[]0;owned^G"},
      {"backspaces over text", "good\b\b\b\bevil", "good^H^H^H^Hevil"},
      {"carriage return", "fine\roverwritten", "fine^Moverwritten"},
      {"line feed, tab, nul", std::string("a\nb\tc\0d", 7), "a^Jb^Ic^@d"},
      {"del", "x\x7fy", "x^?y"},
      {"C1 CSI in UTF-8", "\xC2\x9B" "31m", "\\u009b31m"},
      {"C1 NEL", "a\xC2\x85z", "a\\u0085z"},
      {"raw 8-bit CSI", "\x9b" "31m", e + "31m"},
      {"stray continuation", "a\x80z", "a" + e + "z"},
      {"overlong slash", "\xC0\xAF", e + e},
      {"surrogate", "\xED\xA0\x80", e + e + e},
      {"past U+10FFFF", "\xF4\x90\x80\x80", e + e + e + e},
      {"cut short", "ok\xE2\x82", "ok" + e + e},
      {"valid UTF-8 kept", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"long text cut", std::string(5000, 'a'), std::string(kClVisibleMax - 3, 'a') + "..."},
      {"long escapes cut whole", std::string(600, '\x1b'), [] {
         // Each escape byte shows as the two characters "^[", so only whole pairs fit in the room
         // left before "..."; the cut never splits a pair.
         std::string s;
         for (std::size_t i = 0; i < (kClVisibleMax - 3) / 2; ++i) s += "^[";
         return s + "...";
       }()},
  };
  for (const Case& c : cases) EXPECT_EQ(ClVisible(c.raw, ClCharset::Utf8), c.visible) << c.what;
}

TEST(VisibleText, ATerminalThatIsNotUtf8GetsAsciiOnly) {
  const Case cases[] = {
      {"accents", "caf\xC3\xA9", "caf\\u00e9"},
      {"beyond the plane", "\xF0\x9F\x98\x80", "\\U0001f600"},
      {"broken", "a\xE9z", "a?z"},
      {"controls as ever", "\x1b[1m", "^[[1m"},
  };
  for (const Case& c : cases) EXPECT_EQ(ClVisible(c.raw, ClCharset::Ascii), c.visible) << c.what;
}

// Key sequences are dropped whole (CSI with parameters, keypad SS3, escape and one character, a
// lone trailing escape), a tab becomes a space, and other controls, C1 included, are dropped.
TEST(VisibleText, TypedLinesLoseWhatKeysLeftInThem) {
  const Case cases[] = {
      {"arrow key", "up\x1b[Aarrow", "uparrow"},
      {"function key with parameters", "a\x1b[15;2~b", "ab"},
      {"keypad key", "a\x1bOPb", "ab"},
      {"alt and a letter", "a\x1b" "xb", "ab"},
      {"escape at the end", "a\x1b", "a"},
      {"tab", "a\tb", "a b"},
      {"carriage return and bell", "a\r\a", "a"},
      {"C1 control", "a\xC2\x9B" "b", "ab"},
      {"UTF-8 kept", "caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const Case& c : cases) EXPECT_EQ(ClCleanTyped(c.raw), c.visible) << c.what;
}

// With the three-byte character at bytes 1 to 3, a cut at 3 bytes backs off to "a"; stepping moves
// over the whole character and stays put at either end.
TEST(VisibleText, CutsAndStepsKeepCharactersWhole) {
  const std::string euro = "a\xE2\x82\xAC" "b";  // a, three bytes, b
  EXPECT_EQ(ClCutUtf8(euro, 10), euro);
  EXPECT_EQ(ClCutUtf8(euro, 3), "a");
  EXPECT_EQ(ClCutUtf8(euro, 4), "a\xE2\x82\xAC");
  EXPECT_EQ(ClNextChar(euro, 1), 4u);
  EXPECT_EQ(ClPrevChar(euro, 4), 1u);
  EXPECT_EQ(ClNextChar(euro, euro.size()), euro.size());
  EXPECT_EQ(ClPrevChar(euro, 0), 0u);
}

// A row breaks after a blank, which stays on the first row, and a longer word is broken at the
// width; the caret form of an escape counts six columns.
TEST(VisibleText, WrapsAtBlanksAndBreaksLongWords) {
  using Rows = std::vector<std::string_view>;
  EXPECT_EQ(ClWrap("hello world", 20), (Rows{"hello world"}));
  EXPECT_EQ(ClWrap("hello world", 8), (Rows{"hello ", "world"}));
  EXPECT_EQ(ClWrap("abcdefghij", 4), (Rows{"abcd", "efgh", "ij"}));
  EXPECT_EQ(ClWrap("", 4), Rows{});
  EXPECT_EQ(ClColumns("^[[31m"), 6);
}

}  // namespace
