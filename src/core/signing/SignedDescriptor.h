#pragma once

#include <string>

#include "signing/Minisign.h"

namespace devlift {

// A signature beside a descriptor: its URL or path + ".minisig".
constexpr char kSignatureSuffix[] = ".minisig";
// Signature files are a few lines; anything larger is not one.
constexpr size_t kMaxSignatureBytes = 16 * 1024;

// The name a descriptor's signature names it by: the last piece of its URL
// or path, without a query.
std::string DescriptorFileName(const std::string& location);

// The value of the "file:" field among the trusted comment's tab-separated
// fields; empty when there is none.
std::string SignedFileName(const std::string& trustedComment);

// Checks that signatureText, made by key, signs descriptor and was made for
// a file called name, so that a validly signed descriptor of another model
// served under this name is refused. Raises SignatureError saying which;
// returns what the signature says once it verified.
VerifiedSignature VerifyDescriptorSignature(const MinisignPublicKey& key, const std::string& descriptor,
                                            const std::string& signatureText, const std::string& name);

}  // namespace devlift
