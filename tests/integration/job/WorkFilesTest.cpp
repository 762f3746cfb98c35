// A job installs exactly the bytes it checked and keeps its working files to
// itself: a source rewritten under it, a version section listing several
// archives and the job's own folder.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include "JobFixture.h"
#include "files/JobWorkFolder.h"
#include "job/JobRunner.h"
#include "settings/Paths.h"
#include "support/LocalUpdateSource.h"
#include "support/LoopbackServers.h"
#include "support/MinisignTool.h"

namespace fs = std::filesystem;

namespace devlift::test {
namespace {

// Runs action once, when the job opens its upload session after the download stage.
class BeforeUpload : public UpdateJob::Observer {
 public:
  // The job calls the observer while it runs, so action is executed inside the job's own Log call
  // and is finished before that call returns to the job.
  explicit BeforeUpload(std::function<void()> action) : action_(std::move(action)) {}
  void StageChanged(JobStage stage, const std::string& /*text*/) override {
    // The flag is raised when the Download stage is announced, so an FTP line logged before that
    // stage does not trigger the action.
    if (stage == JobStage::Download) downloaded_ = true;
  }
  void Log(const std::string& line) override {
    // rfind with position 0 can match only at the start of the line, which makes this a prefix
    // test: "FTP open" would pass, "closing FTP" would not.
    if (!downloaded_ || fired_ || line.rfind("FTP ", 0) != 0) return;
    // Set before the action runs, so a log line caused by the action itself, or an exception out
    // of it, cannot make it run a second time.
    fired_ = true;
    action_();
  }

 private:
  std::function<void()> action_;
  bool downloaded_ = false;
  bool fired_ = false;
};

class WorkFilesTest : public SourcedJobTest {
 protected:
  JobRequest Request() const {
    // The source is left open here: each test fills in either SourceLocation for a local folder or
    // UpdateServerBase for the HTTP server before it runs the job.
    JobRequest request;
    request.Inputs.DeviceAddress = device_->Address();
    request.Inputs.UserName = SimDevice::kUser;
    request.Inputs.Password = SimDevice::kPassword;
    request.Install = true;
    request.Activate = false;
    request.Configure = [](UpdateJob& job) { job.FtpClient->Timeout = std::chrono::seconds(5); };
    return request;
  }

  void ExpectMembers(const OfferedUpdate& update) const {
    for (const auto& member : update.Members)
      EXPECT_EQ(ReadFile(device_->PathOf(member.Name)), member.Content) << member.Name;
  }
};

TEST_F(WorkFilesTest, ALocalArchiveRewrittenAfterItWasHashedStillInstallsTheHashedBytes) {
  // Same member names as the real update but other contents, so an install from the rewritten
  // archive would succeed just as well and show only in the bytes on the device. Built once,
  // because both rounds write the same replacement.
  const OfferedUpdate other = WithOtherBytes(kCallvaultOs);
  TempDir otherDir;
  MakeZip(otherDir.Path() + "/other.zip", other.Members, other.Password);
  const std::string otherBytes = ReadFile(otherDir.Path() + "/other.zip");
  for (const bool signedSource : {false, true}) {
    SCOPED_TRACE(signedSource ? "signed source" : "unsigned source");
    // Repeated in each round, because the round before left the archive overwritten with the other
    // bytes.
    source_->Add(kCallvaultOs);
    source_->Add(kCallvaultApp);
    StartDevice({});
    JobRequest request = Request();
    if (signedSource) {
      const MinisignKeys keys = MakeMinisignKeys(otherDir.Path(), "source");
      // Signing comes after both Add calls, since it works on the updates the source already
      // holds.
      SignUpdates(keys, *source_, {&kCallvaultOs, &kCallvaultApp});
      request.Inputs.TrustedKeyFile = keys.PublicKey;
    }
    request.Inputs.SourceLocation = source_->Local();
    // Written in place, as a shared folder's writer would: the same file, other bytes.
    BeforeUpload rewrite([&] {
      // Opening with trunc empties the existing file instead of putting a new one in its place, so
      // a reader holding it open would see the change too. The stream closes when the lambda
      // returns, so the new bytes are complete before the job goes on.
      std::ofstream out(source_->ArchivePath(kCallvaultOs), std::ios::binary | std::ios::trunc);
      out << otherBytes;
    });
    // The request holds just the address, so the observer has to outlive RunJob.
    request.Observer = &rewrite;
    const JobResult result = RunJob(request);
    ASSERT_EQ(result.Outcome, JobOutcome::Updated) << result.FailureReason;
    ExpectMembers(kCallvaultOs);
  }
}

TEST_F(WorkFilesTest, ASectionListingTwoArchivesInstallsTheFirstOnesMembersOnly) {
  HttpTestServer server(sourceDir_->Path());
  source_->Add(kCallvaultApp, server.BaseUrl());
  source_->Add(kCallvaultOs, server.BaseUrl());
  // Listed second, with other bytes under the same member names.
  const OfferedUpdate second = WithOtherBytes(kCallvaultOs);
  MakeZip(sourceDir_->Path() + "/files/second.zip", second.Members, second.Password);
  const std::string descriptor = sourceDir_->Path() + "/softwupd/" + kCallvaultOs.Descriptor;
  std::string text = ReadFile(descriptor);
  // File sections are numbered from 0: the entry already there stays FileSection0 and the added
  // one becomes FileSection1, with FileCount raised from 1 to 2 so that it counts.
  text = std::regex_replace(text, std::regex("FileCount=1"), "FileCount=2\r\nFileSection1=Second");
  text += "\r\n[Second]\r\nSource=" + server.BaseUrl() + "files/second.zip\r\nTarget=%MAIN_DIR%\\second.zip\r\n";
  WriteFile(descriptor, text);
  StartDevice({});
  JobRequest request = Request();
  request.Inputs.UpdateServerBase = server.BaseUrl();

  const JobResult result = RunJob(request);
  ASSERT_EQ(result.Outcome, JobOutcome::Updated) << result.FailureReason;
  // The second archive has the same member names, so if it were installed as well, its bytes would
  // replace the first one's and this comparison would fail.
  ExpectMembers(kCallvaultOs);
  ExpectMembers(kCallvaultApp);
}

TEST_F(WorkFilesTest, EachJobWorksInAFolderOfItsOwnThatStaysUntilTheNextJobStarts) {
  source_->Add(kCallvaultOs);
  StartDevice({});
  JobRequest request = Request();
  request.Inputs.SourceLocation = source_->Local();
  const std::string jobs = home_->Path() + "/Merolux/Devlift/jobs/";
  // Reads the directory anew on every call, so the same lambda gives the state after the first job
  // and after the second. Plain files are passed over.
  const auto folders = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(jobs))
      if (entry.is_directory()) names.push_back(entry.path().filename().string());
    return names;
  };

  ASSERT_EQ(RunJob(request).Outcome, JobOutcome::Updated);
  const auto first = folders();
  // Has to be fatal, because first[0] is read right below.
  ASSERT_EQ(first.size(), 1u);
  const std::string folder = jobs + first[0] + "/";
  EXPECT_EQ(first[0].rfind("127.0.0.1_" + std::to_string(device_->Port()) + "-", 0), 0u) << first[0];
  for (const char* name : {"udev.ini", "boot.tmp", "os420.zip", "Data/kernel.bin", "job.lock"})
    EXPECT_TRUE(fs::exists(folder + name)) << name;
  // Nothing of the job lies in the settings folder itself.
  EXPECT_FALSE(fs::exists(home_->Path() + "/Merolux/Devlift/udev.ini"));
  EXPECT_FALSE(fs::exists(home_->Path() + "/Merolux/Devlift/Data"));

  // A job running now keeps its folder; the ended one goes when the next starts.
  const JobWorkFolder running(jobs, "running");
  ASSERT_EQ(RunJob(request).Outcome, JobOutcome::Updated);
  auto second = folders();
  std::sort(second.begin(), second.end());
  ASSERT_EQ(second.size(), 2u);
  // Both jobs address the same device and port, so the names can differ only after the common
  // prefix.
  EXPECT_NE(second[0], first[0]);
  EXPECT_EQ(second[1].rfind("running-", 0), 0u);
}

}  // namespace
}  // namespace devlift::test
