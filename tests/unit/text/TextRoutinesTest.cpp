/*
 * Checks four string helpers against tables of inputs and expected results: cutting text at a
 * position, testing a prefix, replacing substrings and flattening text into one row. The
 * table-driven tests stream a row's label into its failure message, and EXPECT_EQ lets later rows
 * run after a mismatch. The tests share no state, so their order doesn't matter.
 */
#include "text/TextRoutines.h"

#include <gtest/gtest.h>

namespace devlift {
namespace {

// Position 3 in "abcdef" skips two characters and gives "cdef". A position past the end gives
// empty text, where a plain substr with the same offset would throw.
TEST(CopyFrom, CountsPositionsFromOne) {
  struct Case {
    const char* name;
    std::string text;
    int index;
    std::string expected;
  } cases[] = {
      {"one gives the whole text", "abcdef", 1, "abcdef"},
      {"inner position", "abcdef", 3, "cdef"},
      {"last character", "abcdef", 6, "f"},
      {"just past the end", "abcdef", 7, ""},
      {"far past the end", "abc", 100, ""},
      {"empty text", "", 1, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CopyFrom(c.text, c.index), c.expected) << c.name;
}

TEST(StartsWith, IsExactAndCaseSensitive) {
  EXPECT_TRUE(StartsWith("-ip10.0.0.1", "-ip"));
  EXPECT_FALSE(StartsWith("-IP10.0.0.1", "-ip"));
  EXPECT_TRUE(StartsWith("anything", ""));
  EXPECT_TRUE(StartsWith("", ""));
  EXPECT_FALSE(StartsWith("-u", "-usr"));
}

// The scan resumes behind the inserted text, so replacing "a" by "aa" in "aa" stops at "aaaa".
TEST(ReplaceAll, NeverSearchesTheReplacementAgain) {
  struct Case {
    const char* name;
    std::string text, oldText, newText, expected;
  } cases[] = {
      {"every occurrence", "a%M%b%M%", "%M%", "X", "aXbX"},
      {"replacement contains the pattern", "aa", "a", "aa", "aaaa"},
      {"empty old changes nothing", "abc", "", "x", "abc"},
      {"case-sensitive", "%main_dir%\\x", "%MAIN_DIR%", "D:", "%main_dir%\\x"},
      {"replace by nothing", "a--b--", "--", "", "ab"},
      {"overlapping candidates go left to right", "aaa", "aa", "b", "ba"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplaceAll(c.text, c.oldText, c.newText), c.expected) << c.name;
}

// A control byte becomes one blank, but CR LF together give only one. The UTF-8 literals are split
// before "e" because a hex escape would otherwise swallow it as another digit.
TEST(OnOneLine, LeavesNothingThatBreaksOrMovesATableRow) {
  struct Case {
    const char* fault;
    std::string text, expected;
  } cases[] = {
      {"a line feed breaking the row", "wrong \nErrorMessage", "wrong  ErrorMessage"},
      {"a carriage return sending the cursor back", "a\rb", "a b"},
      {"a CR LF pair counted as two breaks", "a\r\nb", "a b"},
      {"an escape sequence moving the cursor", "x\x1b[2Ay", "x [2Ay"},
      {"a tab and a delete", "a\tb\x7f", "a b "},
      {"UTF-8 taken for control bytes",
       "Gr\xc3\xbc\xc3\x9f"
       "e",
       "Gr\xc3\xbc\xc3\x9f"
       "e"},
  };
  for (const auto& c : cases) EXPECT_EQ(OnOneLine(c.text), c.expected) << c.fault;
}

}  // namespace
}  // namespace devlift
