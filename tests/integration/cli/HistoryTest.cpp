// The job history as the command line writes and reads it: what check,
// update and fleet jobs record against simulated devices, what a killed job
// leaves, and that a history that cannot be written never fails a job.
#include <signal.h>

#include <filesystem>
#include <thread>

#include "CliFixture.h"
#include "history/HistoryStore.h"
#include "signing/Sha256.h"

namespace devlift::test {
namespace {

// Bitwise CRC-32 in the reflected form that zip archives carry, worked out here from the plain
// content so the recorded value is checked against something other than the archive itself.
// Starting from all ones and inverting at the end, an empty string gives 0.
uint32_t Crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    // 0u - (crc & 1u) is all ones when the low bit is set and 0 otherwise, so the polynomial is
    // mixed in only when a 1 is shifted out. Both operands read crc before it is assigned, and the
    // unsigned wrap is well defined.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Sums the members' content, not the size of the archive file, because that is what BytesUploaded
// is compared with.
uint64_t TotalSize(const OfferedUpdate& update) {
  uint64_t total = 0;
  for (const auto& member : update.Members) total += member.Content.size();
  return total;
}

// The tests look at the history from two sides: through the history command, as a user sees it,
// and by opening the same file with HistoryStore for fields they check on the stored rows.
class HistoryTest : public CliTest {
 protected:
  // The command has to come before the login arguments, hence the insert at the front; extra goes
  // last. The result is returned unchecked, so each caller asserts the exit code it expects.
  RunResult Job(const std::string& command, const SimDevice& device, const std::vector<std::string>& extra = {}) {
    auto args = Login(device);
    args.insert(args.begin(), command);
    args.insert(args.end(), {"--source", source_->Local()});
    args.insert(args.end(), extra.begin(), extra.end());
    return Cli(args);
  }

  // EXPECT is used because ASSERT cannot return from a function with a value. After a failed
  // listing the output is still parsed, and the error text is already in the report.
  nlohmann::json HistoryJson(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"history", "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto listed = Cli(args);
    EXPECT_EQ(listed.ExitCode, 0) << listed.Err;
    return ParseJson(listed.Out);
  }
};

TEST_F(HistoryTest, CheckAndUpdateAreListedNewestFirstWithWhatTheyFoundAndDid) {
  source_->Add(kCallvaultOs);
  source_->Add(kCallvaultApp);
  auto device = StartSimDevice();
  // The check runs first and so becomes the older row, jobs[1]; the update is jobs[0].
  ASSERT_EQ(Job("check", *device).ExitCode, 0);
  const auto updated = Job("update", *device, {"--activate", "yes"});
  ASSERT_EQ(updated.ExitCode, 0) << updated.Err;

  const auto jobs = HistoryJson();
  ASSERT_EQ(jobs.size(), 2u) << jobs.dump(2);
  const auto& update = jobs[0];
  EXPECT_EQ(update["DeviceAddress"], device->Address());
  EXPECT_EQ(update["ModelName"], "Callvault 110");
  EXPECT_EQ(update["OsVersion"], "4.1.0.0");
  EXPECT_EQ(update["OsLatestVersion"], kCallvaultOs.LatestVersion);
  EXPECT_EQ(update["AppVersion"], "6.0.0.0");
  EXPECT_EQ(update["AppLatestVersion"], kCallvaultApp.LatestVersion);
  EXPECT_EQ(update["Outcome"], "updated");
  EXPECT_EQ(update["Activated"], true);
  EXPECT_EQ(update["Staged"], false);
  EXPECT_EQ(update["BytesUploaded"], TotalSize(kCallvaultOs) + TotalSize(kCallvaultApp));
  EXPECT_EQ(update["ErrorText"], "");
  // The times compare correctly as strings because they have a fixed width with the largest unit
  // first, as in 2026-01-01T00:00:00.000Z. Equal is allowed: both can fall in the same
  // millisecond.
  EXPECT_LE(update["Started"].get<std::string>(), update["Ended"].get<std::string>());
  const auto& check = jobs[1];
  EXPECT_EQ(check["Outcome"], "offer");
  EXPECT_EQ(check["BytesUploaded"], 0);
  EXPECT_LE(check["Started"].get<std::string>(), update["Started"].get<std::string>());
  // The whole row is searched as text, so the password is found whichever field it might have
  // slipped into.
  for (const auto& job : jobs) EXPECT_EQ(job.dump().find(SimDevice::kPassword), std::string::npos) << job.dump();

  // Each member with what the archive says of it and what the device confirmed.
  HistoryStore store(HistoryFile());
  const auto recorded = store.Jobs({});
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].UserName, SimDevice::kUser);
  EXPECT_TRUE(recorded[0].ActivationSent);
  const auto members = store.Members(recorded[0].Id);
  // Expected members in upload order, the system's before the application's. The pointers go to
  // the fixture's constants, not to copies, so they stay valid through the loop below.
  std::vector<std::pair<const OfferedUpdate*, const ArchiveMember*>> expected;
  for (const auto* update : {&kCallvaultOs, &kCallvaultApp})
    for (const auto& member : update->Members) expected.emplace_back(update, &member);
  // This must stop the test, since the loop uses the index of members to reach into expected.
  ASSERT_EQ(members.size(), expected.size());
  for (size_t i = 0; i < members.size(); ++i) {
    const auto& [update, member] = expected[i];
    SCOPED_TRACE(member->Name);
    EXPECT_EQ(members[i].Name, member->Name);
    // Positions run on through both archives: the application's first member follows the system's
    // last one instead of starting again at 0.
    EXPECT_EQ(members[i].Position, static_cast<int>(i));
    EXPECT_EQ(members[i].Size, member->Content.size());
    EXPECT_EQ(members[i].Crc32, Crc32(member->Content));
    EXPECT_EQ(members[i].ArchiveName, update->ArchiveName);
    EXPECT_EQ(members[i].ArchiveSha256, Sha256OfPath(source_->ArchivePath(*update)));
    EXPECT_EQ(members[i].BytesSent, member->Content.size());
    EXPECT_EQ(members[i].BytesConfirmed, member->Content.size());
    EXPECT_EQ(members[i].ConfirmedBy, MemberConfirmation::Size);
    EXPECT_EQ(members[i].Sending, MemberSending::Whole);
  }
  // An activated update leaves nothing waiting on the device, so no staged job may be found for
  // it.
  EXPECT_FALSE(store.LastStagedJob(device->Address()));
}

TEST_F(HistoryTest, AnUploadLeftUnactivatedIsStagedAndFoundAsSuch) {
  source_->Add(kCallvaultApp);
  auto device = StartSimDevice();
  ASSERT_EQ(Job("update", *device, {"--activate", "no"}).ExitCode, 0);
  // This is the IPv6-mapped spelling of 127.0.0.1. The row was recorded under the plain address,
  // so the filter has to treat both spellings as one device.
  const auto jobs = HistoryJson({"--device", "[::ffff:127.0.0.1]:" + std::to_string(device->Port())});
  ASSERT_EQ(jobs.size(), 1u) << "the device however its address is written";
  EXPECT_EQ(jobs[0]["Staged"], true);
  EXPECT_EQ(jobs[0]["Activated"], false);
  HistoryStore store(HistoryFile());
  const auto staged = store.LastStagedJob(device->Address());
  ASSERT_TRUE(staged);
  ASSERT_EQ(staged->Members.size(), kCallvaultApp.Members.size());
  EXPECT_EQ(staged->Members[0].Name, kCallvaultApp.Members[0].Name);
  EXPECT_FALSE(staged->Job.ActivationSent);
}

TEST_F(HistoryTest, AJobKilledDuringTheUploadLeavesWhatItDid) {
  // A copy of the usual application with other members, so that the offered versions still make
  // the device need it.
  OfferedUpdate large = kCallvaultApp;
  large.Members = {
      {"first.bin", std::string(1000, 'f')}, {"big.bin", std::string(4 * 1024 * 1024, 'b')}, {"last.bin", "l"}};
  source_->Add(large);
  // The slow reader keeps the 4 MiB member under way long enough for the polling below to catch it
  // half sent.
  auto device = StartSimDevice({.Extra = {"--throttle-read", "400000"}});
  auto args = Login(*device);
  args.insert(args.begin(), "update");
  args.insert(args.end(), {"--source", source_->Local(), "--activate", "yes"});
  const std::string err = home_->Path() + "/err";
  auto cli = StartCli(args, err);
  // Some of big.bin is recorded as sent: the job wrote its progress as it went.
  std::optional<HistoryJobWithMembers> cut;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    // Polling begins before the job has written anything, so the file may not be there yet.
    if (std::filesystem::exists(HistoryFile())) {
      HistoryStore store(HistoryFile());
      cut = store.LastJobEndedDuringUpload(device->Address());
      // The size is tested before index 1 is used. Waiting for bytes of big.bin ensures the kill
      // lands after first.bin was sent and before last.bin has begun.
      if (cut && cut->Members.size() == 3 && cut->Members[1].BytesSent > 0) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // SIGKILL cannot be caught, so the program gets no chance to tidy up and the history holds just
  // what was written before.
  ASSERT_EQ(kill(cli->Pid(), SIGKILL), 0);
  cli->Wait(std::chrono::seconds(30));

  HistoryStore store(HistoryFile());
  // Read again, because the job may have recorded more between the last poll and the kill.
  cut = store.LastJobEndedDuringUpload(device->Address());
  ASSERT_TRUE(cut) << "the killed job is the one that ended during the upload";
  EXPECT_EQ(cut->Job.Outcome, "");
  EXPECT_EQ(cut->Job.Ended, "");
  EXPECT_EQ(cut->Job.Stage, "upload");
  EXPECT_FALSE(cut->Job.Staged);
  ASSERT_EQ(cut->Members.size(), 3u);
  EXPECT_EQ(cut->Members[0].Sending, MemberSending::Whole);
  EXPECT_EQ(cut->Members[0].BytesConfirmed, 1000u);
  EXPECT_EQ(cut->Members[0].ConfirmedBy, MemberConfirmation::Size);
  // Sending tells how a member was sent, not that it arrived: the cut member is also Whole. What
  // marks it as cut is BytesSent below Size together with no confirmation.
  EXPECT_EQ(cut->Members[1].Sending, MemberSending::Whole);
  EXPECT_GT(cut->Members[1].BytesSent, 0u);
  EXPECT_LT(cut->Members[1].BytesSent, cut->Members[1].Size);
  EXPECT_EQ(cut->Members[1].ConfirmedBy, MemberConfirmation::None);
  EXPECT_EQ(cut->Members[2].Sending, MemberSending::Pending);
  // A lower bound: the 1000 bytes of first.bin plus the recorded part of big.bin. With 50000 bytes
  // of big.bin recorded, the job must show at least 51000.
  EXPECT_GE(cut->Job.BytesUploaded, 1000u + cut->Members[1].BytesSent);
}

// A row without an end is "running" only while its job still holds the
// device; a killed job's row says so, also while a later job has the device.
TEST_F(HistoryTest, ARunningJobIsToldApartFromAKilledOne) {
  OfferedUpdate large = kCallvaultApp;
  large.Members = {{"big.bin", std::string(4 * 1024 * 1024, 'b')}};
  source_->Add(large);
  auto device = StartSimDevice({.Extra = {"--throttle-read", "400000"}});
  auto args = Login(*device);
  args.insert(args.begin(), "update");
  args.insert(args.end(), {"--source", source_->Local(), "--activate", "yes"});
  // Starts an update and returns once the history holds it, uploading, as its jobs'th row.
  auto startUpdate = [&](const std::string& err, size_t jobs) {
    auto cli = StartCli(args, home_->Path() + "/" + err);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (std::filesystem::exists(HistoryFile())) {
        const auto listed = HistoryStore(HistoryFile()).Jobs({});
        // Jobs are listed newest first, so index 0 is the update just started. The row count keeps
        // an older row still at stage upload from being taken for it.
        if (listed.size() == jobs && listed[0].Stage == "upload") return cli;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the update never reached its upload";
    return cli;
  };
  // The states are read through the history command, since telling running from killed is what is
  // tested here.
  auto states = [&] {
    std::vector<std::string> listed;
    for (const auto& job : HistoryJson()) listed.push_back(job["State"]);
    return listed;
  };

  auto first = startUpdate("first-err", 1);
  EXPECT_EQ(states(), std::vector<std::string>{"running"}) << "a live job taken for a killed one";
  EXPECT_TRUE(Contains(Cli({"history"}).Out, "  update  running")) << Cli({"history"}).Out;
  // The wait after the kill matters: the next listing must be made when the process is really
  // gone.
  ASSERT_EQ(kill(first->Pid(), SIGKILL), 0);
  first->Wait(std::chrono::seconds(30));
  EXPECT_EQ(states(), std::vector<std::string>{"killed"}) << "a killed job still taken for a running one";
  EXPECT_TRUE(Contains(Cli({"history"}).Out, "  update  killed")) << Cli({"history"}).Out;
  auto csv = Lines(Cli({"history", "--csv"}).Out);
  ASSERT_EQ(csv.size(), 2u);
  // A carriage return left at the end of a line would defeat the ends_with checks below.
  for (auto& line : csv)
    if (line.ends_with('\r')) line.pop_back();
  EXPECT_TRUE(csv[0].ends_with(",Activated,State,tls,tls_fingerprint"))
      << "the existing columns stay where they were: " << csv[0];
  EXPECT_TRUE(csv[1].ends_with(",killed,false,")) << "a session in the clear: " << csv[1];

  // The killed row started well before the next job took the device.
  {
    // Saving the loaded row must replace it, not add one, because startUpdate next waits for
    // exactly two rows. The block closes the store before that job starts.
    HistoryStore store(HistoryFile());
    auto killed = store.Jobs({}).at(0);
    killed.Started = "2026-01-01T00:00:00.000Z";
    store.SaveJob(killed);
  }
  auto second = startUpdate("second-err", 2);
  EXPECT_EQ(states(), (std::vector<std::string>{"running", "killed"}))
      << "the device's next job made a killed row look alive";
  // The second update is left to finish, so its row gets an end while the killed one keeps its
  // state.
  EXPECT_EQ(second->Wait(std::chrono::seconds(120)), 0);
  EXPECT_EQ(states(), (std::vector<std::string>{"ended", "killed"}));
}

TEST_F(HistoryTest, AFleetsJobsRunningAtOnceAreEachRecorded) {
  source_->Add(kCallvaultApp);
  std::vector<std::unique_ptr<SimDevice>> devices;
  std::string csv = "address,user\n";
  for (int i = 0; i < 3; ++i) {
    devices.push_back(StartSimDevice());
    csv += devices.back()->Address() + "," + SimDevice::kUser + "\n";
  }
  const std::string fleet = home_->Path() + "/fleet.csv";
  WriteFile(fleet, csv);
  const auto run = Cli({"fleet", fleet, "--jobs", "3", "--source", source_->Local(), "--activate", "no"},
                       {{"DEVLIFT_PASSWORD", SimDevice::kPassword}});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  HistoryStore store(HistoryFile());
  // Jobs running side by side may finish in any order, so each is looked up by its device's
  // address and not by its place in the list.
  for (const auto& device : devices) {
    const auto staged = store.LastStagedJob(device->Address());
    ASSERT_TRUE(staged) << device->Address();
    EXPECT_EQ(staged->Job.Kind, "update");
    ASSERT_EQ(staged->Members.size(), kCallvaultApp.Members.size());
    // The shared copy's digest is of the archive all devices were given.
    EXPECT_EQ(staged->Members[0].ArchiveSha256, Sha256OfPath(source_->ArchivePath(kCallvaultApp)));
  }
}

TEST_F(HistoryTest, AHistoryThatCannotBeWrittenWarnsAndTheUpdateGoesOn) {
  source_->Add(kCallvaultApp);
  auto device = StartSimDevice();
  // A file where the history's folder belongs.
  WriteFile(home_->Path() + "/blocked", "x");
  auto args = Login(*device);
  args.insert(args.begin(), "update");
  args.insert(args.end(), {"--source", source_->Local(), "--activate", "yes", "--log", home_->Path() + "/logs"});
  // The state folder is a regular file here, so nothing can be created below it, even by root,
  // whom permission bits would not stop. The log folder lies elsewhere and stays writable.
  const auto run = Cli(args, {{"XDG_STATE_HOME", home_->Path() + "/blocked"}});
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_TRUE(Contains(run.Err, "warning: the job history is not written")) << run.Err;
  EXPECT_TRUE(Contains(run.Err, home_->Path() + "/blocked")) << "the warning names the place: " << run.Err;
  ExpectOnDevice(*device, kCallvaultApp);
  bool logged = false;
  for (const auto& entry : std::filesystem::directory_iterator(home_->Path() + "/logs"))
    logged = logged || Contains(ReadFile(entry.path()), "warning: the job history is not written");
  EXPECT_TRUE(logged) << "the job log has the warning too";
}

TEST_F(HistoryTest, CsvQuotesWhatNeedsItAndDatesAreChecked) {
  // A device answering with a comma, quotes and a formula in its model name.
  source_->Add(kCallvaultApp);
  auto device = StartSimDevice();
  ASSERT_EQ(Job("check", *device).ExitCode, 0);
  {
    // The name is put straight into the stored row, and the store is closed before the command
    // reads it.
    HistoryStore store(HistoryFile());
    auto job = store.Jobs({}).at(0);
    job.ModelName = "=HYPERLINK(\"x\"), 110";
    store.SaveJob(job);
  }
  const auto csv = Cli({"history", "--csv"});
  ASSERT_EQ(csv.ExitCode, 0) << csv.Err;
  const auto lines = Lines(csv.Out);
  ASSERT_EQ(lines.size(), 2u) << csv.Out;
  EXPECT_EQ(lines[0].rfind("Started,Ended,DeviceAddress,ModelName,OsVersion,OsLatestVersion,AppVersion,", 0), 0u)
      << lines[0];
  // The leading = gets an apostrophe so that a spreadsheet shows text instead of running a
  // formula. The comma and quotes then force quoting, with inner quotes doubled: =HYPERLINK("x"),
  // 110 becomes "'=HYPERLINK(""x""), 110".
  EXPECT_TRUE(Contains(lines[1], ",\"'=HYPERLINK(\"\"x\"\"), 110\",")) << lines[1];

  // fault says what went wrong if the case fails. jobs counts only when exitCode is 0, as a
  // refused command prints no list to parse.
  struct Case {
    const char* fault;
    std::vector<std::string> args;
    int exitCode;
    size_t jobs;
  } cases[] = {
      {"a date in the future lists old jobs", {"--since", "2999-01-01"}, 0, 0},
      {"a date in the past drops jobs", {"--since", "2000-01-01T00:00"}, 0, 1},
      {"a date that is no date is taken", {"--since", "yesterday"}, 2, 0},
      {"--json and --csv both taken", {"--csv"}, 2, 0},
      {"another device's jobs listed", {"--device", "127.0.0.2"}, 0, 0},
  };
  for (const auto& c : cases) {
    // Every case already asks for --json, so the one that adds --csv asks for both and must be
    // refused.
    std::vector<std::string> args = {"history", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto run = Cli(args);
    EXPECT_EQ(run.ExitCode, c.exitCode) << c.fault << ": " << run.Err;
    if (run.ExitCode == 0) {
      EXPECT_EQ(ParseJson(run.Out).size(), c.jobs) << c.fault;
    }
  }
}

TEST_F(HistoryTest, NoHistoryYetListsNothingAndCreatesNothing) {
  const auto run = Cli({"history", "--json"});
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  // An empty history is still valid JSON, an empty array, so a script reading it needs no special
  // case.
  EXPECT_EQ(ParseJson(run.Out), nlohmann::json::array());
  EXPECT_FALSE(std::filesystem::exists(HistoryFile()));
}

}  // namespace
}  // namespace devlift::test
