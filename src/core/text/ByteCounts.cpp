#include "text/ByteCounts.h"

#include <cstdio>

namespace devlift {

std::string ByteCountText(uint64_t count) {
  constexpr uint64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
  char text[32];
  if (count >= kGiB)
    std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(count) / kGiB);
  else if (count >= kMiB)
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(count) / kMiB);
  else if (count >= kKiB)
    std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(count) / kKiB);
  else
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(count));
  return text;
}

}  // namespace devlift
