// What the history and several-devices windows remember: it comes back as
// written, lives beside the main window's settings without disturbing
// them, and damaged values fall back to the defaults.
#include <gtest/gtest.h>

#include "settings/SettingsStore.h"
#include "settings/WindowSettings.h"
#include "support/TestSupport.h"

namespace devlift::test {
namespace {

class WindowSettingsTest : public ::testing::Test {
 protected:
  std::string Directory() const { return dir_.Path() + "/"; }
  TempDir dir_;
};

TEST_F(WindowSettingsTest, ComesBackAsWrittenBesideTheMainWindowsSettings) {
  WriteSettings({.Devices = {{"10.0.0.1", "tech"}}, .Selection = 0, .LocalDirectory = "/srv/updates"}, Directory());
  const WindowMemory memory{.HistoryColumns = {130, 150, 80},
                            .FleetColumns = {170, 190},
                            .DeviceListPath = "/home/tech/site A/devices.csv",
                            .Jobs = 8};
  WriteWindowMemory(memory, Directory());
  EXPECT_EQ(ReadWindowMemory(Directory()), memory);
  // The main window's save keeps the windows' keys, and the other way round.
  const StoredSettings before = ReadSettings(Directory());
  WriteSettings(before, Directory());
  EXPECT_EQ(ReadWindowMemory(Directory()), memory);
  EXPECT_EQ(ReadSettings(Directory()).Devices, before.Devices);
  EXPECT_EQ(ReadSettings(Directory()).LocalDirectory, before.LocalDirectory);
}

TEST_F(WindowSettingsTest, DamagedValuesGiveTheDefaults) {
  const struct {
    const char* Fault;
    const char* Line;
  } cases[] = {
      {"a width that is no number", "[History]\nColumns=130,wide,80\n"},
      {"a column squeezed to nothing", "[History]\nColumns=130,0,80\n"},
      {"a trailing comma", "[History]\nColumns=130,\n"},
      {"no job at a time", "[Fleet]\nJobs=0\n"},
      {"more jobs than a window may start", "[Fleet]\nJobs=100000\n"},
  };
  for (const auto& c : cases) {
    WriteFile(SettingsFilePath(Directory()), c.Line);
    const WindowMemory memory = ReadWindowMemory(Directory());
    EXPECT_TRUE(memory.HistoryColumns.empty()) << c.Fault;
    EXPECT_EQ(memory.Jobs, 4) << c.Fault;
  }
}

}  // namespace
}  // namespace devlift::test
