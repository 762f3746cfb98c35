/*
 * Builds a FleetRunner from two-device requests that differ only in where a password stands, and
 * compares what DumpableAfter then reports.
 */
#include "fleet/FleetRunner.h"

#include <gtest/gtest.h>

#include "support/ProcessPrivacy.h"

// Devices name only the fields a case uses; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace devlift {
namespace {

TEST(FleetRunner, AnyPasswordOfTheRunClosesTheProcessBeforeTheFirstDeviceStarts) {
  struct Case {
    const char* name;
    std::string defaultPassword;
    std::optional<std::string> lastDevicePassword;
    int dumpable;
  } cases[] = {
      {"no password anywhere leaves the process open", "", std::nullopt, 1},
      {"the default password", "default-pw", std::nullopt, 0},
      {"a password only on the list's last line, whose turn comes late", "", "late-pw", 0},
  };
  // An empty default password counts as none, so the first case must stay at 1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FleetRequest request;
    request.Job.Inputs.Password = c.defaultPassword;
    request.Devices = {FleetDevice{1, "10.0.0.1", "admin", std::nullopt, {}},
                       FleetDevice{2, "10.0.0.2", "admin", c.lastDevicePassword, {}}};
    // The runner is built and destroyed without being told to run, so a 0 can come from nothing
    // later than its construction.
    EXPECT_EQ(test::DumpableAfter([&] { FleetRunner runner(request); }), c.dumpable);
  }
}

}  // namespace
}  // namespace devlift
