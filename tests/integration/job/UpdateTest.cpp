// The availability check, the update and the activation against the
// simulated device, from a local folder and from the loopback update server.
#include <filesystem>
#include <thread>

#include "JobFixture.h"
#include "http/HttpClient.h"
#include "support/LocalUpdateSource.h"
#include "support/LoopbackServers.h"

namespace fs = std::filesystem;

namespace devlift::test {
namespace {

using Page = JobDisplay::Page;

// Both names are references to shared constants, so a test that needs a variant copies the update
// first and changes the copy.
const OfferedUpdate& kOsUpdate = kCallvaultOs;
const OfferedUpdate& kAppUpdate = kCallvaultApp;

// Each test adds its updates to source_ first, then lets CheckedJob run the check, and only then
// clicks Do Update. Files on the device or in the source can be changed between the last two steps
// to make just the update fail.
class UpdateTest : public SourcedJobTest {
 protected:
  // Runs the job to the description page.
  std::unique_ptr<UpdateJob> CheckedJob(const DeviceProfile& setup = {}) {
    // The device has to run first, because its address goes into the job. Starting it again
    // replaces device_, and the events of the earlier device go with it.
    StartDevice(setup);
    auto job = MakeJob(device_->Address());
    job->SourceLocation = source_->Local();
    Start(*job);
    // An EXPECT, not an ASSERT: googletest's fatal checks return without a value, which a function
    // returning a job cannot do. A test therefore goes on even if the page is wrong.
    EXPECT_EQ(job->View().VisiblePage(), Page::Description);
    return job;
  }

  // Compares the full content of each member under its own name; further files on the device are
  // not looked at.
  void ExpectOnDevice(const OfferedUpdate& update) {
    for (const auto& member : update.Members)
      EXPECT_EQ(ReadFile(device_->PathOf(member.Name)), member.Content) << member.Name;
  }

  // Keeps the order in which the device logged the uploads, so comparing the result with a list
  // checks the sequence as well as the names.
  std::vector<std::string> UploadedNames() const {
    std::vector<std::string> names;
    for (const auto& event : device_->Events("upload")) names.push_back(event["name"]);
    return names;
  }
};

TEST_F(UpdateTest, DescriptionPageShowsBothChecks) {
  source_->Add(kOsUpdate);
  OfferedUpdate sameApp = kAppUpdate;
  sameApp.LatestVersion = "6.0.0.0";
  source_->Add(sameApp);
  auto job = CheckedJob();
  // As the window shows it.
  const WizardView view = WizardView::Of(job->View());

  EXPECT_TRUE(job->OsUpdateAvailable);
  EXPECT_FALSE(job->AppUpdateAvailable);
  EXPECT_EQ(job->OsLatestVersion, "4.2.0.0");
  EXPECT_EQ(job->AppLatestVersion, "6.0.0.0");
  EXPECT_EQ(view.LabelUpdate1, "Operation System: CVA-OS\nVersion on device: 4.1.0.0\nVersion in directory: 4.2.0.0");
  EXPECT_EQ(view.LabelUpdate2, "Application: Callvault 110\nVersion on device: 6.0.0.0\nVersion in directory: 6.0.0.0");
  EXPECT_EQ(view.MemoUpdate1,
            (std::vector<std::string>{"Faster boot.", "New network stack.", "(Update File=CVAi64hd.ini)"}));
  EXPECT_EQ(view.MemoUpdate2, (std::vector<std::string>{"(Update File=CV110.ini)"}));
  EXPECT_TRUE(view.ButtonUpdateVisible);
  EXPECT_EQ(view.ButtonUpdateCaption, "Do &Update");
  EXPECT_TRUE(view.ButtonCancelVisible);
  EXPECT_EQ(view.ButtonCancelCaption, "&Cancel");
}

// Nothing was added to the source, so neither part has a version to offer. The memo still names
// the descriptor that was looked for.
TEST_F(UpdateTest, NothingOnOfferHidesDoUpdate) {
  auto job = CheckedJob();
  EXPECT_FALSE(WizardView::Of(job->View()).ButtonUpdateVisible);
  EXPECT_EQ(WizardView::Of(job->View()).ButtonCancelCaption, "&Cancel");
  EXPECT_EQ(job->View().MemoUpdate1, (std::vector<std::string>{"(Update File=CVAi64hd.ini)"}));
}

TEST_F(UpdateTest, AMissingApplicationDescriptorShowsNoVersionOfTheOs) {
  source_->Add(kOsUpdate);
  auto job = CheckedJob();
  EXPECT_EQ(job->AppLatestVersion, "");
  EXPECT_EQ(job->View().LabelUpdate2, "Application: Callvault 110\nVersion on device: 6.0.0.0\nVersion in directory: ");
  EXPECT_FALSE(job->AppUpdateAvailable);
}

TEST_F(UpdateTest, ForceOffersTheVersionTheDeviceRuns) {
  OfferedUpdate same = kAppUpdate;
  same.LatestVersion = "6.0.0.0";
  source_->Add(same);
  for (bool force : {false, true}) {
    StartDevice({});
    auto job = MakeJob(device_->Address());
    job->SourceLocation = source_->Local();
    job->ForceUpdate = force;
    Start(*job);
    EXPECT_EQ(job->AppUpdateAvailable, force);
  }
}

TEST_F(UpdateTest, BothPartsWithActivationFromTheServerAndFromAFolder) {
  // The server serves the very folder source_ writes to, so both passes use the same descriptors
  // and archives. It has to run before the updates are added, as its base URL is passed to Add.
  HttpTestServer server(sourceDir_->Path());
  source_->Add(kOsUpdate, server.BaseUrl());
  source_->Add(kAppUpdate, server.BaseUrl());
  for (bool fromServer : {true, false}) {
    SCOPED_TRACE(fromServer ? "update server" : "local folder");
    // A new device for each pass; otherwise the upload and activation events of the first pass
    // would be counted again in the second.
    StartDevice({});
    auto job = MakeJob(device_->Address());
    if (fromServer)
      job->UpdateServerBase = server.BaseUrl();
    else
      job->SourceLocation = source_->Local();
    Start(*job);
    ASSERT_EQ(job->View().VisiblePage(), Page::Description);
    EXPECT_EQ(job->View().LabelUpdate1, std::string("Operation System: CVA-OS\nVersion on device: 4.1.0.0\n") +
                                            (fromServer ? "Version on Merolux server: " : "Version in directory: ") +
                                            "4.2.0.0");

    job->ButtonUpdateClick();
    ASSERT_EQ(job->View().VisiblePage(), Page::Question) << (boxes_.Shown.empty() ? "" : boxes_.Shown.back().Text);
    // The OS members come first and the application's follow, each group in the order of its
    // archive.
    EXPECT_EQ(UploadedNames(),
              (std::vector<std::string>{"kernel.bin", "rootfs.img", "boot.cfg", "recorder.bin", "prompts.dat"}));
    ExpectOnDevice(kOsUpdate);
    ExpectOnDevice(kAppUpdate);
    EXPECT_EQ(job->View().QuestionLabel.rfind("The update is uploaded. Do you want to activate the update now?", 0),
              0u);

    // The click only starts the activation. Finish sees it through, so the device's events are
    // read after it and not before.
    job->AnswerBtn1Click();
    job->Finish();
    EXPECT_EQ(job->View().VisiblePage(), Page::Info);
    EXPECT_EQ(job->View().InfoLabel,
              "Manually select 'Stop' on the device when 'Update finished' is displayed on the display of the device, "
              "or wait 5 minutes. After that, the device will reset.");
    const auto activations = device_->Events("activation");
    // Fatal, because the key is read from the first entry. Exactly one activation also rules out a
    // sequence sent twice.
    ASSERT_EQ(activations.size(), 1u);
    EXPECT_EQ(activations[0]["key"], "[K]20593137");
    EXPECT_TRUE(fs::exists(work_->Path() + "/tmp.dir"));
    // Closing the information page is what sets the final result to mrOk.
    job->LMDButton1Click();
    EXPECT_EQ(job->View().ModalResult, mrOk);
  }
}

// The observer records position and maximum as pairs. A member has been reached once some pair
// holds its size in both places, so a bar that stops short of the end, or runs against another
// maximum, does not count.
TEST_F(UpdateTest, UploadProgressRunsFromZeroToEachMembersSize) {
  source_->Add(kOsUpdate);
  auto job = CheckedJob();
  job->ButtonUpdateClick();
  for (const auto& member : kOsUpdate.Members) {
    const uint32_t size = static_cast<uint32_t>(member.Content.size());
    bool reached = false;
    for (const auto& [position, max] : observer_.positions) reached |= position == size && max == size;
    EXPECT_TRUE(reached) << member.Name;
  }
}

TEST_F(UpdateTest, OnlyTheApplicationFromALocalFolderAndNoActivation) {
  source_->Add(kAppUpdate);
  auto job = CheckedJob();
  job->ButtonUpdateClick();
  ASSERT_EQ(job->View().VisiblePage(), Page::Question);
  EXPECT_EQ(UploadedNames(), (std::vector<std::string>{"recorder.bin", "prompts.dat"}));
  ExpectOnDevice(kAppUpdate);

  // The second button declines. The job then ends its session with the device, which accounts for
  // the second quit below, and sends no key sequence.
  job->AnswerBtn2Click();
  EXPECT_EQ(job->View().InfoLabel,
            "The update is not yet activated. The update can be activated by pressing the Disc button on the device.");
  EXPECT_TRUE(device_->Events("activation").empty());
  EXPECT_EQ(device_->Events("quit").size(), 2u) << "one after interrogation, one for No";
}

// The refusal becomes known only while the listing is polled, so the test plays the window's part:
// up to 500 polls with 10 ms between them, about five seconds, ending early once PollActivation
// returns false. The failure must show in InfoDetail and in the log, without replacing the main
// text.
TEST_F(UpdateTest, AnUnconfirmedActivationIsSaidUnderTheInformationText) {
  source_->Add(kAppUpdate);
  auto job = CheckedJob({.Extra = {"--refuse-activation"}});
  job->ButtonUpdateClick();
  job->AnswerBtn1Click();
  // The key sequence leaves at once; the window drives the listing from its event loop.
  for (int i = 0; i < 500 && job->PollActivation(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(device_->Events("activation_refused").size(), 1u);
  EXPECT_FALSE(job->Activated());
  EXPECT_EQ(job->View().InfoLabel.rfind("Manually select 'Stop' on the device", 0), 0u) << "the text stays";
  EXPECT_EQ(job->View().InfoDetail.rfind("The device did not confirm the activation: ", 0), 0u)
      << job->View().InfoDetail;
  EXPECT_TRUE(boxes_.Shown.empty()) << "no box about it";
  const auto& log = observer_.log;
  EXPECT_NE(std::find_if(log.begin(), log.end(),
                         [](const std::string& line) {
                           return line.rfind("The device did not confirm the activation: ", 0) == 0;
                         }),
            log.end());
}

// The abort has to fall between the click and Finish, while the listing is still open. A listing
// that ends because the user stopped it says nothing about the device, so the job must not report
// itself as activated.
TEST_F(UpdateTest, AnInterruptedActivationListingIsNotTakenForAConfirmation) {
  source_->Add(kAppUpdate);
  auto job = CheckedJob();
  job->ButtonUpdateClick();
  job->AnswerBtn1Click();
  job->RequestAbort();
  job->Finish();
  EXPECT_FALSE(job->Activated());
  EXPECT_EQ(job->ActivationError(), "Interrupted before the device confirmed it");
}

TEST_F(UpdateTest, ARackDeviceGetsTheLongKeySequence) {
  source_->Add(kAppUpdate);
  auto job = CheckedJob({.CpuLine = "CPU AT91R40008 64MHz", .Extra = {"--with-b19"}});
  // Checked first, and fatally, because the choice of key sequence below rests on the enclosure
  // found during the interrogation.
  ASSERT_EQ(job->Enclosure, 2);
  job->ButtonUpdateClick();
  job->AnswerBtn1Click();
  job->Finish();
  const auto activations = device_->Events("activation");
  ASSERT_EQ(activations.size(), 1u);
  // The devices in the folder and server test above get the shorter [K]20593137 instead.
  EXPECT_EQ(activations[0]["key"], "[K]2059300262");
}

TEST_F(UpdateTest, AMissingArchiveIsNamedAndNoConnectionIsOpened) {
  source_->Add(kOsUpdate);
  // Only the archive goes; the descriptor stays. The check therefore still offers the update, and
  // the gap is noticed when the update starts.
  fs::remove(source_->ArchivePath(kOsUpdate));
  auto job = CheckedJob();
  job->ButtonUpdateClick();
  ASSERT_EQ(boxes_.Shown.size(), 1u);
  EXPECT_EQ(boxes_.Shown[0].Text, "File missing: " + source_->Local() + "/os420.zip");
  EXPECT_EQ(boxes_.Shown[0].Caption, "Devlift");
  EXPECT_EQ(job->View().ModalResult, mrCancel);
  // The single login is the one from the check. A second would mean that the job connected before
  // it knew that its files were there.
  EXPECT_EQ(device_->Events("login").size(), 1u) << "only interrogation connected";
}

// The descriptor and the archive exist, but the member list is empty. The job has nothing to send
// and still goes on to the activation question.
TEST_F(UpdateTest, AnArchiveWithoutMembersStillSucceeds) {
  OfferedUpdate empty = kAppUpdate;
  empty.Members.clear();
  source_->Add(empty);
  auto job = CheckedJob();
  job->ButtonUpdateClick();
  EXPECT_EQ(job->View().VisiblePage(), Page::Question);
  EXPECT_TRUE(UploadedNames().empty());
}

// The folder is made after the check, so the interrogation is undisturbed. kernel.bin and
// rootfs.img go through, boot.cfg is refused as the third member, and the application's
// recorder.bin behind it must not be tried any more.
TEST_F(UpdateTest, AnUploadThatFailsAtTheThirdMemberStopsThere) {
  source_->Add(kOsUpdate);
  source_->Add(kAppUpdate);
  auto job = CheckedJob();
  // The device cannot store a file where it has a folder of that name.
  fs::create_directories(device_->PathOf("boot.cfg"));
  job->ButtonUpdateClick();
  ASSERT_EQ(boxes_.Shown.size(), 1u);
  EXPECT_EQ(boxes_.Shown[0].Text, "Uploading update failed.");
  EXPECT_EQ(job->View().ModalResult, mrCancel);
  EXPECT_EQ(UploadedNames(), (std::vector<std::string>{"kernel.bin", "rootfs.img"}));
  EXPECT_FALSE(fs::exists(device_->PathOf("recorder.bin")));
}

// These faults leave ButtonUpdateClick as exceptions, unlike a missing archive or a failed upload,
// which show a box. Each row names a part of the message that tells its fault from the others.
TEST_F(UpdateTest, ArchiveFaultsEndWithAnErrorThatSaysWhich) {
  struct Case {
    const char* name;
    std::function<void(LocalUpdateSource&)> spoil;
    std::string expected;  // part of the message
  } cases[] = {
      {"wrong password",
       [](LocalUpdateSource& source) {
         OfferedUpdate other = kAppUpdate;
         other.Password = "not-the-password";
         source.Add(other);
       },
       "password"},
      {"damaged archive",
       [](LocalUpdateSource& source) {
         source.Add(kAppUpdate);
         // The bytes from offset 60 up to the middle are changed, each one for certain, since an
         // XOR with a nonzero value never gives the same byte. The second half stays as it was; a
         // ZIP file keeps its directory at the end.
         std::string bytes = ReadFile(source.ArchivePath(kAppUpdate));
         // Member data starts behind the first local header; spoil the middle of it.
         for (size_t i = 60; i < bytes.size() / 2; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
         WriteFile(source.ArchivePath(kAppUpdate), bytes);
       },
       "damaged"},
      {"member outside the Data folder",
       [](LocalUpdateSource& source) {
         OfferedUpdate evil = kAppUpdate;
         // Taken from work_/Data, the second name leads to work_/evil.bin, the path checked after
         // the run. The harmless good.bin stands before it, yet must not be uploaded either.
         evil.Members = {{"good.bin", "x"}, {"../evil.bin", "y"}};
         source.Add(evil);
       },
       "evil.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    source_ = std::make_unique<LocalUpdateSource>(sourceDir_->Path());
    c.spoil(*source_);
    auto job = CheckedJob();
    try {
      job->ButtonUpdateClick();
      // Reached only if the click returns normally. Without this line a fault that went unnoticed
      // would pass the test.
      ADD_FAILURE() << "no error";
    } catch (const std::exception& error) {
      EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos) << error.what();
    }
    EXPECT_TRUE(UploadedNames().empty());
    EXPECT_FALSE(fs::exists(work_->Path() + "/evil.bin"));
  }
}

// Members unpack while the ones before them upload: a damaged one found then
// ends the job at that member, and nothing of it reaches the device.
TEST_F(UpdateTest, AMemberFailingItsCrcWhileTheOneBeforeUploadsIsNeverSent) {
  source_->Add(kOsUpdate);
  source_->Add(kAppUpdate);
  // Runs after Add, which puts the descriptor in place; the script is then given the path of the
  // OS archive. The large first member keeps the upload busy while the second, whose CRC is set by
  // hand, is unpacked.
  const RunResult crafted =
      RunProgram({Python(), SourceDir() + "/tests/integration/archive/craft_zip.py", source_->ArchivePath(kOsUpdate),
                  R"([{"name": "kernel.bin", "byte": 7, "count": 4000000}, )"
                  R"({"name": "rootfs.img", "byte": 9, "count": 3000000, "crc": 305419896, "method": "deflate"}, )"
                  R"({"name": "boot.cfg", "text": "console=ttyS0\n"}])"});
  ASSERT_EQ(crafted.ExitCode, 0) << crafted.Err;
  auto job = CheckedJob();
  try {
    job->ButtonUpdateClick();
    ADD_FAILURE() << "no error";
  } catch (const ArchiveError& error) {
    EXPECT_NE(std::string(error.what()).find("member \"rootfs.img\""), std::string::npos) << error.what();
  }
  EXPECT_EQ(UploadedNames(), std::vector<std::string>{"kernel.bin"});
  // The script was told to write the byte 7 four million times, so the first member must have
  // arrived whole although the job failed after it.
  EXPECT_EQ(ReadFile(device_->PathOf("kernel.bin")), std::string(4000000, '\7'));
  // The commands are searched as well as the uploads, because a transfer that was begun and broken
  // off might leave no upload event.
  const auto stored = device_->Events("command");
  for (const auto& command : stored) EXPECT_NE(command["line"], "STOR rootfs.img");
  // Whatever was unpacking beside it stopped: no part file stays in the Data folder.
  for (const auto& entry : fs::recursive_directory_iterator(work_->Path() + "/Data"))
    EXPECT_EQ(entry.path().filename().string().rfind(".devlift-part", 0), std::string::npos) << entry.path();
}

// Each target leaves its folder in another way. In "%MAIN_DIR%/sub/../../outside.zip" the first
// ".." only cancels "sub" and the second steps out of the main folder. For the server, two steps
// up from Merolux/Updates lead to the home folder, so escaped.zip is looked for there.
TEST_F(UpdateTest, ArchiveTargetsOutsideTheirFolderAreRefused) {
  HttpTestServer server(sourceDir_->Path());
  // An archive beside the local folder that a descriptor must not reach.
  const std::string outside = sourceDir_->Path() + "/outside.zip";
  // The archive really exists and has the application's password, so a job that followed the
  // target could open it. Its absence would otherwise be reason enough to fail.
  MakeZip(outside, {{"stolen.bin", "not for the device"}}, kAppUpdate.Password);
  const std::string updates = home_->Path() + "/Merolux/Updates";
  struct Case {
    const char* name;
    bool fromServer;
    std::string target;
    std::string escaped;  // where a download would have landed; "" for the local folder
  };
  const Case cases[] = {
      {"local folder, traversal", false, "%MAIN_DIR%\\..\\outside.zip", ""},
      {"local folder, traversal with slashes", false, "%MAIN_DIR%/sub/../../outside.zip", ""},
      {"local folder, absolute path", false, outside, ""},
      {"server, traversal", true, "%MAIN_DIR%\\..\\..\\escaped.zip", home_->Path() + "/escaped.zip"},
      {"server, absolute path", true, work_->Path() + "/escaped.zip", work_->Path() + "/escaped.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    source_ = std::make_unique<LocalUpdateSource>(sourceDir_->Path());
    OfferedUpdate evil = kAppUpdate;
    evil.Target = c.target;
    source_->Add(evil, server.BaseUrl());
    // The device's own OS version: only the application is on offer.
    OfferedUpdate sameOs = kOsUpdate;
    sameOs.LatestVersion = "4.1.0.0";
    source_->Add(sameOs, server.BaseUrl());
    StartDevice({});
    auto job = MakeJob(device_->Address());
    if (c.fromServer) {
      job->UpdateServerBase = server.BaseUrl();
    } else {
      job->SourceLocation = source_->Local();
    }
    Start(*job);
    ASSERT_EQ(job->View().VisiblePage(), Page::Description);
    // The update must be on offer, or the click would never get as far as the target and the
    // refusal would go untested.
    ASSERT_TRUE(job->AppUpdateAvailable);
    try {
      job->ButtonUpdateClick();
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
      // The message has to begin with the target as the descriptor wrote it, before any
      // placeholder or slash is replaced.
      EXPECT_EQ(std::string(error.what()).rfind("Refused target " + c.target + ":", 0), 0u) << error.what();
    }
    EXPECT_TRUE(UploadedNames().empty());
    EXPECT_FALSE(fs::exists(device_->PathOf("stolen.bin")));
    if (!c.escaped.empty()) {
      EXPECT_FALSE(fs::exists(c.escaped));
    }
    // The server lists the requests it received, and the body is collected piece by piece through
    // the callback. The archive's name must not occur in it: the target is refused before the
    // download, not after it. The server is shared by all rows, so the list covers the earlier
    // ones too.
    std::string requests;
    HttpClient().Get(
        server.Url("requests"), [&](const char* d, size_t n) { requests.append(d, n); }, nullptr);
    EXPECT_EQ(requests.find(kAppUpdate.ArchiveName), std::string::npos) << requests;
  }
}

TEST_F(UpdateTest, AnHttpErrorFromTheServerEndsTheCheckWithItsMessage) {
  HttpTestServer server(sourceDir_->Path());
  StartDevice({});
  auto job = MakeJob(device_->Address());
  job->UpdateServerBase = server.Url("missing/");
  // The two steps of Start are written out, so that the try block holds only the timer tick, where
  // the error is expected.
  job->FormShow();
  try {
    job->StartTimerTimer();
    ADD_FAILURE() << "no error";
  } catch (const HttpError& error) {
    EXPECT_NE(std::string(error.what()).find("404"), std::string::npos) << error.what();
  }
  // The exception leaves the page where it was. The test then does what the window does with an
  // escaped error: it reports it through HandlerFailed, and closing afterwards gives mrCancel.
  EXPECT_EQ(job->View().VisiblePage(), Page::Progress);
  job->HandlerFailed("404");
  EXPECT_TRUE(job->View().ErrorEscaped);
  job->CloseAfterErrorClick();
  EXPECT_EQ(job->View().ModalResult, mrCancel);
}

}  // namespace
}  // namespace devlift::test
