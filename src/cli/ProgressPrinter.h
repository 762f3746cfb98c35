#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace devlift::cli {

// Where a transfer stands within a whole of several ("file 2 of 4" of an
// update's upload): the terminal's bar shows the whole.
struct ProgressWhole {
  std::string Label;      // "file 2 of 4"
  uint64_t Position = 0;  // bytes of the whole done, including what needed no sending
  uint64_t Max = 0;
  uint64_t Moved = 0;  // bytes really sent so far, for the rate
  std::chrono::steady_clock::duration Elapsed{};
};

// A progress bar on standard error: redrawn in place on a terminal (at most
// ten times a second) with the rate and the time left, one closing line per
// transfer otherwise.
class ProgressPrinter {
 public:
  ProgressPrinter();
  void Stage(const std::string& text);
  void Progress(const std::string& what, uint64_t position, uint64_t max,
                const std::optional<ProgressWhole>& whole = std::nullopt);
  // A line of its own between bars.
  void Note(const std::string& text);
  void Done();

 private:
  bool terminal_;
  bool drawn_ = false;
  std::string what_;
  uint64_t lastMax_ = 0;
  uint64_t lastPosition_ = 0;
  std::chrono::steady_clock::time_point lastDraw_{};
  std::chrono::steady_clock::time_point started_{};  // of the transfer the bar shows
};

// "1:05 left", "1:02:05 left"; empty when the rate is not known yet.
std::string TimeLeftText(uint64_t remaining, double bytesPerSecond);

}  // namespace devlift::cli
