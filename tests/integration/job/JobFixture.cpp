#include "JobFixture.h"

#include <chrono>
#include <cstdlib>

namespace devlift::test {

std::vector<std::string> DeviceSetup::Options() const {
  std::vector<std::string> options = {"--os-line", OsName + " " + OsVersion + " build 42", "--cpu-line", CpuLine,
                                      "--model", Model, "--app-version", AppVersion};
  for (const auto& line : ReportLines) {
    options.push_back("--report-line");
    options.push_back(line);
  }
  options.insert(options.end(), Extra.begin(), Extra.end());
  return options;
}

void JobTest::SetUp() {
  home_ = std::make_unique<TempDir>();
  work_ = std::make_unique<TempDir>();
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME")) {
    hadXdg_ = true;
    savedXdg_ = xdg;
  }
  setenv("XDG_CONFIG_HOME", home_->Path().c_str(), 1);
}

void JobTest::TearDown() {
  if (hadXdg_) setenv("XDG_CONFIG_HOME", savedXdg_.c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
}

void JobTest::StartDevice(const DeviceSetup& setup) { device_ = std::make_unique<SimDevice>(setup.Options()); }

std::unique_ptr<UpdateJob> JobTest::MakeJob(const std::string& address) {
  auto job = std::make_unique<UpdateJob>(boxes_, observer_, work_->Path() + "/");
  job->DeviceAddress = address;
  job->UserName = SimDevice::kUser;
  job->Password = SimDevice::kPassword;
  job->FtpClient->Timeout = std::chrono::seconds(5);
  job->ReconnectDelay = std::chrono::milliseconds(10);
  return job;
}

void JobTest::Start(UpdateJob& job) {
  job.FormShow();
  job.StartTimerTimer();
}

}  // namespace devlift::test
