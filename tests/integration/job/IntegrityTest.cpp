// What reaches a device is exactly the right bytes, or nothing is activated:
// slow links, devices that keep less than they acknowledged, interruptions,
// hostile replies and an activation the device does not confirm. Each job
// runs through the job runner, as the command line runs it.
#include <filesystem>
#include <regex>
#include <thread>

#include "JobFixture.h"
#include "job/JobRunner.h"
#include "support/LocalUpdateSource.h"
#include "support/LoopbackServers.h"

// Case rows name only the fields they use; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace fs = std::filesystem;

namespace devlift::test {
namespace {

// The application update with one member large enough to be in flight for a while.
OfferedUpdate LargeAppUpdate(size_t size) {
  OfferedUpdate update = kCallvaultApp;
  update.Members = {{"recorder.bin", std::string(size, 'a')}, {"prompts.dat", "hello"}};
  return update;
}

// Calls back once an upload or download has moved past a number of bytes.
class TransferWatch : public UpdateJob::Observer {
 public:
  TransferWatch(Transfer::Kind kind, uint64_t after, std::function<void()> action)
      : kind_(kind), after_(after), action_(std::move(action)) {}
  void TransferStarted(const Transfer& transfer) override { TransferProgress(transfer, 0); }
  void TransferProgress(const Transfer& transfer, uint64_t position) override {
    if (transfer.Direction != kind_ || position < after_ || fired_) return;
    fired_ = true;
    action_();
  }
  void Log(const std::string& line) override { log.push_back(line); }
  std::vector<std::string> log;

 private:
  Transfer::Kind kind_;
  uint64_t after_;
  std::function<void()> action_;
  bool fired_ = false;
};

class IntegrityTest : public SourcedJobTest {
 protected:
  JobRequest Request(UpdateJob::Observer* observer = nullptr) {
    JobRequest request = LocalRequest();
    request.Install = true;
    request.Activate = true;
    request.Observer = observer;
    request.Configure = [](UpdateJob& job) {
      job.FtpClient->Timeout = std::chrono::seconds(3);
      job.ReconnectDelay = std::chrono::milliseconds(10);
    };
    return request;
  }

  // The device notes a reset transfer a moment after the job has moved on.
  std::vector<std::string> AwaitNames(const std::string& kind) const {
    for (int i = 0; i < 100 && Names(kind).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return Names(kind);
  }

  std::vector<std::string> Names(const std::string& kind) const {
    std::vector<std::string> names;
    for (const auto& event : device_->Events(kind)) names.push_back(event["name"]);
    return names;
  }
};

TEST_F(IntegrityTest, ADeviceOnASlowLinkFinishesItsUpdate) {
  // At 12 KB/s a 200 KiB member takes longer than the three seconds the job
  // waits for silence, yet bytes keep moving the whole time.
  const OfferedUpdate app = LargeAppUpdate(200 * 1024);
  source_->Add(app);
  StartDevice({.Extra = {"--throttle-read", "12000"}});
  const JobResult result = RunJob(Request());
  ASSERT_EQ(result.Outcome, JobOutcome::Updated) << result.FailureReason;
  EXPECT_EQ(ReadFile(device_->PathOf("recorder.bin")), app.Members[0].Content);
  EXPECT_TRUE(result.Activated);
}

TEST_F(IntegrityTest, OnlyASizeThatContradictsTheUploadOrNoAnswerFailsIt) {
  source_->Add(kCallvaultApp);
  // Any answer but a count is no verdict on the file: the upload counts, unconfirmed.
  const auto unconfirmed = [](const std::string& reply) {
    return "The device did not confirm the size of recorder.bin (" + reply + "); it was not checked";
  };
  struct Case {
    const char* name;
    std::vector<std::string> device;
    JobOutcome outcome;
    std::string message;  // the start of a failure, or a line of the job log
  } cases[] = {
      {.name = "a device that keeps part of a file but answers 226",
       .device = {"--truncate-stores", "1000"},
       .outcome = JobOutcome::Failed,
       .message = "recorder.bin arrived with 1000 of 90000 bytes"},
      {.name = "no answer within the time-out",
       .device = {"--size-reply", "none"},
       .outcome = JobOutcome::Failed,
       .message = "The device did not report the size of recorder.bin: Connection to"},
      {.name = "500: SIZE not understood",
       .device = {"--size-reply", "500"},
       .outcome = JobOutcome::Updated,
       .message = unconfirmed("500 SIZE not available.")},
      {.name = "502: SIZE not implemented",
       .device = {"--size-reply", "502"},
       .outcome = JobOutcome::Updated,
       .message = unconfirmed("502 SIZE not available.")},
      {.name = "202: superfluous here",
       .device = {"--size-reply", "202"},
       .outcome = JobOutcome::Updated,
       .message = unconfirmed("202 SIZE not available.")},
      {.name = "501: the argument refused",
       .device = {"--size-reply", "501"},
       .outcome = JobOutcome::Updated,
       .message = unconfirmed("501 SIZE not available.")},
      {.name = "550: a device that moves the file away at once",
       .device = {"--size-reply", "550"},
       .outcome = JobOutcome::Updated,
       .message = unconfirmed("550 SIZE not available.")},
      {.name = "213 without a number",
       .device = {"--size-reply", "213"},
       .outcome = JobOutcome::Updated,
       .message = unconfirmed("213 SIZE not available.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartDevice({.Extra = c.device});
    TransferWatch observer(Transfer::Kind::Upload, UINT64_MAX, [] {});
    const JobResult result = RunJob(Request(&observer));
    EXPECT_EQ(result.Outcome, c.outcome) << result.FailureReason;
    if (c.outcome == JobOutcome::Failed) {
      EXPECT_EQ(result.FailureReason.rfind(c.message, 0), 0u) << result.FailureReason;
      EXPECT_TRUE(device_->Events("activation").empty());
      EXPECT_EQ(Names("upload"), std::vector<std::string>{"recorder.bin"}) << "nothing after the failed member";
    } else {
      EXPECT_EQ(Names("upload"), (std::vector<std::string>{"recorder.bin", "prompts.dat"}));
      EXPECT_EQ(device_->Events("activation").size(), 1u);
      EXPECT_NE(std::find(observer.log.begin(), observer.log.end(), c.message), observer.log.end());
    }
  }
}

TEST_F(IntegrityTest, AnInterruptDuringAnUploadResetsItAndActivatesNothing) {
  // A member of several MiB on a slow reader: the kernel cannot have queued it all.
  source_->Add(LargeAppUpdate(4 * 1024 * 1024));
  StartDevice({.Extra = {"--throttle-read", "400000"}});
  JobInterrupt interrupt;
  TransferWatch observer(Transfer::Kind::Upload, 256 * 1024, [&] { interrupt.Request(); });
  JobRequest request = Request(&observer);
  request.Interrupt = &interrupt;
  const JobResult result = RunJob(request);
  EXPECT_EQ(result.Outcome, JobOutcome::Failed);
  EXPECT_EQ(result.FailureReason, "Interrupted during the upload of recorder.bin");
  EXPECT_TRUE(Names("upload").empty()) << "the device must not take the cut file as complete";
  EXPECT_EQ(AwaitNames("upload_incomplete"), std::vector<std::string>{"recorder.bin"});
  EXPECT_TRUE(device_->Events("activation").empty());
}

TEST_F(IntegrityTest, AnInterruptDuringADownloadLeavesNoArchive) {
  HttpTestServer server(sourceDir_->Path());
  OfferedUpdate currentOs = kCallvaultOs;
  currentOs.LatestVersion = "4.1.0.0";
  source_->Add(currentOs, server.BaseUrl());
  source_->Add(LargeAppUpdate(8 * 1024 * 1024), server.BaseUrl());
  StartDevice({});
  JobInterrupt interrupt;
  TransferWatch observer(Transfer::Kind::Download, 0, [&] { interrupt.Request(); });
  JobRequest request = Request(&observer);
  request.Inputs.SourceLocation.clear();
  request.Inputs.UpdateServerBase = server.BaseUrl();
  request.Interrupt = &interrupt;
  const JobResult result = RunJob(request);
  EXPECT_EQ(result.Outcome, JobOutcome::Failed);
  EXPECT_EQ(result.FailureReason, "Interrupted during the download of app610.zip");
  const fs::path updates = fs::path(home_->Path()) / "Merolux" / "Updates";
  if (fs::exists(updates)) {
    EXPECT_TRUE(fs::is_empty(updates)) << "neither the archive nor a piece of it";
  }
  EXPECT_TRUE(Names("upload").empty());
  EXPECT_TRUE(device_->Events("activation").empty());
}

TEST_F(IntegrityTest, AJobUnpacksTheBytesItDownloadedThoughAnotherTakesTheirName) {
  HttpTestServer server(sourceDir_->Path());
  OfferedUpdate currentOs = kCallvaultOs;
  currentOs.LatestVersion = "4.1.0.0";
  source_->Add(currentOs, server.BaseUrl());
  source_->Add(kCallvaultApp, server.BaseUrl());
  // Another model's archive under the same target name, as a job beside this one would leave it.
  TempDir otherFolder;
  LocalUpdateSource other(otherFolder.Path());
  OfferedUpdate foreign = kCallvaultApp;
  foreign.Members = {{"foreign.bin", "another model's firmware"}};
  other.Add(foreign);
  const std::string target = home_->Path() + "/Merolux/Updates/" + kCallvaultApp.ArchiveName;
  struct Intruder : TransferWatch {
    using TransferWatch::TransferWatch;
    void TransferEnded(const Transfer& transfer, bool complete) override {
      // As another job's download takes the name: a whole new file renamed over it.
      if (transfer.Direction != Transfer::Kind::Download || !complete) return;
      fs::copy_file(from, to + ".other", fs::copy_options::overwrite_existing);
      fs::rename(to + ".other", to);
    }
    std::string from, to;
  } intruder(Transfer::Kind::Download, UINT64_MAX, [] {});
  intruder.from = other.ArchivePath(foreign);
  intruder.to = target;
  StartDevice({});
  JobRequest request = Request(&intruder);
  request.Inputs.SourceLocation.clear();
  request.Inputs.UpdateServerBase = server.BaseUrl();
  const JobResult result = RunJob(request);
  ASSERT_EQ(result.Outcome, JobOutcome::Updated) << result.FailureReason;
  EXPECT_EQ(Names("upload"), (std::vector<std::string>{"recorder.bin", "prompts.dat"}));
  EXPECT_EQ(ReadFile(device_->PathOf("recorder.bin")), kCallvaultApp.Members[0].Content);
}

TEST_F(IntegrityTest, HostileOrRefusingDevicesEndTheCheckWithAClearError) {
  source_->Add(kCallvaultApp);
  struct Case {
    const char* name;
    std::vector<std::string> device;
    std::string message;  // the start of the failure's text
    std::string user = SimDevice::kUser;
  } cases[] = {
      {.name = "a report that never ends",
       .device = {"--endless-report"},
       .message = "The device's report is longer than 10000 lines or 1048576 bytes"},
      {.name = "endless preliminary replies",
       .device = {"--endless-report", "preliminary"},
       .message = "The device's report is longer than 10000 lines or 1048576 bytes"},
      {.name = "binary mode refused after the login",
       .device = {"--refuse-type-i"},
       .message = "The device refused binary mode: 504"},
      {.name = "an empty user name goes to the device, which refuses it",
       .device = {},
       .message = "Password or username wrong \nErrorMessage : Login refused",
       .user = ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartDevice({.Extra = c.device});
    JobRequest request = Request();
    request.Inputs.UserName = c.user;
    const JobResult result = RunJob(request);
    EXPECT_EQ(result.Outcome, JobOutcome::Failed);
    EXPECT_EQ(result.FailureReason.rfind(c.message, 0), 0u) << result.FailureReason;
    EXPECT_LE(result.DeviceReport.size(), 10000u);
    EXPECT_TRUE(Names("upload").empty());
  }
}

TEST_F(IntegrityTest, AReportPastEitherLimitEndsTheCheckWithWhatWasSeen) {
  source_->Add(kCallvaultApp);
  const std::string limits = "The device's report is longer than 10000 lines or 1048576 bytes: cut off after ";
  // The report command's reply is "125", the report's lines, and the closing "226".
  struct Case {
    const char* name;
    std::vector<std::string> device;
    std::string message;  // the start of the failure; empty: the check goes through
    size_t entries = 0;   // of a report taken whole
    bool pastByteLimit = false;
  } cases[] = {
      {.name = "10000 lines: the most a report may have", .device = {"--report-lines", "9995"}, .entries = 9998},
      {.name = "10001 lines", .device = {"--report-lines", "9996"}, .message = limits + "10001 lines and "},
      {.name = "1100 lines of 1000 bytes: the byte limit first",
       .device = {"--report-lines", "1100", "--report-width", "1000"},
       .message = limits,
       .pastByteLimit = true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartDevice({.Extra = c.device});
    const JobResult result = RunJob(Request());
    if (c.message.empty()) {
      EXPECT_EQ(result.Outcome, JobOutcome::Updated) << result.FailureReason;
      EXPECT_EQ(result.DeviceReport.size(), c.entries);
      continue;
    }
    EXPECT_EQ(result.Outcome, JobOutcome::Failed);
    EXPECT_EQ(result.FailureReason.rfind(c.message, 0), 0u) << result.FailureReason;
    EXPECT_EQ(device_->Events("login").size(), 1u) << "a report past the limits is not asked for again";
    // "... cut off after N lines and M bytes": what was seen, never an empty reason.
    std::smatch seen;
    ASSERT_TRUE(std::regex_search(result.FailureReason, seen, std::regex("after (\\d+) lines and (\\d+) bytes$")))
        << result.FailureReason;
    if (c.pastByteLimit) {
      EXPECT_GT(std::stoull(seen[2]), 1048576u) << result.FailureReason;
      EXPECT_LE(std::stoull(seen[1]), 10000u) << result.FailureReason;
    }
    EXPECT_TRUE(Names("upload").empty());
  }
}

TEST_F(IntegrityTest, AnActivationTheDeviceRefusesIsReportedNotHidden) {
  source_->Add(kCallvaultApp);
  StartDevice({.Extra = {"--refuse-activation"}});
  const JobResult result = RunJob(Request());
  EXPECT_EQ(result.Outcome, JobOutcome::Updated) << "the files are on the device";
  EXPECT_FALSE(result.Activated);
  EXPECT_NE(result.ActivationError.find("550"), std::string::npos) << result.ActivationError;
  EXPECT_EQ(device_->Events("activation_refused").size(), 1u);
  EXPECT_TRUE(result.Notices.empty()) << "no box about it";
}

}  // namespace
}  // namespace devlift::test
