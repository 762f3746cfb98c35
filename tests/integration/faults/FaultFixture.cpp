/*
 * Builds update jobs against a simulated device, drives them through their window handlers, and
 * starts the command-line program in the background for the same kind of faults. A test calls
 * MakeJob, then Start, then Run for each later click; an error that escapes a handler goes to
 * HandlerFailed and comes back as text. ExpectClosedAfterError reads the boxes recorded on the
 * way, so it belongs after the failing handler. A CliRun starts its program in the constructor,
 * and its results are valid only after Wait.
 */
#include "FaultFixture.h"

#include <algorithm>
#include <exception>
#include <filesystem>

namespace fs = std::filesystem;

namespace devlift::test {

OfferedUpdate StandardOsUpdate() {
  // Not repetitive, so the archive stays as large as the member.
  std::string kernel;
  // The fixed start value gives the same bytes in every run. The top byte is taken because the low
  // bits of such a generator repeat after a short period.
  uint32_t state = 12345;
  for (int i = 0; i < 400000; ++i) {
    state = state * 1103515245u + 12345u;
    kernel += static_cast<char>(state >> 24);
  }
  return OfferedUpdate{.Descriptor = "CVAi64hd.ini",
                       .LatestVersion = "4.2.0.0",
                       .ArchiveName = "os420.zip",
                       .Members = {{"kernel.bin", kernel}, {"boot.cfg", "console=ttyS0\n"}},
                       .Description = {"Faster boot."}};
}

void FaultTest::SetUp() {
  env_ = std::make_unique<EnvGuard>(std::map<std::string, std::optional<std::string>>{
      {"XDG_CONFIG_HOME", home_.Path()}, {"http_proxy", std::nullopt}, {"HTTP_PROXY", std::nullopt}});
}

std::unique_ptr<UpdateJob> FaultTest::MakeJob(const SimDevice& device) {
  auto job = std::make_unique<UpdateJob>(questions_, observer_, work_.Path() + "/");
  job->DeviceAddress = device.Address();
  job->UserName = SimDevice::kUser;
  job->Password = SimDevice::kPassword;
  job->FtpClient->Timeout = kFtpTimeout;
  job->Devlift1.HttpIdleTimeoutSeconds = kHttpIdleSeconds;
  job->ReconnectDelay = std::chrono::milliseconds(10);
  return job;
}

std::optional<std::string> FaultTest::Run(UpdateJob& job, const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    job.HandlerFailed(error.what());
    return std::string(error.what());
  }
  return std::nullopt;
}

std::optional<std::string> FaultTest::Start(UpdateJob& job) {
  job.FormShow();
  return Run(job, [&] { job.StartTimerTimer(); });
}

void FaultTest::ExpectClosedAfterError(UpdateJob& job) {
  // ASSERT leaves only this helper, not the calling test, but it does so before back() is called
  // on an empty list.
  ASSERT_FALSE(boxes_.Shown.empty()) << "no error box";
  EXPECT_NE(boxes_.Shown.back().Flags & MessageBoxes::MB_ICONERROR, 0u) << "the last box is no error box";
  if (job.View().ErrorEscaped) {
    EXPECT_EQ(job.View().ModalResult, mrNone) << "an escaped error leaves the window open for its Close button";
    job.CloseAfterErrorClick();
    EXPECT_FALSE(job.FtpClient->Connected());
  }
  EXPECT_EQ(job.View().ModalResult, mrCancel);
}

std::vector<std::string> FaultTest::WorkFiles() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(work_.Path()))
    names.push_back(fs::relative(entry.path(), work_.Path()).string());
  // Directory iteration has no set order; sorting lets tests compare the whole list.
  std::sort(names.begin(), names.end());
  return names;
}

// In the script $0 is the output file and $1 the error file; shift drops $1, so "$@" is
// devlift-cli with its arguments. exec keeps the process, so Wait gets the program's own exit
// code.
CliRun::CliRun(const std::vector<std::string>& args) {
  // The shell only sends the program's output to files, then becomes it.
  std::vector<std::string> argv = {"/bin/sh",
                                   "-c",
                                   "o=$0; e=$1; shift; exec \"$@\" >\"$o\" 2>\"$e\"",
                                   output_ / "out",
                                   output_ / "err",
                                   BinDir() + "/devlift-cli"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.end(), {"--log", home_ / "log"});
  process_ = std::make_unique<ChildProcess>(
      argv, std::map<std::string, std::string>{
                {"XDG_CONFIG_HOME", home_.Path()}, {"HOME", home_.Path()}, {"-http_proxy", ""}, {"-HTTP_PROXY", ""}});
}

void CliRun::Wait() {
  ExitCode = process_->Wait(std::chrono::minutes(2));
  // Read only after the program has ended, when both files are complete.
  Out = ReadFile(output_ / "out");
  Err = ReadFile(output_ / "err");
}

std::string CliRun::LogText() const {
  std::string text;
  // The folder is missing if the program ended before it logged anything; the text is then empty.
  if (fs::exists(home_ / "log"))
    for (const auto& entry : fs::directory_iterator(home_ / "log")) text += ReadFile(entry.path().string());
  return text;
}

}  // namespace devlift::test
