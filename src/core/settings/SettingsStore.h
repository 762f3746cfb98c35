#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace devlift {

// One entry of the device history: an address and, when one is remembered,
// the FTP user name last used with it.
struct DeviceEntry {
  std::string Address;
  std::optional<std::string> UserName;
  bool operator==(const DeviceEntry&) const = default;
};

// The per-user state kept between runs, in "settings.ini":
//   [Device]  Selection=<index of the selected entry in the sorted list, -1 none>
//   [Devices] <address>=<remembered user name, empty when none>; an address
//             starting with "[" (IPv6 in brackets) or "\" is written with a
//             "\" in front, which loading takes off again
//   [Local]   Directory=<local update directory>
// The password, the proxy, the check boxes and the source choice are not stored.
struct StoredSettings {
  // In the order the file lists them.
  std::vector<DeviceEntry> Devices;
  int Selection = -1;
  // Written only when it holds a value; read back empty when the file has none.
  std::optional<std::string> LocalDirectory;
  // How device sessions are secured: "auto", "required" or "off"; written
  // only when not "auto", read back "auto" from a file without it.
  std::string Tls = "auto";
};

// settingsDirectory + "settings.ini"; the bare name when the directory is "".
std::string SettingsFilePath(const std::string& settingsDirectory);

// What the settings file holds. A missing, unreadable or damaged file gives
// the defaults without a message.
StoredSettings ReadSettings(const std::string& settingsDirectory);

// Raised by WriteSettings once everything else is stored: the entries whose
// address (or user name) a settings line cannot hold, left out of the file.
// The message lists them, for an error box or a console.
class SettingsLeftOutError : public std::invalid_argument {
 public:
  explicit SettingsLeftOutError(std::vector<std::string> addresses);
  const std::vector<std::string>& Addresses() const { return addresses_; }

 private:
  std::vector<std::string> addresses_;
};

// Stores the selection, the whole device list (an address that occurs twice
// keeps the value written last) and the local directory when there is one;
// other keys keep what the file held. The file is replaced in one step: on
// failure (IniWriteError "Unable to write to " + path, or
// std::invalid_argument for a local directory a line cannot hold) it is
// unchanged. An entry a line cannot hold (an address with blanks at either
// end, starting with ";", holding "=" or a line break) is left out, the rest
// stored with the selection moved to match, and then SettingsLeftOutError raised.
void WriteSettings(const StoredSettings& settings, const std::string& settingsDirectory);

}  // namespace devlift
