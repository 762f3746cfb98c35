#include "settings/SettingsStore.h"

#include <optional>

#include "ini/IniFile.h"
#include "settings/MainWindowModel.h"
#include "settings/Paths.h"

namespace devlift {

std::string SettingsFilePath(const std::string& settingsDirectory) { return settingsDirectory + "settings.ini"; }

void LoadSettings(MainWindowModel& model, const std::string& settingsDirectory) {
  const IniFile ini(SettingsFilePath(settingsDirectory));
  for (const auto& address : ini.ReadSection("Devices")) {
    std::string userName = ini.ReadString("Devices", address, "");
    model.AddDevice(DeviceEntry{address, userName.empty() ? std::nullopt : std::optional<std::string>(userName)});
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
  for (const auto& device : model.Devices()) {
    const std::string userName = device.UserName.value_or("");
    if (!device.Address.empty() || !userName.empty()) ini.WriteString("Devices", device.Address, userName);
  }
  if (model.Source() == UpdateSource::Location) ini.WriteString("Local", "Directory", model.LocationText());
  ini.EndUpdate();
}

void LoadSettings(MainWindowModel& model) { LoadSettings(model, GetSettingsDirectory()); }

void SaveSettings(const MainWindowModel& model) { SaveSettings(model, GetSettingsDirectory()); }

}  // namespace devlift
