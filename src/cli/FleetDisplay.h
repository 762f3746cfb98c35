#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "Signals.h"
#include "fleet/FleetBoard.h"
#include "fleet/FleetRunner.h"

namespace devlift::cli {

// True when standard error is a terminal that understands cursor moves.
bool LiveDisplayWanted();

// The fleet's live display on standard error: a line per running device
// redrawn in place at most ten times a second, and at once at a new width
// when the terminal is resized; finished devices scroll above. No line is
// wider than the terminal. Destroying it leaves only the finished lines.
class FleetDisplay : public FleetEvents {
 public:
  // Once *stopAsked is set (the first Ctrl-C), the board says what it does.
  explicit FleetDisplay(const std::vector<FleetDevice>& devices, const std::atomic<bool>* stopAsked = nullptr);
  ~FleetDisplay() override;
  FleetDisplay(const FleetDisplay&) = delete;
  FleetDisplay& operator=(const FleetDisplay&) = delete;

  void StageChanged(size_t index, JobStage stage, const std::string& text) override;
  void TransferProgress(size_t index, const Transfer& transfer, uint64_t position) override;
  void TransferEnded(size_t index, const Transfer& transfer, bool complete) override;
  void DeviceFinished(size_t index, const FleetDeviceResult& run) override;

 private:
  void Tick();
  void Draw(bool last);  // with mutex_ held

  const std::atomic<bool>* stopAsked_;
  bool stopShown_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  FleetBoard board_;
  bool changed_ = true;
  bool closing_ = false;
  size_t drawnLines_ = 0;
  ResizeSignal resize_;
  std::thread ticker_;  // last: starts once the rest is made
};

}  // namespace devlift::cli
