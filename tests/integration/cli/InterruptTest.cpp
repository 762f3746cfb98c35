// A signal while a member is being stored: the device must see an aborted
// transfer, never a normal end it would take as a whole (shorter) file, and
// nothing is activated.
#include <signal.h>

#include <filesystem>
#include <thread>

#include "CliFixture.h"

namespace devlift::test {
namespace {

// Several MiB on a slow reader: the kernel cannot have queued the whole member.
OfferedUpdate LargeApp() {
  OfferedUpdate update = kCallvaultApp;
  update.Members = {{"big.bin", std::string(4 * 1024 * 1024, 'b')}, {"prompts.dat", "hello"}};
  return update;
}

class InterruptTest : public CliTest {
 protected:
  std::string Err() const { return home_->Path() + "/err"; }

  // Waits until standard error shows the text, then a moment more so the transfer is under way.
  void AwaitStage(const std::string& text) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!Contains(ReadFileOr(Err()), text) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(Contains(ReadFileOr(Err()), text)) << ReadFileOr(Err());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }

  static std::string ReadFileOr(const std::string& path) { return Exists(path) ? ReadFile(path) : std::string(); }

  // The device notes a reset transfer a moment after the program has moved on.
  static std::vector<SimEvent> AwaitEvents(const SimDevice& device, const std::string& kind) {
    for (int i = 0; i < 100 && device.Events(kind).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return device.Events(kind);
  }
};

TEST_F(InterruptTest, ASignalDuringAnUploadResetsItAndActivatesNothing) {
  source_->Add(LargeApp());
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    auto device = StartSimDevice({.Extra = {"--throttle-read", "400000"}});
    auto args = Login(*device);
    args.insert(args.begin(), "update");
    args.insert(args.end(), {"--source", source_->Local(), "--activate", "yes"});
    // Each run writes its own standard error: an earlier run's lines must not look like this one's.
    std::filesystem::remove(Err());
    auto cli = StartCli(args, Err());
    AwaitStage("Uploading big.bin");
    ASSERT_EQ(kill(cli->Pid(), signal), 0);
    ReadOutput(*cli);
    EXPECT_EQ(cli->Wait(std::chrono::seconds(60)), 1);
    EXPECT_TRUE(Contains(ReadFile(Err()), "Interrupted during the upload of big.bin")) << ReadFile(Err());
    const auto incomplete = AwaitEvents(*device, "upload_incomplete");
    ASSERT_EQ(incomplete.size(), 1u);
    EXPECT_EQ(incomplete[0]["name"], "big.bin");
    EXPECT_TRUE(UploadedNames(*device).empty()) << "the cut file must not count as received";
    EXPECT_TRUE(device->Events("activation").empty());
  }
}

TEST_F(InterruptTest, TheJsonOfAnInterruptedUpdateNamesTheMemberSentInPart) {
  source_->Add(LargeApp());
  auto device = StartSimDevice({.Extra = {"--throttle-read", "400000"}});
  auto args = Login(*device);
  args.insert(args.begin(), "update");
  args.insert(args.end(), {"--source", source_->Local(), "--activate", "yes", "--json"});
  auto cli = StartCli(args, Err());
  AwaitStage("Uploading big.bin");
  ASSERT_EQ(kill(cli->Pid(), SIGINT), 0);
  const std::string out = ReadOutput(*cli);
  EXPECT_EQ(cli->Wait(std::chrono::seconds(60)), 1);
  const auto json = ParseJson(out);
  EXPECT_TRUE(json["Uploaded"].empty()) << json.dump(2);
  ASSERT_EQ(json["PartlyUploaded"].size(), 1u) << json.dump(2);
  EXPECT_EQ(json["PartlyUploaded"][0]["Name"], "big.bin");
  EXPECT_GT(json["PartlyUploaded"][0]["BytesSent"].get<uint64_t>(), 0u);
  EXPECT_LT(json["PartlyUploaded"][0]["BytesSent"].get<uint64_t>(), 4u * 1024 * 1024);
}

}  // namespace
}  // namespace devlift::test
