#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace devlift::cli {

// A progress bar on standard error: redrawn in place on a terminal (at most
// ten times a second), one closing line per transfer otherwise.
class ProgressPrinter {
 public:
  ProgressPrinter();
  void Stage(const std::string& text);
  void Progress(const std::string& what, uint64_t position, uint64_t max);
  void Done();

 private:
  bool terminal_;
  bool drawn_ = false;
  std::string what_;
  uint64_t lastMax_ = 0;
  uint64_t lastPosition_ = 0;
  std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace devlift::cli
