/*
 * Checks the text helpers: trimming, case folding and ordering, path separators, and making
 * control characters visible. They work byte by byte and treat ASCII specially, so the bytes of a
 * UTF-8 letter pass through unchanged. The helpers keep no state between calls, so the tests can
 * run in any order.
 */
#include "text/Strings.h"

#include <gtest/gtest.h>

namespace devlift {
namespace {

// Each row gives one text and the three results: cut at both ends, at the left and at the right.
// The caller's set of blanks decides what is cut, so a carriage return stays unless it is in the
// set.
TEST(Trim, CutsOnlyTheGivenBlanksAtTheChosenEnds) {
  struct Case {
    const char* name;
    std::string text, blanks, both, left, right;
  } cases[] = {
      {"spaces and tabs", " \ta b\t ", " \t", "a b", "a b\t ", " \ta b"},
      {"inner blanks stay", "a  b", " \t", "a  b", "a  b", "a  b"},
      {"only blanks", " \t ", " \t", "", "", ""},
      {"empty text", "", " \t", "", "", ""},
      {"a carriage return is no blank by default", "a\r", " \t", "a\r", "a\r", "a\r"},
      {"blanks of the caller", "\r\va\f", " \t\r\v\f", "a", "a\f", "\r\va"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Trim(c.text, c.blanks), c.both);
    EXPECT_EQ(TrimLeft(c.text, c.blanks), c.left);
    EXPECT_EQ(TrimRight(c.text, c.blanks), c.right);
  }
}

// The bracket directly follows Z in ASCII, so it tests the upper edge of the range that is folded.
// Ä consists of two bytes above 127, which are left alone.
TEST(CaseFolding, TouchesAsciiLettersOnly) {
  EXPECT_EQ(ToLowerAscii("HTTP://Host/Ä"), "http://host/Ä");
  EXPECT_EQ(ToLowerAscii('Z'), 'z');
  EXPECT_EQ(ToLowerAscii('['), '[');
  EXPECT_TRUE(EqualsIgnoringCase("FromAny", "fromany"));
  EXPECT_FALSE(EqualsIgnoringCase("FromAny", "fromanyx"));
  EXPECT_FALSE(EqualsIgnoringCase("Ä", "ä")) << "no case folding beyond ASCII";
}

// The underscore row fixes the direction of folding: _ is 0x5F, below a (0x61) but above A (0x41),
// so it sorts first only when letters fold to lower case. Read as signed, the byte 0xC3 would be
// negative and come before z. Texts equal but for case must give false, as a sort's comparison
// requires.
TEST(CaseFolding, OrderIgnoresCaseAndReadsBytesUnsigned) {
  struct Case {
    const char* name;
    std::string a, b;
    bool less;
  } cases[] = {
      {"lower before upper of a later letter", "alpha", "Beta", true},
      {"upper after lower of an earlier letter", "Zeta", "alpha", false},
      {"equal but for case sorts neither first", "Host", "hOST", false},
      {"underscore before a folded letter", "_x", "Ax", true},
      {"a prefix first", "host", "HOST2", true},
      {"a byte above 127 after ASCII", "\xC3\xA9", "z", false},
  };
  for (const auto& c : cases) EXPECT_EQ(LessIgnoringCase(c.a, c.b), c.less) << c.name;
}

// Empty text stays empty, because adding a slash would turn "no folder" into the root folder.
TEST(Paths, SlashesAndOneTrailingSeparator) {
  EXPECT_EQ(ToSlashes("a\\b\\c.zip"), "a/b/c.zip");
  EXPECT_EQ(ToSlashes("a/b"), "a/b");
  struct Case {
    std::string path, expected;
  } cases[] = {{"/home/u", "/home/u/"}, {"/home/u/", "/home/u/"}, {"", ""}, {"http://h", "http://h/"}};
  for (const auto& c : cases) EXPECT_EQ(WithTrailingSeparator(c.path), c.expected) << c.path;
}

// Each control character becomes \x and two hex digits. A line feed is 10, so the r after it gives
// \x0ar, where the r is text again. DEL (0x7f) counts too, although it lies above the printable
// characters.
TEST(ControlCharacters, AreFoundAndShownButUtf8AndBlanksAreNot) {
  struct Case {
    const char* name;
    std::string text;
    bool control;
    std::string shown;
  } cases[] = {
      {.name = "a line feed", .text = "CV110.ini\nrm -rf ~", .control = true, .shown = "CV110.ini\\x0arm -rf ~"},
      {.name = "a carriage return", .text = "a\rb", .control = true, .shown = "a\\x0db"},
      {.name = "a tab", .text = "a\tb", .control = true, .shown = "a\\x09b"},
      {.name = "DEL", .text = "a\x7f", .control = true, .shown = "a\\x7f"},
      {.name = "blanks and UTF-8", .text = "Ä b.ini", .control = false, .shown = "Ä b.ini"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HasControlCharacter(c.text), c.control) << c.name;
    EXPECT_EQ(ShowingControlCharacters(c.text), c.shown) << c.name;
  }
}

// Whichever separator comes last decides, so mixed\dir/name.bin gives name.bin. Without a
// separator the whole text is the name, and after a final one nothing is left.
TEST(Paths, FileNameIsThePieceAfterTheLastSeparatorOfEitherKind) {
  struct Case {
    std::string path, expected;
  } cases[] = {{"/srv/os/ra-2.zip", "ra-2.zip"},
               {"C:\\os\\ra-2.zip", "ra-2.zip"},
               {"mixed\\dir/name.bin", "name.bin"},
               {"bare.zip", "bare.zip"},
               {"folder/", ""}};
  for (const auto& c : cases) EXPECT_EQ(FileNameOf(c.path), c.expected) << c.path;
}

}  // namespace
}  // namespace devlift
