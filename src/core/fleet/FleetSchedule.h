#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace devlift {

struct JobResult;

// Why a device of a fleet was never started.
enum class NotStartedReason {
  Threshold,  // more devices failed than --max-failures allows
  Canary,     // a canary device failed
  Interrupt,  // the run was interrupted
};
// "threshold", "canary", "interrupt".
const char* NotStartedReasonName(NotStartedReason reason);

// How many failed devices a run tolerates: a count, or a percentage of its devices.
struct FailureLimit {
  size_t Value = 0;
  bool Percent = false;
};
// "N" or "P%" (P up to 100); nothing for any other text.
std::optional<FailureLimit> ParseFailureLimit(const std::string& text);
// The failures tolerated among deviceCount devices; a percentage rounds down.
size_t AllowedFailures(const FailureLimit& limit, size_t deviceCount);

// A device failed when its job's verdict is not Done (VerdictOf): it failed,
// was cancelled, or the device did not confirm the activation; an offer,
// nothing to do or a staged update is fine.
bool CountsAsFailure(const JobResult& result);

// Which device of a fleet starts next: the canaries (the first devices of the
// list) first, the rest only once every canary ended well; nothing more after
// a canary failed, after more failures than allowed, or after Stop. Plain
// values only, so waves are checked without devices; the caller serialises.
class FleetSchedule {
 public:
  FleetSchedule(size_t devices, size_t canaries, std::optional<size_t> allowedFailures);

  enum class TurnKind { Start, Wait, Done };
  struct Turn {
    TurnKind Kind = TurnKind::Done;
    size_t Index = 0;  // the device to start, for Start
  };
  // Start a device; Wait until a running canary finishes; Done: none starts any more.
  Turn Next();
  void Finished(size_t index, bool failed);
  // No further device starts; the first reason given stays.
  void Stop(NotStartedReason reason);

  std::optional<NotStartedReason> StopReason() const { return stopReason_; }
  size_t Failures() const { return failures_; }

 private:
  size_t devices_;
  size_t canaries_;
  std::optional<size_t> allowedFailures_;
  size_t next_ = 0;
  size_t canariesFinished_ = 0;
  size_t failures_ = 0;
  std::optional<NotStartedReason> stopReason_;
};

}  // namespace devlift
