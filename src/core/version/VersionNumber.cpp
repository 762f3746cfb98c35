/*
 * Cuts dotted version text into four signed fields and compares the parsed results field by field.
 * Pieces that are not wildcards go through a strict 32-bit conversion, whose failure becomes an
 * exception. Both comparisons rely on -1 standing for absent or wildcard.
 */
#include "version/VersionNumber.h"

#include <cstddef>

namespace devlift {

namespace {

// A decimal integer with an optional sign that fits 32 bits; nothing else.
bool ToInt32(const std::string& text, int32_t& out) {
  size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  if (pos >= text.size()) return false;
  int64_t magnitude = 0;
  for (; pos < text.size(); ++pos) {
    if (text[pos] < '0' || text[pos] > '9') return false;
    magnitude = magnitude * 10 + (text[pos] - '0');
    // Stopping here keeps the 64-bit sum from overflowing on long input; 2147483648 itself passes
    // because it is valid after a minus sign.
    if (magnitude > 2147483648LL) return false;
  }
  int64_t value = negative ? -magnitude : magnitude;
  if (value > INT32_MAX || value < INT32_MIN) return false;
  out = static_cast<int32_t>(value);
  return true;
}

void StoreField(TVersionNumber& version, size_t index, const std::string& field, const std::string& text) {
  // Must come before the conversion, which writes straight into Fields[index].
  if (index >= version.Fields.size())
    throw VersionFormatError("'" + text + "' is not a valid version: it has more than four fields");
  if (!ToInt32(field, version.Fields[index]))
    throw VersionFormatError("'" + field + "' is not a valid version field in '" + text + "'");
}

}  // namespace

TVersionNumber ParseVersion(const std::string& text) {
  TVersionNumber version;
  size_t index = 0;
  size_t start = 0;
  for (size_t dot = text.find('.'); dot != std::string::npos; dot = text.find('.', start)) {
    std::string field = text.substr(start, dot - start);
    // A wildcard writes nothing but still takes up a place: "10.*.3" gives 10, -1, 3, -1.
    if (field != "*")
      StoreField(version, index, field, text);
    else if (index >= version.Fields.size())
      throw VersionFormatError("'" + text + "' is not a valid version: it has more than four fields");
    ++index;
    start = dot + 1;
  }
  // An empty remainder stays absent, so "1.2." parses like "1.2".
  std::string last = text.substr(start);
  if (!last.empty() && last.find('*') == std::string::npos)
    StoreField(version, index, last, text);
  else if (!last.empty() && index >= version.Fields.size())
    throw VersionFormatError("'" + text + "' is not a valid version: it has more than four fields");
  return version;
}

bool IsNewerVersion(const TVersionNumber& installed, const TVersionNumber& latest) {
  for (size_t i = 0; i < installed.Fields.size(); ++i) {
    // The first differing field decides: 1.10 is newer than 1.9, and 1.2.0 is newer than 1.2
    // because 0 exceeds -1.
    if (latest.Fields[i] > installed.Fields[i]) return true;
    if (latest.Fields[i] < installed.Fields[i]) return false;
  }
  return false;
}

bool MaskMatches(const TVersionNumber& mask, const TVersionNumber& installed) {
  // Only the mask's -1 is a wildcard: mask 1.0 does not match installed 1.
  for (size_t i = 0; i < mask.Fields.size(); ++i)
    if (mask.Fields[i] != -1 && mask.Fields[i] != installed.Fields[i]) return false;
  return true;
}

}  // namespace devlift
