/*
 * Builds the list of places where a manual page may lie, picks the first that is a regular file,
 * and words the message that lists them all.
 */
#include "settings/HelpPages.h"

#include <filesystem>
#include <system_error>

namespace devlift {

namespace fs = std::filesystem;

std::vector<std::string> HelpPageCandidates(const std::string& helpFile, int context) {
  const fs::path folder = fs::path(helpFile).parent_path();
  const std::string page = std::to_string(context) + ".html";
  // For "/opt/devlift/bin/manual.html" and context 12 these are "/opt/devlift/bin/help/12.html"
  // and "/opt/devlift/share/doc/devlift/html/12.html"; the ".." is folded as text, without
  // following links.
  std::vector<std::string> candidates{
      (folder / "help" / page).lexically_normal().string(),
      (folder / ".." / "share" / "doc" / "devlift" / "html" / page).lexically_normal().string(),
  };
  if (!helpFile.empty()) candidates.push_back(helpFile);
  return candidates;
}

std::string FindHelpPage(const std::string& helpFile, int context) {
  for (const auto& candidate : HelpPageCandidates(helpFile, context)) {
    // A place that cannot be examined sets ec and is passed over instead of ending the search with
    // an exception.
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return {};
}

std::string HelpMissingText(const std::vector<std::string>& candidates) {
  std::string text = "The manual was not found. It was looked for in:";
  for (const auto& candidate : candidates) text += "\n" + candidate;
  return text;
}

}  // namespace devlift
