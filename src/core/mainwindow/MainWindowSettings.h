#pragma once

#include <string>

namespace devlift {

class MainWindowModel;

// The main window's part of the settings file (settings/SettingsStore.h).

// Fills the device list, restores the selection (running the selection
// handler) and the local directory. A missing, unreadable or damaged file
// gives the defaults without a message.
void LoadSettings(MainWindowModel& model, const std::string& settingsDirectory);

// Stores the selection, the whole device list and, while the local source is
// chosen, the local directory, as WriteSettings does, raising what it raises.
void SaveSettings(const MainWindowModel& model, const std::string& settingsDirectory);

// Both with GetSettingsDirectory(), which raises when it cannot be created.
void LoadSettings(MainWindowModel& model);
void SaveSettings(const MainWindowModel& model);

}  // namespace devlift
