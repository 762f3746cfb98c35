/*
 * Decides from a folder path and the presence of one helper file who may replace the program, and
 * words the message for a copy the program must leave alone.
 */
#include "selfupdate/ProgramOwner.h"

#include <filesystem>
#include <system_error>

#include "text/Strings.h"
#include "text/TextRoutines.h"

namespace devlift {

ProgramOwner ProgramOwnerOf(const std::string& programDirectory) {
  namespace fs = std::filesystem;
  // Normalising comes before the prefix tests: "/usr/local/../lib/devlift" becomes
  // "/usr/lib/devlift/" and counts as under /usr.
  const std::string folder = WithTrailingSeparator(fs::path(programDirectory).lexically_normal().generic_string());
  if (StartsWith(folder, "/usr/") && !StartsWith(folder, "/usr/local/")) return ProgramOwner::PackageManager;
#ifdef _WIN32
  const char* helper = "FileCopy.exe";
#else
  const char* helper = "FileCopy";
#endif
  std::error_code ec;
  // With ec a failed lookup returns false instead of throwing, which also means PackageManager.
  if (!fs::is_regular_file(fs::path(folder) / helper, ec)) return ProgramOwner::PackageManager;
  return ProgramOwner::Program;
}

std::string PackageManagerUpdateText(const std::string& latestVersion) {
  std::string text = "This copy of Devlift was installed by the package manager; update it with the package manager.";
  if (!latestVersion.empty()) text += " Version " + latestVersion + " is available.";
  return text;
}

}  // namespace devlift
