#include "settings/SettingsStore.h"

#include <algorithm>
#include <optional>

#include "ini/IniFile.h"
#include "settings/MainWindowModel.h"
#include "settings/Paths.h"

namespace devlift {

namespace {

// A key starting with "[" would read back as a section header; a "\" in
// front keeps it a key, and a leading "\" of the address itself is
// doubled so that loading can take exactly one off.
std::string DeviceKey(const std::string& address) {
  if (!address.empty() && (address.front() == '[' || address.front() == '\\')) return "\\" + address;
  return address;
}

std::string AddressOfKey(const std::string& key) { return !key.empty() && key.front() == '\\' ? key.substr(1) : key; }

std::string LeftOutMessage(const std::vector<std::string>& addresses) {
  std::string text = "These devices were not saved, as the settings file cannot hold their address:";
  for (const auto& address : addresses) text += " \"" + address + "\"";
  return text;
}

}  // namespace

SettingsLeftOutError::SettingsLeftOutError(std::vector<std::string> addresses)
    : std::invalid_argument(LeftOutMessage(addresses)), addresses_(std::move(addresses)) {}

std::string SettingsFilePath(const std::string& settingsDirectory) { return settingsDirectory + "settings.ini"; }

void LoadSettings(MainWindowModel& model, const std::string& settingsDirectory) {
  const IniFile ini(SettingsFilePath(settingsDirectory));
  for (const auto& key : ini.ReadSection("Devices")) {
    std::string userName = ini.ReadString("Devices", key, "");
    model.AddDevice(
        DeviceEntry{AddressOfKey(key), userName.empty() ? std::nullopt : std::optional<std::string>(userName)});
  }
  model.SetSelectedIndex(ini.ReadInteger("Device", "Selection", -1));
  model.ComboBoxIPSelect();
  const std::string directory = ini.ReadString("Local", "Directory", "");
  if (!directory.empty()) model.SetLocationText(directory);
}

void SaveSettings(const MainWindowModel& model, const std::string& settingsDirectory) {
  IniFile ini(SettingsFilePath(settingsDirectory));
  ini.BeginUpdate();
  ini.WriteInteger("Device", "Selection", model.SelectedIndex());
  ini.EraseSection("Devices");
  std::vector<std::string> leftOut;
  int selection = model.SelectedIndex();
  const auto& devices = model.Devices();
  for (size_t i = 0; i < devices.size(); ++i) {
    const std::string userName = devices[i].UserName.value_or("");
    if (devices[i].Address.empty() && userName.empty()) continue;
    try {
      ini.WriteString("Devices", DeviceKey(devices[i].Address), userName);
    } catch (const std::invalid_argument&) {
      // One odd entry must not cost the others; the list is loaded back in
      // order, so the selection moves up with every entry left out before it.
      if (std::find(leftOut.begin(), leftOut.end(), devices[i].Address) == leftOut.end())
        leftOut.push_back(devices[i].Address);
      const int index = static_cast<int>(i);
      if (index == model.SelectedIndex()) selection = -1;
      if (index < model.SelectedIndex() && selection >= 0) --selection;
    }
  }
  if (selection != model.SelectedIndex()) ini.WriteInteger("Device", "Selection", selection);
  if (model.Source() == UpdateSource::Location) ini.WriteString("Local", "Directory", model.LocationText());
  ini.EndUpdate();
  if (!leftOut.empty()) throw SettingsLeftOutError(std::move(leftOut));
}

void LoadSettings(MainWindowModel& model) { LoadSettings(model, GetSettingsDirectory()); }

void SaveSettings(const MainWindowModel& model) { SaveSettings(model, GetSettingsDirectory()); }

}  // namespace devlift
