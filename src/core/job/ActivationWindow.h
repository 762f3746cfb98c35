#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace devlift {

// The local hours in which a device may be restarted by an activation, e.g.
// "01:00-04:00"; a window may pass midnight ("22:30-02:00"). The start
// belongs to it, the end does not.
struct ActivationWindow {
  int StartMinute = 0;  // minutes after local midnight
  int EndMinute = 0;

  bool Contains(int minuteOfDay) const;
  // when in the machine's local time.
  bool Contains(std::chrono::system_clock::time_point when) const;
  // "HH:MM-HH:MM", as it is parsed.
  std::string Text() const;
};

// "HH:MM-HH:MM"; nothing for any other text or a window of no length.
std::optional<ActivationWindow> ParseActivationWindow(const std::string& text);

// Minutes after midnight of when in the machine's local time.
int LocalMinuteOfDay(std::chrono::system_clock::time_point when);

}  // namespace devlift
