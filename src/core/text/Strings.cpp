/*
 * Trims, compares and rewrites text byte by byte, without asking the locale. Case folding rests on
 * the single-character ToLowerAscii, so lowering, equality and ordering agree on which letters
 * match. The functions return new strings and leave the caller's text alone.
 */
#include "text/Strings.h"

#include <algorithm>

namespace devlift {

// TrimRight's temporary string lives until the whole expression ends, so the view TrimLeft takes
// of it stays valid.
std::string Trim(std::string_view text, std::string_view blanks) { return TrimLeft(TrimRight(text, blanks), blanks); }

std::string TrimLeft(std::string_view text, std::string_view blanks) {
  const auto first = text.find_first_not_of(blanks);
  // Text made only of blanks needs its own case: substr(npos) would throw.
  return first == std::string_view::npos ? std::string() : std::string(text.substr(first));
}

std::string TrimRight(std::string_view text, std::string_view blanks) {
  const auto last = text.find_last_not_of(blanks);
  return last == std::string_view::npos ? std::string() : std::string(text.substr(0, last + 1));
}

// Bytes outside A to Z pass unchanged, so UTF-8 sequences survive.
char ToLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ToLowerAscii(std::string_view text) {
  std::string lower(text);
  for (auto& c : lower) c = ToLowerAscii(c);
  return lower;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  // The lengths must be compared first, because std::equal reads as many characters of b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ToLowerAscii(x) == ToLowerAscii(y); });
}

bool LessIgnoringCase(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // Compared as unsigned, bytes from 0x80 on sort after ASCII whether or not char is signed.
    return static_cast<unsigned char>(ToLowerAscii(x)) < static_cast<unsigned char>(ToLowerAscii(y));
  });
}

std::string ToSlashes(std::string_view path) {
  std::string result(path);
  std::replace(result.begin(), result.end(), '\\', '/');
  return result;
}

std::string WithTrailingSeparator(std::string path) {
  // Only "/" counts as a separator here; a path with backslashes goes through ToSlashes first.
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

bool HasControlCharacter(std::string_view text) {
  // Without the cast, UTF-8 bytes would be negative where char is signed and count as control
  // characters.
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::string ShowingControlCharacters(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      shown += "\\x";
      // The high four bits, then the low four: 0x1B becomes "\x1b".
      shown += kHex[byte >> 4];
      shown += kHex[byte & 15];
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string FileNameOf(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace devlift
