/*
 * Turns the events of a fleet run into one display row per device and a summary. Worker threads
 * write through the FleetEvents methods while readers take copies, and mutex_ guards devices_ on
 * both sides. Stage changes, upload progress and member totals update a device's counters, from
 * which ShowProgress derives the byte text, bar, rate and time left. It reads the clock with the
 * lock held, so a clock passed in must not call back into the model. The end events settle the
 * row's outcome, which Summary counts by its text.
 */
#include "fleet/FleetView.h"

#include <algorithm>
#include <map>

#include "fleet/FleetSchedule.h"
#include "text/ByteCounts.h"

namespace devlift {

namespace {

// Where each stage puts a device's bar; the upload fills most of it.
constexpr int kUploadFrom = 10;
// Stays below the 97 of the activation, so a full upload does not look like a finished device; 100
// is set only when a device ends without failing.
constexpr int kUploadTo = 95;

int StagePercent(JobStage stage) {
  switch (stage) {
    case JobStage::Interrogation:
      return 0;
    case JobStage::Availability:
      return 3;
    case JobStage::Download:
      return 5;
    case JobStage::Upload:
      return kUploadFrom;
    case JobStage::Activation:
      return 97;
  }
  return 0;
}

std::string FirstLine(const std::string& text) {
  const size_t end = text.find_first_of("\r\n");
  return end == std::string::npos ? text : text.substr(0, end);
}

}  // namespace

// These texts are also the keys Summary counts by: one that is missing from its kOrder would
// vanish from the summary's parts.
std::string FleetOutcomeText(const FleetDeviceResult& run) {
  if (!run.Started) return "not started";
  const JobResult& r = run.Result;
  switch (r.Outcome) {
    case JobOutcome::Offer:
      return "on offer";
    case JobOutcome::NotUpgradable:
      return "not upgradable";
    case JobOutcome::NothingToDo:
      return "nothing to do";
    case JobOutcome::Updated:
      if (r.Activated) return "updated and activated";
      // Checked before IsStaged, so an activation that reported an error is not shown as merely
      // staged.
      if (!r.ActivationError.empty()) return "activation not confirmed";
      if (IsStaged(r)) return "staged";
      return "updated";
    case JobOutcome::Failed:
      return "failed";
    case JobOutcome::Cancelled:
      return "cancelled";
  }
  return "failed";
}

FleetViewModel::FleetViewModel(std::vector<FleetDevice> devices, std::vector<std::string> names, Clock clock)
    : clock_(std::move(clock)) {
  for (size_t i = 0; i < devices.size(); ++i) {
    Device device;
    device.Row.Index = i;
    // names may be shorter than devices; a missing name counts as an empty one and the address
    // stands alone.
    const std::string name = i < names.size() ? names[i] : "";
    device.Row.Device = name.empty() ? devices[i].Address : name + " (" + devices[i].Address + ")";
    device.Row.Outcome = "waiting";
    devices_.push_back(std::move(device));
  }
}

std::chrono::steady_clock::time_point FleetViewModel::Now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void FleetViewModel::DeviceStarted(size_t index) {
  const std::lock_guard lock(mutex_);
  devices_[index].Row.Outcome = "running";
}

void FleetViewModel::StageChanged(size_t index, JobStage stage, const std::string& text) {
  const std::lock_guard lock(mutex_);
  Device& device = devices_[index];
  device.Stage = stage;
  device.Row.Stage = FirstLine(text);
  // The bar never moves back: a device at 60 that returns to the download stage for another
  // archive stays at 60 instead of dropping to 5.
  device.Row.Percent = std::max(device.Row.Percent, StagePercent(stage));
  ShowProgress(device);
}

void FleetViewModel::TransferStarted(size_t index, const Transfer& transfer) {
  if (transfer.Direction != Transfer::Kind::Upload) return;
  const std::lock_guard lock(mutex_);
  Device& device = devices_[index];
  // The zero time means no upload has begun. Only the first one sets the start, so the rate is an
  // average over all uploads, pauses between them included.
  if (device.SendingSince == std::chrono::steady_clock::time_point{}) {
    device.SendingSince = Now();
    device.SendingFrom = device.Uploaded;
  }
}

void FleetViewModel::TransferProgress(size_t index, const Transfer& transfer, uint64_t position) {
  if (transfer.Direction != Transfer::Kind::Upload) return;
  const std::lock_guard lock(mutex_);
  Device& device = devices_[index];
  // position counts within the current transfer: with 300 bytes from ended ones, position 50 makes
  // 350.
  device.Uploaded = device.UploadedBefore + position;
  ShowProgress(device);
}

void FleetViewModel::TransferEnded(size_t index, const Transfer& transfer, bool complete) {
  if (transfer.Direction != Transfer::Kind::Upload) return;
  const std::lock_guard lock(mutex_);
  Device& device = devices_[index];
  // A complete transfer counts in full even if its last progress report fell short: 300 before, 90
  // reported and a size of 100 give 400. An incomplete one, or one of size 0, keeps the bytes last
  // reported.
  if (complete && transfer.Size > 0) device.Uploaded = std::max(device.Uploaded, device.UploadedBefore + transfer.Size);
  device.UploadedBefore = device.Uploaded;
  ShowProgress(device);
}

void FleetViewModel::MembersKnown(size_t index, uint64_t totalBytes) {
  const std::lock_guard lock(mutex_);
  // Added, not assigned, since a device may open several archives, each with members of its own.
  devices_[index].UploadTotal += totalBytes;
  ShowProgress(devices_[index]);
}

void FleetViewModel::ShowProgress(Device& device) {
  FleetRow& row = device.Row;
  if (device.UploadTotal == 0 && device.Uploaded == 0) return;
  // Uploads can exceed the members known so far. Taking the larger value keeps the bar within
  // kUploadTo and the unsigned subtraction for the time left from wrapping.
  const uint64_t total = std::max(device.UploadTotal, device.Uploaded);
  row.Bytes = ByteCountText(device.Uploaded) + " of " + ByteCountText(total);
  if (device.Stage == JobStage::Upload && total > 0) {
    // Multiplies before dividing, in whole numbers: 50 of 200 bytes gives 10 + 85 * 50 / 200 = 31.
    const int percent = kUploadFrom + static_cast<int>((kUploadTo - kUploadFrom) * device.Uploaded / total);
    row.Percent = std::max(row.Percent, percent);
  }
  // Cleared before the returns below, so a device that stops sending does not keep its last rate.
  row.Rate.clear();
  row.TimeLeft.clear();
  if (device.Stage != JobStage::Upload || device.SendingSince == std::chrono::steady_clock::time_point{}) return;
  const double seconds = std::chrono::duration<double>(Now() - device.SendingSince).count();
  // Too short a time gives no useful rate, and without new bytes the rate would be 0 and the time
  // left a division by it.
  if (seconds < 1.0 || device.Uploaded <= device.SendingFrom) return;
  const double rate = static_cast<double>(device.Uploaded - device.SendingFrom) / seconds;
  row.Rate = ByteCountText(static_cast<uint64_t>(rate)) + "/s";
  // Adding 0.5 rounds to the nearest second: 1100 bytes left at 300 a second is 3.67, shown as 4.
  row.TimeLeft = ClockText(static_cast<uint64_t>(static_cast<double>(total - device.Uploaded) / rate + 0.5));
}

void FleetViewModel::DeviceFinished(size_t index, const FleetDeviceResult& result) {
  const std::lock_guard lock(mutex_);
  FleetRow& row = devices_[index].Row;
  row.Finished = true;
  row.Stage.clear();
  row.Rate.clear();
  row.TimeLeft.clear();
  row.Outcome = FleetOutcomeText(result);
  row.Failed = CountsAsFailure(result.Result);
  // A failed device's bar stays where it stopped.
  if (!row.Failed) row.Percent = 100;
  const std::string& why =
      !result.Result.FailureReason.empty() ? result.Result.FailureReason : result.Result.ActivationError;
  if (row.Failed) {
    row.ErrorText = why;
    row.Error = FirstLine(why);
  }
}

// Leaves Failed unset, so the row is not moved to the front and FailedDevices does not list it,
// although it carries an error text.
void FleetViewModel::DeviceNotStarted(size_t index, const FleetDeviceResult& result) {
  const std::lock_guard lock(mutex_);
  FleetRow& row = devices_[index].Row;
  row.Finished = true;
  row.Outcome = FleetOutcomeText(result);
  if (result.NotStarted) {
    static const std::map<NotStartedReason, std::string> kWhy = {
        {NotStartedReason::Canary, "A canary device failed: no further device was started."},
        {NotStartedReason::Threshold, "More devices failed than the failure limit allows."},
        {NotStartedReason::Interrupt, "Stopped before its turn."}};
    // at throws for a reason without an entry, so a new NotStartedReason needs a text in the map.
    row.ErrorText = kWhy.at(*result.NotStarted);
    row.Error = row.ErrorText;
  }
}

std::vector<FleetRow> FleetViewModel::Rows() const {
  const std::lock_guard lock(mutex_);
  std::vector<FleetRow> rows;
  for (const Device& device : devices_) rows.push_back(device.Row);
  // Stable, so both groups keep the list's order. A row's position no longer tells its device
  // afterwards; Index does.
  std::stable_partition(rows.begin(), rows.end(), [](const FleetRow& row) { return row.Failed; });
  return rows;
}

std::vector<size_t> FleetViewModel::FailedDevices() const {
  const std::lock_guard lock(mutex_);
  std::vector<size_t> failed;
  for (const Device& device : devices_)
    if (device.Row.Failed) failed.push_back(device.Row.Index);
  return failed;
}

bool FleetViewModel::AllFinished() const {
  const std::lock_guard lock(mutex_);
  return std::all_of(devices_.begin(), devices_.end(), [](const Device& d) { return d.Row.Finished; });
}

std::string FleetViewModel::Summary() const {
  const std::lock_guard lock(mutex_);
  // In the order a technician reads them: what went well, then what did not.
  static const char* const kOrder[] = {
      "updated and activated",    "updated", "staged",    "nothing to do", "on offer", "not upgradable",
      "activation not confirmed", "failed",  "cancelled", "not started",   "running",  "waiting"};
  std::map<std::string, size_t> counts;
  // Works during a run too, when devices still count as running or waiting.
  for (const Device& device : devices_) ++counts[device.Row.Outcome];
  std::string text = std::to_string(devices_.size()) + (devices_.size() == 1 ? " device" : " devices");
  std::string parts;
  for (const char* outcome : kOrder)
    if (counts.count(outcome)) parts += (parts.empty() ? ": " : ", ") + std::to_string(counts[outcome]) + " " + outcome;
  return text + parts + ".";
}

}  // namespace devlift
