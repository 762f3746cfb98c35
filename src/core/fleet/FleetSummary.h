#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "fleet/FleetRunner.h"

namespace devlift {

// How many devices ended with each outcome, in a fixed order (updated,
// nothing-to-do, offer, not-upgradable, cancelled, failed, not-started);
// outcomes no device had are left out.
std::vector<std::pair<std::string, size_t>> CountOutcomes(const std::vector<FleetDeviceResult>& runs);

// Every device was started and none failed (CountsAsFailure): the run
// ended normally, which a fleet's exit code 0 says.
bool EveryDeviceEndedNormally(const std::vector<FleetDeviceResult>& runs);

// One line for the end of a run: "8 devices: 3 updated (1 staged outside
// the activation window), 1 failed, 4 not-started (threshold)".
std::string FleetSummaryLine(const std::vector<FleetDeviceResult>& runs);

}  // namespace devlift
