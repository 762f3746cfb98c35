/*
 * Carries the device list, selection, local directory and TLS mode between the main window model
 * and the stored settings; the overloads without a directory use the default one.
 */
#include "mainwindow/MainWindowSettings.h"

#include "mainwindow/MainWindowModel.h"
#include "settings/Paths.h"
#include "settings/SettingsStore.h"

namespace devlift {

void LoadSettings(MainWindowModel& model, const std::string& settingsDirectory) {
  const StoredSettings settings = ReadSettings(settingsDirectory);
  for (const auto& entry : settings.Devices) model.AddDevice(entry);
  // The index counts in the full list: set before the entries were added, it would be out of range
  // and select nothing.
  model.SetSelectedIndex(settings.Selection);
  model.ComboBoxIPSelect();
  // This fills in the directory only; the source choice is left as it is.
  if (settings.LocalDirectory && !settings.LocalDirectory->empty()) model.SetLocationText(*settings.LocalDirectory);
  // A text other than "required" and "off" means Auto.
  model.SetTls(settings.Tls == "required" ? TlsMode::Required : settings.Tls == "off" ? TlsMode::Off : TlsMode::Auto);
}

void SaveSettings(const MainWindowModel& model, const std::string& settingsDirectory) {
  StoredSettings settings;
  settings.Devices = model.Devices();
  settings.Selection = model.SelectedIndex();
  if (model.Source() == SourceChoice::Location) settings.LocalDirectory = model.LocationText();
  settings.Tls = TlsModeName(model.Tls());
  WriteSettings(settings, settingsDirectory);
}

void LoadSettings(MainWindowModel& model) { LoadSettings(model, GetSettingsDirectory()); }

void SaveSettings(const MainWindowModel& model) { SaveSettings(model, GetSettingsDirectory()); }

}  // namespace devlift
