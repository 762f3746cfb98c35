#pragma once

#include <optional>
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

// The trusted public-key file: option when given, else $DEVLIFT_TRUSTED_KEY,
// else TrustedKeyFile in the section Update of settingsFile; empty when none
// is configured (the source is then taken unsigned).
std::string TrustedKeyFile(const std::string& option, const std::string& settingsFile);

// The key of TrustedKeyFile(...); none when none is configured. A configured
// key that cannot be read raises SignatureError: a source is never taken
// unsigned because its key went missing.
std::optional<MinisignPublicKey> LoadTrustedKey(const std::string& option, const std::string& settingsFile);

}  // namespace devlift
