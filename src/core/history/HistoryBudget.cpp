/*
 * Blocks the calling thread for part of a budget and deducts the planned sleep, not the measured
 * time.
 */
#include "history/HistoryBudget.h"

#include <algorithm>
#include <thread>

namespace devlift {

bool HistoryBudget::Wait(std::chrono::milliseconds wanted) {
  if (Spent()) return false;
  const auto slept = std::min(wanted, left_);
  std::this_thread::sleep_for(slept);
  left_ -= slept;
  return true;
}

}  // namespace devlift
