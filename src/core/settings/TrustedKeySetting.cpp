#include "settings/TrustedKeySetting.h"

#include <cstdlib>
#include <stdexcept>

#include "ini/IniFile.h"
#include "settings/Paths.h"
#include "settings/SettingsStore.h"

namespace devlift {

std::string ConfiguredTrustedKeyFile(const std::string& option) {
  if (!option.empty()) return option;
  if (const char* fromEnvironment = std::getenv("DEVLIFT_TRUSTED_KEY"); fromEnvironment && *fromEnvironment)
    return fromEnvironment;
  std::string directory;
  try {
    directory = GetSettingsDirectory();
  } catch (const std::runtime_error&) {
    // No settings folder, so no settings file that could name a key.
  }
  if (directory.empty()) return {};
  return IniFile(SettingsFilePath(directory)).ReadString("Update", "TrustedKeyFile", "");
}

}  // namespace devlift
