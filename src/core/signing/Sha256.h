#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace devlift {

// SHA-256 fed piece by piece, so a download is hashed as it streams.
class Sha256 {
 public:
  Sha256();
  void Update(const void* data, size_t length);
  // Lower-case hex of the digest; ends the hashing.
  std::string HexDigest();

 private:
  alignas(64) std::array<unsigned char, 128> state_;
};

// The SHA-256 of everything readable from the open file, read from its
// start; leaves the file's offset at its end. Raises std::runtime_error
// naming path when a read fails.
std::string Sha256OfFile(int fd, const std::string& path);

// The SHA-256 of the file at path; raises std::runtime_error naming it when it cannot be read.
std::string Sha256OfPath(const std::string& path);

// True for 64 hex digits, either case.
bool IsSha256Hex(const std::string& text);

// Raise SignatureError: the signed descriptor gives no valid Sha256 for
// source, or what (a file or an address) does not match the one it gives.
void RequireSha256Given(const std::string& sha256, const std::string& descriptorName, const std::string& source);
void RequireSha256Match(const std::string& actualHex, const std::string& expected, const std::string& what);

}  // namespace devlift
