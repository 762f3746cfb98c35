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
  // The 1 MiB member comes first, so a second job started after the first STOR still finds the
  // upload running.
  app.Members = {{"recorder.bin", RandomBytes(1024 * 1024, 7)}, {"prompts.dat", RandomBytes(20000, 8)}};
  return app;
}

// The text stops before the number because the pid differs on each run; the rows look for it as a
// part of the message.
constexpr char kLocked[] = "is being updated by another job (pid ";

// The application's archive with a password it does not open with: a job fails after the OS part went up.
OfferedUpdate UnreadableApp() {
  OfferedUpdate wrong = kCallvaultApp;
  // The password is the one change from kCallvaultApp. The test body recognises these rows by that
  // difference when it picks the bytes to expect.
  wrong.Password = "not-the-archive-password";
  return wrong;
}

// Case::run takes a reference to the fixture, while the fixture takes Case as its parameter type,
// so one of them has to be declared ahead.
class SharedDeviceTest;

// One way a shared device has been given files that were not the update's.
struct Case {
  // GoogleTest builds the test's name from this, so it must be unique among the rows and consist
  // of letters, digits or underscores.
  const char* name;                   // the test's name: the fault it catches
  const char* fault;                  // the same, in words
  // The default initializers let a row leave out what it does not change: no device options here,
  // and the usual OS part below.
  std::vector<std::string> device{};  // the simulated device's options
  // An application without members stands for kCallvaultApp; the test body makes that substitution
  // both when it offers the update and when it checks the bytes.
  OfferedUpdate os = kCallvaultOs, application{};
  // Runs the scenario; returns how many activations the device should have received.
  std::function<size_t(SharedDeviceTest&, SimDevice&)> run;
};

// GoogleTest finds this overload through the argument's namespace and prints the fault in words
// where it would otherwise dump the bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.fault; }

class SharedDeviceTest : public CliTest, public ::testing::WithParamInterface<Case> {
 public:
  // Every row, built when the tests are registered (after the update constants exist).
  static std::vector<Case> Cases();

 protected:
  std::vector<std::string> Args(const std::string& command, const SimDevice& device,
                                const std::vector<std::string>& extra) const {
    auto args = Login(device);
    args.insert(args.begin(), command);
    // An update gets the local source by itself; other commands get no --source, so the check row
    // passes its own among the extra arguments.
    if (command == "update") args.insert(args.end(), {"--source", source_->Local()});
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  RunResult Run(const std::string& command, const SimDevice& device, const std::vector<std::string>& extra = {},
                const std::map<std::string, std::string>& env = {}) const {
    // This returns when the command has ended. A job that must run beside another is started with
    // StartUploading first.
    return Cli(Args(command, device, extra), env);
  }

  // An update in the background, once its upload is under way.
  std::unique_ptr<ChildProcess> StartUploading(const SimDevice& device, const std::string& activate) const {
    // With "no" the update only stages its members, which lets a row tell its own later activation
    // from the update's.
    auto cli = StartCli(Args("update", device, {"--activate", activate}), home_->Path() + "/first-err");
    for (int i = 0; i < 600; ++i) {
      // The device's own log is polled, so a returned process is known to have reached its first
      // STOR. The limit is 600 rounds of 50 ms, at least 30 seconds.
      for (const auto& command : device.Events("command"))
        if (command["line"].rfind("STOR ", 0) == 0) return cli;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // FAIL() returns without a value and cannot be used in a function that returns one. The
    // failure is recorded and the process handed back, so callers can still wait for it.
    ADD_FAILURE() << "the first update never started its upload";
    return cli;
  }

  // While an update of the device uploads, second runs: it fails without a word to the device, and the update
  // ends well. What second printed, for its own checks.
  RunResult RefusedBesideAnUpdate(const SimDevice& device, const std::function<RunResult()>& second) const {
    auto first = StartUploading(device, "yes");
    // The first update has already sent a STOR, so its login is in this count; a higher count
    // after the second command means that the second one logged in.
    const size_t logins = device.Events("login").size();
    const RunResult refused = second();
    EXPECT_EQ(refused.ExitCode, 1) << refused.Err;
    EXPECT_EQ(device.Events("login").size(), logins) << "the second job reached the device";
    // The refusal must not disturb the running job, which still has to end with exit code 0 within
    // two minutes.
    EXPECT_EQ(first->Wait(std::chrono::seconds(120)), 0);
    return refused;
  }

  // Every activation the device received found each member as its last upload left it.
  static void ExpectWholeAtEveryActivation(const SimDevice& device, const std::vector<OfferedUpdate>& updates,
                                           size_t activations) {
    std::map<std::string, ArchiveMember> expected;
    for (const auto& update : updates)
      for (const auto& member : update.Members) expected[member.Name] = member;
    const auto received = device.Events("activation");
    // EXPECT rather than ASSERT, so a wrong number of activations still lets the contents of those
    // received be checked. With zero received, this is the one check made.
    EXPECT_EQ(received.size(), activations);
    for (const auto& activation : received) {
      // The event carries the files held at that moment as JSON text inside a string, so it needs
      // a parse of its own.
      const auto held = nlohmann::json::parse(activation["held"]);
      for (const auto& [name, member] : expected) {
        // This must stop the function: held is const, and reading a missing key of a const
        // nlohmann::json object with [] is undefined.
        ASSERT_TRUE(held.contains(name)) << name << " was missing at an activation";
        EXPECT_EQ(held[name]["size"], member.Content.size()) << name;
        EXPECT_EQ(held[name]["sha256"], Sha256Hex(member.Content)) << name << " held other bytes at an activation";
      }
    }
  }

  // Same-size other bytes in place of the member, as another writer leaves them.
  static void Replace(const SimDevice& device, const std::string& name) {
    std::string bytes = ReadFile(device.PathOf(name));
    // XOR with a value other than zero changes the byte whatever it was, and the size stays the
    // same, so comparing sizes cannot notice it. The member must not be empty.
    bytes[bytes.size() / 2] ^= 0x5a;
    WriteFile(device.PathOf(name), bytes);
  }

  // A transaction that keeps every other connection out of the history.
  static constexpr char kExclusive[] =
      "BEGIN EXCLUSIVE; INSERT INTO jobs(kind, started, device_address) VALUES('held', '', '');";

  // Holds the history in a transaction for the life of the object.
  class HeldHistory {
   public:
    HeldHistory(const std::string& path, const char* setup) {
      // A row may hold the history before any command has run, when its folder does not exist yet
      // and SQLite would not create it.
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
      // The setup text begins a transaction and never commits it, so its lock lasts as long as
      // this connection. EXPECT is used because ASSERT cannot be used in a constructor.
      EXPECT_EQ(sqlite3_exec(db_, setup, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
    }
    ~HeldHistory() {
      // The rollback discards what the setup wrote inside the transaction and releases the lock
      // before the connection closes.
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_close(db_);
    }

   private:
    sqlite3* db_ = nullptr;
  };
};

std::vector<Case> SharedDeviceTest::Cases() {
  const OfferedUpdate app = LargeApp();
  // Builds the scenario for two rows that differ in one setting. The flag is captured by value
  // because the returned function runs long after this call has ended.
  auto concurrentUpdates = [](bool secondSettings) {
    return [secondSettings](SharedDeviceTest& t, SimDevice& device) -> size_t {
      std::map<std::string, std::string> env;
      // The second job gets a settings folder of its own, so the refusal cannot depend on both
      // jobs sharing one.
      if (secondSettings) env = {{"XDG_CONFIG_HOME", t.home_->Path() + "/other"}};
      const auto second = t.RefusedBesideAnUpdate(device, [&] {
        return t.Run("update", device, {"--activate", "yes"}, env);
      });
      EXPECT_TRUE(Contains(second.Err, device.Address() + " " + kLocked)) << second.Err;
      EXPECT_TRUE(Contains(second.Err, "; nothing was sent")) << second.Err;
      // The refused job adds no activation, so the first update's is the one to expect.
      return 1;
    };
  };
  // Fields that a row does not name keep the defaults from Case, and the rows must name them in
  // the order in which Case declares them.
  return {
      {.name = "TwoUpdatesOfOneDeviceAtOnceWithOneSettingsFolder",
       .fault = "two updates of one device at once, one settings folder",
       .device = {"--throttle-read", "600000"},
       .application = app,
       .run = concurrentUpdates(false)},
      {.name = "TwoUpdatesOfOneDeviceAtOnceWithTwoSettingsFolders",
       .fault = "two updates of one device at once, two settings folders",
       .device = {"--throttle-read", "600000"},
       .application = app,
       .run = concurrentUpdates(true)},
      {.name = "ActivateBesideAnUpdate",
       .fault = "activate beside an update",
       .device = {"--throttle-read", "600000"},
       .application = app,
       .run = [](SharedDeviceTest& t, SimDevice& device) -> size_t {
         // This update leaves activation to the row, so an activation seen while it uploads can
         // only come from the command that should be refused.
         auto update = t.StartUploading(device, "no");
         const auto activated = t.Run("activate", device);
         EXPECT_EQ(activated.ExitCode, 1) << activated.Err;
         EXPECT_TRUE(Contains(activated.Err, kLocked)) << activated.Err;
         EXPECT_TRUE(device.Events("activation").empty()) << "activated during an upload";
         // The upload has to end before the next line, which shows that the same activate command
         // succeeds once the device is free.
         EXPECT_EQ(update->Wait(std::chrono::seconds(120)), 0);
         const auto later = t.Run("activate", device);
         EXPECT_EQ(later.ExitCode, 0) << later.Err;
         return 1;
       }},
      {.name = "AFleetsDeviceBesideAnUpdate",
       .fault = "a fleet's device that another job is updating",
       .device = {"--throttle-read", "600000"},
       .application = app,
       .run = [](SharedDeviceTest& t, SimDevice& device) -> size_t {
         const std::string fleetFile = t.home_->Path() + "/fleet.csv";
         WriteFile(fleetFile, "address,user\n" + device.Address() + "," + SimDevice::kUser + "\n");
         // The fleet's exit code of 1 and its missing login are checked inside the helper; what is
         // left for this row is how the refusal is reported for the device.
         const auto fleet = t.RefusedBesideAnUpdate(device, [&] {
           return t.Cli({"fleet", fleetFile, "--source", t.source_->Local(), "--activate", "yes", "--json"},
                        {{"DEVLIFT_PASSWORD", SimDevice::kPassword}});
         });
         const auto lines = Lines(fleet.Out);
         EXPECT_EQ(lines.size(), 1u) << fleet.Out;
         // ASSERT cannot be used in a function that returns a count, so an empty output is kept
         // from being indexed by this test instead.
         if (!lines.empty()) {
           const auto ended = ParseJson(lines[0]);
           EXPECT_EQ(ended["Outcome"], "failed") << fleet.Out;
           EXPECT_TRUE(Contains(ended["ErrorText"], device.Address() + " " + kLocked)) << fleet.Out;
         }
         return 1;
       }},
      {.name = "ACheckBesideAnUpdate",
       .fault = "a check while another job is updating the device",
       .device = {"--throttle-read", "600000"},
       .application = app,
       .run = [](SharedDeviceTest& t, SimDevice& device) -> size_t {
         const auto checked = t.RefusedBesideAnUpdate(device, [&] {
           // The source is given here because Args adds it for the update command alone.
           return t.Run("check", device, {"--source", t.source_->Local()});
         });
         EXPECT_TRUE(Contains(checked.Err, kLocked)) << checked.Err;
         return 1;
       }},
      {.name = "AnUpdateThatWaitsForTheDevice",
       .fault = "an update told to wait that does not wait, or runs beside the first",
       .device = {"--throttle-read", "600000"},
       .application = app,
       .run = [](SharedDeviceTest& t, SimDevice& device) -> size_t {
         auto first = t.StartUploading(device, "yes");
         // This call blocks until the second job has both waited and finished; the option gives it
         // up to 120 for the first one to let go.
         const auto second = t.Run("update", device, {"--activate", "yes", "--force", "--wait-for-device", "120"});
         EXPECT_EQ(second.ExitCode, 0) << second.Err;
         EXPECT_EQ(first->Wait(std::chrono::seconds(120)), 0);
         // The first job's members alone went up before its activation: the second waited for it.
         size_t before = 0;
         // The events are walked in the device's order up to the first activation. If the second
         // job had uploaded beside the first, its members would raise the count above the OS
         // part's members plus the two of LargeApp().
         for (const auto& event : device.Events()) {
           if (event.Kind == "activation") break;
           if (event.Kind == "upload") ++before;
         }
         EXPECT_EQ(before, kCallvaultOs.Members.size() + LargeApp().Members.size()) << "the jobs ran side by side";
         // Both jobs activate, one after the other.
         return 2;
       }},
      {.name = "AFailedSecondArchiveAfterTheFirstPartWentUp",
       .fault = "a failed second archive after the first part went up",
       .application = UnreadableApp(),
       .run = [](SharedDeviceTest& t, SimDevice& device) -> size_t {
         const auto update = t.Run("update", device, {"--activate", "no", "--json"});
         EXPECT_EQ(update.ExitCode, 1) << update.Err;
         // The failed job still prints its JSON, and it must say there that nothing is staged,
         // although the OS part is already on the device.
         EXPECT_EQ(ParseJson(update.Out)["Staged"], false);
         // The history has to agree with the JSON, since the activate command that follows must
         // find no staged job for this device.
         EXPECT_FALSE(HistoryStore(t.HistoryFile()).LastStagedJob(device.Address())) << "a failed job staged";
         const auto activated = t.Run("activate", device);
         EXPECT_EQ(activated.ExitCode, 1) << activated.Err;
         EXPECT_TRUE(Contains(activated.Err, "Nothing is staged for ")) << activated.Err;
         return 0;
       }},
      {.name = "AStagedMemberReplacedBySameSizeBytesWithoutDigests",
       .fault = "a staged member replaced by same-size bytes on a device without digests",
       .run = [](SharedDeviceTest& t, SimDevice& device) -> size_t {
         EXPECT_EQ(t.Run("update", device, {"--activate", "no"}).ExitCode, 0);
         // The change comes after the update has ended well, so the activate command has to look
         // at the device again and cannot rely on what the update confirmed.
         Replace(device, "rootfs.img");
         const auto activated = t.Run("activate", device);
         EXPECT_EQ(activated.ExitCode, 1) << activated.Err;
         // This device is started without --hash or --xcrc, so the message must say that the
         // member was read back.
         EXPECT_TRUE(Contains(activated.Err, "rootfs.img (read back, differs")) << activated.Err;
         EXPECT_TRUE(Contains(activated.Err, "Update the device again")) << activated.Err;
         return 0;
       }},
      {.name = "AStagedMemberReplacedBySameSizeBytesWithXcrc",
       .fault = "a staged member replaced by same-size bytes on a device with XCRC",
       .device = {"--xcrc"},
       .run = [](SharedDeviceTest& t, SimDevice& device) -> size_t {
         EXPECT_EQ(t.Run("update", device, {"--activate", "no"}).ExitCode, 0);
         Replace(device, "rootfs.img");
         const auto activated = t.Run("activate", device);
         EXPECT_EQ(activated.ExitCode, 1) << activated.Err;
         // With XCRC the message is the shorter one, without a read back, which tells this row's
         // path from the one before.
         EXPECT_TRUE(Contains(activated.Err, "rootfs.img differs on the device")) << activated.Err;
         return 0;
       }},
      {.name = "AResumedUpdateOverAConfirmedMemberThatWasReplaced",
       .fault = "a resumed update over a confirmed member that was replaced",
       .application = UnreadableApp(),
       .run = [](SharedDeviceTest& t, SimDevice& device) -> size_t {
         // The OS part goes up and is confirmed; the job fails on the application's archive.
         EXPECT_EQ(t.Run("update", device, {"--activate", "no"}).ExitCode, 1);
         // The history still lists this member as confirmed while the device now holds other bytes
         // of the same size, so neither record nor size gives the change away.
         Replace(device, "rootfs.img");
         // From here the source has an application archive that opens, so the next run can get
         // past the point where the first one failed.
         t.source_->Add(kCallvaultApp);
         const auto resumed = t.Run("update", device, {"--activate", "yes", "--json"});
         EXPECT_EQ(resumed.ExitCode, 0) << resumed.Err;
         const auto uploaded = ParseJson(resumed.Out)["Uploaded"];
         // Without this flag the loop would pass unnoticed if the member were missing from the
         // list altogether.
         bool listed = false;
         for (const auto& member : uploaded) {
           if (member["Name"] != "rootfs.img") continue;
           listed = true;
           EXPECT_EQ(member["Transfer"], "sent") << "a replaced member skipped";
         }
         EXPECT_TRUE(listed) << uploaded.dump();
         return 1;
       }},
      {.name = "AHistoryHeldExclusive",
       .fault = "a history held exclusive",
       .run = [](SharedDeviceTest& t, SimDevice& device) -> size_t {
         { HistoryStore created(t.HistoryFile()); }
         // The history is created and closed on the line above first, because the setup inserts
         // into the jobs table and would fail on a new file.
         const HeldHistory held(t.HistoryFile(), kExclusive);
         const auto update = t.Run("update", device, {"--activate", "yes"});
         // A history that cannot be written costs the update a warning, not its success.
         EXPECT_EQ(update.ExitCode, 0) << update.Err;
         EXPECT_TRUE(Contains(update.Err, "warning: the job history is not written")) << update.Err;
         const auto activated = t.Run("activate", device);
         // An activation depends on the record of what was staged, so without the history it has
         // to refuse. The one activation counted below is the update's own.
         EXPECT_EQ(activated.ExitCode, 1) << "activated without its history: " << activated.Err;
         return 1;
       }},
      {.name = "ALockedHistoryBeforeAResume",
       .fault = "a resume built on a history it cannot read",
       .application = UnreadableApp(),
       .run = [](SharedDeviceTest& t, SimDevice& device) -> size_t {
         // The OS part goes up and is confirmed; the job fails on the application's archive.
         EXPECT_EQ(t.Run("update", device, {"--activate", "no"}).ExitCode, 1);
         t.source_->Add(kCallvaultApp);
         // The hold begins after the first run has recorded its confirmed members, so there is
         // something to resume from that the next run cannot read.
         const HeldHistory held(t.HistoryFile(), kExclusive);
         const auto update = t.Run("update", device, {"--activate", "yes", "--json"});
         EXPECT_EQ(update.ExitCode, 0) << update.Err;
         EXPECT_TRUE(Contains(update.Err, "warning: the job history is not written")) << update.Err;
         const auto uploaded = ParseJson(update.Out)["Uploaded"];
         // An empty list would let the loop below pass without checking a single member.
         EXPECT_FALSE(uploaded.empty()) << update.Out;
         for (const auto& member : uploaded)
           EXPECT_EQ(member["Transfer"], "sent") << member["Name"] << " was built on a history that was not read";
         return 1;
       }},
      {.name = "ARollbackJournalHistoryWithAWriter",
       .fault = "a rollback-journal history with a writer",
       .run = [](SharedDeviceTest& t, SimDevice& device) -> size_t {
         // The journal mode has to be set before the transaction starts. BEGIN IMMEDIATE then
         // takes the write lock but, unlike the exclusive rows, leaves other connections able to
         // read.
         const HeldHistory held(t.HistoryFile(),
                                "PRAGMA journal_mode=DELETE; BEGIN IMMEDIATE;"
                                " CREATE TABLE other(x); INSERT INTO other VALUES(1);");
         const auto update = t.Run("update", device, {"--activate", "yes"});
         EXPECT_EQ(update.ExitCode, 0) << update.Err;
         EXPECT_TRUE(Contains(update.Err, "warning: the job history is not written")) << update.Err;
         return 1;
       }},
      {.name = "AMemberNameInBothArchives",
       .fault = "a member name in both archives",
       .os =
           [] {
             // A lambda called on the spot lets the member be added within a single initializer,
             // as a row has no room for statements.
             OfferedUpdate os = kCallvaultOs;
             os.Members.push_back({"common.cfg", "the OS part's copy"});
             return os;
           }(),
       .application =
           [] {
             OfferedUpdate application = kCallvaultApp;
             // The two copies differ in length as well as in bytes, 18 against 26, so whichever is
             // on the device can be told from the other.
             application.Members.push_back({"common.cfg", "the application's own copy"});
             return application;
           }(),
       .run = [](SharedDeviceTest& t, SimDevice& device) -> size_t {
         EXPECT_EQ(t.Run("update", device, {"--activate", "no"}).ExitCode, 0);
         // Activation checks the device against the update. It must expect the application's copy
         // of the shared name, or it would refuse a device that is in order.
         const auto activated = t.Run("activate", device);
         EXPECT_EQ(activated.ExitCode, 0) << activated.Err;
         // The whole way is repeated in one command, so the name is met both by a separate
         // activate and by an update that activates by itself; hence two activations.
         EXPECT_EQ(t.Run("update", device, {"--activate", "yes", "--force"}).ExitCode, 0);
         return 2;
       }},
  };
}

// The second argument turns each row's name into the last part of the test's name, as in
// Faults/SharedDeviceTest.NothingIsActivatedOverFilesThatAreNotTheUpdates/AHistoryHeldExclusive.
INSTANTIATE_TEST_SUITE_P(Faults, SharedDeviceTest, ::testing::ValuesIn(SharedDeviceTest::Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Each row on a device of its own, so ctest runs the rows side by side.
TEST_P(SharedDeviceTest, NothingIsActivatedOverFilesThatAreNotTheUpdates) {
  const Case& c = GetParam();
  SCOPED_TRACE(c.fault);
  // The source is filled before the row runs, and a row may add a corrected application later, as
  // the two resuming rows do.
  source_->Add(c.os);
  source_->Add(c.application.Members.empty() ? kCallvaultApp : c.application);
  auto device = StartSimDevice({.Extra = c.device});
  // The row does its own checks and returns the number of activations, which is compared with the
  // device's log at the end.
  const size_t activations = c.run(*this, *device);
  OfferedUpdate finalApp = c.application.Members.empty() ? kCallvaultApp : c.application;
  // An archive with the wrong password never reaches the device. Where such a row activates at
  // all, it has offered kCallvaultApp by then, so those are the bytes to expect.
  if (finalApp.Password != kCallvaultApp.Password) finalApp = kCallvaultApp;
  // The OS part comes first in the list, so the application's copy wins for a name that both
  // contain.
  ExpectWholeAtEveryActivation(*device, {c.os, finalApp}, activations);
}

}  // namespace
}  // namespace devlift::test
