#include "fleet/FleetRunner.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <unistd.h>

#include "job/JobLog.h"
#include "settings/Paths.h"
#include "text/Strings.h"

namespace devlift {

namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "RequestStop must be safe in a signal handler");

// Passes one device's events on with its index.
class DeviceEvents : public UpdateJob::Observer {
 public:
  DeviceEvents(FleetEvents& events, size_t index) : events_(events), index_(index) {}
  void StageChanged(JobStage stage, const std::string& text) override { events_.StageChanged(index_, stage, text); }
  void TransferStarted(const Transfer& transfer) override { events_.TransferStarted(index_, transfer); }
  void TransferProgress(const Transfer& transfer, uint64_t position) override {
    events_.TransferProgress(index_, transfer, position);
  }
  void TransferEnded(const Transfer& transfer, bool complete) override {
    events_.TransferEnded(index_, transfer, complete);
  }

 private:
  FleetEvents& events_;
  size_t index_;
};

}  // namespace

FleetRunner::FleetRunner(FleetRequest request) : request_(std::move(request)) {
  if (request_.WorkRoot.empty()) request_.WorkRoot = GetSettingsDirectory() + "Fleet/";
  request_.WorkRoot = WithTrailingSeparator(request_.WorkRoot);
  request_.Jobs = std::max<size_t>(request_.Jobs, 1);
  interrupts_ = std::make_unique<JobInterrupt[]>(request_.Devices.size());
}

void FleetRunner::AbortRunning() {
  stop_.store(true);
  for (size_t i = 0; i < request_.Devices.size(); ++i) interrupts_[i].Request();
}

void FleetRunner::RunDevice(size_t index, FleetDeviceResult& run, FleetEvents* events, SharedArchives& shared) const {
  JobRequest job;
  job.Inputs = request_.Defaults;
  job.Inputs.DeviceAddress = run.Device.Address;
  job.Inputs.UserName = run.Device.User;
  if (run.Device.Password) job.Inputs.Password = *run.Device.Password;
  job.Install = request_.Install;
  job.CdDrive = request_.CdDrive;
  job.Activate = request_.Activate;
  job.LogDirectory = request_.LogDirectory;
  job.HistoryFile = request_.HistoryFile;
  job.Interrupt = &interrupts_[index];
  // Devices that need the same archive share one download and one unpacked copy.
  job.Shared = &shared;
  // Each device works in a folder of its own, so parallel jobs never share working files.
  job.WorkDirectory = request_.WorkRoot + DeviceFileName(run.Device.Address) + "/";
  std::optional<DeviceEvents> observer;
  if (events) job.Observer = &observer.emplace(*events, index);
  // An exception leaving a thread would end the whole program: it ends this device only.
  try {
    std::error_code ec;
    std::filesystem::create_directories(job.WorkDirectory, ec);
    if (ec) throw std::runtime_error("Cannot create the working folder " + job.WorkDirectory + ": " + ec.message());
    run.Result = RunJob(job);
  } catch (const std::exception& error) {
    run.Result = JobResult{};
    run.Result.DeviceAddress = run.Device.Address;
    run.Result.Outcome = JobOutcome::Failed;
    run.Result.Message = error.what();
  }
}

std::vector<FleetDeviceResult> FleetRunner::Run(FleetEvents* events) {
  std::vector<FleetDeviceResult> runs(request_.Devices.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    runs[i].Device = request_.Devices[i];
    runs[i].Result.DeviceAddress = runs[i].Device.Address;
  }
  // A folder of this run's own: two fleets side by side never share their copies.
  SharedArchives shared(request_.WorkRoot + "Shared/" + std::to_string(::getpid()) + "/");
  std::atomic<size_t> next{0};
  auto worker = [&] {
    while (!stop_.load()) {
      const size_t index = next++;
      if (index >= runs.size()) return;
      runs[index].Started = true;
      RunDevice(index, runs[index], events, shared);
      if (events) events->DeviceFinished(index, runs[index]);
    }
  };
  std::vector<std::thread> threads;
  for (size_t i = 0; i < std::min(request_.Jobs, runs.size()); ++i) threads.emplace_back(worker);
  for (auto& thread : threads) thread.join();
  return runs;
}

}  // namespace devlift
