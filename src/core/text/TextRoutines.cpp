#include "text/TextRoutines.h"

namespace devlift {

std::string CopyFrom(const std::string& text, int index) {
  if (index < 1) index = 1;
  const auto start = static_cast<size_t>(index - 1);
  return start >= text.size() ? std::string() : text.substr(start);
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

std::string ReplaceAll(const std::string& text, const std::string& oldText, const std::string& newText) {
  if (oldText.empty()) return text;
  std::string result;
  size_t from = 0;
  for (size_t at = text.find(oldText); at != std::string::npos; at = text.find(oldText, from)) {
    result.append(text, from, at - from).append(newText);
    from = at + oldText.size();
  }
  return result.append(text, from, std::string::npos);
}

}  // namespace devlift
