/*
 * Checks how version texts are parsed, ordered and matched against masks. An absent field is held
 * as -1, and the three parts depend on it: parsing gives it for stars and unfilled positions,
 * ordering puts it below 0, and matching skips it in a mask. The ordering and mask tests parse
 * their texts first, so a parsing error can fail them too.
 */
#include "version/VersionNumber.h"

#include <gtest/gtest.h>

namespace devlift {
namespace {

// Fields left out become -1, so V(5, 2) is {5, 2, -1, -1}.
TVersionNumber V(int32_t a, int32_t b = -1, int32_t c = -1, int32_t d = -1) {
  TVersionNumber version;
  version.Fields = {a, b, c, d};
  return version;
}

// A star in the last field makes the whole field absent, so "3.1*" loses its 1 and equals "3".
// Leading zeros don't switch to octal: "010" is 10.
TEST(ParseVersion, ReadsUpToFourFields) {
  struct Case {
    const char* name;
    std::string text;
    TVersionNumber expected;
  } cases[] = {
      {"empty text is all absent", "", V(-1)},
      {"two fields", "5.2", V(5, 2)},
      {"four fields", "3.0.0.2", V(3, 0, 0, 2)},
      {"star stays absent", "3.*", V(3)},
      {"star alone", "*", V(-1)},
      {"stars in every field", "3.*.*.*", V(3)},
      {"star inside the last field", "3.1*", V(3)},
      {"star between numbers", "*.1", V(-1, 1)},
      {"leading zeros are decimal", "007.010", V(7, 10)},
      {"a final dot adds no field", "1.", V(1)},
      {"largest field", "2147483647", V(2147483647)},
  };
  for (const auto& c : cases) {
    TVersionNumber parsed;
    // ASSERT, because after an exception parsed would hold no result worth comparing.
    ASSERT_NO_THROW(parsed = ParseVersion(c.text)) << c.name;
    EXPECT_EQ(parsed, c.expected) << c.name;
  }
}

// Text beside a star is an error in an inner field, though "3.1*" is accepted at the end. A fifth
// field is refused even when it is only a star.
TEST(ParseVersion, MalformedFieldRaises) {
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty inner field", "1..2"},
      {"empty first field", ".1"},
      {"letters", "abc"},
      {"letters in a later field", "1.x"},
      {"star with text in an inner field", "*x.1"},
      {"blank before a number", " 1"},
      {"blank after a number", "1 "},
      {"field beyond 32 bits", "99999999999"},
      {"fifth field", "1.2.3.4.5"},
      {"fifth field as a star", "1.2.3.4.*"},
      {"hexadecimal is not decimal", "$10"},
  };
  for (const auto& c : cases) EXPECT_THROW(ParseVersion(c.text), VersionFormatError) << c.name;
}

TEST(IsNewerVersion, FirstDifferentFieldDecides) {
  struct Case {
    const char* name;
    std::string installed, latest;
    bool newer;
  } cases[] = {
      {"absent fourth field sorts below zero", "2.0.1", "2.0.1.0", true},
      {"and not the other way round", "2.0.1.0", "2.0.1", false},
      {"equal is not newer", "3.1.0.0", "3.1.0.0", false},
      {"minor step", "3.0.0.2", "3.1.0.0", true},
      {"numeric not textual", "9.0", "10.0", true},
      {"an older latest", "10.0", "9.9.9.9", false},
      {"earlier field outweighs later ones", "1.9.9.9", "2.0", true},
      {"nothing installed is older than 0", "", "0", true},
      {"0 is not newer than 0", "0", "0", false},
      {"empty latest is never newer", "0", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsNewerVersion(ParseVersion(c.installed), ParseVersion(c.latest)), c.newer) << c.name;
}

TEST(MaskMatches, EveryNumberedFieldMustBeEqual) {
  struct Case {
    const char* name;
    std::string mask, installed;
    bool matches;
  } cases[] = {
      {"star after the first field", "3.*", "3.0.0.2", true},
      {"short mask", "3", "3.5", true},
      {"stars everywhere", "3.*.*.*", "3.9.9.9", true},
      {"empty mask matches everything", "", "1.2.3.4", true},
      {"star matches everything", "*", "7", true},
      {"first field differs", "3.*", "2.9", false},
      {"number never matches an absent field", "2.0.1.5", "2.0.1", false},
      {"number zero does not match absent", "2.0.1.0", "2.0.1", false},
      {"star in the first field", "*.1", "5.1", true},
      {"shorter mask ignores later fields", "2.0.1", "2.0.1.7", true},
      {"empty installed version and a numbered mask", "0", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MaskMatches(ParseVersion(c.mask), ParseVersion(c.installed)), c.matches) << c.name;
}

}  // namespace
}  // namespace devlift
