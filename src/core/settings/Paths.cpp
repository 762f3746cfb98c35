/*
 * Works out the per-user folders from environment variables, which are read again on each call.
 * RoamingAppDataFolder is the base that settings, updates and jobs build on, while the history
 * file has a base of its own. The callers differ in what a missing base means: empty text for
 * settings, the program's folder for updates, an exception for jobs. Folders built here end in
 * "/", so a file name can be appended directly.
 */
#include "settings/Paths.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "files/ProgramLocation.h"
#include "text/Strings.h"

namespace devlift {

namespace {

// Relative values are ignored, as the base directory rules ask.
std::string AbsoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable and a relative value both come back as empty text, so callers have one case
  // to test: "/home/u" passes, "config" does not.
  return (value && value[0] == '/') ? value : "";
}

}  // namespace

std::string RoamingAppDataFolder() {
  std::string config = AbsoluteEnv("XDG_CONFIG_HOME");
  if (!config.empty()) return WithTrailingSeparator(config);
  std::string home = AbsoluteEnv("HOME");
  // With HOME=/home/u and no usable XDG_CONFIG_HOME the result is "/home/u/.config/".
  if (!home.empty()) return WithTrailingSeparator(home) + ".config/";
  return "";
}

std::string HistoryFilePath() {
  std::string base = AbsoluteEnv("XDG_STATE_HOME");
  if (!base.empty()) {
    base = WithTrailingSeparator(base);
  } else {
    const std::string home = AbsoluteEnv("HOME");
    if (home.empty()) return "";
    base = WithTrailingSeparator(home) + ".local/state/";
  }
  return base + "Merolux/Devlift/history.sqlite3";
}

std::string GetSettingsDirectory() {
  const std::string base = RoamingAppDataFolder();
  if (base.empty()) return "";
  const std::string directory = base + "Merolux/Devlift";
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  // create_directories reports success for an existing file of that name.
  if (ec || !std::filesystem::is_directory(directory, ec))
    throw std::runtime_error("Cannot create settings directory " + directory);
  return directory + "/";
}

// Unlike GetSettingsDirectory, this returns the path even when the folder could not be made.
std::string GetUpdateDirectory() {
  const std::string base = RoamingAppDataFolder();
  if (base.empty()) return ProgramDirectory();
  const std::string directory = base + "Merolux/Updates";
  std::error_code ignored;
  // A folder that cannot be made shows up as a file that cannot be created.
  std::filesystem::create_directories(directory, ignored);
  return directory + "/";
}

std::string JobsDirectory() {
  const std::string settings = GetSettingsDirectory();
  if (settings.empty())
    throw std::runtime_error(
        "There is no folder for settings and working files: neither HOME nor XDG_CONFIG_HOME is set to an absolute "
        "path. Set HOME (or XDG_CONFIG_HOME) and start again; nothing was fetched or written.");
  const std::string jobs = settings + "jobs";
  std::error_code ec;
  std::filesystem::create_directories(jobs, ec);
  if (ec || !std::filesystem::is_directory(jobs, ec)) throw std::runtime_error("Cannot create the folder " + jobs);
  return jobs + "/";
}

}  // namespace devlift
