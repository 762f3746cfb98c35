#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "fleet/EventSink.h"
#include "fleet/FleetRunner.h"

namespace devlift {

// A fleet's events as one JSON object per line, for dashboards and
// orchestration tools: a device started, its stage changed, a transfer
// moved (at most once per progressInterval per device, and the first
// movement of each transfer), the device ended or was never started, the run
// ended with its counts. Every line has "Time" (UTC, ISO 8601) and "Event";
// a device's lines also "Device" (its address) and "Index" (its place in the
// list, from 1). Thread-safe.
class FleetEventLog : public FleetEvents {
 public:
  // Raises std::runtime_error when path cannot be written.
  FleetEventLog(const std::string& path, const std::vector<FleetDevice>& devices,
                std::chrono::milliseconds progressInterval = std::chrono::milliseconds(250));

  void DeviceStarted(size_t index) override;
  void StageChanged(size_t index, JobStage stage, const std::string& text) override;
  void TransferStarted(size_t index, const Transfer& transfer) override;
  void TransferProgress(size_t index, const Transfer& transfer, uint64_t position) override;
  void DeviceFinished(size_t index, const FleetDeviceResult& run) override;
  void DeviceNotStarted(size_t index, const FleetDeviceResult& run) override;
  void RunEnded(const std::vector<FleetDeviceResult>& runs);

 private:
  struct Line;
  void Emit(const Line& line);

  std::mutex mutex_;
  EventSink sink_;
  std::vector<std::string> addresses_;
  std::vector<std::string> names_;
  std::chrono::milliseconds progressInterval_;
  // When each device's last progress line went out; min(): its transfer has just begun.
  std::vector<std::chrono::steady_clock::time_point> lastProgress_;
};

}  // namespace devlift
