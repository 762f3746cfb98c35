// The minisign reader on any bytes, read as a public key and as the signature
// of one descriptor: each is taken or refused with a SignatureError, and a
// signature is taken only with a trusted comment the key's owner signed.
#include <string>

#include "FuzzSupport.h"
#include "signing/Minisign.h"
#include "signing/SignatureTimes.h"
#include "signing/SignedDescriptor.h"

using namespace devlift;

namespace {

// A key pair made once for the corpus; its secret half is gone.
constexpr char kPublicKey[] =
    "untrusted comment: minisign public key B23FD764A0AE5345\n"
    "RWRFU66gZNc/stbOeCly0aLT77fD1LVAjXgE2bTcIaBWNLxAKiBJmyzW\n";
// The descriptor the corpus's signatures sign, with the comments they carry.
constexpr char kDescriptor[] = "[General]\nLatestVersion=6.1.0.0\n";
const std::string kSignedComments[] = {"timestamp:1797337777\tfile:CV110.ini", "file:CV110.ini"};

const MinisignPublicKey& TrustedKey() {
  static const MinisignPublicKey key = ParsePublicKey(kPublicKey, "fuzz.pub");
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  try {
    const MinisignPublicKey key = ParsePublicKey(input, "input.pub");
    FUZZ_CHECK(KeyIdText(key.KeyId).size() == 16);
  } catch (const SignatureError&) {
  }
  try {
    const VerifiedSignature verified = VerifyDescriptorSignature(TrustedKey(), kDescriptor, input, "CV110.ini");
    FUZZ_CHECK(verified.TrustedComment == kSignedComments[0] || verified.TrustedComment == kSignedComments[1]);
    FUZZ_CHECK(SignedFileName(verified.TrustedComment) == "CV110.ini");
  } catch (const SignatureError&) {
  }
  const auto timestamp = SignedTimestamp(input);
  FUZZ_CHECK(!timestamp || *timestamp >= 0);
  return 0;
}
