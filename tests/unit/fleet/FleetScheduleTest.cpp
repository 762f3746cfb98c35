/*
 * Drives FleetSchedule by hand, without threads or devices: Next hands out a turn, Finished
 * reports how a started device ended, and Stop ends the run from outside. Table cases walk a
 * schedule one device at a time, while two tests keep several devices running to check waiting and
 * late finishes. The remaining tests cover the inputs and outputs around it: parsing a failure
 * limit, deciding which job results count as failures, and the summary line of a run.
 */
#include "fleet/FleetSchedule.h"

#include <gtest/gtest.h>

#include <set>

#include "fleet/FleetSummary.h"

namespace devlift {
namespace {

using Kind = FleetSchedule::TurnKind;

// One device at a time to the end: which devices started, and why the rest did not.
struct Walk {
  std::vector<size_t> started;
  std::optional<NotStartedReason> reason;
};

// Finished is reported before the next turn is asked for, so no canary is still running and a Wait
// should not occur. The loop ends on any turn but Start, so a wrong Wait shows up as a started
// list that is too short.
Walk RunOneByOne(FleetSchedule schedule, const std::set<size_t>& failing) {
  Walk walk;
  for (auto turn = schedule.Next(); turn.Kind == Kind::Start; turn = schedule.Next()) {
    walk.started.push_back(turn.Index);
    schedule.Finished(turn.Index, failing.count(turn.Index) > 0);
  }
  walk.reason = schedule.StopReason();
  return walk;
}

TEST(FleetSchedule, StartsNoDeviceOnceTheRunMustStop) {
  const std::vector<size_t> all8 = {0, 1, 2, 3, 4, 5, 6, 7};
  struct Case {
    // Names the mistake a case would expose or the situation it sets up, not the expected result.
    const char* fault;
    size_t devices, canaries;
    // The failures a run may have and still go on; nullopt sets no limit. With 1 allowed and
    // devices 1 and 3 failing, the first failure is still within the limit, the second makes 2 >
    // 1, and device 4 never starts.
    std::optional<size_t> allowed;
    std::set<size_t> failing;
    std::vector<size_t> started;
    std::optional<NotStartedReason> reason;
  } cases[] = {
      {"no limit: failures stop nothing", 8, 0, std::nullopt, {1, 3}, all8, std::nullopt},
      {"stopping at the limit rather than above it", 8, 0, 1, {1, 3}, {0, 1, 2, 3}, NotStartedReason::Threshold},
      {"a limit of 0 still starts the first device", 8, 0, 0, {0}, {0}, NotStartedReason::Threshold},
      {"counting a fine device as failed", 8, 0, 0, {}, all8, std::nullopt},
      {"a failed canary letting the rest start", 8, 1, std::nullopt, {0}, {0}, NotStartedReason::Canary},
      {"a failed second canary starting the third", 8, 3, std::nullopt, {1}, {0, 1}, NotStartedReason::Canary},
      {"canaries holding the rest back after they ended well", 4, 2, std::nullopt, {3}, {0, 1, 2, 3}, std::nullopt},
      {"more canaries than devices", 2, 5, std::nullopt, {}, {0, 1}, std::nullopt},
      {"a canary failure reported as the threshold", 8, 1, 0, {0}, {0}, NotStartedReason::Canary},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const Walk walk = RunOneByOne(FleetSchedule(c.devices, c.canaries, c.allowed), c.failing);
    EXPECT_EQ(walk.started, c.started);
    // With one canary and a limit of 0, a failure of device 0 breaks both rules at once; the
    // canary must be the reason given.
    EXPECT_EQ(walk.reason, c.reason);
  }
}

TEST(FleetSchedule, TheRestWaitsUntilEveryCanaryEnded) {
  FleetSchedule schedule(5, 2, std::nullopt);
  // Both canaries start before either has finished: they hold back the others, not one another.
  EXPECT_EQ(schedule.Next().Index, 0u);
  EXPECT_EQ(schedule.Next().Index, 1u);
  EXPECT_EQ(schedule.Next().Kind, Kind::Wait) << "a third worker must not start device 3 yet";
  // The canaries end in reverse order, so the schedule has to count those that ended rather than
  // watch the last one started.
  schedule.Finished(1, false);
  EXPECT_EQ(schedule.Next().Kind, Kind::Wait) << "one canary still runs";
  schedule.Finished(0, false);
  const auto turn = schedule.Next();
  EXPECT_EQ(turn.Kind, Kind::Start);
  EXPECT_EQ(turn.Index, 2u);
}

TEST(FleetSchedule, RunningDevicesFinishAfterAStopAndTheFirstReasonStays) {
  // With no canaries and none finished yet, a limit of 0 still lets two devices start side by
  // side.
  FleetSchedule schedule(6, 0, 0);
  EXPECT_EQ(schedule.Next().Index, 0u);
  EXPECT_EQ(schedule.Next().Index, 1u);
  schedule.Stop(NotStartedReason::Interrupt);
  schedule.Finished(0, true);  // would be the threshold, but the interrupt came first
  schedule.Finished(1, true);
  // Done, not Wait: devices 2 to 5 never get a turn after the stop.
  EXPECT_EQ(schedule.Next().Kind, Kind::Done);
  EXPECT_EQ(schedule.StopReason(), NotStartedReason::Interrupt);
  EXPECT_EQ(schedule.Failures(), 2u);
}

TEST(FleetSchedule, FailureLimitsParseAndRoundDown) {
  struct Case {
    const char* text;
    // The limit applied to 8 devices, nullopt for text that must be refused. Percentages round
    // down: 20% of 8 is 1.6 and gives 1, 12% is 0.96 and gives 0.
    std::optional<size_t> allowedOf8;
  } cases[] = {
      {"1", 1},  {"0", 0},   {"20%", 1},  {"10%", 0},   {"100%", 8}, {"12%", 0}, {"", {}},
      {"%", {}}, {"-1", {}}, {"1.5", {}}, {"101%", {}}, {"3x", {}},  {" 2", {}}, {"2 %", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto limit = ParseFailureLimit(c.text);
    // Fatal on a mismatch, because the comparison below dereferences allowedOf8.
    ASSERT_EQ(limit.has_value(), c.allowedOf8.has_value());
    if (limit) {
      EXPECT_EQ(AllowedFailures(*limit, 8), *c.allowedOf8);
    }
  }
}

TEST(FleetSchedule, FailureMeansFailedCancelledOrAnUnconfirmedActivation) {
  struct Case {
    const char* name;
    JobOutcome outcome;
    std::string activationError;
    bool failure;
  } cases[] = {
      {"failed", JobOutcome::Failed, "", true},
      {"cancelled", JobOutcome::Cancelled, "", true},
      {"activation not confirmed", JobOutcome::Updated, "550 refused", true},
      {"updated", JobOutcome::Updated, "", false},
      {"nothing to do", JobOutcome::NothingToDo, "", false},
      {"offer", JobOutcome::Offer, "", false},
  };
  for (const auto& c : cases) {
    JobResult result;
    result.Outcome = c.outcome;
    result.ActivationError = c.activationError;
    EXPECT_EQ(CountsAsFailure(result), c.failure) << c.name;
  }
}

TEST(FleetSummary, CountsEachOutcomeAndSaysWhyDevicesDidNotStart) {
  std::vector<FleetDeviceResult> runs(6);
  for (auto& run : runs) run.Started = true;
  runs[0].Result.Outcome = JobOutcome::Updated;
  runs[1].Result.Outcome = JobOutcome::Updated;
  // A deferred activation stays inside the updated count and is only noted in brackets, so 2 + 1 +
  // 1 + 2 still adds up to the 6 devices.
  runs[1].Result.ActivationDeferred = "01:00-04:00";
  runs[2].Result.Outcome = JobOutcome::Failed;
  runs[3].Result.Outcome = JobOutcome::NothingToDo;
  for (size_t i : {4u, 5u}) {
    runs[i].Started = false;
    runs[i].NotStarted = NotStartedReason::Threshold;
  }
  EXPECT_EQ(FleetSummaryLine(runs),
            "6 devices: 2 updated (1 staged outside the activation window), 1 nothing-to-do, 1 failed, "
            "2 not-started (threshold)");
  // One device left: the singular form is used and outcomes with a count of zero are left out.
  runs.resize(1);
  EXPECT_EQ(FleetSummaryLine(runs), "1 device: 1 updated");
}

}  // namespace
}  // namespace devlift
