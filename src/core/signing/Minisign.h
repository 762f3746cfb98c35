#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace devlift {

// A key or signature file that does not hold what it should, or a signature
// that does not verify; the message says which, for a technician to act on.
class SignatureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using MinisignKeyId = std::array<unsigned char, 8>;

// The key ID as the signing tool prints it (upper-case hex).
std::string KeyIdText(const MinisignKeyId& id);

struct MinisignPublicKey {
  MinisignKeyId KeyId{};
  std::array<unsigned char, 32> Key{};
};

// Reads a public-key file (an "untrusted comment:" line, then the key in
// base64), or the base64 line alone. Raises SignatureError naming path.
MinisignPublicKey ReadPublicKeyFile(const std::string& path);
MinisignPublicKey ParsePublicKey(const std::string& text, const std::string& origin);

// What a signature file says once both its signatures verified.
struct VerifiedSignature {
  std::string TrustedComment;
};

// Checks signatureText (the content of a ".minisig" file) for message:
// the key ID, the signature over the message's BLAKE2b-512 hash and the
// global signature over the trusted comment. The legacy form, over the
// message itself, is refused. name is the signed file's name for the
// messages. Raises SignatureError.
VerifiedSignature VerifyMinisign(const MinisignPublicKey& key, const std::string& message,
                                 const std::string& signatureText, const std::string& name);

// A secret key, decrypted.
struct MinisignSecretKey {
  MinisignKeyId KeyId{};
  std::array<unsigned char, 64> Key{};  // the Ed25519 seed followed by the public key
  ~MinisignSecretKey();
};

// Reads a secret-key file. An encrypted key asks password() for its password
// (called at most once). Raises SignatureError for a damaged file or a wrong password.
MinisignSecretKey ReadSecretKeyFile(const std::string& path, const std::function<std::string()>& password);

// A ".minisig" text for message: signed over its BLAKE2b-512 hash, as the
// signing tool does by default, with the given trusted comment.
std::string SignMinisign(const MinisignSecretKey& key, const std::string& message, const std::string& trustedComment);

}  // namespace devlift
