// devlift-cli check and update, run as programs against simulated devices.
#include <filesystem>
#include <functional>
#include <set>

#include "CliFixture.h"
#include "support/LoopbackServers.h"

// Case rows name only the fields they use; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace fs = std::filesystem;

namespace devlift::test {
namespace {

// Compared exactly, both as InfoText in the JSON record and as a line of the text output, so a
// change of wording in the program has to be made here too.
const char kNotActivated[] =
    "The update is not yet activated. The update can be activated by pressing the Disc button on the device.";
// The InfoText expected once the device has confirmed the activation. The two literals join into
// one string, and the space after "wait" at the end of the first keeps the words apart.
const char kActivated[] =
    "Manually select 'Stop' on the device when 'Update finished' is displayed on the display of the device, or wait "
    "5 minutes. After that, the device will reset.";

// Gathers the member names of a JSON object as a set, so that a comparison ignores their order yet
// shows missing and surplus names alike. Only the top level is read, not the members of nested
// objects.
std::set<std::string> Keys(const nlohmann::json& json) {
  std::set<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.insert(key);
  return keys;
}

// The complete record that check prints with --json. Tests compare the whole set for equality, so
// a field added to or dropped from the record must be changed here as well; update's record is
// built from this set plus its own fields.
const std::set<std::string> kRecordKeys = {
    "DeviceAddress",     "UserName",   "PassiveMode",   "ForceUpdate",  "SourceLocation",     "ProxyServer",
    "ProxyPort",         "DeviceKind", "CpuType",       "CpuClock",     "DiskKind",           "DeviceModel",
    "Enclosure",         "HasCdDrive", "HasCodec",      "HasSdCard",    "ModelName",          "AppVersion",
    "OsVersion",         "OsName",     "AppDescriptor", "OsDescriptor", "OsLatestVersion",    "AppLatestVersion",
    "OsUpdateAvailable", "ErrorText",  "DeviceReport",  "Outcome",      "AppUpdateAvailable", "Detail",
    "Warnings",
};

// Adds nothing to CliTest. A fixture class of its own gives these tests their own suite name, so
// they can be filtered and reported apart from the update tests.
class CheckCommandTest : public CliTest {};

// Both packages in the folder are newer than what the device runs, so the report has to show an
// operating system block, an application block and a closing summary line.
TEST_F(CheckCommandTest, TextShowsBothLabelsWithTheirMemoLines) {
  source_->Add(kCallvaultOs);
  source_->Add(kCallvaultApp);
  auto device = StartSimDevice();
  auto args = Login(*device);
  // The command word goes in front of the options that Login returned, because devlift-cli expects
  // COMMAND first.
  args.insert(args.begin(), "check");
  args.insert(args.end(), {"--source", source_->Local()});
  const auto result = Cli(args);
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  // The whole of standard output is compared, so spacing counts: memo lines are indented by two
  // spaces, a blank line separates the two blocks, and the summary follows the application block
  // without one.
  EXPECT_EQ(result.Out,
            "Operation System: CVA-OS\n"
            "Version on device: 4.1.0.0\n"
            "Version in directory: 4.2.0.0\n"
            "  Faster boot.\n"
            "  New network stack.\n"
            "  (Update File=CVAi64hd.ini)\n"
            "\n"
            "Application: Callvault 110\n"
            "Version on device: 6.0.0.0\n"
            "Version in directory: 6.1.0.0\n"
            "  Longer recordings.\n"
            "  (Update File=CV110.ini)\n"
            "Callvault 110 at " +
                device->Address() +
                ": OS 4.1.0.0 \u2192 4.2.0.0 offered, application 6.0.0.0 \u2192 6.1.0.0 offered\n");
  // Progress belongs on standard error. Together with the exact comparison above, this shows that
  // it does not leak into the report.
  EXPECT_TRUE(Contains(result.Err, "Checking current version of device: Connecting to " + device->Address()));
  // A check installs nothing and logs in once.
  EXPECT_TRUE(UploadedNames(*device).empty());
  EXPECT_EQ(device->Events("login").size(), 1u);
}

// Sets --force and --passive so that both flags can be read back as true, and offers only the
// operating system so that one record shows a package with an update beside one without.
TEST_F(CheckCommandTest, JsonHoldsTheRecordByFieldNameButNeverThePassword) {
  source_->Add(kCallvaultOs);
  // This CPU line carries no enclosure marker, so the Enclosure value of 2 expected below has to
  // come from the B.19 that the extra switch puts on the device.
  auto device = StartSimDevice({.CpuLine = "CPU AT91R40008 64MHz", .Extra = {"--with-b19"}});
  auto args = Login(*device);
  args.insert(args.begin(), "check");
  args.insert(args.end(), {"--source", source_->Local(), "--force", "--passive", "--json"});
  const auto result = Cli(args);
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  const auto json = ParseJson(result.Out);
  // Equality of the whole set also catches a new field nobody meant to publish. The search for the
  // password at the end complements it by looking at values, whatever field or stream they might
  // appear in.
  EXPECT_EQ(Keys(json), kRecordKeys);
  EXPECT_EQ(json["Outcome"], "offer");
  EXPECT_EQ(json["DeviceAddress"], device->Address());
  EXPECT_EQ(json["UserName"], SimDevice::kUser);
  EXPECT_EQ(json["PassiveMode"], true);
  EXPECT_EQ(json["ForceUpdate"], true);
  EXPECT_EQ(json["SourceLocation"], source_->Local());
  EXPECT_EQ(json["DeviceKind"], 1);
  EXPECT_EQ(json["DeviceModel"], 1);
  EXPECT_EQ(json["CpuType"], 2);
  EXPECT_EQ(json["CpuClock"], 2);
  EXPECT_EQ(json["DiskKind"], 1);
  EXPECT_EQ(json["Enclosure"], 2) << "B.19 on the device";
  EXPECT_EQ(json["ModelName"], "Callvault 110");
  EXPECT_EQ(json["OsName"], "CVA-OS");
  EXPECT_EQ(json["OsVersion"], "4.1.0.0");
  EXPECT_EQ(json["AppVersion"], "6.0.0.0");
  EXPECT_EQ(json["OsDescriptor"], "CVAi64hd.ini");
  // The name is filled in although the folder holds no such file: it follows from the device, not
  // from what the source offers.
  EXPECT_EQ(json["AppDescriptor"], "CV110.ini");
  EXPECT_EQ(json["OsLatestVersion"], "4.2.0.0");
  EXPECT_EQ(json["OsUpdateAvailable"], true);
  // Stays false even though the run was given --force, since forcing cannot offer an application
  // for which there is no descriptor.
  EXPECT_EQ(json["AppUpdateAvailable"], false) << "no application descriptor in the source";
  EXPECT_EQ(json["ErrorText"], "");
  // Three plain strings in braces make a JSON array, so the order of the reported lines is checked
  // too.
  EXPECT_EQ(json["DeviceReport"],
            nlohmann::json({"226-CVA-OS 4.1.0.0 build 42", "CPU AT91R40008 64MHz", "Hard Disk 40 GB"}));
  // Joining both streams lets one search cover the record and the progress messages.
  EXPECT_FALSE(Contains(result.Out + result.Err, SimDevice::kPassword));
}

// Runs each row twice against the same device, first as text and then with --json, and expects the
// same exit code from both.
TEST_F(CheckCommandTest, OutcomesAndExitCodes) {
  source_->Add(kCallvaultOs);
  source_->Add(kCallvaultApp);
  const int closedPort = FreeLoopbackPort();
  // The rows fix the exit codes: 0 when the job finished, 1 when it failed, 3 when a question was
  // left unanswered. An offer, nothing to do and a device that cannot be upgraded all give 0, so a
  // script has to read Outcome to tell them apart.
  struct Case {
    const char* name;
    std::string command;
    DeviceProfile kind;
    std::vector<std::string> options;
    int exitCode;
    std::string outcome;
    std::string shown;  // part of the text output (stdout) or, for failures, of stderr
  } cases[] = {
      {.name = "check with an offer",
       .command = "check",
       .exitCode = 0,
       .outcome = "offer",
       .shown = "Version in directory: 4.2.0.0"},
      {.name = "no storage marker: not upgradable",
       .command = "check",
       .kind = {.ReportLines = {"Memory 64MB"}},
       .exitCode = 0,
       .outcome = "not-upgradable",
       .shown = "Callvault 110 version 4.1.0.0\nThis device version cannot be upgraded automatically."},
      {.name = "update with nothing newer",
       .command = "update",
       .kind = {.OsVersion = "4.2.0.0", .AppVersion = "6.1.0.0"},
       .exitCode = 0,
       .outcome = "nothing-to-do",
       .shown = "Version on device: 4.2.0.0"},
      {.name = "login refused",
       .command = "check",
       .kind = {.Extra = {"--refuse-login"}},
       .exitCode = 1,
       .outcome = "failed",
       .shown = "Password or username wrong"},
      {.name = "CD question without an answer",
       .command = "check",
       .kind = kFaxhavenAsking,
       .exitCode = 3,
       .outcome = "cancelled",
       .shown = "The CD drive question was cancelled."},
      {.name = "CD question answered yes",
       .command = "check",
       .kind = kFaxhavenAsking,
       .options = {"--cd-drive", "yes"},
       .exitCode = 0,
       .outcome = "offer",
       .shown = "Operation System: FHB-OS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = StartSimDevice(c.kind);
    std::vector<std::string> args = {c.command};
    for (const auto& arg : Login(*device)) args.push_back(arg);
    args.insert(args.end(), {"--source", source_->Local()});
    // The row's options come after the common ones, so a row such as the one with --cd-drive only
    // has to state what differs.
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto text = Cli(args);
    EXPECT_EQ(text.ExitCode, c.exitCode) << text.Err;
    // Any code other than 0 sends the search to standard error, so the cancelled question with its
    // 3 is looked up there just like the refused login with its 1.
    EXPECT_TRUE(Contains(c.exitCode == 0 ? text.Out : text.Err, c.shown)) << text.Out << text.Err;

    args.push_back("--json");
    const auto json = Cli(args);
    EXPECT_EQ(json.ExitCode, c.exitCode);
    // The record is expected on standard output for failed and cancelled runs too, so a script can
    // parse it whatever the exit code.
    EXPECT_EQ(ParseJson(json.Out)["Outcome"], c.outcome);
    EXPECT_TRUE(UploadedNames(*device).empty());
  }

  // Nothing listens: the job fails with the connection's text.
  const auto unreachable = Cli({"check", "--ip", "127.0.0.1:" + std::to_string(closedPort), "--user", "u", "--password",
                                "p", "--source", source_->Local()});
  EXPECT_EQ(unreachable.ExitCode, 1);
  EXPECT_TRUE(Contains(unreachable.Err, "Connecting to 127.0.0.1:" + std::to_string(closedPort) + " failed."))
      << unreachable.Err;
}

// A missing descriptor is a warning and not a failure. The exit code stays 0, text mode prints one
// line per file on standard error, and the JSON record lists the same sentences without the
// "warning: " prefix.
TEST_F(CheckCommandTest, AFolderWithoutTheDevicesDescriptorsNamesEachFileItLacks) {
  // The folders are declared before the source that writes into one of them. Locals are destroyed
  // in reverse order, so osOnly outlives partial.
  TempDir empty, osOnly;
  LocalUpdateSource partial(osOnly.Path());
  partial.Add(kCallvaultOs);
  source_->Add(kCallvaultOs);
  source_->Add(kCallvaultApp);
  struct Case {
    const char* name;
    std::string folder;
    // Listed with the operating system's descriptor before the application's, since the
    // comparisons below are sensitive to order.
    std::vector<std::string> missing;
  } cases[] = {
      {"neither descriptor", empty.Path(), {"CVAi64hd.ini", "CV110.ini"}},
      {"the application's missing", partial.Local(), {"CV110.ini"}},
      {"both there", source_->Local(), {}},
  };
  // One device can serve all rows because a check installs nothing; between runs only the folder
  // changes.
  auto device = StartSimDevice({});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"check"};
    for (const auto& arg : Login(*device)) args.push_back(arg);
    args.insert(args.end(), {"--source", c.folder});
    const auto text = Cli(args);
    EXPECT_EQ(text.ExitCode, 0) << text.Err;
    std::vector<std::string> warned;
    // Standard error also carries progress lines, so the warnings are picked out by their wording.
    // Comparing the resulting list as a whole still catches a warning printed twice or one that no
    // row expects.
    for (const auto& line : Lines(text.Err))
      if (Contains(line, " is not in ")) warned.push_back(line);
    std::vector<std::string> expected;
    for (const auto& name : c.missing) expected.push_back("warning: " + name + " is not in " + c.folder);
    EXPECT_EQ(warned, expected) << text.Err;

    args.push_back("--json");
    const auto json = ParseJson(Cli(args).Out);
    std::vector<std::string> listed;
    for (const auto& name : c.missing) listed.push_back(name + " is not in " + c.folder);
    // The vector is converted to a JSON array for the comparison, so the row with both files
    // present demands an empty array rather than null.
    EXPECT_EQ(json["Warnings"], listed);
  }
}

// Adds no package to the source, because the descriptor name depends only on the device and the
// answer. The check is still expected to exit with 0.
TEST_F(CheckCommandTest, CdDriveAnswerChoosesTheDescriptor) {
  struct Case {
    const char* answer;
    const char* descriptor;
  } cases[] = {{"yes", "FHBcd.ini"}, {"no", "FHBno.ini"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    auto device = StartSimDevice(kFaxhavenAsking);
    auto args = Login(*device);
    args.insert(args.begin(), "check");
    args.insert(args.end(), {"--source", source_->Local(), "--cd-drive", c.answer, "--json"});
    const auto result = Cli(args);
    ASSERT_EQ(result.ExitCode, 0) << result.Err;
    const auto json = ParseJson(result.Out);
    EXPECT_EQ(json["OsDescriptor"], c.descriptor);
    // The answer is wrapped in std::string so that its text is compared; two char pointers would
    // be compared by address.
    EXPECT_EQ(json["HasCdDrive"], std::string(c.answer) == "yes");
  }
}

// Covers the order in which a password is looked up: the option first, then DEVLIFT_PASSWORD. With
// neither, the login goes ahead and fails with 1, which is not the 2 used for wrong usage.
TEST_F(CheckCommandTest, PasswordFromTheEnvironmentUnlessGiven) {
  source_->Add(kCallvaultOs);
  auto device = StartSimDevice();
  struct Case {
    const char* name;
    std::vector<std::string> passwordOption;
    std::map<std::string, std::string> env;
    int exitCode;
  } cases[] = {
      {.name = "DEVLIFT_PASSWORD alone", .env = {{"DEVLIFT_PASSWORD", SimDevice::kPassword}}, .exitCode = 0},
      {.name = "--password wins over a wrong DEVLIFT_PASSWORD",
       .passwordOption = {"--password", SimDevice::kPassword},
       .env = {{"DEVLIFT_PASSWORD", "wrong"}},
       .exitCode = 0},
      {.name = "neither: an empty password is refused", .exitCode = 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written out by hand instead of taken from Login, so that the password can come only from the
    // row's option or environment.
    std::vector<std::string> args = {"check",          "--ip",     device->Address(), "--user",
                                     SimDevice::kUser, "--source", source_->Local()};
    args.insert(args.end(), c.passwordOption.begin(), c.passwordOption.end());
    const auto result = Cli(args, c.env);
    EXPECT_EQ(result.ExitCode, c.exitCode) << result.Err;
  }
}

// The environment names an address where nothing answers, so a successful run proves that --server
// took precedence. The last run drops the option and has to fail, which proves that the
// environment was read at all.
TEST_F(CheckCommandTest, ServerOptionOverridesTheEnvironmentAndTheBuild) {
  HttpTestServer server(sourceDir_->Path());
  source_->Add(kCallvaultOs, server.BaseUrl());
  source_->Add(kCallvaultApp, server.BaseUrl());
  auto device = StartSimDevice();
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/";
  // Relies on BaseUrl ending in a slash. Both spellings of the address must work, so the program
  // has to cope with a missing slash when it builds file addresses.
  std::string withoutSlash = server.BaseUrl();
  withoutSlash.pop_back();
  for (const auto& serverOption : {server.BaseUrl(), withoutSlash}) {
    SCOPED_TRACE(serverOption);
    auto args = Login(*device);
    args.insert(args.begin(), "check");
    args.insert(args.end(), {"--server", serverOption, "--json"});
    const auto result = Cli(args, {{"DEVLIFT_UPDATE_SERVER", nowhere}});
    ASSERT_EQ(result.ExitCode, 0) << result.Err;
    const auto json = ParseJson(result.Out);
    EXPECT_EQ(json["OsLatestVersion"], "4.2.0.0");
    EXPECT_EQ(json["SourceLocation"], "");
  }
  // Without --server the environment's address is used, and nothing answers there.
  auto args = Login(*device);
  args.insert(args.begin(), "check");
  const auto failed = Cli(args, {{"DEVLIFT_UPDATE_SERVER", nowhere}});
  EXPECT_EQ(failed.ExitCode, 1);
  // The final slash is cut off before searching, so the check holds whether the message shows the
  // bare host and port or a longer address below it.
  EXPECT_TRUE(Contains(failed.Err, nowhere.substr(0, nowhere.size() - 1))) << failed.Err;
}

// Wrong usage has its own exit code, 2, so that scripts can tell a mistyped command from a job
// that failed with 1. The message goes to standard error.
TEST_F(CheckCommandTest, WrongUsageExitsTwoBeforeAnyDeviceIsContacted) {
  auto device = StartSimDevice();
  // The parent folder exists and only the last part does not, so the message has to be about this
  // very path.
  const std::string notAFolder = sourceDir_->Path() + "/missing";
  // Most rows carry the address of a running device, so a program that went on despite the mistake
  // would have something to connect to.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"no --ip", {"check", "--user", "u"}, "devlift-cli check: --ip is required"},
      {"no --user", {"check", "--ip", device->Address()}, "devlift-cli check: --user is required"},
      {"unknown option", {"check", "--ip", device->Address(), "--user", "u", "--bogus"}, "unknown option '--bogus'"},
      {"--activate is update's",
       {"check", "--ip", device->Address(), "--user", "u", "--activate", "yes"},
       "unknown option '--activate'"},
      {"--activate maybe",
       {"update", "--ip", device->Address(), "--user", "u", "--activate", "maybe"},
       "--activate: wants yes or no, not 'maybe'"},
      {"--cd-drive 1",
       {"check", "--ip", device->Address(), "--user", "u", "--cd-drive", "1"},
       "--cd-drive: wants yes or no, not '1'"},
      {"a flag with a value",
       {"check", "--ip", device->Address(), "--user", "u", "--json=yes"},
       "--json takes no value"},
      {"an option without its value",
       {"check", "--ip", device->Address(), "--user", "u", "--log"},
       "--log: 1 required DIR missing"},
      {"a stray argument",
       {"update", "--ip", device->Address(), "--user", "u", "extra"},
       "unexpected argument 'extra'"},
      {"--source that is no folder",
       {"check", "--ip", device->Address(), "--user", "u", "--source", notAFolder},
       "--source: " + notAFolder + " is not a folder"},
      {"--server that is no web address",
       {"check", "--ip", device->Address(), "--user", "u", "--server", "ftp://x/"},
       "--server: wants an http:// or https:// address"},
      {"--proxy with a port that is no number",
       {"check", "--ip", device->Address(), "--user", "u", "--proxy", "h:x"},
       "--proxy: wants HOST[:PORT] with a port from 1 to 65535"},
      {"unknown command", {"chekc"}, "unknown command 'chekc'"},
      {"no command", {}, "usage: devlift-cli COMMAND"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = Cli(c.args);
    EXPECT_EQ(result.ExitCode, 2);
    EXPECT_TRUE(Contains(result.Err, c.message)) << result.Err;
    EXPECT_EQ(result.Out, "");
  }
  // Checked once after the loop: the device is shared, so its log covers every row.
  EXPECT_TRUE(device->Events("login").empty());
}

// Each command has a help text of its own. The absent lists guard against options leaking from one
// command into another, such as --jobs, which belongs to fleet alone.
TEST_F(CheckCommandTest, HelpDescribesEachCommandsOwnOptions) {
  struct Case {
    const char* command;
    std::vector<std::string> present, absent;
  } cases[] = {
      {"check",
       {"--ip HOST[:PORT]", "--cd-drive yes|no", "--log DIR", "--verbose", "exit codes"},
       {"--activate", "--jobs"}},
      {"update", {"--ip HOST[:PORT]", "--activate yes|no", "--json", "--verbose"}, {"--jobs"}},
      {"fleet", {"devlift-cli fleet FILE", "--jobs N", "--check-only", "--activate yes|no"}, {"--ip", "--verbose"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const auto result = Cli({c.command, "--help"});
    EXPECT_EQ(result.ExitCode, 0);
    // With 0 as the start position, rfind can match only at the very beginning, which makes this a
    // test that the output starts with the usage line.
    EXPECT_EQ(result.Out.rfind(std::string("usage: devlift-cli ") + c.command, 0), 0u) << result.Out;
    for (const auto& text : c.present) EXPECT_TRUE(Contains(result.Out, text)) << text;
    for (const auto& text : c.absent) EXPECT_FALSE(Contains(result.Out, text)) << text;
  }
  // Help that was asked for exits with 0, whereas a call without any command exits with 2, as the
  // usage test above expects.
  const auto top = Cli({"--help"});
  EXPECT_EQ(top.ExitCode, 0);
  for (const char* command : {"check", "update", "fleet"}) EXPECT_TRUE(Contains(top.Out, command)) << command;
}

// Fetches over HTTP because downloads are what produce progress lines. Those end in "bytes", as in
// "90000 of 90000 bytes", so the word must not appear when only descriptors are fetched.
TEST_F(CheckCommandTest, ACheckShowsNoProgressBarsForTheDescriptors) {
  HttpTestServer server(sourceDir_->Path());
  source_->Add(kCallvaultOs, server.BaseUrl());
  source_->Add(kCallvaultApp, server.BaseUrl());
  auto device = StartSimDevice();
  auto args = Login(*device);
  args.insert(args.begin(), "check");
  args.insert(args.end(), {"--server", server.BaseUrl()});
  const auto result = Cli(args);
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  EXPECT_FALSE(Contains(result.Err, "bytes")) << result.Err;
}

class UpdateCommandTest : public CliTest {};

// Follows a complete update from the download to the files on the device. The server and its
// packages are shared by the rows, while the answer and the kind of device vary.
TEST_F(UpdateCommandTest, FromTheServerWithEachActivationAnswer) {
  HttpTestServer server(sourceDir_->Path());
  source_->Add(kCallvaultOs, server.BaseUrl());
  source_->Add(kCallvaultApp, server.BaseUrl());
  struct Case {
    const char* name;
    std::vector<std::string> options;
    bool activated;
    std::string infoText;
    std::string key;
  } cases[] = {
      {.name = "--activate yes on a desktop",
       .options = {"--activate", "yes"},
       .activated = true,
       .infoText = kActivated,
       .key = "[K]20593137"},
      {.name = "--activate yes on a 19-inch rack",
       .options = {"--activate", "yes"},
       .activated = true,
       .infoText = kActivated,
       .key = "[K]2059300262"},
      {.name = "--activate no", .options = {"--activate", "no"}, .activated = false, .infoText = kNotActivated},
      {.name = "no answer and no terminal: no", .activated = false, .infoText = kNotActivated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceProfile kind;
    // The rack row is recognised by the key it expects, so that key stands in two places and both
    // must change together.
    if (c.key == "[K]2059300262") {
      // No enclosure marker: the B.19 probe finds the rack.
      kind.CpuLine = "CPU AT91R40008 64MHz";
      kind.Extra = {"--with-b19"};
    }
    // Each row needs a new device because the checks below count its events and list its uploads;
    // earlier rows would add to both.
    auto device = StartSimDevice(kind);
    auto args = Login(*device);
    args.insert(args.begin(), "update");
    args.insert(args.end(), {"--server", server.BaseUrl(), "--json"});
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto result = Cli(args);
    ASSERT_EQ(result.ExitCode, 0) << result.Err;
    // A closing progress line per download, sized by the descriptor, and none for the descriptor fetched before it.
    const std::string osSize = std::to_string(fs::file_size(source_->ArchivePath(kCallvaultOs)));
    EXPECT_TRUE(Contains(result.Err, "Updating device: Downloading CVA-OS version 4.2.0.0\n  " + osSize + " of " +
                                         osSize + " bytes\nUpdating device: Downloading Callvault 110"))
        << result.Err;
    const auto json = ParseJson(result.Out);
    // Works on a copy, as the shared set describes check's record and must stay as it is for the
    // other tests.
    std::set<std::string> keys = kRecordKeys;
    keys.insert(
        {"Uploaded", "Activated", "ActivationError", "InfoText", "Staged", "ActivationDeferred", "PartlyUploaded"});
    EXPECT_EQ(Keys(json), keys);
    EXPECT_EQ(json["PartlyUploaded"], nlohmann::json::array()) << "every member went whole";
    EXPECT_EQ(json["Outcome"], "updated");
    EXPECT_EQ(json["Activated"], c.activated);
    EXPECT_EQ(json["Staged"], !c.activated) << "not activated: the update waits on the device";
    EXPECT_EQ(json["ActivationDeferred"], "") << "no window given";
    EXPECT_EQ(json["InfoText"], c.infoText);
    // The array is in upload order: the three operating system members, then the two of the
    // application. Each entry must have exactly these three fields.
    EXPECT_EQ(json["Uploaded"], nlohmann::json::parse(R"([
        {"Name": "kernel.bin", "Size": 70003, "Transfer": "sent"},
        {"Name": "rootfs.img", "Size": 150000, "Transfer": "sent"},
        {"Name": "boot.cfg", "Size": 14, "Transfer": "sent"},
        {"Name": "recorder.bin", "Size": 90000, "Transfer": "sent"},
        {"Name": "prompts.dat", "Size": 5, "Transfer": "sent"}])"));
    // The record is the program's own account. These lines compare it with what the device logged
    // and stored.
    EXPECT_EQ(UploadedNames(*device),
              (std::vector<std::string>{"kernel.bin", "rootfs.img", "boot.cfg", "recorder.bin", "prompts.dat"}));
    ExpectOnDevice(*device, kCallvaultOs);
    ExpectOnDevice(*device, kCallvaultApp);
    const auto activations = device->Events("activation");
    if (c.activated) {
      // Has to be an ASSERT, because the next line reads element 0 and needs it to exist.
      ASSERT_EQ(activations.size(), 1u);
      EXPECT_EQ(activations[0]["key"], c.key);
      EXPECT_TRUE(fs::exists(JobFolder(*device) + "tmp.dir"));
    } else {
      EXPECT_TRUE(activations.empty());
      // "No" ends the upload's session with QUIT (the interrogation sent one too).
      EXPECT_EQ(device->Events("quit").size(), 2u);
    }
  }
}

// Offers the application alone, so the run also shows that a missing operating system descriptor
// does not hold back the other package.
TEST_F(UpdateCommandTest, TextOutputIsTheInformationPageAndProgressGoesToStderr) {
  source_->Add(kCallvaultApp);
  auto device = StartSimDevice();
  auto args = Login(*device);
  args.insert(args.begin(), "update");
  args.insert(args.end(), {"--source", source_->Local(), "--activate", "no"});
  const auto result = Cli(args);
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  const std::string verdict = "Callvault 110 at " + device->Address() + ": ";
  // Three lines are expected: the offer before installing, the information text, and the result.
  // The first and the last start with the same device prefix.
  EXPECT_EQ(result.Out, verdict + "OS 4.1.0.0, no update found, application 6.0.0.0 \u2192 6.1.0.0 offered\n" +
                            kNotActivated + "\n" + verdict + "updated; staged, not activated\n");
  // Only the application is on offer: its archive alone is unpacked and sent.
  EXPECT_EQ(UploadedNames(*device), (std::vector<std::string>{"recorder.bin", "prompts.dat"}));
  ExpectOnDevice(*device, kCallvaultApp);
  // One closing progress line per uploaded member (standard error is no terminal here).
  EXPECT_TRUE(
      Contains(result.Err, "Updating device: Uploading recorder.bin to Callvault 110\n  90000 of 90000 bytes\n"))
      << result.Err;
  EXPECT_TRUE(Contains(result.Err, "Updating device: Uploading prompts.dat to Callvault 110\n  5 of 5 bytes\n"))
      << result.Err;
}

// Every row asks for activation and must end without one, so a failure at any stage before it has
// to stop the update there.
TEST_F(UpdateCommandTest, FailuresExitOneWithTheErrorBoxTextOnStderr) {
  struct Case {
    const char* name;
    // Fills the row's own source and may then damage it, which is why it receives the source and
    // not just a list of packages.
    std::function<void(LocalUpdateSource&)> prepare;
    DeviceProfile kind;
    std::string message;  // part of standard error and of ErrorText
    // Members the device logged as uploaded before the failure. In the first row boot.cfg, the
    // third, cannot be stored, so the two before it are listed and none of the application's
    // follow. Rows that leave this out expect no finished upload, even when the connection drops
    // partway through one.
    std::vector<std::string> uploaded;
    std::function<void(const SimDevice&)> prepareDevice = {};
  } cases[] = {
      {.name = "the device cannot store the third member",
       .prepare =
           [](LocalUpdateSource& s) {
             s.Add(kCallvaultOs);
             s.Add(kCallvaultApp);
           },
       .message = "Uploading update failed.",
       .uploaded = {"kernel.bin", "rootfs.img"},
       // A folder where the file should go.
       .prepareDevice = [](const SimDevice& device) { fs::create_directories(device.PathOf("boot.cfg")); }},
      {.name = "the device drops the connection in the middle of the first upload",
       .prepare = [](LocalUpdateSource& s) { s.Add(kCallvaultOs); },
       .kind = {.Extra = {"--drop-mid-transfer", "--faults-after-sessions", "1"}},
       .message = "Uploading update failed."},
      {.name = "archive missing from the local folder",
       .prepare =
           [](LocalUpdateSource& s) {
             s.Add(kCallvaultOs);
             // Only the archive goes; the descriptor stays. The update is therefore still offered,
             // and the failure comes when the archive is needed.
             fs::remove(s.ArchivePath(kCallvaultOs));
           },
       .message = "File missing: "},
      {.name = "archive under another password",
       .prepare =
           [](LocalUpdateSource& s) {
             OfferedUpdate other = kCallvaultOs;
             // Nothing but the password differs from the usual package, so the offer is made as
             // normal and the error arises only with the archive.
             other.Password = "not-the-password";
             s.Add(other);
           },
       .message = "password"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder per row keeps a damaged package from reaching the next one.
    TempDir folder;
    LocalUpdateSource source(folder.Path());
    c.prepare(source);
    // A fresh device for each run: the fault waits for a device's second session.
    auto run = [&](const std::vector<std::string>& options) {
      auto device = StartSimDevice(c.kind);
      // Most rows set no device step, and calling an empty std::function would throw.
      if (c.prepareDevice) c.prepareDevice(*device);
      auto args = Login(*device);
      args.insert(args.begin(), "update");
      args.insert(args.end(), {"--source", source.Local(), "--activate", "yes"});
      args.insert(args.end(), options.begin(), options.end());
      const auto result = Cli(args);
      // Checked inside the lambda so that the text and JSON runs both get it. These must be EXPECT
      // checks: the ASSERT macros return without a value, which does not compile in a lambda that
      // returns a result.
      EXPECT_EQ(UploadedNames(*device), c.uploaded);
      EXPECT_TRUE(device->Events("activation").empty());
      return result;
    };
    const auto text = run({});
    EXPECT_EQ(text.ExitCode, 1);
    EXPECT_TRUE(Contains(text.Err, c.message)) << text.Err;
    // Standard output holds the offer's verdict, shown before installing; the error goes to standard error only.
    EXPECT_EQ(text.Out.find('\n'), text.Out.size() - 1) << text.Out;
    EXPECT_TRUE(Contains(text.Out, " offered")) << text.Out;

    const auto json = run({"--json"});
    EXPECT_EQ(json.ExitCode, 1);
    const auto record = ParseJson(json.Out);
    EXPECT_EQ(record["Outcome"], "failed");
    // The record must carry the same message that text mode prints on standard error, so the row's
    // text serves both.
    EXPECT_TRUE(Contains(record["ErrorText"].get<std::string>(), c.message)) << record["ErrorText"];
    EXPECT_EQ(record["Activated"], false);
    EXPECT_EQ(record["InfoText"], "");
  }
}

// The archive is looked for before the device is contacted a second time, so a package that cannot
// be installed leaves the device untouched.
TEST_F(UpdateCommandTest, MissingArchiveNamesTheFullPathAndOpensNoUploadSession) {
  source_->Add(kCallvaultApp);
  fs::remove(source_->ArchivePath(kCallvaultApp));
  auto device = StartSimDevice();
  auto args = Login(*device);
  args.insert(args.begin(), "update");
  args.insert(args.end(), {"--source", source_->Local(), "--activate", "yes"});
  const auto result = Cli(args);
  EXPECT_EQ(result.ExitCode, 1);
  // The newline in the searched text pins the end of the message, so nothing may follow the path.
  EXPECT_TRUE(Contains(result.Err, "File missing: " + source_->Local() + "/app610.zip\n")) << result.Err;
  EXPECT_EQ(device->Events("login").size(), 1u) << "only the interrogation logged in";
}

// A partial success: the files arrived but the device refused to activate them. Outcome stays
// "updated", so only the exit code and the activation fields reveal the problem.
TEST_F(UpdateCommandTest, AnActivationTheDeviceDoesNotConfirmExitsOne) {
  source_->Add(kCallvaultApp);
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "text");
    // Started anew for each output form, as the list of uploads below must hold the files of one
    // run only.
    auto device = StartSimDevice({.Extra = {"--refuse-activation"}});
    auto args = Login(*device);
    args.insert(args.begin(), "update");
    args.insert(args.end(), {"--source", source_->Local(), "--activate", "yes"});
    if (json) args.push_back("--json");
    const auto result = Cli(args);
    EXPECT_EQ(result.ExitCode, 1) << "a script must notice";
    EXPECT_EQ(UploadedNames(*device), (std::vector<std::string>{"recorder.bin", "prompts.dat"}));
    if (json) {
      const auto record = ParseJson(result.Out);
      EXPECT_EQ(record["Outcome"], "updated") << "the files are on the device";
      EXPECT_EQ(record["Activated"], false);
      // Looks for the FTP reply code alone, so the rest of the device's wording may vary.
      EXPECT_TRUE(Contains(record["ActivationError"].get<std::string>(), "550")) << record["ActivationError"];
    } else {
      // Text mode splits the news: the reason goes to standard error, while the verdict on
      // standard output still says that the files were updated.
      EXPECT_TRUE(Contains(result.Err, "The device did not confirm the activation: ")) << result.Err;
      EXPECT_TRUE(Contains(result.Out, "updated, but the device did not confirm the activation")) << result.Out;
    }
  }
}

}  // namespace
}  // namespace devlift::test
