// devlift-cli activate and fleet --activate staged against simulated devices:
// what an earlier update left staged is activated once the device's versions
// and files are checked, nothing is uploaded again, and whatever no longer
// fits is refused with its reason before anything is sent.
#include <filesystem>
#include <functional>

#include "FleetFixture.h"
#include "history/HistoryStore.h"

namespace devlift::test {
namespace {

// Drives the command line against simulated devices and judges it by three records: its output,
// the device's log of events and the history. Tests usually stage first, note the number of
// uploads, then activate and compare.
class ActivateTest : public FleetTest {
 protected:
  void SetUp() override {
    FleetTest::SetUp();
    // Both updates are on offer in each test, so the member counts expected below are the sum of
    // the two sets.
    source_->Add(kCallvaultOs);
    source_->Add(kCallvaultApp);
  }

  // Uploads both updates to the device and leaves them staged.
  void Stage(const SimDevice& device) {
    // Login gives the connection options; the subcommand has to stand before them and the other
    // options follow.
    auto args = Login(device);
    args.insert(args.begin(), "update");
    args.insert(args.end(), {"--source", source_->Local(), "--activate", "no"});
    const auto staged = Cli(args);
    // Returns from this helper only. A test whose staging failed runs on, so its later failures
    // may just be consequences.
    ASSERT_EQ(staged.ExitCode, 0) << staged.Err;
  }

  // Hands back the result unchecked, since several tests expect a refusal. The extra arguments go
  // behind the login.
  RunResult Activate(const SimDevice& device, const std::vector<std::string>& extra = {}) {
    auto args = Login(device);
    args.insert(args.begin(), "activate");
    args.insert(args.end(), extra.begin(), extra.end());
    return Cli(args);
  }

  // The device's last staged job, as the history holds it.
  std::optional<HistoryJobWithMembers> StagedJob(const SimDevice& device) const {
    // The store is opened anew for each call, so it reads what the last command left in the
    // history.
    HistoryStore store(HistoryFile());
    return store.LastStagedJob(device.Address());
  }

  static size_t Stores(const SimDevice& device) {
    size_t stores = 0;
    // The comparison adds 1 for each line that starts with "STOR " and 0 otherwise. Equal counts
    // before and after a command mean that it uploaded nothing.
    for (const auto& command : device.Events("command")) stores += command["line"].rfind("STOR ", 0) == 0;
    return stores;
  }
};

TEST_F(ActivateTest, WhatAnUpdateStagedIsActivatedWithoutUploadingAgain) {
  auto device = StartSimDevice();
  Stage(*device);
  const size_t stagedStores = Stores(*device);
  // One upload per member. The number serves again below as the member count of the activation's
  // own job.
  ASSERT_EQ(stagedStores, kCallvaultOs.Members.size() + kCallvaultApp.Members.size());
  ASSERT_TRUE(device->Events("activation").empty());

  const auto activated = Activate(*device, {"--json"});
  ASSERT_EQ(activated.ExitCode, 0) << activated.Err;
  const auto json = ParseJson(activated.Out);
  EXPECT_EQ(json["Outcome"], "updated");
  EXPECT_EQ(json["Activated"], true);
  EXPECT_EQ(json["ActivationError"], "");
  EXPECT_EQ(json["Staged"], false);
  EXPECT_EQ(json["Uploaded"], nlohmann::json::array());
  EXPECT_EQ(json["DeviceAddress"], device->Address());
  EXPECT_EQ(json["ModelName"], "Callvault 110");
  EXPECT_EQ(json["OsVersion"], "4.1.0.0");
  EXPECT_EQ(json["OsLatestVersion"], kCallvaultOs.LatestVersion);
  EXPECT_EQ(json["AppLatestVersion"], kCallvaultApp.LatestVersion);
  EXPECT_EQ(json["ErrorText"], "");
  // The count includes the staging run's uploads, so it must stay where it was and not be zero.
  EXPECT_EQ(Stores(*device), stagedStores) << "activating uploaded";
  const auto activations = device->Events("activation");
  ASSERT_EQ(activations.size(), 1u);
  EXPECT_EQ(activations[0]["key"], "[K]20593137") << "the desktop enclosure's key sequence";

  // The history shows the update staged, then activated by a job that names it.
  const auto listed = Cli({"history", "--json"});
  ASSERT_EQ(listed.ExitCode, 0) << listed.Err;
  const auto jobs = ParseJson(listed.Out);
  // Fatal, because the entries are read by index from here on. The newest job comes first: 0 is
  // the activation, 1 the staging.
  ASSERT_EQ(jobs.size(), 2u) << jobs.dump(2);
  EXPECT_EQ(jobs[0]["Activated"], true);
  EXPECT_EQ(jobs[0]["Staged"], false);
  EXPECT_EQ(jobs[0]["BytesUploaded"], 0);
  EXPECT_EQ(jobs[1]["Activated"], false);
  EXPECT_EQ(jobs[1]["Staged"], true);
  HistoryStore store(HistoryFile());
  const auto recorded = store.Jobs({});
  EXPECT_EQ(recorded[0].Kind, "activate");
  // The activation is a job of its own that points back to the one that uploaded the files.
  EXPECT_EQ(recorded[0].ActivatesJobId, recorded[1].Id);
  const auto members = store.Members(recorded[0].Id);
  ASSERT_EQ(members.size(), stagedStores);
  for (const auto& member : members) {
    // The activation's job lists the same members again, marked as skipped with no bytes sent,
    // while BytesConfirmed still covers their full size.
    EXPECT_EQ(member.Sending, MemberSending::Skipped) << member.Name;
    EXPECT_EQ(member.BytesSent, 0u) << member.Name;
    // The device offers no digest: each member was read back before the activation.
    EXPECT_EQ(member.ConfirmedBy, MemberConfirmation::ReadBack) << member.Name;
    EXPECT_EQ(member.BytesConfirmed, member.Size) << member.Name;
  }
  EXPECT_FALSE(store.LastStagedJob(device->Address())) << "still staged after the activation";

  // Once activated, nothing is staged any more.
  const auto again = Activate(*device);
  // A second try is an error with exit code 1, and the device must not receive the key sequence
  // again.
  EXPECT_EQ(again.ExitCode, 1);
  EXPECT_TRUE(Contains(again.Err, "Nothing is staged for " + device->Address())) << again.Err;
  EXPECT_EQ(device->Events("activation").size(), 1u);
}

// Each case stages, spoils one thing and then activates. Whatever the reason, the same must hold:
// exit code 1, no activation, no new upload and an unchanged staged state.
TEST_F(ActivateTest, WhatNoLongerFitsIsRefusedWithItsReasonAndNothingIsSent) {
  const std::string& cut = kCallvaultOs.Members[1].Name;  // rootfs.img
  auto remove = [&](SimDevice& device) { std::filesystem::remove(device.PathOf(cut)); };
  auto shorten = [&](SimDevice& device) { std::filesystem::resize_file(device.PathOf(cut), 1000); };
  // One bit flips in the middle and the length stays the same, so comparing sizes cannot find it.
  // The two cases that use this run on devices offering a digest, XCRC or HASH.
  auto changeOneByte = [&](SimDevice& device) {
    std::string bytes = ReadFile(device.PathOf(cut));
    bytes[bytes.size() / 2] ^= 0x01;
    WriteFile(device.PathOf(cut), bytes);
  };
  auto otherVersions = [&](SimDevice& device) {
    // As if the device had run another OS when the update was staged.
    HistoryStore store(HistoryFile());
    auto staged = store.LastStagedJob(device.Address());
    ASSERT_TRUE(staged);
    staged->Job.OsVersion = "4.0.0.0";
    store.SaveJob(staged->Job);
  };
  struct Case {
    const char* fault;
    std::vector<std::string> device;  // the simulated device's options
    bool stage;
    std::function<void(SimDevice&)> spoil;
    std::string reason;
  } cases[] = {
      {"a deleted member activated", {}, true, remove, cut + " is missing on the device"},
      {"a cut member activated", {}, true, shorten, cut + " has 1000 bytes on the device, not the 150000 staged"},
      {"changed bytes the device's XCRC shows activated", {"--xcrc"}, true, changeOneByte, cut + " differs"},
      {"changed bytes the device's HASH CRC32 shows activated",
       {"--hash", "--hash-crc32"},
       true,
       changeOneByte,
       cut + " differs"},
      {"other versions on the device activated",
       {},
       true,
       otherVersions,
       "runs OS 4.1.0.0, application 6.0.0.0: neither what it ran when the update was staged (OS 4.0.0.0"},
      {"a device with nothing staged activated", {}, false, nullptr, "Nothing is staged for "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    auto device = StartSimDevice({.Extra = c.device});
    if (c.stage) Stage(*device);
    // Counted after staging, so a difference later can only come from the activation.
    const size_t stores = Stores(*device);
    // The last case has no function here, and calling an empty std::function would throw.
    if (c.spoil) c.spoil(*device);
    const auto refused = Activate(*device);
    EXPECT_EQ(refused.ExitCode, 1) << refused.Err;
    EXPECT_TRUE(Contains(refused.Err, c.reason)) << refused.Err;
    EXPECT_TRUE(Contains(refused.Err, "nothing was sent")) << refused.Err;
    EXPECT_TRUE(device->Events("activation").empty());
    EXPECT_EQ(Stores(*device), stores);
    // Refused, the update stays staged for a later try once the device is put right.
    EXPECT_EQ(StagedJob(*device).has_value(), c.stage);
  }
}

TEST_F(ActivateTest, ADeviceThatAlreadyRunsTheStagedVersionsHasNothingToDo) {
  auto device = StartSimDevice();
  Stage(*device);
  {
    // As if the staged update had brought the device to the versions it runs now.
    HistoryStore store(HistoryFile());
    auto staged = store.LastStagedJob(device->Address());
    ASSERT_TRUE(staged);
    staged->Job.OsVersion = "4.0.0.0";
    staged->Job.OsLatestVersion = "4.1.0.0";
    staged->Job.AppVersion = "5.0.0.0";
    staged->Job.AppLatestVersion = "6.0.0.0";
    store.SaveJob(staged->Job);
  }
  const auto run = Activate(*device, {"--json"});
  // Being up to date counts as success, unlike having nothing staged, which ends with exit code 1.
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  const auto json = ParseJson(run.Out);
  EXPECT_EQ(json["Outcome"], "nothing-to-do");
  EXPECT_EQ(json["Activated"], false);
  EXPECT_TRUE(device->Events("activation").empty());
}

TEST_F(ActivateTest, AnActivationTheDeviceDidNotConfirmStaysStagedAndIsSentAgain) {
  auto device = StartSimDevice({.Extra = {"--refuse-activation"}});
  Stage(*device);
  const size_t stores = Stores(*device);
  // Two rounds show that a failed activation can be repeated; the device's count of refusals has
  // to rise from 1 to 2.
  for (size_t attempt = 1; attempt <= 2; ++attempt) {
    const auto run = Activate(*device, {"--json"});
    EXPECT_EQ(run.ExitCode, 1) << run.Err;
    const auto json = ParseJson(run.Out);
    // The outcome still reads "updated". The failure shows in Activated, ActivationError and the
    // exit code.
    EXPECT_EQ(json["Outcome"], "updated");
    EXPECT_EQ(json["Activated"], false);
    EXPECT_NE(json["ActivationError"], "");
    EXPECT_EQ(device->Events("activation_refused").size(), attempt);
    const auto staged = StagedJob(*device);
    ASSERT_TRUE(staged) << "an unconfirmed activation left nothing staged";
    // The last staged job is now the failed activation itself, so the second round starts from
    // that job. This is why it must carry the full list of members.
    EXPECT_EQ(staged->Job.Kind, "activate");
    EXPECT_EQ(staged->Members.size(), kCallvaultOs.Members.size() + kCallvaultApp.Members.size());
  }
  EXPECT_EQ(Stores(*device), stores);
}

TEST_F(ActivateTest, AFleetActivatesWhatAPassedWindowLeftStaged) {
  // Four devices, of which neverStaged is left out of the first fleet file and so has no staged
  // job later.
  auto early = Add({}), late = Add({}), spoiled = Add({}), neverStaged = Add({});
  // Both ends of the window lie before now, so the run uploads but does not activate, and still
  // ends with 0.
  const auto staging = Fleet({WriteFleet({&early, &late, &spoiled}), "--source", source_->Local(), "--activate", "yes",
                              "--activate-between", WindowFromNow(-180, -120)});
  ASSERT_EQ(staging.ExitCode, 0) << staging.Err;
  for (const auto* member : {&early, &late, &spoiled}) {
    ASSERT_TRUE(member->Device->Events("activation").empty());
    ASSERT_TRUE(StagedJob(*member->Device)) << member->Device->Address();
  }
  std::filesystem::remove(spoiled.Device->PathOf(kCallvaultApp.Members[0].Name));
  std::map<const SimDevice*, size_t> stores;
  // Noted after staging for all four devices, neverStaged included, and compared once the second
  // run is over.
  for (const auto* member : {&early, &late, &spoiled, &neverStaged})
    stores[member->Device.get()] = Stores(*member->Device);

  // No source is given: this run works from what the history and the devices hold.
  const auto run = Fleet({WriteFleet({&early, &late, &spoiled, &neverStaged}), "--activate", "staged"});
  EXPECT_EQ(run.ExitCode, 1) << "a device whose staged file is gone fails: " << run.Err;
  const auto rows = ParseTable(run.Out);
  // Fatal, since the rows are read by index. They follow the order of the fleet file.
  ASSERT_EQ(rows.size(), 4u) << run.Out;
  EXPECT_EQ(rows[0].at("OUTCOME"), "updated");
  EXPECT_EQ(rows[0].at("OS VERSION"), "4.1.0.0 -> " + kCallvaultOs.LatestVersion);
  EXPECT_EQ(rows[1].at("OUTCOME"), "updated");
  EXPECT_EQ(rows[2].at("OUTCOME"), "failed");
  EXPECT_TRUE(Contains(rows[2].at("ERROR"), kCallvaultApp.Members[0].Name + " is missing")) << rows[2].at("ERROR");
  // In a fleet a device with nothing staged is no failure, whereas the single activate command
  // ends with an error for it.
  EXPECT_EQ(rows[3].at("OUTCOME"), "nothing-to-do") << "a device with nothing staged";
  EXPECT_TRUE(Contains(run.Out, "4 devices: 2 updated, 1 nothing-to-do, 1 failed")) << run.Out;
  EXPECT_EQ(early.Device->Events("activation").size(), 1u);
  EXPECT_EQ(late.Device->Events("activation").size(), 1u);
  EXPECT_TRUE(spoiled.Device->Events("activation").empty());
  EXPECT_TRUE(neverStaged.Device->Events("activation").empty());
  for (const auto& [device, count] : stores) EXPECT_EQ(Stores(*device), count) << device->Address() << " got a STOR";
  EXPECT_FALSE(StagedJob(*early.Device));
  // The failed device keeps its staged job, while the activated one no longer has any.
  EXPECT_TRUE(StagedJob(*spoiled.Device));
}

// Wrong usage ends with exit code 2, which sets it apart from the 1 of an activation that was
// refused or failed.
TEST_F(ActivateTest, OptionsThatDoNotGoWithAnActivationAreRefusedBeforeAnythingRuns) {
  auto device = StartSimDevice();
  const std::string file = WriteFleetText("address,user\n" + device->Address() + ",tech\n");
  auto login = Login(*device);
  // The login follows, so the command is complete apart from the one option that does not belong.
  std::vector<std::string> withSource = {"activate", "--source", source_->Local()};
  withSource.insert(withSource.end(), login.begin(), login.end());
  std::vector<std::string> withActivate = {"activate", "--activate", "yes"};
  withActivate.insert(withActivate.end(), login.begin(), login.end());
  struct Case {
    const char* fault;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"a source taken where nothing is fetched", withSource, "--source"},
      {"an activation answer taken by the activation", withActivate, "--activate"},
      {"checking and activating at once", {"fleet", file, "--check-only", "--activate", "staged"}, "--check-only"},
      {"a misspelt mode taken", {"fleet", file, "--activate", "stage"}, "wants yes, no or staged"},
      {"staged taken by a single update",
       {"update", "--ip", device->Address(), "--user", "tech", "--activate", "staged"},
       "wants yes or no"},
  };
  for (const auto& c : cases) {
    const auto run = Cli(c.args);
    EXPECT_EQ(run.ExitCode, 2) << c.fault << ": " << run.Err;
    EXPECT_TRUE(Contains(run.Err, c.message)) << c.fault << ": " << run.Err;
  }
  // Not one command reached the device, not even a login, so the options are judged before any
  // connection is made.
  EXPECT_TRUE(device->Events("command").empty()) << "the device was contacted";
}

}  // namespace
}  // namespace devlift::test
