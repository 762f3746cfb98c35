#pragma once

#include <algorithm>
#include <chrono>

namespace devlift {

// How long one job may wait for the history in all (opening, migrating,
// writing, reading), however many connections it opens: a history another
// process holds never holds a device job up for longer.
class HistoryBudget {
 public:
  // What a job waits at most.
  static constexpr std::chrono::milliseconds kPerJob{10000};

  explicit HistoryBudget(std::chrono::milliseconds total = kPerJob) : left_(total) {}

  // Sleeps for wanted, or for what is left when that is less, and counts it;
  // false (without sleeping) once nothing is left.
  bool Wait(std::chrono::milliseconds wanted);
  bool Spent() const { return left_.count() <= 0; }
  std::chrono::milliseconds Left() const { return left_; }
  // Counts a wait that happened elsewhere (for a lock), up to what is left.
  void Spend(std::chrono::milliseconds waited) { left_ -= std::min(waited, left_); }

 private:
  std::chrono::milliseconds left_;
};

}  // namespace devlift
