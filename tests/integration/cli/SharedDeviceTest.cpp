// A device shared by other jobs, tools and machines: a second job of the same
// device is refused while the first runs, a failed job stages nothing, and
// nothing is activated until every member on the device has been checked
// against the update's bytes. Each row checks what the device held at every
// activation it received.
#include <filesystem>
#include <functional>
#include <thread>

#include <sqlite3.h>

#include "CliFixture.h"
#include "history/HistoryStore.h"
#include "support/MinisignTool.h"

namespace devlift::test {
namespace {

// A large application member, so a throttled device is still taking it while a second job starts.
OfferedUpdate LargeApp() {
  OfferedUpdate app = kCallvaultApp;
  app.Members = {{"recorder.bin", RandomBytes(1024 * 1024, 7)}, {"prompts.dat", RandomBytes(20000, 8)}};
  return app;
}

class SharedDeviceTest : public CliTest {
 protected:
  std::vector<std::string> Args(const std::string& command, const SimDevice& device,
                                const std::vector<std::string>& extra) const {
    auto args = Login(device);
    args.insert(args.begin(), command);
    if (command == "update") args.insert(args.end(), {"--source", source_->Local()});
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  RunResult Run(const std::string& command, const SimDevice& device, const std::vector<std::string>& extra = {},
                const std::map<std::string, std::string>& env = {}) const {
    return Cli(Args(command, device, extra), env);
  }

  // An update in the background, once its upload is under way.
  std::unique_ptr<ChildProcess> StartUploading(const SimDevice& device, const std::string& activate) const {
    auto cli = StartCli(Args("update", device, {"--activate", activate}), home_->Path() + "/first-err");
    for (int i = 0; i < 600; ++i) {
      for (const auto& command : device.Events("command"))
        if (command["line"].rfind("STOR ", 0) == 0) return cli;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the first update never started its upload";
    return cli;
  }

  // Every activation the device received found each member as its last upload left it.
  static void ExpectWholeAtEveryActivation(const SimDevice& device, const std::vector<OfferedUpdate>& updates,
                                           size_t activations) {
    std::map<std::string, ArchiveMember> expected;
    for (const auto& update : updates)
      for (const auto& member : update.Members) expected[member.Name] = member;
    const auto received = device.Events("activation");
    EXPECT_EQ(received.size(), activations);
    for (const auto& activation : received) {
      const auto held = nlohmann::json::parse(activation["held"]);
      for (const auto& [name, member] : expected) {
        ASSERT_TRUE(held.contains(name)) << name << " was missing at an activation";
        EXPECT_EQ(held[name]["size"], member.Content.size()) << name;
        EXPECT_EQ(held[name]["sha256"], Sha256Hex(member.Content)) << name << " held other bytes at an activation";
      }
    }
  }

  // Same-size other bytes in place of the member, as another writer leaves them.
  static void Replace(const SimDevice& device, const std::string& name) {
    std::string bytes = ReadFile(device.PathOf(name));
    bytes[bytes.size() / 2] ^= 0x5a;
    WriteFile(device.PathOf(name), bytes);
  }

  // Holds the history in a transaction for the life of the object.
  class HeldHistory {
   public:
    HeldHistory(const std::string& path, const char* setup) {
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
      EXPECT_EQ(sqlite3_exec(db_, setup, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
    }
    ~HeldHistory() {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_close(db_);
    }

   private:
    sqlite3* db_ = nullptr;
  };
};

TEST_F(SharedDeviceTest, NothingIsActivatedOverFilesThatAreNotTheUpdates) {
  const std::string locked = "is being updated by another job (pid ";
  const OfferedUpdate app = LargeApp();
  struct Case {
    const char* fault;
    std::vector<std::string> device{};  // the simulated device's options
    OfferedUpdate os = kCallvaultOs, application{};
    // Runs the scenario; returns how many activations the device should have received.
    std::function<size_t(SimDevice&)> run;
  };
  auto concurrentUpdates = [&](bool secondSettings) {
    return [&, secondSettings](SimDevice& device) -> size_t {
      auto first = StartUploading(device, "yes");
      const size_t logins = device.Events("login").size();
      std::map<std::string, std::string> env;
      if (secondSettings) env = {{"XDG_CONFIG_HOME", home_->Path() + "/other"}};
      const auto second = Run("update", device, {"--activate", "yes"}, env);
      EXPECT_EQ(second.ExitCode, 1) << second.Err;
      EXPECT_TRUE(Contains(second.Err, device.Address() + " " + locked)) << second.Err;
      EXPECT_TRUE(Contains(second.Err, "; nothing was sent")) << second.Err;
      EXPECT_EQ(device.Events("login").size(), logins) << "the second update reached the device";
      EXPECT_EQ(first->Wait(std::chrono::seconds(120)), 0);
      return 1;
    };
  };
  const Case cases[] = {
      {.fault = "two updates of one device at once, one settings folder",
       .device = {"--throttle-read", "600000"},
       .application = app,
       .run = concurrentUpdates(false)},
      {.fault = "two updates of one device at once, two settings folders",
       .device = {"--throttle-read", "600000"},
       .application = app,
       .run = concurrentUpdates(true)},
      {.fault = "activate beside an update",
       .device = {"--throttle-read", "600000"},
       .application = app,
       .run = [&](SimDevice& device) -> size_t {
         auto update = StartUploading(device, "no");
         const auto activated = Run("activate", device);
         EXPECT_EQ(activated.ExitCode, 1) << activated.Err;
         EXPECT_TRUE(Contains(activated.Err, locked)) << activated.Err;
         EXPECT_TRUE(device.Events("activation").empty()) << "activated during an upload";
         EXPECT_EQ(update->Wait(std::chrono::seconds(120)), 0);
         const auto later = Run("activate", device);
         EXPECT_EQ(later.ExitCode, 0) << later.Err;
         return 1;
       }},
      {.fault = "a failed second archive after the first part went up",
       .application =
           [] {
             OfferedUpdate wrong = kCallvaultApp;
             wrong.Password = "not-the-archive-password";
             return wrong;
           }(),
       .run = [&](SimDevice& device) -> size_t {
         const auto update = Run("update", device, {"--activate", "no", "--json"});
         EXPECT_EQ(update.ExitCode, 1) << update.Err;
         EXPECT_EQ(ParseJson(update.Out)["Staged"], false);
         EXPECT_FALSE(HistoryStore(HistoryFile()).LastStagedJob(device.Address())) << "a failed job staged";
         const auto activated = Run("activate", device);
         EXPECT_EQ(activated.ExitCode, 1) << activated.Err;
         EXPECT_TRUE(Contains(activated.Err, "Nothing is staged for ")) << activated.Err;
         return 0;
       }},
      {.fault = "a staged member replaced by same-size bytes on a device without digests",
       .run = [&](SimDevice& device) -> size_t {
         EXPECT_EQ(Run("update", device, {"--activate", "no"}).ExitCode, 0);
         Replace(device, "rootfs.img");
         const auto activated = Run("activate", device);
         EXPECT_EQ(activated.ExitCode, 1) << activated.Err;
         EXPECT_TRUE(Contains(activated.Err, "rootfs.img (read back, differs")) << activated.Err;
         EXPECT_TRUE(Contains(activated.Err, "Update the device again")) << activated.Err;
         return 0;
       }},
      {.fault = "a staged member replaced by same-size bytes on a device with XCRC",
       .device = {"--xcrc"},
       .run = [&](SimDevice& device) -> size_t {
         EXPECT_EQ(Run("update", device, {"--activate", "no"}).ExitCode, 0);
         Replace(device, "rootfs.img");
         const auto activated = Run("activate", device);
         EXPECT_EQ(activated.ExitCode, 1) << activated.Err;
         EXPECT_TRUE(Contains(activated.Err, "rootfs.img differs on the device")) << activated.Err;
         return 0;
       }},
      {.fault = "a resumed update over a confirmed member that was replaced",
       .application =
           [] {
             OfferedUpdate wrong = kCallvaultApp;
             wrong.Password = "not-the-archive-password";
             return wrong;
           }(),
       .run = [&](SimDevice& device) -> size_t {
         // The OS part goes up and is confirmed; the job fails on the application's archive.
         EXPECT_EQ(Run("update", device, {"--activate", "no"}).ExitCode, 1);
         Replace(device, "rootfs.img");
         source_->Add(kCallvaultApp);
         const auto resumed = Run("update", device, {"--activate", "yes", "--json"});
         EXPECT_EQ(resumed.ExitCode, 0) << resumed.Err;
         const auto uploaded = ParseJson(resumed.Out)["Uploaded"];
         for (const auto& member : uploaded)
           if (member["Name"] == "rootfs.img") EXPECT_EQ(member["Transfer"], "sent") << "a replaced member skipped";
         return 1;
       }},
      {.fault = "a history held exclusive",
       .run = [&](SimDevice& device) -> size_t {
         { HistoryStore created(HistoryFile()); }
         const HeldHistory held(HistoryFile(),
                                "BEGIN EXCLUSIVE; INSERT INTO jobs(kind, started, device_address)"
                                " VALUES('held', '', '');");
         const auto update = Run("update", device, {"--activate", "yes"});
         EXPECT_EQ(update.ExitCode, 0) << update.Err;
         EXPECT_TRUE(Contains(update.Err, "warning: the job history is not written")) << update.Err;
         const auto activated = Run("activate", device);
         EXPECT_EQ(activated.ExitCode, 1) << "activated without its history: " << activated.Err;
         return 1;
       }},
      {.fault = "a rollback-journal history with a writer",
       .run = [&](SimDevice& device) -> size_t {
         const HeldHistory held(HistoryFile(),
                                "PRAGMA journal_mode=DELETE; BEGIN IMMEDIATE;"
                                " CREATE TABLE other(x); INSERT INTO other VALUES(1);");
         const auto update = Run("update", device, {"--activate", "yes"});
         EXPECT_EQ(update.ExitCode, 0) << update.Err;
         EXPECT_TRUE(Contains(update.Err, "warning: the job history is not written")) << update.Err;
         return 1;
       }},
      {.fault = "a member name in both archives",
       .os =
           [] {
             OfferedUpdate os = kCallvaultOs;
             os.Members.push_back({"common.cfg", "the OS part's copy"});
             return os;
           }(),
       .application =
           [] {
             OfferedUpdate application = kCallvaultApp;
             application.Members.push_back({"common.cfg", "the application's own copy"});
             return application;
           }(),
       .run = [&](SimDevice& device) -> size_t {
         EXPECT_EQ(Run("update", device, {"--activate", "no"}).ExitCode, 0);
         const auto activated = Run("activate", device);
         EXPECT_EQ(activated.ExitCode, 0) << activated.Err;
         EXPECT_EQ(Run("update", device, {"--activate", "yes", "--force"}).ExitCode, 0);
         return 2;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    SetUp();
    source_->Add(c.os);
    source_->Add(c.application.Members.empty() ? kCallvaultApp : c.application);
    auto device = StartSimDevice({.Extra = c.device});
    const size_t activations = c.run(*device);
    OfferedUpdate finalApp = c.application.Members.empty() ? kCallvaultApp : c.application;
    if (finalApp.Password != kCallvaultApp.Password) finalApp = kCallvaultApp;
    ExpectWholeAtEveryActivation(*device, {c.os, finalApp}, activations);
  }
}

}  // namespace
}  // namespace devlift::test
