#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/LocalUpdateSource.h"
#include "support/SimDevice.h"
#include "support/StandardDevice.h"
#include "support/TestSupport.h"

namespace devlift::test {

// A Voxharbor V2 (VXB-OS, desktop, no CPU clock) and its updates.
extern const DeviceProfile kVoxharbor;
extern const OfferedUpdate kVoxharborOs;
extern const OfferedUpdate kVoxharborApp;
// A Faxhaven 20: the job cannot tell whether it has a CD drive and asks.
extern const DeviceProfile kFaxhavenAsking;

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

  // devlift-cli started in the background with the device password set and
  // standard error going to errPath, for runs the test signals or watches.
  std::unique_ptr<ChildProcess> StartCli(const std::vector<std::string>& args, const std::string& errPath) const;
  // Every line the program prints on standard output until it ends.
  static std::string ReadOutput(ChildProcess& child);

  // --ip, --user and --password for a device.
  static std::vector<std::string> Login(const SimDevice& device);

  // The per-user settings directory the program uses (ends with '/').
  std::string SettingsDir() const;
  // The job history the program writes.
  std::string HistoryFile() const;
  // The working folders of jobs labelled label (a device's DeviceFileName, "shared"), sorted.
  std::vector<std::string> JobFolders(const std::string& label) const;
  // The working folder of the one job that worked on device (ends with '/').
  std::string JobFolder(const SimDevice& device) const;
  // Names of the members a device received, in upload order.
  static std::vector<std::string> UploadedNames(const SimDevice& device);
  // Every member of the update is on the device, byte for byte.
  static void ExpectOnDevice(const SimDevice& device, const OfferedUpdate& update);

  std::unique_ptr<TempDir> home_;
  std::unique_ptr<TempDir> sourceDir_;
  std::unique_ptr<LocalUpdateSource> source_;
};

// Parses a whole output as JSON; a parse failure fails the test with the text.
nlohmann::json ParseJson(const std::string& text);
// Splits output into lines without their line ends.
std::vector<std::string> Lines(const std::string& text);
bool Contains(const std::string& text, const std::string& part);

}  // namespace devlift::test
