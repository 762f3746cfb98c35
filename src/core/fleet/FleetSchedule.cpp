/*
 * Hands out a fleet's devices in list order and decides when to stop. A worker asks Next for a
 * turn, runs that device and reports back with Finished, which may end the run through Stop. The
 * counters carry no lock, so calls must come one at a time, as FleetRunner does under its mutex.
 */
#include "fleet/FleetSchedule.h"

#include <algorithm>
#include <charconv>

#include "job/JobRunner.h"

namespace devlift {

const char* NotStartedReasonName(NotStartedReason reason) {
  switch (reason) {
    case NotStartedReason::Threshold:
      return "threshold";
    case NotStartedReason::Canary:
      return "canary";
    case NotStartedReason::Interrupt:
      return "interrupt";
  }
  return "interrupt";
}

std::optional<FailureLimit> ParseFailureLimit(const std::string& text) {
  FailureLimit limit;
  std::string digits = text;
  if (!digits.empty() && digits.back() == '%') {
    limit.Percent = true;
    digits.pop_back();
  }
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, limit.Value);
  // from_chars takes neither a sign nor leading spaces and reports overflow as an error; stop !=
  // end turns away trailing text such as "5x", and a lone "%" leaves no digits.
  if (digits.empty() || error != std::errc() || stop != end) return std::nullopt;
  if (limit.Percent && limit.Value > 100) return std::nullopt;
  return limit;
}

size_t AllowedFailures(const FailureLimit& limit, size_t deviceCount) {
  // Multiplying first keeps the percentage: 10% of 25 devices is 250 / 100 = 2, so the third
  // failure stops the run.
  return limit.Percent ? deviceCount * limit.Value / 100 : limit.Value;
}

bool CountsAsFailure(const JobResult& result) { return VerdictOf(result) != JobVerdict::Done; }

FleetSchedule::FleetSchedule(size_t devices, size_t canaries, std::optional<size_t> allowedFailures)
    : devices_(devices), canaries_(std::min(canaries, devices)), allowedFailures_(allowedFailures) {}

FleetSchedule::Turn FleetSchedule::Next() {
  if (stopReason_ || next_ >= devices_) return {};
  // With two canaries, the third call waits until both were reported; a started canary never
  // passed to Finished would hold the rest back for good.
  if (next_ >= canaries_ && canariesFinished_ < canaries_) return {.Kind = TurnKind::Wait};
  return {.Kind = TurnKind::Start, .Index = next_++};
}

void FleetSchedule::Finished(size_t index, bool failed) {
  if (index < canaries_) ++canariesFinished_;
  if (!failed) return;
  ++failures_;
  // Comes before the threshold check because Stop keeps the first reason: a failed canary with a
  // limit of 0 is reported as canary.
  if (index < canaries_) Stop(NotStartedReason::Canary);
  if (allowedFailures_ && failures_ > *allowedFailures_) Stop(NotStartedReason::Threshold);
}

void FleetSchedule::Stop(NotStartedReason reason) {
  if (!stopReason_) stopReason_ = reason;
}

}  // namespace devlift
