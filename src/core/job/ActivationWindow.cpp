/*
 * Turns a daily time span into minutes after local midnight, tests times against it and prints it.
 * Parsing accepts one fixed shape of 11 characters, and Text prints that same shape, so a parsed
 * window can be printed and parsed again.
 */
#include "job/ActivationWindow.h"

#include <cstdio>
#include <ctime>

namespace devlift {

namespace {

constexpr int kMinutesPerDay = 24 * 60;

// "HH:MM" at text[at], two digits each; -1 when it is not a time of day.
int ParseTime(const std::string& text, size_t at) {
  // Reads the text unchecked, so it may be called only after the length test below.
  auto digit = [&](size_t i) { return text[at + i] >= '0' && text[at + i] <= '9' ? text[at + i] - '0' : -1; };
  if (text.size() < at + 5 || text[at + 2] != ':') return -1;
  const int digits[] = {digit(0), digit(1), digit(3), digit(4)};
  for (int d : digits)
    if (d < 0) return -1;
  const int hours = digits[0] * 10 + digits[1], minutes = digits[2] * 10 + digits[3];
  if (hours > 23 || minutes > 59) return -1;
  return hours * 60 + minutes;
}

}  // namespace

bool ActivationWindow::Contains(int minuteOfDay) const {
  // "01:00-04:00" is 60 to 240: minute 239 is inside, 240 is not.
  if (StartMinute < EndMinute) return minuteOfDay >= StartMinute && minuteOfDay < EndMinute;
  // Past midnight, "22:30-02:00" is 1350 and 120: minute 1400 passes the first test, 60 the
  // second, 600 neither.
  return minuteOfDay >= StartMinute || minuteOfDay < EndMinute;
}

bool ActivationWindow::Contains(std::chrono::system_clock::time_point when) const {
  return Contains(LocalMinuteOfDay(when));
}

std::string ActivationWindow::Text() const {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d-%02d:%02d", StartMinute / 60 % 100, StartMinute % 60,
                EndMinute / 60 % 100, EndMinute % 60);
  return text;
}

std::optional<ActivationWindow> ParseActivationWindow(const std::string& text) {
  if (text.size() != 11 || text[5] != '-') return std::nullopt;
  const int start = ParseTime(text, 0), end = ParseTime(text, 6);
  // Equal ends are refused because Contains would accept every minute for them.
  if (start < 0 || end < 0 || start == end) return std::nullopt;
  return ActivationWindow{start, end};
}

int LocalMinuteOfDay(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  return (local.tm_hour * 60 + local.tm_min) % kMinutesPerDay;
}

}  // namespace devlift
