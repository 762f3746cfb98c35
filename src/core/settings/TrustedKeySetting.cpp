/*
 * Finds the signature settings: an explicit option wins, then for the key file the environment,
 * then the settings file, which is opened again on each call that gets that far. A settings folder
 * that cannot be made counts as none here, so the lookups end in empty text or false instead of an
 * exception.
 */
#include "settings/TrustedKeySetting.h"

#include <cstdlib>
#include <stdexcept>

#include "ini/IniFile.h"
#include "settings/Paths.h"
#include "settings/SettingsStore.h"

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
  if (!option.empty()) return option;
  // A variable set to empty text counts as unset, and the settings file is asked.
  if (const char* fromEnvironment = std::getenv("DEVLIFT_TRUSTED_KEY"); fromEnvironment && *fromEnvironment)
    return fromEnvironment;
  const std::string directory = SettingsDirectory();
  if (directory.empty()) return {};
  return IniFile(SettingsFilePath(directory)).ReadString("Update", "TrustedKeyFile", "");
}

std::string SignatureTimesFile() {
  const std::string directory = SettingsDirectory();
  return directory.empty() ? std::string() : directory + "signature-times.txt";
}

bool ConfiguredAllowOlderSignature(bool option) {
  // A false option cannot overrule a true in the settings file.
  if (option) return true;
  const std::string directory = SettingsDirectory();
  return !directory.empty() && IniFile(SettingsFilePath(directory)).ReadBool("Update", "AllowOlderSignature", false);
}

}  // namespace devlift
