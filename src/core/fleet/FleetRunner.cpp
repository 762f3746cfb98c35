#include "fleet/FleetRunner.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "files/DeviceFileName.h"
#include "files/JobWorkFolder.h"
#include "history/OutcomeNames.h"
#include "history/SharedHistory.h"
#include "secrets/SecretGuard.h"
#include "settings/Paths.h"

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
  void ArchiveOpened(const std::string& /*archiveName*/, const std::string& /*sha256*/,
                     const std::vector<TAbZipItem>& members) override {
    uint64_t total = 0;
    for (const auto& member : members) total += member.UncompressedSize;
    events_.MembersKnown(index_, total);
  }

 private:
  FleetEvents& events_;
  size_t index_;
};

}  // namespace

// What the history calls a fleet's jobs, whatever each does.
constexpr char kFleetKind[] = "fleet";

std::string FleetOutcomeName(const FleetDeviceResult& run) {
  return run.Started ? OutcomeName(run.Result.Outcome) : kOutcomeNotStarted;
}

std::string NotStartedText(const FleetDeviceResult& run, const std::vector<FleetDeviceResult>& runs) {
  if (!run.NotStarted) return "";
  switch (*run.NotStarted) {
    case NotStartedReason::Threshold:
      return "threshold: too many devices failed";
    case NotStartedReason::Canary:
      for (const auto& other : runs)
        if (other.Started && CountsAsFailure(other.Result)) return "canary: " + other.Device.Address + " failed";
      return "canary: a canary failed";
    case NotStartedReason::Interrupt:
      return "interrupt: the run was interrupted";
  }
  return "";
}

std::string OutcomeText(const FleetDeviceResult& run) {
  return run.Started && IsStaged(run.Result) ? "staged, not activated" : FleetOutcomeName(run);
}

FleetRunner::FleetRunner(FleetRequest request) : request_(std::move(request)) {
  request_.Jobs = std::max<size_t>(request_.Jobs, 1);
  // Each job guards the process with its password as it starts; a device
  // whose turn comes late must not leave its password open until then.
  GuardSecret(request_.Job.Inputs.Password);
  for (const auto& device : request_.Devices)
    if (device.Password) GuardSecret(*device.Password);
  interrupts_ = std::make_unique<JobInterrupt[]>(request_.Devices.size());
}

void FleetRunner::AbortRunning() {
  stop_.store(true);
  for (size_t i = 0; i < request_.Devices.size(); ++i) interrupts_[i].Request();
}

void FleetRunner::RunDevice(size_t index, FleetDeviceResult& run, FleetEvents* events, SharedArchives& shared,
                            SharedHistory* history) const {
  JobRequest job = request_.Job;
  job.Inputs.DeviceAddress = run.Device.Address;
  job.Inputs.UserName = run.Device.User;
  if (run.Device.Password) job.Inputs.Password = *run.Device.Password;
  job.RecordedKind = kFleetKind;
  job.DeviceName = run.Device.Name;
  if (!run.Device.TlsFingerprint.empty()) job.Inputs.TlsFingerprint = run.Device.TlsFingerprint;
  if (run.Device.CdDrive) job.CdDrive = run.Device.CdDrive;
  // A list names every device, also those an earlier run did not stage.
  job.NothingStagedIsFine = true;
  job.Interrupt = &interrupts_[index];
  // Devices that need the same archive share one download and one unpacked copy.
  job.Shared = &shared;
  // The devices' jobs record through one connection to the history.
  job.History = history;
  // Each device works in a folder of its own, so parallel jobs never share working files.
  job.WorkDirectory.clear();
  job.WorkRoot = request_.WorkRoot;
  std::optional<DeviceEvents> observer;
  job.Observer = events ? &observer.emplace(*events, index) : nullptr;
  // An exception leaving a thread would end the whole program: it ends this device only.
  try {
    run.Result = RunJob(job);
  } catch (const std::exception& error) {
    run.Result = JobResult{};
    run.Result.DeviceAddress = run.Device.Address;
    run.Result.Outcome = JobOutcome::Failed;
    run.Result.FailureReason = error.what();
  }
}

std::vector<FleetDeviceResult> FleetRunner::Run(FleetEvents* events) {
  std::vector<FleetDeviceResult> runs(request_.Devices.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    runs[i].Device = request_.Devices[i];
    runs[i].Result.DeviceAddress = runs[i].Device.Address;
  }
  // A folder of this run's own: two fleets side by side never share their copies.
  std::optional<JobWorkFolder> sharedFolder;
  try {
    if (request_.WorkRoot.empty()) request_.WorkRoot = JobsDirectory();
    sharedFolder.emplace(request_.WorkRoot, "shared");
  } catch (const std::exception& error) {
    // Without working folders no device is started; each says why.
    for (size_t i = 0; i < runs.size(); ++i) {
      runs[i].Started = true;
      runs[i].Result.Outcome = JobOutcome::Failed;
      runs[i].Result.FailureReason = error.what();
      if (events) events->DeviceFinished(i, runs[i]);
    }
    return runs;
  }
  SharedArchives shared(sharedFolder->Path() + "archives/");
  std::optional<SharedHistory> history;
  if (request_.Job.HistoryFile) history.emplace(*request_.Job.HistoryFile);
  std::optional<size_t> allowed;
  if (request_.MaxFailures) allowed = AllowedFailures(*request_.MaxFailures, runs.size());
  FleetSchedule schedule(runs.size(), request_.Canaries, allowed);
  std::mutex mutex;
  std::condition_variable canaryEnded;
  auto worker = [&] {
    std::unique_lock lock(mutex);
    for (;;) {
      // A signal handler may only set stop_; the schedule learns of it here.
      if (stop_.load()) schedule.Stop(NotStartedReason::Interrupt);
      const auto turn = schedule.Next();
      if (turn.Kind == FleetSchedule::TurnKind::Done) return;
      if (turn.Kind == FleetSchedule::TurnKind::Wait) {
        canaryEnded.wait(lock);
        continue;
      }
      FleetDeviceResult& run = runs[turn.Index];
      run.Started = true;
      lock.unlock();
      if (events) events->DeviceStarted(turn.Index);
      RunDevice(turn.Index, run, events, shared, history ? &*history : nullptr);
      if (events) events->DeviceFinished(turn.Index, run);
      lock.lock();
      schedule.Finished(turn.Index, CountsAsFailure(run.Result));
      canaryEnded.notify_all();
    }
  };
  std::vector<std::thread> threads;
  for (size_t i = 0; i < std::min(request_.Jobs, runs.size()); ++i) threads.emplace_back(worker);
  for (auto& thread : threads) thread.join();
  for (size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].Started) continue;
    runs[i].NotStarted = schedule.StopReason().value_or(NotStartedReason::Interrupt);
    JobRequest job = request_.Job;
    job.Inputs.DeviceAddress = runs[i].Device.Address;
    job.Inputs.UserName = runs[i].Device.User;
    job.RecordedKind = kFleetKind;
    job.DeviceName = runs[i].Device.Name;
    runs[i].Result.HistoryWarning = RecordJobNotStarted(job, NotStartedReasonName(*runs[i].NotStarted));
    if (events) events->DeviceNotStarted(i, runs[i]);
  }
  return runs;
}

}  // namespace devlift
