/*
 * Ties a signature to a descriptor's file name as well as to its content, using the "file:" field
 * of the trusted comment.
 */
#include "signing/SignedDescriptor.h"

#include <sstream>

namespace devlift {

std::string DescriptorFileName(const std::string& location) {
  // The query goes first, as it may hold slashes itself: "d/a.ini?x=b/c" gives "a.ini", not "c".
  const std::string path = location.substr(0, location.find_first_of("?#"));
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string SignedFileName(const std::string& trustedComment) {
  std::istringstream fields(trustedComment);
  for (std::string field; std::getline(fields, field, '\t');)
    if (field.rfind("file:", 0) == 0) return field.substr(5);
  return {};
}

VerifiedSignature VerifyDescriptorSignature(const MinisignPublicKey& key, const std::string& descriptor,
                                            const std::string& signatureText, const std::string& name) {
  // This raises unless the signatures verify, so the comment's file name is read only after that.
  const VerifiedSignature verified = VerifyMinisign(key, descriptor, signatureText, name);
  const std::string signedFor = SignedFileName(verified.TrustedComment);
  if (signedFor.empty())
    throw SignatureError("The signature of " + name + " names no file; sign it with its file name");
  // The comparison is exact, letter case included.
  if (signedFor != name)
    throw SignatureError("The signature of " + name + " was made for " + signedFor + ", not for " + name);
  return verified;
}

}  // namespace devlift
