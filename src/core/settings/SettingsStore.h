#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace devlift {

class MainWindowModel;

// The per-user state kept between runs, in "settings.ini":
//   [Device]  Selection=<index of the selected entry in the sorted list, -1 none>
//   [Devices] <address>=<remembered user name, empty when none>; an address
//             starting with "[" (IPv6 in brackets) or "\" is written with a
//             "\" in front, which loading takes off again
//   [Local]   Directory=<local update directory>
// The password, the proxy, the check boxes and the source choice are not stored.

// settingsDirectory + "settings.ini"; the bare name when the directory is "".
std::string SettingsFilePath(const std::string& settingsDirectory);

// Fills the device list, restores the selection (running the selection
// handler) and the local directory. A missing, unreadable or damaged file
// gives the defaults without a message.
void LoadSettings(MainWindowModel& model, const std::string& settingsDirectory);

// Raised by SaveSettings once everything else is stored: the entries whose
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
// keeps the value written last) and, while the local source is chosen, the
// local directory; other keys keep what the file held. The file is replaced
// in one step: on failure (IniWriteError "Unable to write to " + path, or
// std::invalid_argument for a local directory a line cannot hold) it is
// unchanged. An entry a line cannot hold (an address with blanks at either
// end, starting with ";", holding "=" or a line break) is left out, the
// rest stored, and then SettingsLeftOutError raised.
void SaveSettings(const MainWindowModel& model, const std::string& settingsDirectory);

// Both with GetSettingsDirectory(), which raises when it cannot be created.
void LoadSettings(MainWindowModel& model);
void SaveSettings(const MainWindowModel& model);

}  // namespace devlift
