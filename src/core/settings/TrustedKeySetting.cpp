#include "settings/TrustedKeySetting.h"

#include <stdexcept>

#include "settings/Paths.h"
#include "settings/SettingsStore.h"
#include "signing/SignedDescriptor.h"

namespace devlift {

std::string ConfiguredTrustedKeyFile(const std::string& option) {
  std::string settingsFile;
  try {
    const std::string directory = GetSettingsDirectory();
    if (!directory.empty()) settingsFile = SettingsFilePath(directory);
  } catch (const std::runtime_error&) {
    // No settings folder, so no settings file that could name a key.
  }
  return TrustedKeyFile(option, settingsFile);
}

}  // namespace devlift
