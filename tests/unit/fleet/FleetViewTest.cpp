// The several-devices window's values: a device's bar over its whole update
// (not per file), bytes, rate and time left from a test clock, the failed
// devices first, and the summary line.
#include <gtest/gtest.h>

#include "fleet/FleetView.h"

namespace devlift::test {
namespace {

using namespace std::chrono_literals;

std::vector<FleetDevice> Devices(size_t count) {
  std::vector<FleetDevice> devices;
  for (size_t i = 0; i < count; ++i) {
    FleetDevice device;
    device.Line = static_cast<int>(i + 1);
    device.Address = "10.0.0." + std::to_string(i + 1);
    device.User = "tech";
    devices.push_back(device);
  }
  return devices;
}

// With the defaults, an Updated result is neither activated nor carries an error, which is what
// the outcome text calls staged.
FleetDeviceResult Ended(JobOutcome outcome, bool activated = false, const std::string& why = {}) {
  FleetDeviceResult run;
  run.Started = true;
  run.Result.Outcome = outcome;
  run.Result.Activated = activated;
  run.Result.FailureReason = why;
  return run;
}

class FleetViewTest : public ::testing::Test {
 protected:
  // The names go with the devices by position; the clock reads now_ whenever it is called, so a
  // test moves time by adding to now_.
  FleetViewModel model_{Devices(3), {"Ward 1", "", ""}, [this] { return now_; }};
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point(100s);
};

TEST_F(FleetViewTest, TheBarRunsOverEveryMemberOfTheUpdateWithRateAndTimeLeft) {
  model_.DeviceStarted(0);
  model_.StageChanged(0, JobStage::Interrogation, "Connecting to 10.0.0.1");
  model_.StageChanged(0, JobStage::Upload, "Updating device\nUploading kernel.bin");
  // The total of both files below, 1000 + 3000, made known before the first transfer starts.
  model_.MembersKnown(0, 4000);
  const Transfer first{Transfer::Kind::Upload, "kernel.bin", 1000};
  const Transfer second{Transfer::Kind::Upload, "rootfs.img", 3000};
  model_.TransferStarted(0, first);
  now_ += 1s;
  model_.TransferProgress(0, first, 1000);
  model_.TransferEnded(0, first, true);
  model_.TransferStarted(0, second);
  now_ += 1s;
  // Progress is given per file, so the model has to add the finished first file's 1000 bytes to
  // these 1000.
  model_.TransferProgress(0, second, 1000);  // 2000 of 4000 in 2 s

  const FleetRow row = model_.Rows()[0];
  EXPECT_EQ(row.Device, "Ward 1 (10.0.0.1)");
  EXPECT_EQ(row.Stage, "Updating device");  // one line
  EXPECT_EQ(row.Outcome, "running");
  // Integer division: 85 / 2 is 42, so the bar stands at 52.
  EXPECT_EQ(row.Percent, 10 + 85 / 2);  // half the members' bytes, not the second file's third
  // In units of 1024 bytes: 2000 is 1.95 and 4000 is 3.91, each rounded to one decimal.
  EXPECT_EQ(row.Bytes, "2.0 KiB of 3.9 KiB");
  EXPECT_EQ(row.Rate, "1000 bytes/s");
  // 2000 bytes are left at 1000 bytes a second.
  EXPECT_EQ(row.TimeLeft, "0:02");
  // Downloads move no upload bar.
  model_.TransferProgress(0, Transfer{Transfer::Kind::Download, "os.zip", 9000}, 9000);
  // The row was copied before the download was reported, so it holds the earlier upload figures.
  EXPECT_EQ(model_.Rows()[0].Bytes, row.Bytes);
}

TEST_F(FleetViewTest, FailedDevicesComeFirstAndTheSummaryCountsEachEnd) {
  model_.DeviceFinished(0, Ended(JobOutcome::Updated, true));
  model_.DeviceFinished(1, Ended(JobOutcome::Failed, false, "530 Login incorrect.\nThe device refused the login."));
  FleetDeviceResult notStarted;
  notStarted.NotStarted = NotStartedReason::Canary;
  model_.DeviceNotStarted(2, notStarted);

  const auto rows = model_.Rows();
  ASSERT_EQ(rows.size(), 3u);
  // Sorting moves the row, but Index still names the device as the callbacks do. The other two
  // keep their order, 0 before 2.
  EXPECT_EQ(rows[0].Index, 1u);
  EXPECT_TRUE(rows[0].Failed);
  // The row gets the first line of the reason; ErrorText keeps both.
  EXPECT_EQ(rows[0].Error, "530 Login incorrect.");
  EXPECT_EQ(rows[0].ErrorText, "530 Login incorrect.\nThe device refused the login.");
  EXPECT_EQ(rows[1].Index, 0u);
  EXPECT_EQ(rows[1].Outcome, "updated and activated");
  EXPECT_EQ(rows[1].Percent, 100);
  EXPECT_EQ(rows[2].Outcome, "not started");
  EXPECT_FALSE(rows[2].Failed);  // never run: not retried as failed
  // The device did not fail, yet its row must still say why it never ran.
  EXPECT_NE(rows[2].Error, "");
  // Device indexes, not row positions: the failed device stands in row 0 but is device 1.
  EXPECT_EQ(model_.FailedDevices(), std::vector<size_t>{1});
  EXPECT_TRUE(model_.AllFinished());
  EXPECT_EQ(model_.Summary(), "3 devices: 1 updated and activated, 1 failed, 1 not started.");
}

TEST(FleetOutcomeText, NamesEachEnd) {
  struct Case {
    const char* Fault;
    FleetDeviceResult Run;
    const char* Text;
  };
  // Updated without activation and without an error, against the next one, which differs only in
  // its ActivationError.
  FleetDeviceResult staged = Ended(JobOutcome::Updated);
  FleetDeviceResult unconfirmed = Ended(JobOutcome::Updated);
  unconfirmed.Result.ActivationError = "no reply";
  const Case cases[] = {
      {"activated", Ended(JobOutcome::Updated, true), "updated and activated"},
      {"staged told as done", staged, "staged"},
      {"unconfirmed told as done", unconfirmed, "activation not confirmed"},
      {"offer", Ended(JobOutcome::Offer), "on offer"},
      {"nothing to do", Ended(JobOutcome::NothingToDo), "nothing to do"},
      {"cancelled", Ended(JobOutcome::Cancelled), "cancelled"},
      {"never started", FleetDeviceResult{}, "not started"},
  };
  for (const Case& c : cases) EXPECT_EQ(FleetOutcomeText(c.Run), c.Text) << c.Fault;
}

}  // namespace
}  // namespace devlift::test
