#pragma once

#include <vector>

#include "fleet/FleetRunner.h"

namespace devlift {

// Passes a fleet's events on to several receivers (the live display and an
// events file), in the order given.
class FleetFanOut : public FleetEvents {
 public:
  explicit FleetFanOut(std::vector<FleetEvents*> receivers);

  void DeviceStarted(size_t index) override;
  void StageChanged(size_t index, JobStage stage, const std::string& text) override;
  void TransferStarted(size_t index, const Transfer& transfer) override;
  void TransferProgress(size_t index, const Transfer& transfer, uint64_t position) override;
  void TransferEnded(size_t index, const Transfer& transfer, bool complete) override;
  void DeviceFinished(size_t index, const FleetDeviceResult& run) override;
  void DeviceNotStarted(size_t index, const FleetDeviceResult& run) override;

 private:
  std::vector<FleetEvents*> receivers_;
};

}  // namespace devlift
