#include "fleet/FleetSummary.h"

#include <algorithm>

namespace devlift {

namespace {

const char* const kOutcomeOrder[] = {"updated",   "nothing-to-do", "offer",      "not-upgradable",
                                     "cancelled", "failed",        "not-started"};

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

std::string FleetSummaryLine(const std::vector<FleetDeviceResult>& runs) {
  std::string line = std::to_string(runs.size()) + (runs.size() == 1 ? " device: " : " devices: ");
  bool first = true;
  for (const auto& [outcome, count] : CountOutcomes(runs)) {
    line += (first ? "" : ", ") + std::to_string(count) + " " + outcome;
    first = false;
    if (outcome == "updated") {
      const auto deferred = std::count_if(runs.begin(), runs.end(), [](const auto& run) {
        return run.Started && !run.Result.ActivationDeferred.empty();
      });
      if (deferred) line += " (" + std::to_string(deferred) + " staged outside the activation window)";
    }
    if (outcome == "not-started") {
      const auto it = std::find_if(runs.begin(), runs.end(), [](const auto& run) { return run.NotStarted; });
      if (it != runs.end()) line += std::string(" (") + NotStartedReasonName(*it->NotStarted) + ")";
    }
  }
  return line;
}

}  // namespace devlift
