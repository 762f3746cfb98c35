/*
 * Turns fleet callbacks into JSON objects and writes them through an EventSink, one per line. The
 * handlers that report on a device start from DeviceLine, add their own fields and pass the object
 * to Emit, which serialises it and writes it under mutex_. The same mutex guards lastProgress_,
 * where TransferStarted leaves a mark that lets the next TransferProgress through without waiting
 * for the interval. Indexes must lie within the device list given to the constructor.
 */
#include "fleet/FleetEventLog.h"

#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>

#include "fleet/FleetSummary.h"
#include "settings/KnownDevices.h"

namespace devlift {

namespace {

// Keeps every line below the 4096 bytes a FIFO takes whole; --json keeps the whole text.
constexpr size_t kMaxTextBytes = 1024;

// text[end] is the first byte left out. If a two-byte character sits at 1023 and 1024, end steps
// back to 1023 and the whole character goes. The dots come on top, so the result has at most 1027
// bytes.
std::string Clip(const std::string& text) {
  if (text.size() <= kMaxTextBytes) return text;
  size_t end = kMaxTextBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;  // not inside a character
  return text.substr(0, end) + "...";
}

// "2026-12-15T20:03:04.123Z".
std::string UtcTimestamp(std::chrono::system_clock::time_point when) {
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  // gmtime_r fills the caller's own struct; timestamps are made outside the mutex, so gmtime's
  // shared buffer could be overwritten by another thread.
  gmtime_r(&seconds, &utc);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  char full[48];
  std::snprintf(full, sizeof full, "%s.%03dZ", text, static_cast<int>(millis));
  return full;
}

}  // namespace

struct FleetEventLog::Line {
  nlohmann::ordered_json Json;
};

FleetEventLog::FleetEventLog(const std::string& path, const std::vector<FleetDevice>& devices,
                             std::chrono::milliseconds progressInterval)
    : sink_(path), progressInterval_(progressInterval), lastProgress_(devices.size()) {
  for (const auto& device : devices) {
    addresses_.push_back(device.Address);
    names_.push_back(device.Name);
  }
}

void FleetEventLog::Emit(const Line& line) {
  // Bytes that are not valid UTF-8 are replaced, where dump would otherwise throw. A line break
  // inside a text is escaped, so an object stays on one line.
  std::string text = line.Json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  // EventSink is not thread-safe, so writes take turns; the serialising above needs no lock.
  std::lock_guard lock(mutex_);
  sink_.Write(text);
}

namespace {

// "Name" only for a device the fleet file names.
nlohmann::ordered_json DeviceLine(const char* event, const std::string& address, const std::string& name,
                                  size_t index) {
  nlohmann::ordered_json json = {
      {"Time", UtcTimestamp(std::chrono::system_clock::now())}, {"Event", event}, {"Device", address}};
  if (!name.empty()) json["Name"] = name;
  json["Index"] = index + 1;
  return json;
}

}  // namespace

void FleetEventLog::DeviceStarted(size_t index) {
  Emit({DeviceLine("started", addresses_[index], names_[index], index)});
}

void FleetEventLog::StageChanged(size_t index, JobStage stage, const std::string& text) {
  auto json = DeviceLine("stage", addresses_[index], names_[index], index);
  json["Stage"] = StageName(stage);
  json["Text"] = Clip(text);
  Emit({json});
}

void FleetEventLog::TransferStarted(size_t index, const Transfer& /*transfer*/) {
  std::lock_guard lock(mutex_);
  lastProgress_[index] = std::chrono::steady_clock::time_point::min();
}

void FleetEventLog::TransferProgress(size_t index, const Transfer& transfer, uint64_t position) {
  const auto now = std::chrono::steady_clock::now();
  {
    // The lock ends with this block because Emit takes the same mutex, which is not recursive.
    std::lock_guard lock(mutex_);
    auto& last = lastProgress_[index];
    // min() is tested first, since now - min() would overflow. With an interval of 250 ms after a
    // line at 1000 ms, 1100 is skipped and 1250 goes out.
    if (last != std::chrono::steady_clock::time_point::min() && now - last < progressInterval_) return;
    last = now;
  }
  auto json = DeviceLine("progress", addresses_[index], names_[index], index);
  json["Direction"] = transfer.Direction == Transfer::Kind::Download ? "download" : "upload";
  json["File"] = transfer.Name;
  json["Position"] = position;
  json["Size"] = transfer.Size;
  Emit({json});
}

void FleetEventLog::DeviceFinished(size_t index, const FleetDeviceResult& run) {
  const JobResult& r = run.Result;
  auto json = DeviceLine("ended", addresses_[index], names_[index], index);
  json["Outcome"] = FleetOutcomeName(run);
  json["ErrorText"] = Clip(r.FailureReason);
  json["Activated"] = r.Activated;
  json["Staged"] = IsStaged(r);
  json["ActivationDeferred"] = r.ActivationDeferred;
  json["Tls"] = r.Encrypted;
  json["TlsFingerprint"] = r.Encrypted ? ShownFingerprint(r.TlsCertificate) : "";
  Emit({json});
}

// Shares the event "ended" with DeviceFinished, but carries "Reason" in place of the result
// fields.
void FleetEventLog::DeviceNotStarted(size_t index, const FleetDeviceResult& run) {
  auto json = DeviceLine("ended", addresses_[index], names_[index], index);
  json["Outcome"] = FleetOutcomeName(run);
  json["Reason"] = run.NotStarted ? NotStartedReasonName(*run.NotStarted) : "";
  Emit({json});
}

void FleetEventLog::RunEnded(const std::vector<FleetDeviceResult>& runs) {
  // Made an object explicitly, so that with no outcomes "Counts" is {} and not null.
  nlohmann::ordered_json counts = nlohmann::ordered_json::object();
  for (const auto& [outcome, count] : CountOutcomes(runs)) counts[outcome] = count;
  Emit({{{"Time", UtcTimestamp(std::chrono::system_clock::now())},
         {"Event", "run-ended"},
         {"Devices", runs.size()},
         {"Counts", counts}}});
}

}  // namespace devlift
