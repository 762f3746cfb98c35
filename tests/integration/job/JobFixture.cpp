/*
 * Builds what the job tests share: temporary folders, a simulated device, and a job wired to the
 * fixture's questions and observer. SetUp points XDG_CONFIG_HOME into a temporary folder before a
 * job exists. StartDevice must run before LocalRequest, which reads the address from device_.
 */
#include "JobFixture.h"

#include <chrono>

namespace devlift::test {

void JobTest::SetUp() {
  home_ = std::make_unique<TempDir>();
  work_ = std::make_unique<TempDir>();
  env_ =
      std::make_unique<EnvGuard>(std::map<std::string, std::optional<std::string>>{{"XDG_CONFIG_HOME", home_->Path()}});
}

void JobTest::StartDevice(const DeviceProfile& profile) { device_ = StartSimDevice(profile); }

std::unique_ptr<UpdateJob> JobTest::MakeJob(const std::string& address) {
  auto job = std::make_unique<UpdateJob>(questions_, observer_, work_->Path() + "/");
  job->DeviceAddress = address;
  job->UserName = SimDevice::kUser;
  job->Password = SimDevice::kPassword;
  // A bounded wait and a short pause between reconnects keep a failing test from dragging on.
  job->FtpClient->Timeout = std::chrono::seconds(5);
  job->ReconnectDelay = std::chrono::milliseconds(10);
  return job;
}

void JobTest::Start(UpdateJob& job) {
  job.FormShow();
  job.StartTimerTimer();
}

JobRequest SourcedJobTest::LocalRequest() const {
  JobRequest request;
  request.Inputs.DeviceAddress = device_->Address();
  request.Inputs.UserName = SimDevice::kUser;
  request.Inputs.Password = SimDevice::kPassword;
  request.Inputs.SourceLocation = source_->Local();
  request.WorkDirectory = work_->Path() + "/";
  return request;
}

void SourcedJobTest::SetUp() {
  // The base goes first: it creates work_, which LocalRequest reads.
  JobTest::SetUp();
  sourceDir_ = std::make_unique<TempDir>();
  source_ = std::make_unique<LocalUpdateSource>(sourceDir_->Path());
}

}  // namespace devlift::test
