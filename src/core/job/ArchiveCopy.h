#pragma once

#include <string>

namespace devlift {

// Copies the archive at source to copy (created or replaced) and hashes the
// bytes as they are copied; with a Sha256 given they must match it
// (SignatureError otherwise, and the copy is removed). Returns the copy,
// open for reading at its start; the caller owns it. What is unpacked from it
// is exactly what was hashed, whatever is written to source afterwards.
// Raises std::runtime_error naming the path that cannot be read or written.
int CopyArchive(const std::string& source, const std::string& copy, const std::string& sha256);

}  // namespace devlift
