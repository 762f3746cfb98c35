/*
 * Forwards each event to the receivers one after another on the calling thread, so a slow receiver
 * holds up those behind it and the caller. The receivers are kept as plain pointers and never
 * deleted here: they must outlive this object.
 */
#include "fleet/FleetFanOut.h"

#include <algorithm>

namespace devlift {

FleetFanOut::FleetFanOut(std::vector<FleetEvents*> receivers) : receivers_(std::move(receivers)) {
  // Null entries are dropped once here, so a caller may pass nullptr for a receiver it does not
  // use and the loops below need no check.
  std::erase(receivers_, nullptr);
}

void FleetFanOut::DeviceStarted(size_t index) {
  for (auto* receiver : receivers_) receiver->DeviceStarted(index);
}

void FleetFanOut::StageChanged(size_t index, JobStage stage, const std::string& text) {
  for (auto* receiver : receivers_) receiver->StageChanged(index, stage, text);
}

void FleetFanOut::TransferStarted(size_t index, const Transfer& transfer) {
  for (auto* receiver : receivers_) receiver->TransferStarted(index, transfer);
}

void FleetFanOut::TransferProgress(size_t index, const Transfer& transfer, uint64_t position) {
  for (auto* receiver : receivers_) receiver->TransferProgress(index, transfer, position);
}

void FleetFanOut::TransferEnded(size_t index, const Transfer& transfer, bool complete) {
  for (auto* receiver : receivers_) receiver->TransferEnded(index, transfer, complete);
}

void FleetFanOut::DeviceFinished(size_t index, const FleetDeviceResult& run) {
  for (auto* receiver : receivers_) receiver->DeviceFinished(index, run);
}

void FleetFanOut::DeviceNotStarted(size_t index, const FleetDeviceResult& run) {
  for (auto* receiver : receivers_) receiver->DeviceNotStarted(index, run);
}

}  // namespace devlift
