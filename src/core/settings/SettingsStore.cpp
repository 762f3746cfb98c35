#include "settings/SettingsStore.h"

#include <algorithm>

#include "ini/IniFile.h"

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

StoredSettings ReadSettings(const std::string& settingsDirectory) {
  const IniFile ini(SettingsFilePath(settingsDirectory));
  StoredSettings settings;
  for (const auto& key : ini.ReadSection("Devices")) {
    std::string userName = ini.ReadString("Devices", key, "");
    settings.Devices.push_back(
        DeviceEntry{AddressOfKey(key), userName.empty() ? std::nullopt : std::optional<std::string>(userName)});
  }
  settings.Selection = ini.ReadInteger("Device", "Selection", -1);
  settings.LocalDirectory = ini.ReadString("Local", "Directory", "");
  const std::string tls = ini.ReadString("Connection", "Tls", "auto");
  settings.Tls = tls == "required" || tls == "off" ? tls : "auto";
  return settings;
}

void WriteSettings(const StoredSettings& settings, const std::string& settingsDirectory) {
  IniFile ini(SettingsFilePath(settingsDirectory));
  ini.BeginUpdate();
  ini.WriteInteger("Device", "Selection", settings.Selection);
  ini.EraseSection("Devices");
  std::vector<std::string> leftOut;
  int selection = settings.Selection;
  const auto& devices = settings.Devices;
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
      if (index == settings.Selection) selection = -1;
      if (index < settings.Selection && selection >= 0) --selection;
    }
  }
  if (selection != settings.Selection) ini.WriteInteger("Device", "Selection", selection);
  if (settings.LocalDirectory) ini.WriteString("Local", "Directory", *settings.LocalDirectory);
  if (settings.Tls != "auto")
    ini.WriteString("Connection", "Tls", settings.Tls);
  else
    ini.EraseSection("Connection");  // it holds nothing else
  ini.EndUpdate();
  if (!leftOut.empty()) throw SettingsLeftOutError(std::move(leftOut));
}

}  // namespace devlift
