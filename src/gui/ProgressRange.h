#pragma once

#include <cstdint>

namespace devlift::gui {

// A position and maximum a QProgressBar can show (it counts in int).
struct ProgressRange {
  int Position = 0;
  int Max = 0;
};

// Scales 32-bit byte counts down until both fit an int; a position past the
// maximum shows as full; a maximum of 0 shows an empty bar.
ProgressRange ScaleProgress(uint32_t position, uint32_t max);

}  // namespace devlift::gui
