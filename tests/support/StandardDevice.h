#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/SimDevice.h"

namespace devlift::test {

// What a simulated device reports about itself. The defaults are the standard
// test device: a "Callvault 110" with application 6.0.0.0 on "CVA-OS" 4.1.0.0
// with a hard disk, offered kCallvaultOs and kCallvaultApp (descriptors
// "CVAi64hd.ini" and "CV110.ini"). A test names only what it changes, e.g.
// {.Model = "Faxhaven 20"} or {.Extra = {"--refuse-login"}}.
struct DeviceProfile {
  std::string OsName = "CVA-OS";
  std::string OsVersion = "4.1.0.0";
  std::string OsBuild = "build 42";  // the rest of the OS line
  std::string Model = "Callvault 110";
  std::string AppVersion = "6.0.0.0";
  std::string CpuLine = "CPU AT91R40008 64MHz Desktop";
  std::vector<std::string> ReportLines = {"Hard Disk 40 GB"};
  std::vector<std::string> Extra = {};  // further options of the simulated device, e.g. faults

  // The simulated device's command-line options.
  std::vector<std::string> Options() const;
};

// A simulated device that reports the profile.
std::unique_ptr<SimDevice> StartSimDevice(const DeviceProfile& profile = {});

}  // namespace devlift::test
