/*
 * Reads minisign keys and makes and checks detached signatures with libsodium. Key text goes
 * through KeyLine and Decode to raw bytes, from which the key ID and key are copied at fixed
 * offsets. Signing and verifying work on a BLAKE2b digest of the message, and then on a second
 * signature that covers the first one together with the trusted comment. A file that cannot be
 * read, parsed or verified ends in SignatureError, so callers have no failure value to test.
 */
#include "Minisign.h"

#include <sodium.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "Sodium.h"

namespace devlift {

namespace {

// This prefix has no blank at its end but kTrusted has one: that blank belongs to the prefix and
// is not part of the signed comment.
constexpr char kUntrusted[] = "untrusted comment:";
constexpr char kTrusted[] = "trusted comment: ";
// Two algorithm bytes, the key ID from offset 2 and the Ed25519 signature from offset 10, 74 bytes
// in all. A public key has the same layout with 32 key bytes, which makes 42.
constexpr size_t kSignatureBytes = 2 + 8 + crypto_sign_BYTES;
constexpr size_t kPublicKeyBytes = 2 + 8 + crypto_sign_PUBLICKEYBYTES;
// Three two-byte names (signature algorithm, key derivation, checksum), the salt at 6, the
// operation limit at 38, the memory limit at 46, then from 54 the key ID, the 64-byte key and its
// check value: 158 bytes.
constexpr size_t kSecretKeyBytes = 2 + 2 + 2 + 32 + 8 + 8 + 8 + 64 + 32;
// Files we read are a few lines; anything larger is not one of them.
constexpr std::streamsize kMaxKeyFileBytes = 4096;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Files with CRLF line ends read the same; a "\r" left on the trusted comment would make its
    // signature fail.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// base64 to bytes; false unless it decodes to exactly size bytes.
bool Decode(const std::string& base64, std::vector<unsigned char>& out, size_t size) {
  out.assign(size, 0);
  size_t length = 0;
  // With no end pointer given, libsodium refuses text it cannot consume whole, and more bytes than
  // fit are an error too. The length test catches text that is too short, including the empty text
  // KeyLine gives when it finds no key.
  return sodium_base642bin(out.data(), out.size(), base64.data(), base64.size(), nullptr, &length, nullptr,
                           sodium_base64_VARIANT_ORIGINAL) == 0 &&
         length == size;
}

std::string Encode(const unsigned char* bytes, size_t size) {
  std::string text(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts the terminating NUL, which must not stay in the text: 74 bytes need
  // 101 characters of buffer and leave 100.
  text.resize(std::strlen(text.c_str()));
  return text;
}

std::string ReadSmallFile(const std::string& path, const char* what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw SignatureError("Cannot read the " + std::string(what) + " " + path);
  // The one byte above the limit tells a file of exactly 4096 bytes, which is taken, from a larger
  // one, without reading the rest.
  std::string text(kMaxKeyFileBytes + 1, '\0');
  in.read(text.data(), kMaxKeyFileBytes + 1);
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > static_cast<size_t>(kMaxKeyFileBytes))
    throw SignatureError(path + " is not a " + std::string(what) + ": it is too large");
  return text;
}

// The base64 line of a key file: the first line that is not a comment.
std::string KeyLine(const std::string& text) {
  for (const auto& line : Lines(text))
    if (!line.empty() && !StartsWith(line, kUntrusted)) return line;
  return {};
}

uint64_t LittleEndian64(const unsigned char* bytes) {
  uint64_t value = 0;
  // Starts at the last byte, the most significant one, so the result does not depend on the
  // machine's byte order: 00 01 followed by six zero bytes gives 256.
  for (int i = 7; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

// BLAKE2b-512 of the message: what a "hashed" signature signs.
std::array<unsigned char, 64> PreHash(const std::string& message) {
  std::array<unsigned char, 64> digest{};
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(message.data()),
                     message.size(), nullptr, 0);
  return digest;
}

// The secret key's check value: BLAKE2b-256 of algorithm, key ID and key.
std::array<unsigned char, 32> SecretKeyCheck(const unsigned char* algorithm, const MinisignSecretKey& key) {
  std::array<unsigned char, 32> check{};
  // Hashing the three pieces in turn equals hashing their 74 bytes in one run, so their order is
  // part of the format.
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, check.size());
  crypto_generichash_update(&state, algorithm, 2);
  crypto_generichash_update(&state, key.KeyId.data(), key.KeyId.size());
  crypto_generichash_update(&state, key.Key.data(), key.Key.size());
  crypto_generichash_final(&state, check.data(), check.size());
  return check;
}

}  // namespace

std::string KeyIdText(const MinisignKeyId& id) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  // The ID is shown as a little-endian number, hence last byte first: bytes 01 02 03 04 05 06 07
  // 08 read "0807060504030201".
  for (auto byte = id.rbegin(); byte != id.rend(); ++byte) {
    text += kHex[*byte >> 4];
    text += kHex[*byte & 15];
  }
  return text;
}

MinisignPublicKey ParsePublicKey(const std::string& text, const std::string& origin) {
  RequireSodium();
  std::vector<unsigned char> bytes;
  // Keys carry "Ed" even though the hashed signatures made with them carry "ED". Decode comes
  // first, as the byte tests need a filled buffer.
  if (!Decode(KeyLine(text), bytes, kPublicKeyBytes) || bytes[0] != 'E' || bytes[1] != 'd')
    throw SignatureError(origin + " is not a minisign public key");
  MinisignPublicKey key;
  std::memcpy(key.KeyId.data(), bytes.data() + 2, key.KeyId.size());
  std::memcpy(key.Key.data(), bytes.data() + 10, key.Key.size());
  return key;
}

MinisignPublicKey ReadPublicKeyFile(const std::string& path) {
  return ParsePublicKey(ReadSmallFile(path, "public key"), path);
}

VerifiedSignature VerifyMinisign(const MinisignPublicKey& key, const std::string& message,
                                 const std::string& signatureText, const std::string& name) {
  RequireSodium();
  const auto lines = Lines(signatureText);
  std::vector<unsigned char> signature, global;
  if (lines.size() < 4 || !StartsWith(lines[0], kUntrusted) || !StartsWith(lines[2], kTrusted) ||
      !Decode(lines[1], signature, kSignatureBytes) || !Decode(lines[3], global, crypto_sign_BYTES))
    throw SignatureError("The signature of " + name + " is damaged: it is not in minisign format");
  // The legacy form signs the file itself, and its algorithm bytes are not
  // signed: taking it would let "ED" be relabelled so that a signature of a
  // file's digest verifies for the digest's bytes.
  if (signature[0] == 'E' && signature[1] == 'd')
    throw SignatureError("The signature of " + name +
                         " is in the legacy form (Ed), which is not taken; sign it again in the hashed form with "
                         "minisign -S (without -l) or devlift-cli sign-source");
  if (signature[0] != 'E' || signature[1] != 'D')
    throw SignatureError("The signature of " + name + " uses an algorithm this program does not know");
  MinisignKeyId signer;
  std::memcpy(signer.data(), signature.data() + 2, signer.size());
  // Comparing IDs before any cryptography lets a different key be reported by name; with the wrong
  // key the check below would blame a changed file instead.
  if (signer != key.KeyId)
    throw SignatureError(name + " is signed by another key (key ID " + KeyIdText(signer) +
                         "), not by the trusted key " + KeyIdText(key.KeyId));
  // Points into signature, which must not be resized while this is in use.
  const unsigned char* detached = signature.data() + 10;
  const auto digest = PreHash(message);
  if (crypto_sign_verify_detached(detached, digest.data(), digest.size(), key.Key.data()) != 0)
    throw SignatureError("The signature of " + name + " does not match it: the file was changed after it was signed");
  const std::string comment = lines[2].substr(std::strlen(kTrusted));
  // Built with an explicit length because the raw signature may contain NUL bytes. Putting it in
  // front of the comment ties the two together: a comment taken from another signature by the same
  // key fails here.
  std::string signedComment(reinterpret_cast<const char*>(detached), crypto_sign_BYTES);
  signedComment += comment;
  if (crypto_sign_verify_detached(global.data(), reinterpret_cast<const unsigned char*>(signedComment.data()),
                                  signedComment.size(), key.Key.data()) != 0)
    throw SignatureError("The trusted comment of the signature of " + name + " was changed after it was signed");
  return {comment};
}

MinisignSecretKey::~MinisignSecretKey() { sodium_memzero(Key.data(), Key.size()); }

MinisignSecretKey ReadSecretKeyFile(const std::string& path, const std::function<std::string()>& password) {
  RequireSodium();
  std::vector<unsigned char> bytes;
  if (!Decode(KeyLine(ReadSmallFile(path, "secret key")), bytes, kSecretKeyBytes) || bytes[0] != 'E' ||
      bytes[1] != 'd' || bytes[4] != 'B' || bytes[5] != '2')
    throw SignatureError(path + " is not a minisign secret key");
  const bool encrypted = bytes[2] == 'S' && bytes[3] == 'c';
  if (!encrypted && !(bytes[2] == 0 && bytes[3] == 0))
    throw SignatureError(path + " is protected in a way this program does not know");
  // An alias into bytes: decryption below changes that buffer in place, and wiping it ends the use
  // of keyPart.
  unsigned char* keyPart = bytes.data() + 54;  // key ID, key and check value
  if (encrypted) {
    // The password is asked for only once the file is known to be an encrypted key.
    std::string secret = password();
    // 104 bytes, exactly the key ID, key and check value that the XOR below covers. A wrong
    // password still yields bytes here; only the checks further down tell.
    std::vector<unsigned char> stream(8 + 64 + 32);
    const int derived = crypto_pwhash_scryptsalsa208sha256(stream.data(), stream.size(), secret.data(), secret.size(),
                                                           bytes.data() + 6, LittleEndian64(bytes.data() + 38),
                                                           static_cast<size_t>(LittleEndian64(bytes.data() + 46)));
    sodium_memzero(secret.data(), secret.size());
    if (derived != 0) throw SignatureError("Not enough memory to open the secret key " + path);
    for (size_t i = 0; i < stream.size(); ++i) keyPart[i] ^= stream[i];
    sodium_memzero(stream.data(), stream.size());
  }
  // Its destructor wipes the key, also when the exception below is thrown.
  MinisignSecretKey key;
  std::memcpy(key.KeyId.data(), keyPart, key.KeyId.size());
  std::memcpy(key.Key.data(), keyPart + 8, key.Key.size());
  // A key stored without a password may carry no check value; the public
  // half derived from the seed tells a damaged or wrongly decrypted key all the same.
  const auto check = SecretKeyCheck(bytes.data(), key);
  // Only a key stored without a password may leave the check value zero; an encrypted one has to
  // match it.
  const bool unchecked = !encrypted && sodium_is_zero(keyPart + 72, check.size());
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> derived{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> scratch{};
  // A libsodium secret key is the 32-byte seed followed by the public key, so the public half made
  // from the seed must equal bytes 32 to 63. The scratch array receives the whole secret key again
  // and is wiped for that reason.
  crypto_sign_seed_keypair(derived.data(), scratch.data(), key.Key.data());
  sodium_memzero(scratch.data(), scratch.size());
  const bool intact = (unchecked || sodium_memcmp(check.data(), keyPart + 72, check.size()) == 0) &&
                      sodium_memcmp(derived.data(), key.Key.data() + 32, derived.size()) == 0;
  // Has to follow the comparisons, which still read keyPart, and precede the throw, so that the
  // decrypted bytes are wiped on both ways out.
  sodium_memzero(bytes.data(), bytes.size());
  if (!intact)
    throw SignatureError(encrypted ? "Wrong password for the secret key " + path
                                   : "The secret key " + path + " is damaged");
  return key;
}

// Writes the four lines VerifyMinisign expects: untrusted comment, signature, trusted comment,
// global signature. trustedComment must be a single line, since the global signature is looked for
// on the fourth.
std::string SignMinisign(const MinisignSecretKey& key, const std::string& message, const std::string& trustedComment) {
  RequireSodium();
  std::array<unsigned char, kSignatureBytes> signature{'E', 'D'};
  std::memcpy(signature.data() + 2, key.KeyId.data(), key.KeyId.size());
  const auto digest = PreHash(message);
  crypto_sign_detached(signature.data() + 10, nullptr, digest.data(), digest.size(), key.Key.data());
  // The same bytes in the same order as VerifyMinisign rebuilds them: the 64 signature bytes
  // without algorithm and key ID, then the comment without its prefix.
  std::string signedComment(reinterpret_cast<const char*>(signature.data() + 10), crypto_sign_BYTES);
  signedComment += trustedComment;
  std::array<unsigned char, crypto_sign_BYTES> global{};
  crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(signedComment.data()),
                       signedComment.size(), key.Key.data());
  return "untrusted comment: signature from devlift-cli sign-source\n" + Encode(signature.data(), signature.size()) +
         "\n" + kTrusted + trustedComment + "\n" + Encode(global.data(), global.size()) + "\n";
}

}  // namespace devlift
