#pragma once

#include <string>
#include <vector>

namespace devlift {

// What the job history and the several-devices windows remember between
// runs, in the same "settings.ini" as StoredSettings:
//   [History] Columns=<the job list's column widths, comma-separated>
//   [Fleet]   Columns=<the run table's widths>  DeviceList=<the last list loaded>  Jobs=<devices at once>
// Never a password: the windows keep those only while they run.
struct WindowMemory {
  std::vector<int> HistoryColumns;  // empty: the window's own widths
  std::vector<int> FleetColumns;
  std::string DeviceListPath;
  int Jobs = 4;
  bool operator==(const WindowMemory&) const = default;
};

// A missing or damaged file, or a value that is no number, gives the defaults for it.
WindowMemory ReadWindowMemory(const std::string& settingsDirectory);
// Stores every field in one write; other keys keep what the file held.
// Raises IniWriteError, or std::invalid_argument for a path a line cannot hold.
void WriteWindowMemory(const WindowMemory& memory, const std::string& settingsDirectory);

}  // namespace devlift
