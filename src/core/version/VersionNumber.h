#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace devlift {

// Raised for a version field that is neither a decimal integer nor "*".
class VersionFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Four signed fields, most significant first; -1 means absent or wildcard.
struct TVersionNumber {
  std::array<int32_t, 4> Fields{-1, -1, -1, -1};
  bool operator==(const TVersionNumber&) const = default;
};

// Up to four fields separated by "."; a field that is exactly "*" (or, in the
// last field, any text containing "*") stays -1, as does a field that is not
// there ("" is -1.-1.-1.-1). Raises VersionFormatError for any other field
// that is not a decimal integer (an empty field as in "1..2", letters, blanks)
// and for a fifth field.
TVersionNumber ParseVersion(const std::string& text);

// True when latest is newer than installed (absent fields sort below 0).
bool IsNewerVersion(const TVersionNumber& installed, const TVersionNumber& latest);

// True when every field of mask equals the installed field or is -1.
bool MaskMatches(const TVersionNumber& mask, const TVersionNumber& installed);

}  // namespace devlift
