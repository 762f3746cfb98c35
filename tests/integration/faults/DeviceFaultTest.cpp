// A device that breaks off, falls silent or refuses data connections while
// the job talks to it: the job ends with the words the user is meant to see,
// the window closes, and no half-fetched file is left in the work folder.
#include <filesystem>

#include "FaultFixture.h"

namespace fs = std::filesystem;

namespace devlift::test {
namespace {

using Page = JobDisplay::Page;

// Each case breaks the first session, before the job knows the device, so whatever the fault, the
// user gets the same single box.
TEST_F(FaultTest, InterrogationFaultsEndWithTheCannotUpgradeText) {
  struct Case {
    const char* name;
    std::vector<std::string> faults;
    bool passive;
  } cases[] = {
      {"connection closed in the middle of the report", {"--drop-in-report", "2"}, false},
      {"connection closed in the middle of the boot file", {"--drop-mid-transfer"}, false},
      {"connection closed in the middle of the boot file, passive", {"--drop-mid-transfer"}, true},
      {"no reply after the login", {"--stall-after-login"}, false},
      {"no data after 150 for the boot file", {"--stall-after-150"}, false},
      {"no data after 150 for the boot file, passive", {"--stall-after-150"}, true},
      {"data connection refused, passive", {"--refuse-data"}, true},
      {"data connection refused, active", {"--refuse-data"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boxes_.Shown.clear();
    // The work folder belongs to the fixture and is shared by the cases, so leftovers of one would
    // fail the next. Names come sorted, a folder before its contents; remove_all on a path already
    // gone with its folder does nothing.
    for (const auto& name : WorkFiles()) fs::remove_all(work_ / name);
    SimDevice device(DeviceProfile{.Extra = c.faults}.Options());
    auto job = MakeJob(device);
    job->PassiveMode = c.passive;
    // Start returns the message of an error that escaped the handler; nullopt means that the job
    // dealt with the fault itself.
    EXPECT_EQ(Start(*job), std::nullopt) << "a device fault is a stage failure, not an escaped error";
    // Must stop the test here, because the next lines index the first box.
    ASSERT_EQ(boxes_.Shown.size(), 1u);
    EXPECT_EQ(boxes_.Shown[0].Text, kCannotUpgradeText);
    EXPECT_EQ(boxes_.Shown[0].Caption, "Devlift Error");
    ExpectClosedAfterError(*job);
    EXPECT_EQ(WorkFiles(), std::vector<std::string>{}) << "a cut-off boot file or probe must not stay behind";
  }
}

// Two lines received end the job in the test above; seven are enough for it to go on.
TEST_F(FaultTest, AReportCutOffLateReconnectsAndGoesOnWithTheLinesReceived) {
  SimDevice device(DeviceProfile{.Extra = {"--report-lines", "20", "--drop-in-report", "7"}}.Options());
  TempDir emptySource;
  auto job = MakeJob(device);
  job->SourceLocation = emptySource.Path();
  EXPECT_EQ(Start(*job), std::nullopt);
  EXPECT_TRUE(boxes_.Shown.empty());
  EXPECT_EQ(job->View().VisiblePage(), Page::Description);
  // The seven lines received, then the new login's replies (the refused
  // AUTH TLS among them): the report is captured until the reconnect is done.
  ASSERT_GE(job->DeviceReport.size(), 7u);
  // The first and the seventh entry pin both ends of what arrived before the cut, so nothing was
  // lost or moved by the reconnect.
  EXPECT_EQ(job->DeviceReport[0], "226-CVA-OS 4.1.0.0 build 42");
  EXPECT_EQ(job->DeviceReport[6].rfind("Report line 00004", 0), 0u) << job->DeviceReport[6];
  // A report line in this range would mean that the report was read again after the reconnect; it
  // starts with none of these reply codes and fails.
  for (size_t i = 7; i < job->DeviceReport.size(); ++i)
    EXPECT_TRUE(job->DeviceReport[i].rfind("220 ", 0) == 0 || job->DeviceReport[i].rfind("331 ", 0) == 0 ||
                job->DeviceReport[i].rfind("230 ", 0) == 0 || job->DeviceReport[i].rfind("200 ", 0) == 0 ||
                job->DeviceReport[i].rfind("500 ", 0) == 0)
        << job->DeviceReport[i];
  // The descriptor is still worked out, although the report stopped at seven lines.
  EXPECT_EQ(job->OsDescriptor, "CVAi64hd.ini");
  EXPECT_EQ(device.Events("login").size(), 2u) << "one reconnect";
}

// The update needs a second session after the interrogation, and the fault must hit only that one.
TEST_F(FaultTest, UploadFaultsEndWithUploadingUpdateFailed) {
  struct Case {
    const char* name;
    std::vector<std::string> faults;  // for the upload's session only
    bool passive;
  } cases[] = {
      {"connection closed at the upload's login", {"--drop-after-commands", "1"}, false},
      {"connection closed in the middle of an upload", {"--drop-mid-transfer"}, false},
      {"connection closed in the middle of an upload, passive", {"--drop-mid-transfer"}, true},
      {"no final reply after an upload", {"--stall-after-150"}, false},
      {"data connection refused, passive", {"--refuse-data"}, true},
      {"data connection refused, active", {"--refuse-data"}, false},
  };
  // One source serves every case; the device and the job are made anew in each.
  TempDir sourceDir;
  LocalUpdateSource source(sourceDir.Path());
  source.Add(StandardOsUpdate());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boxes_.Shown.clear();
    // Lets the first session, the interrogation, run without faults; the case's own fault options
    // apply from the second session on.
    std::vector<std::string> faults = {"--faults-after-sessions", "1"};
    faults.insert(faults.end(), c.faults.begin(), c.faults.end());
    SimDevice device(DeviceProfile{.Extra = faults}.Options());
    auto job = MakeJob(device);
    job->PassiveMode = c.passive;
    job->SourceLocation = source.Local();
    // These three checks make sure that the job got as far as offering the update. Without them a
    // failed interrogation could pass for the upload failure the case is about.
    ASSERT_EQ(Start(*job), std::nullopt);
    ASSERT_EQ(job->View().VisiblePage(), Page::Description);
    ASSERT_TRUE(job->OsUpdateAvailable);

    EXPECT_EQ(Run(*job, [&] { job->ButtonUpdateClick(); }), std::nullopt);
    ASSERT_EQ(boxes_.Shown.size(), 1u);
    EXPECT_EQ(boxes_.Shown[0].Text, "Uploading update failed.");
    // The caption differs from the "Devlift Error" of a failed interrogation.
    EXPECT_EQ(boxes_.Shown[0].Caption, "Devlift");
    ExpectClosedAfterError(*job);
    // A member cut off on the way must not be listed as stored, and the job must not go on to
    // activation with an incomplete update.
    EXPECT_TRUE(job->Uploaded().empty()) << "no member counts as stored";
    EXPECT_TRUE(device.Events("activation").empty());
  }
}

}  // namespace
}  // namespace devlift::test
