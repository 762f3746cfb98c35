/*
 * Computes SHA-256 digests with libsodium and checks digests given as hex text. A path is opened
 * here, its descriptor is read in pieces into a Sha256 object, and the result comes back as
 * lower-case hex. The two Require functions turn a malformed or differing digest into a
 * SignatureError, while read failures stay std::runtime_error.
 */
#include "Sha256.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "Minisign.h"
#include "Sodium.h"
#include "text/Strings.h"

namespace devlift {

// The class holds the library's state as raw bytes, so the build must stop if the real struct ever
// outgrows them.
static_assert(sizeof(crypto_hash_sha256_state) <= 128);

namespace {
crypto_hash_sha256_state* State(std::array<unsigned char, 128>& bytes) {
  return reinterpret_cast<crypto_hash_sha256_state*>(bytes.data());
}
}  // namespace

Sha256::Sha256() {
  RequireSodium();
  crypto_hash_sha256_init(State(state_));
}

void Sha256::Update(const void* data, size_t length) {
  crypto_hash_sha256_update(State(state_), static_cast<const unsigned char*>(data), length);
}

std::string Sha256::HexDigest() {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(State(state_), digest);
  // Two digits per byte and the terminating zero: 32 bytes need 65 characters.
  char hex[sizeof digest * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

std::string Sha256OfFile(int fd, const std::string& path) {
  // The caller may have read from the descriptor already; without the rewind only the rest would
  // be hashed.
  if (::lseek(fd, 0, SEEK_SET) < 0) throw std::runtime_error("Cannot read " + path + ": " + std::strerror(errno));
  Sha256 hash;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    // A signal interrupted the read before it delivered anything, so it is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::runtime_error("Cannot read " + path + ": " + std::strerror(errno));
    if (got == 0) break;
    hash.Update(buffer.data(), static_cast<size_t>(got));
  }
  return hash.HexDigest();
}

std::string Sha256OfPath(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("Cannot read " + path + ": " + std::strerror(errno));
  try {
    std::string digest = Sha256OfFile(fd, path);
    ::close(fd);
    return digest;
  } catch (...) {
    ::close(fd);
    // The descriptor is closed on both ways out, so a failed read does not leak it.
    throw;
  }
}

bool IsSha256Hex(const std::string& text) {
  if (text.size() != 64) return false;
  // isxdigit is undefined for negative values, which a plain char can hold; hence the cast.
  for (const char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

void RequireSha256Given(const std::string& sha256, const std::string& descriptorName, const std::string& source) {
  if (!IsSha256Hex(sha256))
    throw SignatureError("The signed descriptor " + descriptorName + " gives no valid Sha256 for " + source);
}

void RequireSha256Match(const std::string& actualHex, const std::string& expected, const std::string& what) {
  // Only expected is lowered, so actualHex must already be lower-case, as HexDigest gives it.
  if (actualHex != ToLowerAscii(expected))
    throw SignatureError(what + " does not match the Sha256 its signed descriptor gives: the file was changed " +
                         "after the descriptor was signed");
}

}  // namespace devlift
