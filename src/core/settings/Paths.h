#pragma once

#include <string>

namespace devlift {

// The per-user base folder for settings and working files, with a trailing
// "/": $XDG_CONFIG_HOME when it is an absolute path, else $HOME + "/.config/".
// Empty text when neither is usable; nothing is created.
std::string RoamingAppDataFolder();

// RoamingAppDataFolder() + "Merolux/Devlift/", created with any missing
// parents whenever it is asked for. Empty text when the base folder cannot be
// determined. Raises std::runtime_error "Cannot create settings directory "
// + the path without its final "/" when it cannot be created.
std::string GetSettingsDirectory();

// The folder that holds every device job's working folder: the settings
// directory + "jobs/", created. Raises std::runtime_error naming HOME and
// XDG_CONFIG_HOME when neither gives a settings directory: a job never falls
// back to the program's folder or the current directory.
std::string JobsDirectory();

// The updates directory: RoamingAppDataFolder() + "Merolux/Updates/", created;
// the program's own directory when the base folder cannot be determined.
std::string GetUpdateDirectory();

// The per-user job history: $XDG_STATE_HOME when it is an absolute path,
// else $HOME + "/.local/state/", then "Merolux/Devlift/history.sqlite3".
// Empty text when neither is usable; nothing is created.
std::string HistoryFilePath();

}  // namespace devlift
