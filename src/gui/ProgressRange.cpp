#include "ProgressRange.h"

#include <algorithm>
#include <climits>

namespace devlift::gui {

ProgressRange ScaleProgress(uint32_t position, uint32_t max) {
  // An empty range would make the bar a busy indicator.
  if (max == 0) return {0, 1};
  position = std::min(position, max);
  while (max > static_cast<uint32_t>(INT_MAX)) {
    max >>= 1;
    position >>= 1;
  }
  return {static_cast<int>(position), static_cast<int>(max)};
}

}  // namespace devlift::gui
