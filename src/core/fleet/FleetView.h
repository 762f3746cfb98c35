#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "fleet/FleetRunner.h"

namespace devlift {

// One device of a fleet run as the several-devices window shows it.
struct FleetRow {
  size_t Index = 0;  // the device's place in the list
  std::string Device;
  std::string Stage;      // what it does now; empty before its turn and after its end
  int Percent = 0;        // over the whole update, 0 to 100
  std::string Bytes;      // "1.5 MiB of 3.0 MiB" sent
  std::string Rate;       // "512.0 KiB/s", while sending
  std::string TimeLeft;   // "1:05", while sending
  std::string Outcome;    // "waiting", "running", then how it ended ("staged", "failed", …)
  std::string Error;      // the first line of why it failed
  std::string ErrorText;  // all of it
  bool Failed = false;    // counts as a failure of the run
  bool Finished = false;  // ended, or never started
  bool operator==(const FleetRow&) const = default;
};

// The live values of a fleet run, fed by the runner's threads and read by
// the window's timer: one row per device, failed devices first, and a
// summary line once the run has ended. Thread-safe.
class FleetViewModel : public FleetEvents {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // names: one per device, empty where none was given. clock: empty, the steady clock.
  FleetViewModel(std::vector<FleetDevice> devices, std::vector<std::string> names, Clock clock = {});

  void DeviceStarted(size_t index) override;
  void StageChanged(size_t index, JobStage stage, const std::string& text) override;
  void TransferStarted(size_t index, const Transfer& transfer) override;
  void TransferProgress(size_t index, const Transfer& transfer, uint64_t position) override;
  void TransferEnded(size_t index, const Transfer& transfer, bool complete) override;
  void MembersKnown(size_t index, uint64_t totalBytes) override;
  void DeviceFinished(size_t index, const FleetDeviceResult& result) override;
  void DeviceNotStarted(size_t index, const FleetDeviceResult& result) override;

  // Failed devices first, then the others in the list's order.
  std::vector<FleetRow> Rows() const;
  // The list's places of the devices that failed (not those never started).
  std::vector<size_t> FailedDevices() const;
  // "4 devices: 1 updated and activated, 2 staged, 1 failed."
  std::string Summary() const;
  // Every device ended or was never started.
  bool AllFinished() const;

 private:
  struct Device {
    FleetRow Row;
    JobStage Stage = JobStage::Interrogation;
    uint64_t UploadTotal = 0;     // of the archives opened so far
    uint64_t UploadedBefore = 0;  // by the transfers ended
    uint64_t Uploaded = 0;
    std::chrono::steady_clock::time_point SendingSince{};
    uint64_t SendingFrom = 0;  // Uploaded when the rate began
  };
  void ShowProgress(Device& device);
  std::chrono::steady_clock::time_point Now() const;

  mutable std::mutex mutex_;
  std::vector<Device> devices_;
  Clock clock_;
};

// How one device's job ended, for a person (as the history window says it).
std::string FleetOutcomeText(const FleetDeviceResult& run);

}  // namespace devlift
