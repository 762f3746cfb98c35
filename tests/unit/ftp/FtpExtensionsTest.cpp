/*
 * Feeds reply texts to the parsers for the FEAT, HASH and XCRC commands and checks what they make
 * of them; no connection is involved. The FEAT cases go from the reply's lines to a feature
 * record, which is then asked whether it offers a feature or a hash algorithm. The HASH and XCRC
 * cases check that a well-formed reply gives its values in one normal form, and that a doubtful
 * one gives nothing rather than a guess.
 */
#include "ftp/FtpExtensions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace devlift {
namespace {

TEST(FtpExtensions, FeatListsWhatTheServerOffers) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    // Tells a server that answered without naming features from one that refused the command or
    // sent nothing; the feature fields are empty in all three cases.
    bool answered;
    // In the order the server lists them, upper-cased, with blanks, the '*' and a trailing ';'
    // removed.
    std::vector<std::string> hashAlgorithms;
    // The entry marked with '*', without the mark; empty when none is marked, since the first
    // entry must not be taken for the selected one.
    std::string selected;
    // Needs the whole name XCRC; XCRC32C begins with it and still must not count.
    bool xcrc;
  } cases[] = {
      {"ProFTPD with mod_digest: a trailing ';', SHA-1 selected",
       {"211-Features:", " EPSV", " HASH CRC32;MD5;SHA-1*;SHA-256;SHA-512;", " REST STREAM", " SIZE", " XCRC",
        " XSHA256", "211 End"},
       true,
       {"CRC32", "MD5", "SHA-1", "SHA-256", "SHA-512"},
       "SHA-1",
       true},
      {"lower-case names, blanks around the entries",
       {"211-Extensions supported:", "  hash  sha-256* ; sha-512 ", " xcrc", "211 End."},
       true,
       {"SHA-256", "SHA-512"},
       "SHA-256",
       true},
      {"no algorithm marked", {"211-x", " HASH SHA-256;MD5", "211 End"}, true, {"SHA-256", "MD5"}, "", false},
      {"XSHA256 and XCRC32C are no XCRC", {"211-x", " XSHA256", " XCRC32C", "211 End"}, true, {}, "", false},
      {"a single-line reply: no features", {"211 No features"}, true, {}, "", false},
      {"a refusal", {"500 FEAT not understood"}, false, {}, "", false},
      {"nothing", {}, false, {}, "", false},
  };
  for (const auto& c : cases) {
    FtpFeatures features = ParseFeatReply(c.lines);
    EXPECT_EQ(features.Answered, c.answered) << c.name;
    EXPECT_EQ(features.HashAlgorithms, c.hashAlgorithms) << c.name;
    EXPECT_EQ(features.HashSelected, c.selected) << c.name;
    EXPECT_EQ(features.Xcrc, c.xcrc) << c.name;
  }
}

TEST(FtpExtensions, OffersMatchesWholeFeatureNames) {
  FtpFeatures features = ParseFeatReply({"211-Features:", " REST STREAM", " SIZE", " HASH SHA-256", "211 End"});
  // The opening and closing 211 lines are dropped, and so is the blank that indents a feature.
  EXPECT_EQ(features.Lines, (std::vector<std::string>{"REST STREAM", "SIZE", "HASH SHA-256"}));
  // The question may come in any case, and the parameter behind the name, here STREAM, does not
  // matter.
  EXPECT_TRUE(features.Offers("rest"));
  EXPECT_TRUE(features.Offers("SIZE"));
  EXPECT_FALSE(features.Offers("SIZ")) << "a prefix is no feature";
  EXPECT_FALSE(features.Offers("STREAM")) << "a parameter is no feature";
  EXPECT_TRUE(features.OffersHash("sha-256"));
  EXPECT_FALSE(features.OffersHash("SHA-1"));
}

TEST(FtpExtensions, HashReplyGivesAlgorithmRangeAndDigest) {
  // A SHA-256 digest has 64 hex digits. The bad cases cut it to 63, to 40 as SHA-1 would have, or
  // swap its last digit for a 'g'.
  const std::string sha256 = "34c793c9beb4440cfc3badd697760712152fcbe08905a6a2137b3895fd7719df";
  struct Case {
    const char* name;
    std::string text;
    bool readable;
    // Compared only for readable replies, so the refused cases leave it at 0.
    uint64_t end = 0;
  } cases[] = {
      {"ProFTPD's form", "213 SHA-256 0-11000 " + sha256 + " member.bin", true, 11000},
      {"upper-case digits come out lower-case",
       "213 sha-256 0-11000 34C793C9BEB4440CFC3BADD697760712152FCBE08905A6A2137B3895FD7719DF x", true, 11000},
      {"a name with blanks", "213 SHA-256 0-5 " + sha256 + " my member.bin", true, 5},
      {"no name", "213 SHA-256 0-5 " + sha256, true, 5},
      {"a digest one digit short", "213 SHA-256 0-5 " + sha256.substr(1) + " x", false},
      {"a digest of another algorithm's length", "213 SHA-256 0-5 " + sha256.substr(0, 40) + " x", false},
      {"no range", "213 SHA-256 " + sha256 + " x", false},
      {"a range that ends before it starts", "213 SHA-256 9-5 " + sha256 + " x", false},
      {"a digit that is no hex", "213 SHA-256 0-5 " + sha256.substr(0, 63) + "g x", false},
      {"another code", "250 SHA-256 0-5 " + sha256 + " x", false},
      {"an inner line", "213-Computing SHA-256 digest", false},
  };
  for (const auto& c : cases) {
    auto hash = ParseHashReply(c.text);
    ASSERT_EQ(hash.has_value(), c.readable) << c.name;
    if (!hash) continue;
    // A reply that says sha-256 must give the same spelling as one that says SHA-256, so callers
    // can compare names directly.
    EXPECT_EQ(hash->Algorithm, "SHA-256") << c.name;
    EXPECT_EQ(hash->Hex, sha256) << c.name;
    EXPECT_EQ(hash->Start, 0u) << c.name;
    EXPECT_EQ(hash->End, c.end) << c.name;
  }
}

TEST(FtpExtensions, XcrcReplyGivesTheCrc) {
  struct Case {
    const char* name;
    const char* text;
    bool readable;
    // The value the hex digits stand for. Fewer than eight are fine, so 1F is 0x1F, but nine
    // exceed 32 bits and must be refused, not cut.
    uint32_t crc = 0;
  } cases[] = {
      {"ProFTPD's form", "250 887E85F0", true, 0x887E85F0},
      {"lower-case", "250 887e85f0", true, 0x887E85F0},
      {"behind a CRC32 word", "250 CRC32 887E85F0", true, 0x887E85F0},
      {"with 0x", "250 0x00000001", true, 1},
      {"leading zeros left out", "250 1F", true, 0x1F},
      {"nine digits", "250 1887E85F0", false},
      {"no hex", "250 file checked", false},
      {"an inner line", "250-Computing CRC32 digest", false},
      {"another code", "213 887E85F0", false},
  };
  for (const auto& c : cases) {
    auto crc = ParseXcrcReply(c.text);
    // Fatal, so a wrongly accepted reply is not compared with the default of 0.
    ASSERT_EQ(crc.has_value(), c.readable) << c.name;
    if (crc) {
      EXPECT_EQ(*crc, c.crc) << c.name;
    }
  }
}

}  // namespace
}  // namespace devlift
