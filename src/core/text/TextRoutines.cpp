/*
 * Cuts, matches and replaces text by plain byte comparison, returning new strings.
 */
#include "text/TextRoutines.h"

namespace devlift {

std::string CopyFrom(const std::string& text, int index) {
  // Zero and negative positions count as 1. Position 3 of "abcd" starts at offset 2 and gives
  // "cd".
  if (index < 1) index = 1;
  const auto start = static_cast<size_t>(index - 1);
  return start >= text.size() ? std::string() : text.substr(start);
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  // When text is shorter than prefix, compare sees only what is there and reports a difference.
  return text.compare(0, prefix.size(), prefix) == 0;
}

std::string ReplaceAll(const std::string& text, const std::string& oldText, const std::string& newText) {
  // An empty oldText is found at every position without moving from forward, so the loop would
  // never end.
  if (oldText.empty()) return text;
  std::string result;
  size_t from = 0;
  for (size_t at = text.find(oldText); at != std::string::npos; at = text.find(oldText, from)) {
    result.append(text, from, at - from).append(newText);
    from = at + oldText.size();
  }
  return result.append(text, from, std::string::npos);
}

std::string OnOneLine(const std::string& text) {
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The "\r" of a pair is skipped and its "\n" gives the space; a lone "\r" gives its own.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // one break, one space
    line += c < 0x20 || c == 0x7F ? ' ' : text[i];
  }
  return line;
}

}  // namespace devlift
