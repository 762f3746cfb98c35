#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/SimDevice.h"
#include "support/TestSupport.h"
#include "support/UpdateSource.h"

namespace devlift::test {

// What a simulated device reports about itself; the default is a Callvault 110
// on CVA-OS 4.1.0.0 with application 6.0.0.0 (descriptors CVAi64hd.ini, CV110.ini).
struct DeviceKind {
  std::string OsName = "CVA-OS";
  std::string OsVersion = "4.1.0.0";
  std::string Model = "Callvault 110";
  std::string AppVersion = "6.0.0.0";
  std::string CpuLine = "CPU AT91R40008 64MHz Desktop";
  std::vector<std::string> ReportLines = {"Hard Disk 40 GB"};
  std::vector<std::string> Extra = {};  // further options of the simulated device

  std::vector<std::string> Options() const;
};

// Updates on offer for the default device: OS 4.2.0.0 and application 6.1.0.0.
// A Voxharbor V2 (VXB-OS, desktop, no CPU clock) and its updates.
extern const DeviceKind kVoxharbor;
extern const OfferedUpdate kVoxharborOs;
extern const OfferedUpdate kVoxharborApp;
// A Faxhaven 20: the job cannot tell whether it has a CD drive and asks.
extern const DeviceKind kFaxhavenAsking;

// Runs the built devlift-cli as a program against simulated devices and an
// update source of real encrypted archives, with per-user folders of its own.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // devlift-cli with the test's per-user folders; the caller's DEVLIFT_*
  // variables are removed unless env sets them.
  RunResult Cli(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) const;
  // The argument vector and environment Cli uses, for runs the test controls itself.
  std::vector<std::string> CliArgv(const std::vector<std::string>& args) const;
  std::map<std::string, std::string> CliEnv(const std::map<std::string, std::string>& env = {}) const;

  // --ip, --user and --password for a device.
  static std::vector<std::string> Login(const SimDevice& device);

  std::unique_ptr<SimDevice> StartDevice(const DeviceKind& kind = {}) const;

  // The per-user settings directory the program uses (ends with '/').
  std::string SettingsDir() const;
  // Names of the members a device received, in upload order.
  static std::vector<std::string> UploadedNames(const SimDevice& device);
  // Every member of the update is on the device, byte for byte.
  static void ExpectOnDevice(const SimDevice& device, const OfferedUpdate& update);

  std::unique_ptr<TempDir> home_;
  std::unique_ptr<TempDir> sourceDir_;
  std::unique_ptr<UpdateSource> source_;
};

// Parses a whole output as JSON; a parse failure fails the test with the text.
nlohmann::json ParseJson(const std::string& text);
// Splits output into lines without their line ends.
std::vector<std::string> Lines(const std::string& text);
bool Contains(const std::string& text, const std::string& part);

}  // namespace devlift::test
