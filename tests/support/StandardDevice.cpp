/*
 * Turns a profile into the simulated device's command line and starts a device with it.
 */
#include "support/StandardDevice.h"

namespace devlift::test {

std::vector<std::string> DeviceProfile::Options() const {
  std::vector<std::string> options = {
      "--os-line", OsName + " " + OsVersion + " " + OsBuild, "--cpu-line", CpuLine, "--model", Model, "--app-version",
      AppVersion};
  // The option is repeated for each line; an empty list adds nothing.
  for (const auto& line : ReportLines) {
    options.push_back("--report-line");
    options.push_back(line);
  }
  options.insert(options.end(), Extra.begin(), Extra.end());
  return options;
}

std::unique_ptr<SimDevice> StartSimDevice(const DeviceProfile& profile) {
  return std::make_unique<SimDevice>(profile.Options());
}

}  // namespace devlift::test
