// An update killed during its upload and run again: what the first run got
// onto the device whole is not sent again, the member that was cut is
// continued from the device's size and checked, and anything the device
// refuses or holds otherwise is sent whole.
#include <signal.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "CliFixture.h"
#include "history/HistoryStore.h"

namespace devlift::test {
namespace {

// Five members; the third is large enough that a slow device is still taking it when the job is killed.
OfferedUpdate FiveMembers() {
  // Copying kCallvaultApp and replacing its members keeps the rest of the offer as that constant
  // has it, its password included.
  OfferedUpdate update = kCallvaultApp;
  // The order is fixed by the tests below: KillDuringThird and the checks read index 2 and look
  // for "three.bin" by name, and each row's transfers list follows the same five positions.
  update.Members = {{"one.bin", RandomBytes(3000, 1)},
                    {"two.bin", RandomBytes(5000, 2)},
                    {"three.bin", RandomBytes(2 * 1024 * 1024, 3)},
                    {"four.bin", RandomBytes(7000, 4)},
                    {"five.bin", RandomBytes(900, 5)}};
  return update;
}

class ResumeTest : public CliTest {
 protected:
  // The tests open and delete the same file that the command under test writes, so this path must
  // match the one the command derives from its home folder.
  std::string HistoryFile() const { return home_->Path() + "/state/Merolux/Devlift/history.sqlite3"; }

  // The command name goes in front of the login arguments and the options behind them, so callers
  // can still append options such as --json at the end.
  std::vector<std::string> UpdateArgs(const SimDevice& device) const {
    auto args = Login(device);
    args.insert(args.begin(), "update");
    args.insert(args.end(), {"--source", source_->Local(), "--activate", "yes"});
    return args;
  }

  // Runs an update and kills it (SIGKILL) once the history shows the third
  // member under way; returns when the device has let go of its part.
  void KillDuringThird(const SimDevice& device) {
    auto cli = StartCli(UpdateArgs(device), home_->Path() + "/killed-err");
    // A steady clock keeps the 60 second limit independent of changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool underWay = false;
    while (!underWay && std::chrono::steady_clock::now() < deadline) {
      // Until the command has made its history there is nothing to read, and the poll must not
      // open a store on the path before that.
      if (std::filesystem::exists(HistoryFile())) {
        // The store lives for one round of the loop, so the test has no history open while it
        // sleeps or when the command is killed.
        HistoryStore store(HistoryFile());
        const auto cut = store.LastJobEndedDuringUpload(device.Address());
        // The tests run left to right: a job must exist and list five members before index 2 is
        // read. More than zero bytes sent means that the first two members are past and the third
        // has begun.
        underWay = cut && cut->Members.size() == 5 && cut->Members[2].BytesSent > 0;
      }
      if (!underWay) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A failed ASSERT leaves this helper but not the test that called it, which is why the callers
    // ask HasFatalFailure() right afterwards.
    ASSERT_TRUE(underWay) << "the third member never started";
    // SIGKILL cannot be caught, so the command gets no chance to tidy up or to write a last word
    // to its history.
    ASSERT_EQ(kill(cli->Pid(), SIGKILL), 0);
    cli->Wait(std::chrono::seconds(30));
    // What was queued still arrives; the part is the device's once its transfer ended.
    for (int i = 0; i < 600; ++i) {
      // Either event shows that the transfer is over. If the member arrived whole after all, the
      // caller's check of the held size against the full size stops the test.
      for (const char* kind : {"upload", "upload_incomplete"})
        for (const auto& event : device.Events(kind))
          if (event["name"] == "three.bin") return;
      // 600 rounds of 50 ms give the device at least 30 seconds to finish with what was queued.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "the device never ended the cut transfer";
  }

  // The command lines the device received from event index from on.
  static std::vector<std::string> CommandsSince(const SimDevice& device, size_t from) {
    std::vector<std::string> lines;
    const auto events = device.Events("command");
    // Starting at the count taken before the second run leaves out the killed run's commands. If
    // nothing has arrived since, the loop does not run and the list is empty.
    for (size_t i = from; i < events.size(); ++i) lines.push_back(events[i]["line"]);
    return lines;
  }

  static bool Sent(const std::vector<std::string>& commands, const std::string& line) {
    // The whole line has to match, so a REST with another offset does not count as the expected
    // one.
    return std::find(commands.begin(), commands.end(), line) != commands.end();
  }
};

// Each row cuts an upload on a new device, may alter what was left, and updates again. The outcome
// is then compared in four places that must agree: the JSON, standard error, the commands the
// device received and the history.
TEST_F(ResumeTest, AKilledUpdateRunAgainSendsOnlyWhatIsMissingAndChecksIt) {
  const OfferedUpdate update = FiveMembers();
  source_->Add(update);
  const uint64_t bigSize = update.Members[2].Content.size();
  struct Case {
    const char* fault;  // what goes wrong when the case fails
    std::vector<std::string> deviceOptions;
    // A row with nullptr leaves this function empty, and an empty std::function tests false, so
    // the loop skips the step.
    std::function<void(const SimDevice&)> tamper;  // after the kill
    std::vector<std::string> extraArgs;
    std::vector<std::string> transfers;  // "Transfer" of each member in the JSON
    MemberConfirmation thirdConfirmedBy;
  } cases[] = {
      {"a confirmed member is sent again, or the cut one from the start",
       {},
       nullptr,
       {},
       {"skipped", "skipped", "continued", "sent", "sent"},
       MemberConfirmation::ReadBack},
      {"a device's HASH is not used to check the continued member",
       {"--hash"},
       nullptr,
       {},
       {"skipped", "skipped", "continued", "sent", "sent"},
       MemberConfirmation::Hash},
      {"a device's XCRC is not used to check the continued member",
       {"--xcrc"},
       nullptr,
       {},
       {"skipped", "skipped", "continued", "sent", "sent"},
       MemberConfirmation::Hash},
      {"a refused REST leaves the cut member cut",
       {"--refuse-rest"},
       nullptr,
       {},
       {"skipped", "skipped", "sent", "sent", "sent"},
       MemberConfirmation::Size},
      {"a STOR refused after REST leaves the cut member cut",
       {"--refuse-stor-after-rest"},
       nullptr,
       {},
       {"skipped", "skipped", "sent", "sent", "sent"},
       MemberConfirmation::Size},
      {"a member changed on the device (other size) is skipped",
       {},
       [](const SimDevice& device) { WriteFile(device.PathOf("one.bin"), "changed"); },
       {},
       {"sent", "skipped", "continued", "sent", "sent"},
       MemberConfirmation::ReadBack},
      {"a cut member whose bytes changed on the device is continued unchecked",
       {},
       [](const SimDevice& device) {
         std::string part = ReadFile(device.PathOf("three.bin"));
         // Flipping bits in one byte leaves the size as it was, so the member is still tried from
         // the same offset. The difference shows up when the bytes are checked, and the row
         // expects a whole transfer after that.
         part[10] = static_cast<char>(part[10] ^ 0x55);
         WriteFile(device.PathOf("three.bin"), part);
       },
       {},
       {"skipped", "skipped", "sent", "sent", "sent"},
       MemberConfirmation::Size},
      {"a member all sent but killed before the device confirmed it is sent again",
       {},
       [this](const SimDevice& device) {
         // What a kill between its last byte and its SIZE answer leaves in the history.
         HistoryStore store(HistoryFile());
         auto cut = store.LastJobEndedDuringUpload(device.Address());
         ASSERT_TRUE(cut);
         HistoryMember& two = cut->Members[1];
         // BytesSent is left alone, so the record says that the member was sent but never
         // confirmed. The file on the device is complete, hence "skipped" in this row.
         two.ConfirmedBy = MemberConfirmation::None;
         two.BytesConfirmed = 0;
         store.SaveMember(two);
       },
       {},
       {"skipped", "skipped", "continued", "sent", "sent"},
       MemberConfirmation::ReadBack},
      {"--no-resume builds on the cut upload",
       {},
       nullptr,
       {"--no-resume"},
       {"sent", "sent", "sent", "sent", "sent"},
       MemberConfirmation::Size},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    // Without this the earlier rows' jobs would remain, and the count of two jobs at the end of
    // the loop would fail. Removing a file that does not exist yet is no error.
    std::filesystem::remove(HistoryFile());
    auto options = c.deviceOptions;
    // The slow reading is added to each row's own options, because the kill has to land while the
    // third member is still on its way.
    options.insert(options.end(), {"--throttle-read", "400000"});
    auto device = StartSimDevice({.Extra = options});
    KillDuringThird(*device);
    if (HasFatalFailure()) return;
    // The size is taken after the device closed the part and before any tampering. It is the
    // offset expected in REST, in the messages and in the history.
    const uint64_t held = std::filesystem::file_size(device->PathOf("three.bin"));
    ASSERT_GT(held, 0u);
    ASSERT_LT(held, bigSize) << "the kill came too late to leave a cut member";
    if (c.tamper) c.tamper(*device);

    // Counted after the killed run has ended, so commands from this index on belong to the second
    // run.
    const size_t before = device->Events("command").size();
    auto args = UpdateArgs(*device);
    args.push_back("--json");
    args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
    const auto run = Cli(args);
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const auto json = ParseJson(run.Out);
    EXPECT_EQ(json["Activated"], true);
    ExpectOnDevice(*device, update);
    // One activation in total also shows that the killed run did not activate anything.
    EXPECT_EQ(device->Events("activation").size(), 1u);

    const auto commands = CommandsSince(*device, before);
    const auto& uploaded = json["Uploaded"];
    ASSERT_EQ(uploaded.size(), 5u) << json.dump(2);
    for (size_t i = 0; i < 5; ++i) {
      const std::string& name = update.Members[i].Name;
      SCOPED_TRACE(name);
      EXPECT_EQ(uploaded[i]["Name"], name);
      EXPECT_EQ(uploaded[i]["Transfer"], c.transfers[i]);
      // A continued member is expected to have its STOR too, following the REST; a skipped one
      // must have none.
      EXPECT_EQ(Sent(commands, "STOR " + name), c.transfers[i] != "skipped") << "STOR " << name;
      // Standard error says what was not sent whole, and from where.
      EXPECT_EQ(Contains(run.Err, name + " already on the device, skipped\n"), c.transfers[i] == "skipped") << run.Err;
      // This can be true for the third member alone. With a refused REST it is true while the
      // transfer is "sent", so both messages below are expected; with --no-resume it is false and
      // neither is.
      const bool tried = i == 2 && Sent(commands, "REST " + std::to_string(held));
      EXPECT_EQ(Contains(run.Err, name + " continues from byte " + std::to_string(held) + " of "), tried) << run.Err;
      EXPECT_EQ(Contains(run.Err, name + " could not be continued; it is sent whole\n"),
                tried && c.transfers[i] == "sent")
          << run.Err;
    }
    const bool continued = c.transfers[2] == "continued";
    if (continued) {
      EXPECT_EQ(uploaded[2]["ContinuedFrom"], held);
    }
    // The cut member is tried from the device's size unless resuming is off.
    EXPECT_EQ(Sent(commands, "REST " + std::to_string(held)), c.extraArgs.empty());

    // The history holds how each member got there and what this run sent.
    HistoryStore store(HistoryFile());
    const auto jobs = store.Jobs({});
    ASSERT_EQ(jobs.size(), 2u);
    // The first job listed has to be the second run, as its members are compared with what that
    // run reported.
    const auto members = store.Members(jobs[0].Id);
    ASSERT_EQ(members.size(), 5u);
    const MemberSending expected[] = {MemberSending::Whole, MemberSending::Continued, MemberSending::Skipped};
    for (size_t i = 0; i < 5; ++i) {
      const auto& t = c.transfers[i];
      // The JSON words map to the array above: "sent" to Whole, "continued" to Continued and
      // anything else to Skipped.
      EXPECT_EQ(members[i].Sending, t == "sent" ? expected[0] : t == "continued" ? expected[1] : expected[2]) << i;
      // A skipped member counts as fully confirmed as well, although this run sent none of its
      // bytes.
      EXPECT_EQ(members[i].BytesConfirmed, members[i].Size) << i;
      if (t == "skipped") {
        EXPECT_EQ(members[i].BytesSent, 0u) << i;
      }
    }
    EXPECT_EQ(members[2].ConfirmedBy, c.thirdConfirmedBy);
    if (continued) {
      EXPECT_EQ(members[2].ContinuedFrom, held);
      // With 800000 bytes held, for example, 2097152 - 800000 = 1297152 bytes are sent by this
      // run.
      EXPECT_EQ(members[2].BytesSent, bigSize - held);
    }
  }
}

// The upload is cut under the update command and picked up by the fleet command, so both have to
// find the same unfinished job for the device's address.
TEST_F(ResumeTest, AFleetBuildsOnTheCutUploadOfItsDevice) {
  const OfferedUpdate update = FiveMembers();
  source_->Add(update);
  auto device = StartSimDevice({.Extra = {"--throttle-read", "400000"}});
  KillDuringThird(*device);
  if (HasFatalFailure()) return;
  const uint64_t held = std::filesystem::file_size(device->PathOf("three.bin"));
  const std::string fleet = home_->Path() + "/fleet.csv";
  // The file names the address and user; the password reaches the command through its environment
  // instead.
  WriteFile(fleet, "address,user\n" + device->Address() + "," + SimDevice::kUser + "\n");
  const auto run = Cli({"fleet", fleet, "--source", source_->Local(), "--activate", "yes", "--json"},
                       {{"DEVLIFT_PASSWORD", SimDevice::kPassword}});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  const auto lines = Lines(run.Out);
  ASSERT_EQ(lines.size(), 1u) << run.Out;
  const auto uploaded = ParseJson(lines[0])["Uploaded"];
  ASSERT_EQ(uploaded.size(), 5u) << lines[0];
  // The same result as an untampered row of the test above, now read from the single JSON line
  // that the fleet prints for its one device.
  const char* transfers[] = {"skipped", "skipped", "continued", "sent", "sent"};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(uploaded[i]["Transfer"], transfers[i]) << i;
  EXPECT_EQ(uploaded[2]["ContinuedFrom"], held);
  ExpectOnDevice(*device, update);
  EXPECT_EQ(device->Events("activation").size(), 1u);
}

}  // namespace
}  // namespace devlift::test
