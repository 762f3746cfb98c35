/*
 * Checks how an activation window is parsed from its text, which minutes it holds and how a moment
 * becomes a local minute of the day. Minutes count from midnight, so 01:00 is 60. The first column
 * of each table names the fault that a failing row shows, not the expected result.
 */
#include "job/ActivationWindow.h"

#include <gtest/gtest.h>

#include <ctime>

#include "support/EnvGuard.h"

namespace devlift {
namespace {

TEST(ActivationWindow, ParsesOnlyTwoDifferentTimesOfDay) {
  struct Case {
    const char* fault;
    const char* text;
    std::optional<std::string> parsed;
  } cases[] = {
      {"a plain night window refused", "01:00-04:00", "01:00-04:00"},
      {"a window passing midnight refused", "22:30-02:15", "22:30-02:15"},
      {"the last minute of the day refused", "00:00-23:59", "00:00-23:59"},
      {"a window of no length taken (always or never?)", "01:00-01:00", std::nullopt},
      {"hour 24 taken", "24:00-04:00", std::nullopt},
      {"minute 60 taken", "01:60-04:00", std::nullopt},
      {"a one-digit hour taken", "1:00-04:00", std::nullopt},
      {"a one-digit end hour taken", "01:00-4:00", std::nullopt},
      {"no dash taken", "01:00 04:00", std::nullopt},
      {"trailing text taken", "01:00-04:00x", std::nullopt},
      {"a letter for a digit taken", "0a:00-04:00", std::nullopt},
      {"empty text taken", "", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto window = ParseActivationWindow(c.text);
    // Stops the test on a mismatch, so *c.parsed below has a value whenever window has one.
    ASSERT_EQ(window.has_value(), c.parsed.has_value()) << c.fault;
    if (window) {
      EXPECT_EQ(window->Text(), *c.parsed);
    }
  }
}

// The late window runs from minute 1350 to minute 120, its end below its start. It therefore holds
// minutes from 1350 on or before 120: 1380 and 30 are inside, 120 and 900 are not.
TEST(ActivationWindow, HoldsItsStartNotItsEndAndMayPassMidnight) {
  const auto night = *ParseActivationWindow("01:00-04:00");
  const auto late = *ParseActivationWindow("22:30-02:00");
  struct Case {
    const char* fault;
    const ActivationWindow& window;
    int minute;
    bool inside;
  } cases[] = {
      {"the start left out", night, 60, true},
      {"the end taken in", night, 240, false},
      {"a minute before the start taken in", night, 59, false},
      {"the last minute left out", night, 239, true},
      {"midday inside a night window", night, 720, false},
      {"before midnight outside a window that passes it", late, 23 * 60, true},
      {"after midnight outside a window that passes it", late, 30, true},
      {"the end of a window that passes midnight taken in", late, 120, false},
      {"the afternoon inside a window that passes midnight", late, 15 * 60, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.window.Contains(c.minute), c.inside) << c.fault;
}

TEST(ActivationWindow, ReadsTheClockInLocalTime) {
  // 2026-01-15 02:30 UTC; in UTC+5 it is 07:30.
  const auto when = std::chrono::system_clock::from_time_t(1768444200);
  const auto night = *ParseActivationWindow("01:00-04:00");
  {
    test::EnvGuard utc({{"TZ", std::optional<std::string>("UTC0")}});
    tzset();
    EXPECT_EQ(LocalMinuteOfDay(when), 2 * 60 + 30);
    EXPECT_TRUE(night.Contains(when));
  }
  {
    // A POSIX TZ value counts hours west of UTC as positive, so -5 means five hours ahead.
    test::EnvGuard east({{"TZ", std::optional<std::string>("XYZ-5")}});
    // The C library may keep the zone it read earlier, so a changed TZ has to be read again.
    tzset();
    EXPECT_EQ(LocalMinuteOfDay(when), 7 * 60 + 30);
    EXPECT_FALSE(night.Contains(when)) << "the window is the site's local hours, not UTC";
  }
  // Reads TZ again once both guards have ended, or later tests could still run in the zone of the
  // last block.
  tzset();
}

}  // namespace
}  // namespace devlift
