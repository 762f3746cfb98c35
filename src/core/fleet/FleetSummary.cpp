/*
 * Boils a run's device results down to counts, a yes or no, and one line of text. The counts group
 * devices by the name FleetOutcomeName gives them, and the summary line is built from these
 * groups. Whether the run ended normally is judged by CountsAsFailure instead, not by the names.
 */
#include "fleet/FleetSummary.h"

#include <algorithm>

#include "history/OutcomeNames.h"

namespace devlift {

namespace {

// An outcome name absent from this list is left out of the counts, while its devices still count
// in the total that opens the summary line.
const char* const kOutcomeOrder[] = {kOutcomeUpdated,   kOutcomeNothingToDo, kOutcomeOffer,     kOutcomeNotUpgradable,
                                     kOutcomeCancelled, kOutcomeFailed,      kOutcomeNotStarted};

}  // namespace

std::vector<std::pair<std::string, size_t>> CountOutcomes(const std::vector<FleetDeviceResult>& runs) {
  std::vector<std::pair<std::string, size_t>> counts;
  for (const char* outcome : kOutcomeOrder) {
    const auto count = static_cast<size_t>(
        std::count_if(runs.begin(), runs.end(), [&](const auto& run) { return FleetOutcomeName(run) == outcome; }));
    if (count) counts.emplace_back(outcome, count);
  }
  return counts;
}

bool EveryDeviceEndedNormally(const std::vector<FleetDeviceResult>& runs) {
  // Started is tested first, so the result of a device that had no job is not judged. An empty run
  // passes.
  return std::all_of(runs.begin(), runs.end(),
                     [](const FleetDeviceResult& run) { return run.Started && !CountsAsFailure(run.Result); });
}

std::string FleetSummaryLine(const std::vector<FleetDeviceResult>& runs) {
  std::string line = std::to_string(runs.size()) + (runs.size() == 1 ? " device: " : " devices: ");
  bool first = true;
  for (const auto& [outcome, count] : CountOutcomes(runs)) {
    line += (first ? "" : ", ") + std::to_string(count) + " " + outcome;
    first = false;
    if (outcome == kOutcomeUpdated) {
      const auto deferred = std::count_if(runs.begin(), runs.end(), [](const auto& run) {
        return run.Started && !run.Result.ActivationDeferred.empty();
      });
      // A detail of the updated group, not a group of its own, so it adds nothing to the sum of
      // the devices.
      if (deferred) line += " (" + std::to_string(deferred) + " staged outside the activation window)";
    }
    if (outcome == kOutcomeNotStarted) {
      // The first reason found speaks for all: FleetRunner gives the devices it did not start the
      // same one.
      const auto it = std::find_if(runs.begin(), runs.end(), [](const auto& run) { return run.NotStarted; });
      if (it != runs.end()) line += std::string(" (") + NotStartedReasonName(*it->NotStarted) + ")";
    }
  }
  return line;
}

}  // namespace devlift
