/*
 * Formats byte counts and durations as short texts for display.
 */
#include "text/ByteCounts.h"

#include <cstdio>
#include <iterator>

namespace devlift {

std::string ByteCountText(uint64_t count) {
  if (count < 1024) return std::to_string(count) + " bytes";
  const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(count) / 1024.0;
  size_t unit = 0;
  // Stops at the last unit, so 2048 TiB stays "2048.0 TiB". 1572864 bytes start as 1536.0 KiB and
  // become "1.5 MiB" after one more division.
  while (value >= 1024.0 && unit + 1 < std::size(units)) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

std::string ClockText(uint64_t seconds) {
  char text[32];
  // 3723 seconds give 1, 62 % 60 = 2 and 3, shown as "1:02:03"; below an hour the minutes lead and
  // are not padded.
  if (seconds >= 3600)
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned long long>(seconds / 60 % 60), static_cast<unsigned long long>(seconds % 60));
  else
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned long long>(seconds % 60));
  return text;
}

}  // namespace devlift
