// How a descriptor's signature names its file, and what a damaged key or
// signature text raises.
#include <sodium.h>

#include <gtest/gtest.h>

#include "signing/Minisign.h"
#include "signing/Sha256.h"
#include "signing/SignedDescriptor.h"
#include "support/MinisignTool.h"
#include "support/TestSupport.h"

namespace devlift {
namespace {

// A query is cut off before the last separator is looked for; otherwise CV110.ini?x=/y would give
// y. Backslashes separate as slashes do, and a bare name comes back whole.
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

// The value runs to the next tab or the end, so blanks inside a name are kept. A comment without
// the field gives empty text and no error.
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
  // The id reads the same as in the key's own comment line, so the two can be compared by eye.
  EXPECT_EQ(KeyIdText(key.KeyId), "AA988EFB94A1C798");
  // The second line is well-formed but cut short, so it holds too few bytes for a key.
  EXPECT_THROW(ParsePublicKey("untrusted comment: x\nRWSYx6GU+46Yqsv2\n", "short.pub"), SignatureError);
  const char* damaged[] = {
      "",
      "untrusted comment: x\nnot base64\ntrusted comment: file:CV110.ini\nAAAA\n",
      "trusted comment: file:CV110.ini\n",
  };
  // The three texts are empty, not base64, and lacking their first lines. All raise the same
  // message, which names the descriptor passed as the last argument and not the content that was
  // to be checked.
  for (const char* text : damaged) {
    try {
      VerifyDescriptorSignature(key, "[General]\n", text, "CV110.ini");
      ADD_FAILURE() << "accepted: " << text;
    } catch (const SignatureError& error) {
      EXPECT_STREQ(error.what(), "The signature of CV110.ini is damaged: it is not in minisign format");
    }
  }
}

// The length must be exactly 64, and both cases of the letters are accepted; g is the first letter
// beyond the hex digits. HexDigest itself writes lower case.
TEST(SignedDescriptorTest, Sha256TextIsSixtyFourHexDigits) {
  EXPECT_TRUE(IsSha256Hex(std::string(64, 'a')));
  EXPECT_TRUE(IsSha256Hex(std::string(63, '0') + "F"));
  EXPECT_FALSE(IsSha256Hex(std::string(63, 'a')));
  EXPECT_FALSE(IsSha256Hex(std::string(63, 'a') + "g"));
  EXPECT_FALSE(IsSha256Hex(""));
  // The digest of "abc" is the standard's well-known example, so the hash is held against a value
  // from outside this program.
  Sha256 hash;
  hash.Update("abc", 3);
  EXPECT_EQ(hash.HexDigest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(SignedDescriptorTest, OnlyTheHashedFormOfSignatureIsTaken) {
  // The legacy form's algorithm bytes are not signed: relabelling a hashed
  // signature as legacy makes it sign the 64-byte digest instead of the file.
  test::TempDir folder;
  const auto keys = test::MakeMinisignKeys(folder.Path(), "site");
  const auto key = ReadPublicKeyFile(keys.PublicKey);
  const std::string descriptor = "[General]\nLatestVersion=6.1.0.0\n";
  const std::string path = folder / "CV110.ini";
  test::WriteFile(path, descriptor);
  // The unkeyed 64-byte digest of the descriptor, which is what the hashed form signs. Used as the
  // message, it gives the relabelled row a signature that would fit if the legacy form were
  // verified.
  std::string digest(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(),
                     reinterpret_cast<const unsigned char*>(descriptor.data()), descriptor.size(), nullptr, 0);
  struct Case {
    const char* name;
    bool legacy;              // signed in the tool's legacy form
    bool relabelled = false;  // "ED" turned into "Ed" in the signature line
    std::string message;      // what is checked against the signature
    bool taken = false;
  } cases[] = {
      {.name = "the hashed form", .legacy = false, .message = descriptor, .taken = true},
      {.name = "the legacy form", .legacy = true, .message = descriptor},
      {.name = "a hashed signature relabelled legacy, over the digest",
       .legacy = false,
       .relabelled = true,
       .message = digest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is signed anew for each row, and the relabelling below changes only the copy in
    // memory.
    test::MinisignSign(keys, path, c.legacy);
    std::string signature = test::ReadFile(path + kSignatureSuffix);
    // The first line is the untrusted comment, so the signature's base64 begins right after the
    // first line feed.
    const size_t line = signature.find('\n') + 1;
    if (c.relabelled) {
      ASSERT_EQ(signature.substr(line, 2), "RU") << "\"ED\" begins the signature line";
      // In base64 the bytes "ED" (0x45 0x44) begin with R and U, and "Ed" (0x45 0x64) with R and
      // W. The low four bits of the second byte are 0100 in both, so the third character can stay
      // and one replaced character is enough.
      signature[line + 1] = 'W';
    }
    try {
      VerifyDescriptorSignature(key, c.message, signature, "CV110.ini");
      EXPECT_TRUE(c.taken) << "a legacy signature was taken";
    } catch (const SignatureError& error) {
      // The legacy and the relabelled row must raise the same text: the form alone decides, even
      // where the signature would match the message.
      EXPECT_FALSE(c.taken) << error.what();
      const std::string text = error.what();
      for (const char* part : {"The signature of CV110.ini is in the legacy form", "minisign -S", "sign-source"})
        EXPECT_NE(text.find(part), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace devlift
