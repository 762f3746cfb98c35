// How a descriptor's signature names its file, and what a damaged key or
// signature text raises.
#include <gtest/gtest.h>

#include "signing/Minisign.h"
#include "signing/Sha256.h"
#include "signing/SignedDescriptor.h"

namespace devlift {
namespace {

TEST(SignedDescriptorTest, TheDescriptorIsNamedByTheLastPieceOfItsLocation) {
  struct Case {
    const char* location;
    const char* name;
  };
  const Case cases[] = {
      {"http://updates.example/softwupd/CV110.ini", "CV110.ini"},
      {"http://updates.example/softwupd/CV110.ini?x=/y", "CV110.ini"},
      {"file:///srv/site/CVAi64hd.ini", "CVAi64hd.ini"},
      {"file://D:\\updates\\CV110.ini", "CV110.ini"},
      {"CV110.ini", "CV110.ini"},
  };
  for (const auto& c : cases) EXPECT_EQ(DescriptorFileName(c.location), c.name) << c.location;
}

TEST(SignedDescriptorTest, TheFileFieldIsReadFromTheTrustedComment) {
  struct Case {
    const char* comment;
    const char* file;
  };
  const Case cases[] = {
      {"timestamp:1797337777\tfile:CV110.ini\thashed", "CV110.ini"},
      {"timestamp:1797337777\tfile:CV110.ini", "CV110.ini"},
      {"file:a b.ini", "a b.ini"},
      {"timestamp:1797337777", ""},
      {"a file:CV110.ini", ""},  // a field starts at a tab
  };
  for (const auto& c : cases) EXPECT_EQ(SignedFileName(c.comment), c.file) << c.comment;
}

TEST(SignedDescriptorTest, DamagedKeysAndSignaturesAreRefusedWithTheirName) {
  // A public key as the signing tool writes it.
  const auto key = ParsePublicKey(
      "untrusted comment: minisign public key AA988EFB94A1C798\n"
      "RWSYx6GU+46Yqsv2mdaP7/oMgR7JpAnnBp1DO+sBVoKQFskhipYlWody\n",
      "site.pub");
  EXPECT_EQ(KeyIdText(key.KeyId), "AA988EFB94A1C798");
  EXPECT_THROW(ParsePublicKey("untrusted comment: x\nRWSYx6GU+46Yqsv2\n", "short.pub"), SignatureError);
  const char* damaged[] = {
      "",
      "untrusted comment: x\nnot base64\ntrusted comment: file:CV110.ini\nAAAA\n",
      "trusted comment: file:CV110.ini\n",
  };
  for (const char* text : damaged) {
    try {
      VerifyDescriptorSignature(key, "[General]\n", text, "CV110.ini");
      ADD_FAILURE() << "accepted: " << text;
    } catch (const SignatureError& error) {
      EXPECT_STREQ(error.what(), "The signature of CV110.ini is damaged: it is not in minisign format");
    }
  }
}

TEST(SignedDescriptorTest, Sha256TextIsSixtyFourHexDigits) {
  EXPECT_TRUE(IsSha256Hex(std::string(64, 'a')));
  EXPECT_TRUE(IsSha256Hex(std::string(63, '0') + "F"));
  EXPECT_FALSE(IsSha256Hex(std::string(63, 'a')));
  EXPECT_FALSE(IsSha256Hex(std::string(63, 'a') + "g"));
  EXPECT_FALSE(IsSha256Hex(""));
  Sha256 hash;
  hash.Update("abc", 3);
  EXPECT_EQ(hash.HexDigest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace devlift
