// devlift-cli mirror: a folder made from the test update server serves
// devlift-cli update --source as the server would.
#include <filesystem>
#include <functional>

#include "CliFixture.h"
#include "support/LoopbackServers.h"
#include "support/MinisignTool.h"

namespace fs = std::filesystem;

namespace devlift::test {
namespace {

// The file names below folder, relative and sorted; "*.part" pieces included.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  // The recursive walk also yields subfolders, which the file check drops. A folder that does not
  // exist makes the iterator throw, so the test fails instead of seeing an empty list.
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), folder).string());
  // Directory order is unspecified, and callers compare with a literal list. The sort goes by
  // character code, so digits come before capitals and capitals before small letters: VX2.ini,
  // VXBnonod.ini, app610.zip.
  std::sort(names.begin(), names.end());
  return names;
}

// Takes the strings out of a JSON list in the list's own order: the items themselves without a
// key, or that one field of each item with a key. Each item must then hold the field, since
// reading a const JSON object cannot add it.
std::vector<std::string> Strings(const nlohmann::json& list, const char* key = nullptr) {
  std::vector<std::string> out;
  for (const auto& item : list) out.push_back(key ? item[key].get<std::string>() : item.get<std::string>());
  return out;
}

// Fixture with an HTTP server over the update source folder and a target folder kit_ that it names
// but does not create, so tests can also check that a refused run leaves no folder behind.
class MirrorCommandTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    server_ = std::make_unique<HttpTestServer>(sourceDir_->Path());
  }
  // Both standard models' updates, with a signature beside the application descriptor.
  void PublishBothModels() {
    for (const auto* update : {&kCallvaultOs, &kCallvaultApp, &kVoxharborOs, &kVoxharborApp})
      source_->Add(*update, server_->BaseUrl());
    // A placeholder, not a usable signature. It is enough because the tests that publish through
    // this helper give no --trusted-key; they only look at whether the file is listed and copied.
    WriteFile(sourceDir_->Path() + "/softwupd/CV110.ini.minisig", "untrusted comment: test\nRWQ\n");
  }
  RunResult Mirror(std::vector<std::string> options) const {
    // The options come by value so that the fixed beginning can be put in front of them; callers
    // add only models and switches.
    options.insert(options.begin(), {"mirror", kit_, "--server", server_->BaseUrl()});
    return Cli(options);
  }
  // The request lines the server received, from the first to be returned onward.
  std::vector<std::string> RequestsSince(size_t first) const {
    // The server logs this curl call as well, so every call of this method makes the log one line
    // longer. Callers that store a position have to count that line.
    auto lines = Lines(RunProgram({"/usr/bin/curl", "-s", server_->Url("requests")}).Out);
    lines.pop_back();  // this very request
    // Clamping keeps a position past the end from forming an invalid iterator; the result is then
    // an empty list.
    return std::vector<std::string>(lines.begin() + static_cast<long>(std::min(first, lines.size())), lines.end());
  }

  std::unique_ptr<HttpTestServer> server_;
  TempDir kitParent_;
  // Has to stay below kitParent_: members are initialized in order of declaration, and this path
  // is built from that one.
  std::string kit_ = kitParent_ / "kit";
};

TEST_F(MirrorCommandTest, TwoModelsMakeAFolderThatUpdatesEachDevice) {
  PublishBothModels();
  // The first model is typed in small letters on purpose. The report is expected to show it as
  // "Callvault 110", so names match regardless of case and come back in their listed spelling.
  const auto result = Mirror({"--model", "callvault 110", "--model", "Voxharbor V2", "--json"});
  ASSERT_EQ(result.ExitCode, 0) << result.Out << result.Err;
  const auto json = ParseJson(result.Out);
  EXPECT_EQ(json["Failed"], false);
  ASSERT_EQ(json["Models"].size(), 2u);
  struct Expected {
    const char* model;
    std::vector<std::string> descriptors, archives, signedOnes;
    size_t notPublished;
  } expected[] = {
      {.model = "Callvault 110",
       .descriptors = {"CVAi64hd.ini", "CV110.ini"},
       .archives = {"os420.zip", "app610.zip"},
       .signedOnes = {"CV110.ini"},
       .notPublished = 17},
      {.model = "Voxharbor V2",
       .descriptors = {"VXBnonod.ini", "VX2.ini"},
       .archives = {"vxos21.zip", "vxapp31.zip"},
       .signedOnes = {},
       .notPublished = 47},
  };
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(expected[i].model);
    const auto& model = json["Models"][i];
    EXPECT_EQ(model["Model"], expected[i].model);
    EXPECT_EQ(Strings(model["Descriptors"]["Fetched"]), expected[i].descriptors);
    EXPECT_EQ(model["Descriptors"]["NotPublished"].size(), expected[i].notPublished);
    // PublishBothModels puts a signature beside CV110.ini alone, so the second model's list has to
    // be empty.
    EXPECT_EQ(Strings(model["Descriptors"]["Signed"]), expected[i].signedOnes);
    EXPECT_EQ(Strings(model["Archives"]["Fetched"], "File"), expected[i].archives);
    EXPECT_TRUE(model["Archives"]["Failed"].empty() && model["Clashes"].empty());
  }
  // The server keeps descriptors in softwupd/ and archives in files/, but the kit is flat.
  // Comparing the whole listing also shows that no partial download stayed behind and that the
  // signature is kept even without a trusted key.
  EXPECT_EQ(FilesIn(kit_),
            (std::vector<std::string>{"CV110.ini", "CV110.ini.minisig", "CVAi64hd.ini", "VX2.ini", "VXBnonod.ini",
                                      "app610.zip", "os420.zip", "vxapp31.zip", "vxos21.zip"}));
  // Descriptors are compared byte for byte too: the mirror must not rewrite them for local use, or
  // a signature over them would no longer match.
  for (const auto* update : {&kCallvaultOs, &kCallvaultApp, &kVoxharborOs, &kVoxharborApp}) {
    EXPECT_EQ(ReadFile(kit_ + "/" + update->ArchiveName), ReadFile(source_->ArchivePath(*update)));
    EXPECT_EQ(ReadFile(kit_ + "/" + update->Descriptor),
              ReadFile(sourceDir_->Path() + "/softwupd/" + update->Descriptor));
  }
  // Progress goes to standard error, which leaves standard output as pure JSON for ParseJson
  // above.
  EXPECT_TRUE(Contains(result.Err, "Downloading os420.zip")) << result.Err;

  struct Device {
    DeviceProfile profile;
    const OfferedUpdate* os;
    const OfferedUpdate* app;
  } devices[] = {{{}, &kCallvaultOs, &kCallvaultApp}, {kVoxharbor, &kVoxharborOs, &kVoxharborApp}};
  // Both devices update from the same folder, which shows that the files of one model do not get
  // in the way of the other's.
  for (const auto& d : devices) {
    SCOPED_TRACE(d.profile.Model);
    auto device = StartSimDevice(d.profile);
    auto args = Login(*device);
    // Login gives only options, so the command name has to go in front of them.
    args.insert(args.begin(), "update");
    args.insert(args.end(), {"--source", kit_, "--activate", "no"});
    const auto update = Cli(args);
    ASSERT_EQ(update.ExitCode, 0) << update.Err;
    ExpectOnDevice(*device, *d.os);
    ExpectOnDevice(*device, *d.app);
  }
}

TEST_F(MirrorCommandTest, ASecondRunFetchesOnlyWhatChangedAndKeepsTheUsersFiles) {
  PublishBothModels();
  ASSERT_EQ(Mirror({"--model", "Callvault 110"}).ExitCode, 0);
  WriteFile(kit_ + "/notes.txt", "site 4");
  const auto firstTime = fs::last_write_time(kit_ + "/os420.zip");
  // The count leaves out the curl call that fetched it, though the server has logged that call.
  // With 30 lines logged before, curl's own is the 31st, 30 come back, and position 31 is the
  // first request of the next run.
  const size_t before = RequestsSince(0).size() + 1;

  const auto again = Mirror({"--model", "Callvault 110", "--json"});
  ASSERT_EQ(again.ExitCode, 0) << again.Err;
  // A copy, not a reference: the parsed document is a temporary that is gone at the end of this
  // statement.
  const auto model = ParseJson(again.Out)["Models"][0];
  EXPECT_EQ(Strings(model["Descriptors"]["Unchanged"]), (std::vector<std::string>{"CVAi64hd.ini", "CV110.ini"}));
  EXPECT_TRUE(model["Descriptors"]["Fetched"].empty());
  EXPECT_EQ(Strings(model["Archives"]["Unchanged"], "File"), (std::vector<std::string>{"os420.zip", "app610.zip"}));
  EXPECT_TRUE(model["Archives"]["Fetched"].empty());
  const auto requests = RequestsSince(before);
  // Only archive downloads are ruled out. Descriptors may be requested again, and an archive is
  // checked with a HEAD request, as the next expectation shows.
  for (const auto& line : requests) EXPECT_FALSE(Contains(line, "GET /files/")) << line;
  EXPECT_NE(std::find(requests.begin(), requests.end(), "HEAD /files/os420.zip HTTP/1.1"), requests.end());
  // An unchanged write time shows that the file was left alone, not replaced by an equal copy.
  EXPECT_EQ(fs::last_write_time(kit_ + "/os420.zip"), firstTime);
  EXPECT_EQ(ReadFile(kit_ + "/notes.txt"), "site 4");

  // A new application archive on the server: it alone is fetched, with its descriptor.
  OfferedUpdate newer = kCallvaultApp;
  // The copy keeps the descriptor and archive names, so adding it replaces the published files
  // under the same names.
  newer.LatestVersion = "6.2.0.0";
  newer.Members = {{"recorder.bin", std::string(95000, 'b')}, {"extra.dat", "a member more"}};
  source_->Add(newer, server_->BaseUrl());
  const size_t beforeThird = RequestsSince(0).size() + 1;
  const auto third = Mirror({"--model", "Callvault 110", "--json"});
  ASSERT_EQ(third.ExitCode, 0) << third.Err;
  const auto changed = ParseJson(third.Out)["Models"][0];
  EXPECT_EQ(Strings(changed["Descriptors"]["Fetched"]), std::vector<std::string>{"CV110.ini"});
  EXPECT_EQ(Strings(changed["Archives"]["Fetched"], "File"), std::vector<std::string>{"app610.zip"});
  EXPECT_EQ(Strings(changed["Archives"]["Unchanged"], "File"), std::vector<std::string>{"os420.zip"});
  EXPECT_EQ(ReadFile(kit_ + "/app610.zip"), ReadFile(source_->ArchivePath(newer)));
  int archiveGets = 0;
  // Each match adds one. The HEAD request for the unchanged os420.zip does not count.
  for (const auto& line : RequestsSince(beforeThird)) archiveGets += Contains(line, "GET /files/");
  EXPECT_EQ(archiveGets, 1);
}

TEST_F(MirrorCommandTest, AnArchiveThatDoesNotOpenIsReportedAndNotKept) {
  const std::string served = sourceDir_->Path() + "/files/app610.zip";
  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::string error;  // part of the reported error
  } cases[] = {
      {.name = "an error page instead of an archive",
       .spoil = [&] { WriteFile(served, "<html>gone</html>"); },
       .error = "damaged archive " + server_->Url("files/app610.zip")},
      {.name = "bytes flipped inside a member",
       .spoil =
           [&] {
             std::string bytes = ReadFile(served);
             // XOR with a value other than zero changes each of the 40 bytes from 100 to 139 while
             // the length stays the same, so a comparison of sizes could not notice the damage.
             for (size_t i = 100; i < 140; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
             WriteFile(served, bytes);
           },
       .error = "damaged archive"},
      {.name = "far more bytes than the descriptor states",
       .spoil = [&] { WriteFile(served, ReadFile(served) + std::string(200000, 'z')); },
       .error = "The download of " + server_->Url("files/app610.zip") + " was stopped: it is larger than the "},
      {.name = "another password",
       .spoil = [&] { MakeZip(served, kCallvaultApp.Members, "not_the_password"); },
       .error = "wrong password for " + server_->Url("files/app610.zip")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With an empty start os420.zip is fetched anew in each case and is never listed as unchanged.
    fs::remove_all(kit_);
    // Adding both updates again undoes what the previous case did to the served archive, so the
    // spoiling has to come after it.
    source_->Add(kCallvaultOs, server_->BaseUrl());
    source_->Add(kCallvaultApp, server_->BaseUrl());
    c.spoil();
    const auto result = Mirror({"--model", "Callvault 110", "--json"});
    EXPECT_EQ(result.ExitCode, 1) << result.Err;
    const auto model = ParseJson(result.Out)["Models"][0];
    ASSERT_EQ(model["Archives"]["Failed"].size(), 1u) << result.Out;
    EXPECT_EQ(model["Archives"]["Failed"][0]["File"], "app610.zip");
    EXPECT_TRUE(Contains(model["Archives"]["Failed"][0]["Error"], c.error)) << model["Archives"]["Failed"][0];
    EXPECT_EQ(Strings(model["Archives"]["Fetched"], "File"), std::vector<std::string>{"os420.zip"});
    // The descriptor CV110.ini stays although its archive was refused, but neither app610.zip nor
    // a partial piece of it may remain.
    EXPECT_EQ(FilesIn(kit_), (std::vector<std::string>{"CV110.ini", "CVAi64hd.ini", "os420.zip"}));
  }
  // The text summary names it too (the last case's).
  const auto text = Mirror({"--model", "Callvault 110"});
  EXPECT_EQ(text.ExitCode, 1);
  EXPECT_TRUE(Contains(text.Out, "  failed: app610.zip (CV110.ini): wrong password for ")) << text.Out;
}

// Each case publishes the two updates with other target paths. A clash or a refused path must make
// the run exit with 1, be listed in the report and leave the files in place untouched.
TEST_F(MirrorCommandTest, TargetsThatClashOrClimbAreReportedAndNothingIsOverwritten) {
  struct Case {
    const char* name;
    std::string osTarget, appTarget;
    const char* jsonList;  // "Clashes" or "Failed" (of the archives)
    // Two descriptors that claim one file are reported once each, hence 2. An archive that claims
    // a descriptor's name is reported once, for the archive.
    size_t reported;
    std::string error;
  } cases[] = {
      {.name = "two descriptors name one file with different sources",
       .osTarget = "%MAIN_DIR%\\same.zip",
       .appTarget = "%MAIN_DIR%\\same.zip",
       .jsonList = "Clashes",
       .reported = 2,
       .error = "same.zip is also named by "},
      {.name = "an archive named like a descriptor",
       .osTarget = "%MAIN_DIR%\\os420.zip",
       .appTarget = "%MAIN_DIR%\\CVAi64hd.ini",
       .jsonList = "Clashes",
       .reported = 1,
       .error = "CVAi64hd.ini is the file of descriptor CVAi64hd.ini"},
      {.name = "a target that climbs out of the folder",
       .osTarget = "%MAIN_DIR%\\os420.zip",
       .appTarget = "%MAIN_DIR%\\..\\evil.zip",
       .jsonList = "Failed",
       .reported = 1,
       .error = "Refused target %MAIN_DIR%\\..\\evil.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The parent is cleared, not just the kit, because a target that climbs out would land beside
    // the kit and could be left over from an earlier case.
    fs::remove_all(kitParent_.Path());
    fs::create_directories(kitParent_.Path());
    OfferedUpdate os = kCallvaultOs, app = kCallvaultApp;
    os.Target = c.osTarget;
    app.Target = c.appTarget;
    source_->Add(os, server_->BaseUrl());
    source_->Add(app, server_->BaseUrl());
    const auto result = Mirror({"--model", "Callvault 110", "--json"});
    EXPECT_EQ(result.ExitCode, 1) << result.Err;
    const auto json = ParseJson(result.Out);
    EXPECT_EQ(json["Failed"], true);
    const auto& model = json["Models"][0];
    const auto& list = std::string(c.jsonList) == "Clashes" ? model["Clashes"] : model["Archives"]["Failed"];
    ASSERT_EQ(list.size(), c.reported) << result.Out;
    for (const auto& item : list) EXPECT_TRUE(Contains(item["Error"], c.error)) << item;
    // In the second case the application archive is aimed at this very name, so equal content
    // shows that the descriptor was not overwritten.
    EXPECT_EQ(ReadFile(kit_ + "/CVAi64hd.ini"), ReadFile(sourceDir_->Path() + "/softwupd/CVAi64hd.ini"));
    EXPECT_FALSE(fs::exists(kit_ + "/same.zip"));
    // From the kit folder, ..\evil.zip leads to the parent, so that is where an escaped file would
    // appear.
    EXPECT_FALSE(fs::exists(kitParent_.Path() + "/evil.zip"));
  }
}

TEST_F(MirrorCommandTest, WrongUsageExitsTwoAndSaysWhereTheNamesAre) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string shown;
  } cases[] = {
      {.name = "an unknown model",
       .args = {"mirror", kit_, "--model", "Callvault 999"},
       .shown = "no device model is named 'Callvault 999' (devlift-cli models lists them)"},
      {.name = "no model at all", .args = {"mirror", kit_}, .shown = "name at least one --model, or give --all"},
      {.name = "both --model and --all",
       .args = {"mirror", kit_, "--all", "--model", "Callvault 110"},
       .shown = "excludes"},
      {.name = "no folder", .args = {"mirror", "--all"}, .shown = "DIR is required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs the arguments as they are, without Mirror, which would add a server address. Wrong
    // usage exits with 2, unlike the 1 of a run that failed, and must be noticed before the folder
    // is created.
    const auto result = Cli(c.args);
    EXPECT_EQ(result.ExitCode, 2);
    EXPECT_TRUE(Contains(result.Err, c.shown)) << result.Err;
    EXPECT_FALSE(fs::exists(kit_));
  }
}

}  // namespace
}  // namespace devlift::test

namespace devlift::test {
namespace {

TEST_F(MirrorCommandTest, WithATrustedKeyOnlySignedFilesAreKept) {
  TempDir keyDir;
  const auto keys = MakeMinisignKeys(keyDir.Path(), "site");
  for (const auto* update : {&kCallvaultOs, &kCallvaultApp}) source_->Add(*update, server_->BaseUrl());
  // Signing comes after publishing, because the signatures cover the files that Add has written.
  SignUpdates(keys, *source_, {&kCallvaultOs, &kCallvaultApp});
  const auto first = Mirror({"--model", "Callvault 110", "--trusted-key", keys.PublicKey, "--json"});
  ASSERT_EQ(first.ExitCode, 0) << first.Out << first.Err;
  // Both signatures are kept beside their descriptors, since the update from this folder below is
  // given the same trusted key and has to check them again.
  EXPECT_EQ(FilesIn(kit_), (std::vector<std::string>{"CV110.ini", "CV110.ini.minisig", "CVAi64hd.ini",
                                                     "CVAi64hd.ini.minisig", "app610.zip", "os420.zip"}));
  auto device = StartSimDevice();
  auto args = Login(*device);
  args.insert(args.begin(), "update");
  args.insert(args.end(), {"--source", kit_, "--activate", "no", "--trusted-key", keys.PublicKey});
  const auto update = Cli(args);
  ASSERT_EQ(update.ExitCode, 0) << update.Err;
  ExpectOnDevice(*device, kCallvaultApp);

  // The server now sends another archive under the signed name: reported, and the kit keeps the signed one.
  MakeZip(sourceDir_->Path() + "/files/" + kCallvaultApp.ArchiveName, {{"recorder.bin", "evil"}},
          kCallvaultApp.Password);
  // The descriptor and its signature are still the valid ones; only the archive differs, so the
  // mismatch shows up through the hash in the signed descriptor.
  const auto second = Mirror({"--model", "Callvault 110", "--trusted-key", keys.PublicKey, "--json"});
  EXPECT_EQ(second.ExitCode, 1);
  EXPECT_TRUE(Contains(second.Out, "does not match the Sha256 its signed descriptor gives")) << second.Out;
  EXPECT_EQ(ReadFile(kit_ + "/" + kCallvaultApp.ArchiveName), ReadFile(source_->ArchivePath(kCallvaultApp)));

  // A descriptor without its signature is not taken into the kit.
  std::filesystem::remove(sourceDir_->Path() + "/softwupd/" + kCallvaultOs.Descriptor + ".minisig");
  const auto third = Mirror({"--model", "Callvault 110", "--trusted-key", keys.PublicKey, "--json"});
  EXPECT_EQ(third.ExitCode, 1);
  // The replaced application archive is still on the server and would by itself give exit code 1,
  // so it is this message that proves the unsigned descriptor was refused.
  EXPECT_TRUE(Contains(third.Out, kCallvaultOs.Descriptor + " is not signed")) << third.Out;
}

}  // namespace
}  // namespace devlift::test
