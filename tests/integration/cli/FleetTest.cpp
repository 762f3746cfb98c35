// devlift-cli fleet against a fleet of simulated devices of several models.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "FleetFixture.h"
#include "support/LoopbackServers.h"
#include "support/MinisignTool.h"

namespace fs = std::filesystem;

namespace devlift::test {
namespace {

// A folder that does not exist gives an empty set, the same as an empty folder.
std::set<std::string> FolderNames(const std::string& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.insert(entry.path().filename().string());
  return names;
}

// Six devices run at the same time and end in four ways: updated, refused at login, cut off during
// the upload, and cancelled for want of an answer. The point is that no device's end shows up in
// another's row, files or progress lines.
TEST_F(FleetTest, EachDeviceEndsOnItsOwnAndTheTableSaysHow) {
  HttpTestServer server(sourceDir_->Path());
  ServeEveryUpdate(server);
  // Distinct application versions give every device a boot file of its own.
  auto first = Add({.AppVersion = "6.0.0.0"});
  auto second = Add({.AppVersion = "6.0.1.0"});
  auto voice = Add(kVoxharbor, "vox-pw-9");
  auto refusing = Add({.Extra = {"--refuse-login"}});
  // The faults start after one session, so the version check still succeeds. That is why this row
  // is expected to show a model and both versions, while the refused device's row shows none.
  auto dropping = Add({.AppVersion = "6.0.2.0", .Extra = {"--drop-mid-transfer", "--faults-after-sessions", "1"}});
  auto asking = Add(kFaxhavenAsking);
  const std::vector<const FleetMember*> all = {&first, &second, &voice, &refusing, &dropping, &asking};

  const auto result = Fleet({WriteFleet(all), "--jobs", "6", "--server", server.BaseUrl(), "--activate", "yes"});
  EXPECT_EQ(result.ExitCode, 1) << "two devices failed\n" << result.Err;

  const auto rows = ParseTable(result.Out);
  // Stops the test here on a mismatch, because the loop below indexes rows by position.
  ASSERT_EQ(rows.size(), all.size()) << result.Out;
  // One entry per device in the order of all. An arrow with a second version is expected for
  // updated devices alone; a failed upload keeps just the version read before it.
  struct Expected {
    std::string model, os, app, outcome, error;
  } expected[] = {
      {"Callvault 110", "4.1.0.0 -> 4.2.0.0", "6.0.0.0 -> 6.1.0.0", "updated", ""},
      {"Callvault 110", "4.1.0.0 -> 4.2.0.0", "6.0.1.0 -> 6.1.0.0", "updated", ""},
      {"Voxharbor V2", "2.0.0.0 -> 2.1.0.0", "3.0.0.0 -> 3.1.0.0", "updated", ""},
      {"", "", "", "failed", "Password or username wrong  ErrorMessage : Login refused: 530 Login refused."},
      {"Callvault 110", "4.1.0.0", "6.0.2.0", "failed", "Uploading update failed."},
      {"Faxhaven 20", "", "6.0.0.0", "cancelled", ""},
  };
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(rows[i].at("DEVICE"));
    EXPECT_EQ(rows[i].at("DEVICE"), all[i]->Device->Address()) << "rows keep the file's order";
    EXPECT_EQ(rows[i].at("MODEL"), expected[i].model);
    EXPECT_EQ(rows[i].at("OS VERSION"), expected[i].os);
    EXPECT_EQ(rows[i].at("APPLICATION VERSION"), expected[i].app);
    EXPECT_EQ(rows[i].at("OUTCOME"), expected[i].outcome);
    EXPECT_EQ(rows[i].at("ERROR"), expected[i].error);
    // One progress line per stage, named by the device.
    const std::string prefix = "[" + std::to_string(i + 1) + "/6] " + all[i]->Device->Address() + "  ";
    // The number is the device's place in the fleet file, not the order in which devices finish,
    // so it can be computed from i even with six jobs at once.
    EXPECT_TRUE(Contains(result.Err, prefix + "Checking current version of device: Connecting to ")) << result.Err;
    EXPECT_TRUE(Contains(result.Err, prefix + "finished: " + expected[i].outcome)) << result.Err;
  }

  // What each device received.
  for (const auto* member : {&first, &second}) {
    // An upload can succeed without the new version being started, so members and activation are
    // checked separately, and the activation must have come exactly once.
    ExpectOnDevice(*member->Device, kCallvaultOs);
    ExpectOnDevice(*member->Device, kCallvaultApp);
    ASSERT_EQ(member->Device->Events("activation").size(), 1u);
  }
  ExpectOnDevice(*voice.Device, kVoxharborOs);
  ExpectOnDevice(*voice.Device, kVoxharborApp);
  // Fleet sets DEVLIFT_PASSWORD to the common password for the whole run, and this device was
  // started with another one. Its logins can succeed only if the file's password column wins over
  // the variable.
  EXPECT_EQ(voice.Device->Events("login").size(), 2u) << "the password from the file";
  EXPECT_EQ(refusing.Device->Events("login_failed").size(), 1u);
  // The interrupted member must count as incomplete and not as received, and a device left in that
  // state must not be activated although the run asked for it.
  EXPECT_TRUE(UploadedNames(*dropping.Device).empty());
  EXPECT_FALSE(dropping.Device->Events("upload_incomplete").empty());
  EXPECT_TRUE(dropping.Device->Events("activation").empty());
  EXPECT_TRUE(UploadedNames(*asking.Device).empty());

  // Working files: each device's in a folder of its own, none in the settings
  // folder; archives are unpacked once for the run, never into a device's folder.
  for (const auto* member : {&first, &second, &voice}) {
    const SimDevice& device = *member->Device;
    SCOPED_TRACE(device.Address());
    const std::string work = WorkFolder(device);
    // The boot files differ between devices, so a working copy taken from another device, or
    // overwritten by one, would not match here.
    EXPECT_EQ(ReadFile(work + "boot.tmp"), ReadFile(device.PathOf("boot")));
    EXPECT_TRUE(FolderNames(work + "Data").empty());
    EXPECT_TRUE(fs::exists(work + "tmp.dir"));
  }
  // A failed device keeps its working folder, and its boot file copy must be its own as well.
  EXPECT_EQ(ReadFile(WorkFolder(*dropping.Device) + "boot.tmp"), ReadFile(dropping.Device->PathOf("boot")));
  for (const char* shared : {"boot.tmp", "udev.ini", "Data", "tmp.dir"})
    EXPECT_FALSE(fs::exists(SettingsDir() + shared)) << shared;
  const auto sharedFolders = JobFolders("shared");
  // One shared folder for the whole run, not one per device. ASSERT guards the index on the next
  // line.
  ASSERT_EQ(sharedFolders.size(), 1u);
  EXPECT_FALSE(fs::exists(sharedFolders[0] + "archives")) << "the run's copies go with it";
}

// How often the update server was asked for each path.
std::map<std::string, int> RequestCounts(const HttpTestServer& server) {
  std::map<std::string, int> counts;
  for (const auto& line : Lines(RunProgram({"/usr/bin/curl", "-s", server.Url("requests")}).Out)) {
    // Takes the second word of a logged request: "GET /files/os420.zip" followed by a space and
    // more gives /files/os420.zip.
    const auto path = line.substr(line.find(' ') + 1);
    ++counts[path.substr(0, path.find(' '))];
  }
  return counts;
}

// Eight devices with four jobs make downloads overlap and also let later devices start after the
// archives have been fetched. Both must end in a single request per archive.
TEST_F(FleetTest, DevicesOfOneModelShareOneDownloadOfEachArchive) {
  HttpTestServer server(sourceDir_->Path());
  source_->Add(kCallvaultOs, server.BaseUrl());
  source_->Add(kCallvaultApp, server.BaseUrl());
  std::vector<FleetMember> members;
  for (int i = 0; i < 8; ++i) members.push_back(Add({}));
  std::vector<const FleetMember*> all;
  // The pointers are taken in a second loop because push_back may move the vector's elements,
  // which would leave earlier pointers dangling.
  for (const auto& member : members) all.push_back(&member);

  const auto result = Fleet({WriteFleet(all), "--jobs", "4", "--server", server.BaseUrl(), "--activate", "no"});
  EXPECT_EQ(result.ExitCode, 0) << result.Err;
  for (const auto& member : members) {
    ExpectOnDevice(*member.Device, kCallvaultOs);
    ExpectOnDevice(*member.Device, kCallvaultApp);
  }
  const auto counts = RequestCounts(server);
  EXPECT_EQ(counts.at("/files/os420.zip"), 1);
  EXPECT_EQ(counts.at("/files/app610.zip"), 1);
  // Sixteen is two reads for each of the eight devices, so descriptors are not shared between
  // devices as the archives are.
  EXPECT_EQ(counts.at("/softwupd/CVAi64hd.ini"), 16) << "each device reads the descriptors itself";
}

// A descriptor section may list several files. Each must be downloaded once for the run and end at
// its target in the updates folder, but only the first is the archive whose members go to the
// devices.
TEST_F(FleetTest, EveryFileOfTheListIsFetchedOnceToItsTargetAndOnlyTheFirstIsSent) {
  HttpTestServer server(sourceDir_->Path());
  source_->Add(kCallvaultOs, server.BaseUrl());
  source_->Add(kCallvaultApp, server.BaseUrl());
  // The OS section lists two more files; their members must never reach a device.
  const OfferedUpdate other = WithOtherBytes(kCallvaultOs);
  MakeZip(sourceDir_->Path() + "/files/second.zip", other.Members, other.Password);
  WriteFile(sourceDir_->Path() + "/files/notes.txt", "read me\n");
  const std::string descriptor = sourceDir_->Path() + "/softwupd/" + kCallvaultOs.Descriptor;
  // Works on the descriptor as the source wrote it, so this must follow both Add calls.
  std::string text = ReadFile(descriptor);
  // The first file keeps its existing entry. The two new keys name the sections appended below,
  // and the count rises to three to cover them.
  text =
      std::regex_replace(text, std::regex("FileCount=1"), "FileCount=3\r\nFileSection1=Second\r\nFileSection2=Notes");
  // BaseUrl ends in a slash, so the path is joined without one. %MAIN_DIR% stands for the folder
  // checked at the end: %MAIN_DIR%\second.zip is expected as second.zip under Merolux/Updates.
  text += "\r\n[Second]\r\nSource=" + server.BaseUrl() + "files/second.zip\r\nTarget=%MAIN_DIR%\\second.zip\r\n" +
          "\r\n[Notes]\r\nSource=" + server.BaseUrl() + "files/notes.txt\r\nTarget=%MAIN_DIR%\\notes.txt\r\n";
  WriteFile(descriptor, text);
  std::vector<FleetMember> members;
  for (int i = 0; i < 3; ++i) members.push_back(Add({}));
  std::vector<const FleetMember*> all;
  for (const auto& member : members) all.push_back(&member);

  const auto result = Fleet({WriteFleet(all), "--jobs", "3", "--server", server.BaseUrl(), "--activate", "no"});
  ASSERT_EQ(result.ExitCode, 0) << result.Out;
  for (const auto& member : members) {
    ExpectOnDevice(*member.Device, kCallvaultOs);
    ExpectOnDevice(*member.Device, kCallvaultApp);
    // Comparing contents alone would not notice extra members, so the number of uploads must equal
    // the members of the two offered archives together.
    EXPECT_EQ(UploadedNames(*member.Device).size(), kCallvaultOs.Members.size() + kCallvaultApp.Members.size());
  }
  const auto counts = RequestCounts(server);
  // A path that was not requested has no entry, and at() would throw for it; the count check turns
  // that into 0 and an ordinary failure.
  for (const char* path : {"/files/os420.zip", "/files/second.zip", "/files/notes.txt", "/files/app610.zip"})
    EXPECT_EQ(counts.count(path) ? counts.at(path) : 0, 1) << path;
  // Where a single update leaves them: at their targets in the updates folder.
  const std::string updates = home_->Path() + "/Merolux/Updates/";
  EXPECT_EQ(ReadFile(updates + "os420.zip"), ReadFile(source_->ArchivePath(kCallvaultOs)));
  EXPECT_EQ(ReadFile(updates + "second.zip"), ReadFile(sourceDir_->Path() + "/files/second.zip"));
  EXPECT_EQ(ReadFile(updates + "notes.txt"), "read me\n");
}

// The run shares downloads between devices, so two archives with the same target name must not be
// taken for one. If the name alone decided, one model would receive the other's members.
TEST_F(FleetTest, ModelsWhoseDescriptorsShareATargetNameEachGetTheirOwnArchive) {
  // Both application archives are called app.zip at the target; their addresses and bytes differ.
  OfferedUpdate callvaultApp = kCallvaultApp, voiceApp = kVoxharborApp;
  callvaultApp.ArchiveName = voiceApp.ArchiveName = "app.zip";
  HttpTestServer server(sourceDir_->Path());
  source_->Add(kCallvaultOs, server.BaseUrl());
  source_->Add(callvaultApp, server.BaseUrl());
  TempDir voiceFolder;
  HttpTestServer voiceServer(voiceFolder.Path());
  LocalUpdateSource voiceSource(voiceFolder.Path());
  // The cast gives both pointers one type: voiceApp is not const, and the list in the loop cannot
  // be deduced from two different pointer types.
  for (const OfferedUpdate* update : {&kVoxharborOs, static_cast<const OfferedUpdate*>(&voiceApp)}) {
    voiceSource.Add(*update, voiceServer.BaseUrl());
    // The copied descriptors still name voiceServer as the address of their archives, since Add
    // wrote them with that base. One --server thus offers both models their descriptors, while the
    // archives come from two places. copy_file throws if the target exists, so the descriptor
    // names must differ between the models.
    fs::copy_file(voiceFolder.Path() + "/softwupd/" + update->Descriptor,
                  sourceDir_->Path() + "/softwupd/" + update->Descriptor);
  }
  auto callvault = Add({});
  auto voice = Add(kVoxharbor);

  const auto result =
      Fleet({WriteFleet({&callvault, &voice}), "--jobs", "2", "--server", server.BaseUrl(), "--activate", "no"});
  EXPECT_EQ(result.ExitCode, 0) << result.Out << result.Err;
  ExpectOnDevice(*callvault.Device, callvaultApp);
  ExpectOnDevice(*voice.Device, voiceApp);
  // Looks for the mix-up directly: contents that match voiceApp would not reveal members of the
  // other archive sent in addition.
  for (const auto& name : UploadedNames(*voice.Device))
    for (const auto& member : callvaultApp.Members) EXPECT_NE(name, member.Name) << "another model's member";
}

TEST_F(FleetTest, AFailedSharedDownloadFailsExactlyTheDevicesThatNeededIt) {
  HttpTestServer server(sourceDir_->Path());
  ServeEveryUpdate(server);
  // Only the archive goes; the descriptor stays and still offers it, so the devices decide to
  // update and then meet the 404.
  fs::remove(sourceDir_->Path() + "/files/" + kCallvaultApp.ArchiveName);
  auto first = Add({});
  auto second = Add({});
  auto voice = Add(kVoxharbor);

  const auto result =
      Fleet({WriteFleet({&first, &second, &voice}), "--jobs", "3", "--server", server.BaseUrl(), "--activate", "no"});
  EXPECT_EQ(result.ExitCode, 1);
  const auto rows = ParseTable(result.Out);
  ASSERT_EQ(rows.size(), 3u) << result.Out << result.Err;
  // Both Callvault devices wait for the same archive, so both must carry the error, not just the
  // one whose job started the download.
  for (int i : {0, 1}) {
    EXPECT_EQ(rows[i].at("OUTCOME"), "failed");
    // rfind with position 0 tests for a prefix, so the rest of the message may vary.
    EXPECT_EQ(rows[i].at("ERROR").rfind("HTTP 404", 0), 0u) << rows[i].at("ERROR");
  }
  EXPECT_EQ(rows[2].at("OUTCOME"), "staged, not activated") << rows[2].at("ERROR");
  // The failure is shared like a success would be: the second device does not ask the server
  // again.
  EXPECT_EQ(RequestCounts(server).at("/files/" + kCallvaultApp.ArchiveName), 1) << "asked once for all who need it";
  // The OS archive was still there to fetch, yet nothing may be sent: a device gets no members
  // until all it needs has been downloaded.
  for (const auto* member : {&first, &second}) EXPECT_TRUE(UploadedNames(*member->Device).empty());
}

// Runs the fleet first and then the matching single-device command for each device, and compares
// the two JSON objects. This holds the fleet's output to the same fields and values for good and
// bad ends alike.
TEST_F(FleetTest, JsonLinesEqualWhatEachDeviceGivesAlone) {
  HttpTestServer server(sourceDir_->Path());
  ServeEveryUpdate(server);
  auto callvault = Add({});
  auto voice = Add(kVoxharbor, "vox-pw-9");
  auto refusing = Add({.Extra = {"--refuse-login"}});
  auto asking = Add(kFaxhavenAsking);
  const std::vector<const FleetMember*> all = {&callvault, &voice, &refusing, &asking};

  // Pairs the fleet's options with the single command that does the same work: a fleet with
  // --check-only corresponds to check, which needs no option of its own. Neither mode activates
  // anything, so the later single run meets devices still on their old versions.
  struct Mode {
    const char* name;
    std::vector<std::string> fleetOptions;
    std::string single;
    std::vector<std::string> singleOptions;
  } modes[] = {
      {"update", {"--activate", "no"}, "update", {"--activate", "no"}},
      {"check only", {"--check-only"}, "check", {}},
  };
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.name);
    std::vector<std::string> fleetArgs = {WriteFleet(all), "--jobs", "3", "--server", server.BaseUrl(), "--json"};
    fleetArgs.insert(fleetArgs.end(), mode.fleetOptions.begin(), mode.fleetOptions.end());
    const auto fleet = Fleet(fleetArgs);
    // The refusing and the asking device make the run fail in both modes; the lines are still
    // expected for all four.
    EXPECT_EQ(fleet.ExitCode, 1) << fleet.Err;
    const auto lines = Lines(fleet.Out);
    ASSERT_EQ(lines.size(), all.size()) << fleet.Out;

    for (size_t i = 0; i < all.size(); ++i) {
      const SimDevice& device = *all[i]->Device;
      SCOPED_TRACE(device.Address());
      auto fromFleet = ParseJson(lines[i]);
      EXPECT_EQ(fromFleet["Device"], device.Address());
      // Device is the one key a fleet line has in addition, so it is checked and then removed
      // before the comparison.
      fromFleet.erase("Device");

      std::vector<std::string> args = {mode.single,      "--ip",     device.Address(), "--user",
                                       SimDevice::kUser, "--server", server.BaseUrl(), "--json"};
      // A single command reads no fleet file, so the file's password is passed as an option.
      // Devices without one use the variable set below, as they do in the fleet.
      if (!all[i]->CsvPassword.empty()) args.insert(args.end(), {"--password", all[i]->CsvPassword});
      args.insert(args.end(), mode.singleOptions.begin(), mode.singleOptions.end());
      const auto alone = Cli(args, {{"DEVLIFT_PASSWORD", SimDevice::kPassword}});
      // Members sent in part are told by the single-device commands alone.
      auto aloneJson = ParseJson(alone.Out);
      aloneJson.erase("PartlyUploaded");
      EXPECT_EQ(fromFleet, aloneJson);
    }
  }
}

// The asking device would be cancelled if left without an answer, and that alone would make the
// exit code 1. With the option given, all three are expected to end as an offer, although the
// source holds only kCallvaultOs.
TEST_F(FleetTest, ExitsZeroWhenEveryDeviceEndedNormally) {
  source_->Add(kCallvaultOs);
  auto callvault = Add({});
  auto voice = Add(kVoxharbor, "vox-pw-9");
  auto asking = Add(kFaxhavenAsking);
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string askingOutcome;
  } cases[] = {
      {"--cd-drive answers it for every device", {"--cd-drive", "no"}, "offer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {WriteFleet({&callvault, &voice, &asking}), "--check-only", "--source",
                                     source_->Local()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto result = Fleet(args);
    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    const auto rows = ParseTable(result.Out);
    ASSERT_EQ(rows.size(), 3u) << result.Out;
    EXPECT_EQ(rows[0].at("OUTCOME"), "offer");
    EXPECT_EQ(rows[0].at("OS VERSION"), "4.1.0.0") << "a check shows no version after";
    EXPECT_EQ(rows[1].at("OUTCOME"), "offer");
    EXPECT_EQ(rows[2].at("OUTCOME"), c.askingOutcome);
  }
  // Finding an offer must not send anything.
  for (const auto* member : {&callvault, &voice, &asking}) EXPECT_TRUE(UploadedNames(*member->Device).empty());
}

// A cancelled device was never checked, and 'update' alone exits 3 for it:
// the fleet counts it failed, as its --help says, in its exit code, its
// summary and its failure threshold alike.
TEST_F(FleetTest, ACancelledDeviceFailsTheRunAsItsHelpSays) {
  const auto help = Cli({"fleet", "--help"});
  ASSERT_EQ(help.ExitCode, 0) << help.Err;
  // Pins the help text together with the behaviour tested below, so that neither can change alone.
  EXPECT_TRUE(Contains(help.Out, "A device fails when it ends failed or cancelled")) << help.Out;
  EXPECT_TRUE(Contains(help.Out, "1 a device failed, was cancelled, was not started")) << help.Out;

  source_->Add(kCallvaultOs);
  auto callvault = Add({});
  auto voice = Add(kVoxharbor, "vox-pw-9");
  auto asking = Add(kFaxhavenAsking);
  // The outcomes stand in the order of list, which is also the order of the table's rows; summary
  // is the exact last line of the output.
  struct Case {
    const char* name;
    std::vector<const FleetMember*> list;
    std::vector<std::string> options;
    std::vector<std::string> outcomes;
    std::string summary;
  } cases[] = {
      {"the CD question unanswered cancels that device only and fails the run",
       {&callvault, &voice, &asking},
       {},
       {"offer", "offer", "cancelled"},
       "3 devices: 2 offer, 1 cancelled"},
      {"a cancelled device counts against --max-failures",
       {&asking, &callvault, &voice},
       {"--jobs", "1", "--max-failures", "0"},
       {"cancelled", "not-started", "not-started"},
       "3 devices: 1 cancelled, 2 not-started (threshold)"},
  };
  // The second case depends on its order: with one job the asking device ends before the others
  // could start, and its one cancellation already exceeds a limit of 0. The two behind it
  // therefore stay not-started, and the summary gives the threshold as the reason.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {WriteFleet(c.list), "--check-only", "--source", source_->Local()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto result = Fleet(args);
    EXPECT_EQ(result.ExitCode, 1) << result.Err;
    const auto rows = ParseTable(result.Out);
    ASSERT_EQ(rows.size(), c.list.size()) << result.Out;
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].at("OUTCOME"), c.outcomes[i]) << i;
    const auto lines = Lines(result.Out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.summary);
  }
  for (const auto* member : {&callvault, &voice, &asking}) EXPECT_TRUE(UploadedNames(*member->Device).empty());
}

// Both devices take the update and differ only in the activation. The run must fail although every
// transfer worked, and the JSON must tell which device did not confirm and why.
TEST_F(FleetTest, AnActivationADeviceDidNotConfirmFailsTheRun) {
  source_->Add(kCallvaultOs);
  auto confirming = Add({});
  auto refusing = Add({.AppVersion = "6.0.1.0", .Extra = {"--refuse-activation"}});
  const auto result =
      Fleet({WriteFleet({&confirming, &refusing}), "--source", source_->Local(), "--activate", "yes", "--json"});
  EXPECT_EQ(result.ExitCode, 1) << result.Err;
  const auto lines = Lines(result.Out);
  ASSERT_EQ(lines.size(), 2u) << result.Out;
  EXPECT_EQ(ParseJson(lines[0])["Activated"], true);
  EXPECT_EQ(ParseJson(lines[1])["Activated"], false);
  EXPECT_NE(ParseJson(lines[1])["ActivationError"], "");
}

// Uses a real simulated device on the good lines, so that a run started in spite of the bad ones
// would leave a login behind.
TEST_F(FleetTest, MalformedFileIsReportedByLineAndNothingRuns) {
  auto device = StartSimDevice();
  const std::string address = device->Address();
  const std::string sameFolder = "127.0.0.1_" + std::to_string(device->Port());
  struct Case {
    const char* name;
    std::string csv;
    std::vector<std::string> problems;
  } cases[] = {
      {"no user column", "address\n" + address + "\n", {"line 1: the header must name the columns address and user"}},
      {"a line with a field too few",
       "address,user\n" + address + ",tech\nhost2\n",
       {"line 3: expected 2 fields, found 1"}},
      {"a quote left open",
       "address,user\n" + address + ",tech\n\"host3,tech\n",
       {"line 3: a quoted field is not closed"}},
      {"every bad line, not the first alone",
       "address,user\n" + address + ",tech\n,tech\n\nhost5,\n",
       {"line 3: the address is empty", "line 5: the user is empty"}},
      {"a device listed twice",
       "address,user\n" + address + ",tech\n" + address + ",tech\n",
       {"line 3: device " + address + " is already listed on line 2"}},
      {"addresses that share a folder name",
       "address,user\n" + address + ",tech\n" + sameFolder + ",tech\n",
       {"line 3: device " + sameFolder + " would share its working folder and job log with " + address + " on line 2"}},
      {"an empty file", "", {"line 1: the file is empty"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = Fleet({WriteFleetText(c.csv), "--source", sourceDir_->Path()});
    EXPECT_EQ(result.ExitCode, 2);
    EXPECT_TRUE(Contains(result.Err, "is not valid; nothing was run")) << result.Err;
    for (const auto& problem : c.problems) EXPECT_TRUE(Contains(result.Err, problem)) << problem << "\n" << result.Err;
    // Standard output stays empty, so a script that reads the table or JSON does not mistake an
    // error for a result.
    EXPECT_EQ(result.Out, "");
  }
  // A header alone is not wrong in form, but lists nothing to do.
  const auto headerOnly = Fleet({WriteFleetText("address,user\n"), "--source", sourceDir_->Path()});
  EXPECT_EQ(headerOnly.ExitCode, 2);
  EXPECT_TRUE(Contains(headerOnly.Err, "lists no devices; nothing was run")) << headerOnly.Err;
  // Covers the cases above as well as the header-only file, since the device was listed in most of
  // them.
  EXPECT_TRUE(device->Events("login").empty());
  EXPECT_FALSE(fs::exists(SettingsDir() + "Fleet"));
}

TEST_F(FleetTest, WrongUsageExitsTwo) {
  // The file itself is well formed, so the exit code 2 can come only from the arguments. No device
  // needs to listen at this address, as the program must stop before it connects.
  const std::string file = WriteFleetText("address,user\n127.0.0.1:1,tech\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"no file", {}, "name one fleet file"},
      {"two files", {file, file}, "name one fleet file"},
      {"a file that is not there", {file + ".missing"}, "cannot read " + file + ".missing"},
      {"--jobs 0", {file, "--jobs", "0"}, "--jobs: wants a number from 1 to 64"},
      {"--jobs that is no number", {file, "--jobs", "4x"}, "--jobs: wants a number from 1 to 64"},
      {"--ip is check's and update's", {file, "--ip", "127.0.0.1"}, "unknown option '--ip'"},
  };
  // Exit code 2 means the command was not accepted, as opposed to 1 for a run in which a device
  // failed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = Fleet(c.args);
    EXPECT_EQ(result.ExitCode, 2);
    EXPECT_TRUE(Contains(result.Err, c.message)) << result.Err;
  }
}

TEST_F(FleetTest, AWorkingFolderThatCannotBeMadeFailsTheDeviceNotTheProgram) {
  auto device = StartSimDevice();
  fs::create_directories(SettingsDir());
  // A plain file named jobs makes it impossible to create a folder there, whatever rights the test
  // runs with. The settings folder must exist first to hold it.
  WriteFile(SettingsDir() + "jobs", "a file where the folder belongs");
  const auto result =
      Fleet({WriteFleetText("address,user\n" + device->Address() + ",tech\n"), "--source", source_->Local()});
  // The problem counts as the device's own: exit code 1 with a row in the table, not 2 as for
  // wrong usage.
  EXPECT_EQ(result.ExitCode, 1) << result.Err;
  const auto rows = ParseTable(result.Out);
  ASSERT_EQ(rows.size(), 1u) << result.Out;
  EXPECT_EQ(rows[0].at("OUTCOME"), "failed");
  EXPECT_EQ(rows[0].at("ERROR").rfind("Cannot create the folder " + SettingsDir() + "jobs", 0), 0u)
      << rows[0].at("ERROR");
  // The folder is needed before the connection, so the device must not have been contacted at all.
  EXPECT_TRUE(device->Events("login").empty());
}

// One interrupt asks for an orderly end: the device in progress is finished and waiting devices
// are left alone. With --jobs 1 exactly one device is running when the signal comes, which makes
// the expected rows certain.
TEST_F(FleetTest, InterruptLetsTheRunningDeviceEndAndStartsNoOther) {
  // Many small members keep the first device uploading for a while.
  OfferedUpdate many = kCallvaultOs;
  many.Members.clear();
  for (int i = 0; i < 500; ++i) many.Members.push_back({"part" + std::to_string(i) + ".bin", std::string(2000, 'm')});
  source_->Add(many);
  auto slow = Add({});
  auto second = Add({});
  auto third = Add({});

  TempDir output;
  auto child = StartCli(
      {"fleet", WriteFleet({&slow, &second, &third}), "--jobs", "1", "--source", source_->Local(), "--activate", "no"},
      output / "err");
  ChildProcess& fleet = *child;

  // Ctrl-C once the first device is storing its members.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Waits for the first stored member instead of a fixed time, so the signal falls inside the
  // upload on slow and fast machines. The deadline keeps a run that does not upload from hanging
  // the test.
  while (UploadedNames(*slow.Device).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The loop also ends at the deadline, so the condition is checked again; on failure the
  // program's error output is shown.
  ASSERT_FALSE(UploadedNames(*slow.Device).empty()) << ReadFile(output / "err");
  ASSERT_EQ(kill(fleet.Pid(), SIGINT), 0);

  const std::string out = ReadOutput(fleet);
  // The one device that ran ended well, but two were not started, and that makes the run fail.
  EXPECT_EQ(fleet.Wait(std::chrono::seconds(60)), 1);
  const std::string err = ReadFile(output / "err");

  // The running device went on to the end: every member is on it.
  EXPECT_EQ(UploadedNames(*slow.Device).size(), many.Members.size());
  const auto rows = ParseTable(out);
  ASSERT_EQ(rows.size(), 3u) << out;
  EXPECT_EQ(rows[0].at("OUTCOME"), "staged, not activated");
  EXPECT_EQ(rows[1].at("OUTCOME"), "not-started");
  EXPECT_EQ(rows[2].at("OUTCOME"), "not-started");
  EXPECT_TRUE(Contains(
      err, "Interrupted: 2 device(s) were not touched: " + second.Device->Address() + " " + third.Device->Address()))
      << err;
  for (const auto* untouched : {&second, &third}) EXPECT_TRUE(untouched->Device->Events("login").empty());
}

TEST_F(FleetTest, ASecondInterruptResetsTheRunningTransfer) {
  // Several MiB on a slow reader keep the first device storing one member.
  OfferedUpdate large = kCallvaultApp;
  // The first member is far larger than the second, so both signals arrive while big.bin is being
  // stored. prompts.dat comes after it and must not be sent any more.
  large.Members = {{"big.bin", std::string(4 * 1024 * 1024, 'b')}, {"prompts.dat", "hello"}};
  source_->Add(large);
  auto slow = Add({.Extra = {"--throttle-read", "400000"}});
  auto second = Add({});

  TempDir output;
  auto child = StartCli(
      {"fleet", WriteFleet({&slow, &second}), "--jobs", "1", "--source", source_->Local(), "--activate", "yes"},
      output / "err");
  ChildProcess& fleet = *child;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const auto storing = [&] {
    // The error file does not exist until the child's shell has opened it, so the check comes
    // before the read.
    return Exists(output / "err") && Contains(ReadFile(output / "err"), "Uploading big.bin");
  };
  while (!storing() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(storing());
  // The message appears when the upload begins; the pause lets some of the data go out, so that
  // there is a transfer to cut off.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The first Ctrl-C starts no other device; the second resets the running transfer.
  ASSERT_EQ(kill(fleet.Pid(), SIGINT), 0);
  // Pending signals of the same number are not queued, so two sent back to back could arrive as
  // one. The pause lets the program take the first before the second is sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(kill(fleet.Pid(), SIGINT), 0);

  const std::string out = ReadOutput(fleet);
  EXPECT_EQ(fleet.Wait(std::chrono::seconds(60)), 1);
  const auto rows = ParseTable(out);
  ASSERT_EQ(rows.size(), 2u) << out;
  EXPECT_EQ(rows[0].at("OUTCOME"), "failed");
  // The error names the member that was being stored, so the user can tell where the upload
  // stopped.
  EXPECT_EQ(rows[0].at("ERROR"), "Interrupted during the upload of big.bin");
  EXPECT_EQ(rows[1].at("OUTCOME"), "not-started");
  // The device notes the broken transfer in its own time, possibly after the program has ended.
  // The loop waits up to 100 times 50 ms, so 5 seconds, before the count is checked.
  for (int i = 0; i < 100 && slow.Device->Events("upload_incomplete").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(slow.Device->Events("upload_incomplete").size(), 1u);
  EXPECT_TRUE(UploadedNames(*slow.Device).empty());
  // The run was started with --activate yes, so this shows that the interrupt also holds back the
  // activation.
  EXPECT_TRUE(slow.Device->Events("activation").empty());
  EXPECT_TRUE(second.Device->Events("login").empty());
}

// A terminal gets the live display; a terminal without cursor moves keeps
// the plain lines. Both streams go to a pseudo-terminal, as at a console.
TEST_F(FleetTest, ATerminalGetsTheLiveDisplayAndKeepsTheFinishedLines) {
  source_->Add(kCallvaultOs);
  source_->Add(kCallvaultApp);
  auto first = Add({});
  auto second = Add({});
  const std::string fleetFile = WriteFleet({&first, &second});
  // live tells whether escape sequences are expected in the output; the terminal type in term is
  // all that differs between the runs.
  struct Case {
    const char* name;
    const char* term;
    bool live;
  } cases[] = {
      {.name = "a terminal redraws in place", .term = "xterm", .live = true},
      {.name = "a dumb terminal gets plain lines", .term = "dumb", .live = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // pty.spawn runs the program with its streams on a pseudo-terminal and returns a wait status.
    // The script converts that to the program's own exit code, which is what result.ExitCode then
    // holds.
    std::vector<std::string> argv = {
        Python(), "-c", "import os, pty, sys; sys.exit(os.waitstatus_to_exitcode(pty.spawn(sys.argv[1:])))"};
    for (const auto& arg :
         CliArgv({"fleet", fleetFile, "--jobs", "2", "--source", source_->Local(), "--activate", "no"}))
      argv.push_back(arg);
    auto env = CliEnv({{"DEVLIFT_PASSWORD", SimDevice::kPassword}});
    env["TERM"] = c.term;
    const auto result = RunProgram(argv, env);
    EXPECT_EQ(result.ExitCode, 0) << result.Out;
    // ESC followed by '[' begins a terminal control sequence. The comparison works both ways: the
    // live run must contain one and the dumb terminal must get none.
    EXPECT_EQ(Contains(result.Out, "\x1b["), c.live) << result.Out;
    if (!c.live) {
      EXPECT_TRUE(Contains(result.Out, "Checking current version of device: Connecting to ")) << result.Out;
    }
    // The live block pads the addresses into a column; a finished line stays for each device.
    for (size_t i = 0; i < 2; ++i) {
      const std::string address = std::vector{&first, &second}[i]->Device->Address();
      const std::regex finished("\\[" + std::to_string(i + 1) + "/2\\] " +
                                std::regex_replace(address, std::regex("\\."), "\\.") +
                                " +finished: staged, not activated");
      EXPECT_TRUE(std::regex_search(result.Out, finished)) << address << "\n" << result.Out;
    }
    ExpectOnDevice(*first.Device, kCallvaultApp);
    ExpectOnDevice(*second.Device, kCallvaultApp);
    EXPECT_TRUE(Contains(result.Out, "DEVICE")) << "the table follows\n" << result.Out;
  }
}

}  // namespace
}  // namespace devlift::test

namespace devlift::test {
namespace {

// A fleet from a signed local folder: the shared archive is checked once
// against its Sha256 and unpacked from the checked bytes, for every device.
TEST_F(FleetTest, ASignedFolderServesTheFleetOnlyWhileItsArchivesMatch) {
  // The keys are kept in a folder apart from the update source, so they are not among the files it
  // serves.
  TempDir keyDir;
  const auto keys = MakeMinisignKeys(keyDir.Path(), "site");
  for (const auto* update : {&kCallvaultOs, &kCallvaultApp}) source_->Add(*update);
  // Signs what the source holds at this moment, so it must come after both Add calls.
  SignUpdates(keys, *source_, {&kCallvaultOs, &kCallvaultApp});
  struct Case {
    const char* name;
    bool tamper;
  };
  // The unchanged case has to run first: the changed archive stays in the folder, and nothing
  // restores it.
  for (const Case& c : {Case{"archives as signed", false}, Case{"OS archive changed", true}}) {
    SCOPED_TRACE(c.name);
    // The new archive is a valid one with the right password, so it would open and unpack
    // normally. Only its bytes differ from those signed, which leaves the Sha256 check as the one
    // thing that can stop it.
    if (c.tamper) MakeZip(source_->ArchivePath(kCallvaultOs), {{"kernel.bin", "evil"}}, kCallvaultOs.Password);
    // New devices for each case: members stored in the first run would otherwise still be counted
    // in the second.
    auto first = Add({});
    auto second = Add({});
    const auto result = Fleet({WriteFleet({&first, &second}), "--jobs", "2", "--source", source_->Local(),
                               "--trusted-key", keys.PublicKey, "--activate", "no"});
    EXPECT_EQ(result.ExitCode, c.tamper ? 1 : 0) << result.Out << result.Err;
    const auto rows = ParseTable(result.Out);
    ASSERT_EQ(rows.size(), 2u) << result.Out << result.Err;
    for (size_t i = 0; i < rows.size(); ++i) {
      // Both devices must fail, though the archive is checked once: the result of that check
      // applies to every device that needs it.
      EXPECT_EQ(rows[i].at("OUTCOME"), c.tamper ? "failed" : "staged, not activated") << rows[i].at("ERROR");
      if (c.tamper) {
        EXPECT_TRUE(Contains(rows[i].at("ERROR"), "does not match the Sha256")) << rows[i].at("ERROR");
      }
    }
    for (const auto* member : {&first, &second}) {
      // The application archive still matches, yet it must not be sent on its own when the OS
      // archive is refused.
      if (c.tamper)
        EXPECT_TRUE(UploadedNames(*member->Device).empty());
      else
        ExpectOnDevice(*member->Device, kCallvaultOs);
    }
  }
}

}  // namespace
}  // namespace devlift::test
