/*
 * Keeps column widths, the last device list and the number of parallel jobs in the settings file
 * between runs. Reading checks the numbers against limits and falls back to defaults, while
 * writing stores them as given, so a value outside the limits is lost at the next read.
 */
#include "settings/WindowSettings.h"

#include <charconv>

#include "ini/IniFile.h"
#include "settings/SettingsStore.h"

namespace devlift {

namespace {

// Widths a window can use: a damaged value must not hide a column or fill the screen with one.
constexpr int kMinWidth = 20;
constexpr int kMaxWidth = 2000;
constexpr int kMaxJobs = 64;

std::vector<int> Widths(const std::string& text) {
  std::vector<int> widths;
  size_t from = 0;
  // One bad entry gives up the whole list, since skipping it would shift the later widths to other
  // columns. "80,120" gives 80 and 120; "80," gives nothing, because the <= lets the loop reach
  // the empty piece after the comma.
  while (from <= text.size() && !text.empty()) {
    const size_t end = std::min(text.find(',', from), text.size());
    int width = 0;
    const auto [ptr, ec] = std::from_chars(text.data() + from, text.data() + end, width);
    if (ec != std::errc() || ptr != text.data() + end || width < kMinWidth || width > kMaxWidth) return {};
    widths.push_back(width);
    from = end + 1;
  }
  return widths;
}

std::string WidthsText(const std::vector<int>& widths) {
  std::string text;
  for (int width : widths) text += (text.empty() ? "" : ",") + std::to_string(width);
  return text;
}

}  // namespace

WindowMemory ReadWindowMemory(const std::string& settingsDirectory) {
  const IniFile ini(SettingsFilePath(settingsDirectory));
  WindowMemory memory;
  memory.HistoryColumns = Widths(ini.ReadString("History", "Columns", ""));
  memory.FleetColumns = Widths(ini.ReadString("Fleet", "Columns", ""));
  memory.DeviceListPath = ini.ReadString("Fleet", "DeviceList", "");
  const int jobs = ini.ReadInteger("Fleet", "Jobs", memory.Jobs);
  // A stored 0 or 65 leaves the default of 4 in place.
  if (jobs >= 1 && jobs <= kMaxJobs) memory.Jobs = jobs;
  return memory;
}

void WriteWindowMemory(const WindowMemory& memory, const std::string& settingsDirectory) {
  IniFile ini(SettingsFilePath(settingsDirectory));
  ini.BeginUpdate();
  ini.WriteString("History", "Columns", WidthsText(memory.HistoryColumns));
  ini.WriteString("Fleet", "Columns", WidthsText(memory.FleetColumns));
  ini.WriteString("Fleet", "DeviceList", memory.DeviceListPath);
  ini.WriteInteger("Fleet", "Jobs", memory.Jobs);
  ini.EndUpdate();
}

}  // namespace devlift
