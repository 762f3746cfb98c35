#pragma once

namespace devlift {

// How a job ended, by the names the history stores and the command line
// prints (table, JSON, events, summary); scripts read them, so they stay.
inline constexpr char kOutcomeOffer[] = "offer";
inline constexpr char kOutcomeNotUpgradable[] = "not-upgradable";
inline constexpr char kOutcomeNothingToDo[] = "nothing-to-do";
inline constexpr char kOutcomeUpdated[] = "updated";
inline constexpr char kOutcomeFailed[] = "failed";
inline constexpr char kOutcomeCancelled[] = "cancelled";
// A fleet's device that was never started.
inline constexpr char kOutcomeNotStarted[] = "not-started";

}  // namespace devlift
