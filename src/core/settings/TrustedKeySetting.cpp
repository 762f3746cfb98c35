#include "settings/TrustedKeySetting.h"

#include <stdexcept>

#include "ini/IniFile.h"
#include "settings/Paths.h"
#include "settings/SettingsStore.h"
#include "signing/SignedDescriptor.h"

namespace devlift {

namespace {

// The settings folder; empty when there is none (so no file of it to read).
std::string SettingsDirectory() {
  try {
    return GetSettingsDirectory();
  } catch (const std::runtime_error&) {
    return {};
  }
}

}  // namespace

std::string ConfiguredTrustedKeyFile(const std::string& option) {
  const std::string directory = SettingsDirectory();
  return TrustedKeyFile(option, directory.empty() ? std::string() : SettingsFilePath(directory));
}

std::string SignatureTimesFile() {
  const std::string directory = SettingsDirectory();
  return directory.empty() ? std::string() : directory + "signature-times.txt";
}

bool ConfiguredAllowOlderSignature(bool option) {
  if (option) return true;
  const std::string directory = SettingsDirectory();
  return !directory.empty() && IniFile(SettingsFilePath(directory)).ReadBool("Update", "AllowOlderSignature", false);
}

}  // namespace devlift
