// A device's own CD drive answer in a fleet takes the place of the run's,
// for that device only: it chooses the descriptor the device is checked with.
#include <gtest/gtest.h>

#include "fleet/FleetRunner.h"
#include "support/StandardDevice.h"
#include "support/TestSupport.h"

namespace devlift::test {
namespace {

TEST(FleetDeviceAnswers, ADevicesOwnCdDriveAnswerOverridesTheRunsForItAlone) {
  // Devices that cannot tell whether they have a CD drive.
  const DeviceProfile profile{.OsName = "FHB-OS", .Model = "Faxhaven 20"};
  SimDevice own(profile.Options()), shared(profile.Options());
  TempDir source, work;
  FleetRequest request;
  request.Devices = {{.Line = 1,
                      .Address = own.Address(),
                      .User = SimDevice::kUser,
                      .Password = {},
                      .Name = {},
                      .TlsFingerprint = {},
                      .CdDrive = true},
                     {.Line = 2,
                      .Address = shared.Address(),
                      .User = SimDevice::kUser,
                      .Password = {},
                      .Name = {},
                      .TlsFingerprint = {},
                      .CdDrive = {}}};
  request.Job.Inputs.Password = SimDevice::kPassword;
  request.Job.Inputs.SourceLocation = source.Path();
  request.Job.CdDrive = false;
  request.WorkRoot = work.Path();
  const auto runs = FleetRunner(request).Run();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_NE(runs[0].Result.OsDescriptor.find("cd"), std::string::npos) << runs[0].Result.OsDescriptor;
  EXPECT_EQ(runs[1].Result.OsDescriptor.find("cd"), std::string::npos) << runs[1].Result.OsDescriptor;
  EXPECT_FALSE(runs[1].Result.OsDescriptor.empty()) << runs[1].Result.FailureReason;
}

}  // namespace
}  // namespace devlift::test
