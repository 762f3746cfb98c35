#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fleet/FleetFile.h"
#include "fleet/FleetSchedule.h"
#include "job/JobRunner.h"

namespace devlift {

// A fleet run: every device of a fleet file, the same options for each.
struct FleetRequest {
  std::vector<FleetDevice> Devices;
  // What every device's job is given: its inputs' passive mode, force,
  // source, server and proxy, and the password for the devices whose line
  // has none; the answers, the window, the log folder, the history, resume
  // and the wait for a device. Each device's address and user replace the
  // inputs'; the run sets the device's interrupt, observer, shared archives
  // and working folder.
  JobRequest Job;
  size_t Jobs = 4;  // devices worked on at once
  // The first devices, updated before any other.
  size_t Canaries = 0;
  // None: every device starts whatever failed before it.
  std::optional<FailureLimit> MaxFailures;
  std::string WorkRoot;  // each device's JobWorkFolder goes there; empty: JobsDirectory()
};

struct FleetDeviceResult {
  FleetDevice Device;
  bool Started = false;  // false: stopped before its turn
  // Why it was not started.
  std::optional<NotStartedReason> NotStarted;
  JobResult Result;
};
// The job's outcome name, or "not-started".
std::string FleetOutcomeName(const FleetDeviceResult& run);
// Why a device was not started ("threshold: too many devices failed", the
// canary that failed, ...); empty for a started one. runs is the whole run's.
std::string NotStartedText(const FleetDeviceResult& run, const std::vector<FleetDeviceResult>& runs);
// The same for a person: "staged, not activated" for an update left staged.
std::string OutcomeText(const FleetDeviceResult& run);

// What the fleet is doing; called from the worker threads, index is the
// device's place in the request.
class FleetEvents {
 public:
  virtual ~FleetEvents() = default;
  virtual void DeviceStarted(size_t /*index*/) {}
  virtual void StageChanged(size_t /*index*/, JobStage /*stage*/, const std::string& /*text*/) {}
  virtual void TransferStarted(size_t /*index*/, const Transfer& /*transfer*/) {}
  virtual void TransferProgress(size_t /*index*/, const Transfer& /*transfer*/, uint64_t /*position*/) {}
  virtual void TransferEnded(size_t /*index*/, const Transfer& /*transfer*/, bool /*complete*/) {}
  // An archive's members are about to be stored: totalBytes more to upload.
  virtual void MembersKnown(size_t /*index*/, uint64_t /*totalBytes*/) {}
  virtual void DeviceFinished(size_t /*index*/, const FleetDeviceResult& /*result*/) {}
  // Once the run has ended, for each device it never started, in the list's
  // order: what a history records for it.
  virtual void DeviceNotStarted(size_t /*index*/, const FleetDeviceResult& /*result*/) {}
};

// Runs a fleet's jobs on a pool of worker threads. Each device has its own
// job, FTP connection and working folder, so their files never mix.
class FleetRunner {
 public:
  explicit FleetRunner(FleetRequest request);

  // One result per device, in the request's order. The canaries run first;
  // a failed canary, or more failures than MaxFailures allows, starts no
  // further device, and running ones finish.
  std::vector<FleetDeviceResult> Run(FleetEvents* events = nullptr);
  // No further device starts; running ones finish. Safe in a signal handler.
  void RequestStop() { stop_.store(true); }
  // No further device starts, and running transfers are reset: their jobs
  // fail and activate nothing. Safe in a signal handler.
  void AbortRunning();

 private:
  void RunDevice(size_t index, FleetDeviceResult& run, FleetEvents* events, SharedArchives& shared,
                 SharedHistory* history) const;

  FleetRequest request_;
  std::atomic<bool> stop_{false};
  // One per device, made before any worker starts and never moved.
  std::unique_ptr<JobInterrupt[]> interrupts_;
};

}  // namespace devlift
