#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "history/HistoryBudget.h"
#include "history/HistoryStore.h"

namespace devlift {

// One connection to a history file for the jobs of one run (a fleet's):
// opened by the first job that records and kept until the run ends, so a
// job neither opens the file, reads its schema nor prepares its statements
// again. The jobs take turns on it, one write at a time, as SQLite lets one
// writer at a time anyway. A job's waits all come out of its own budget:
// for another job's turn as for another process's lock.
class SharedHistory {
 public:
  explicit SharedHistory(std::string path);
  ~SharedHistory();
  SharedHistory(const SharedHistory&) = delete;
  SharedHistory& operator=(const SharedHistory&) = delete;

  const std::string& Path() const { return path_; }

  // Opens the connection unless it is open (a failed opening is tried again
  // at the next call) and returns what the store warns of at opening (see
  // HistoryStore::Warning). Raises HistoryError.
  std::string Open(HistoryBudget& budget);
  // Runs work (writes or reads) on the connection in the caller's turn.
  // Raises HistoryError (also when the turn does not come within budget)
  // and what work raises.
  void Use(HistoryBudget& budget, const std::function<void(HistoryStore& store)>& work);

 private:
  std::unique_lock<std::timed_mutex> TakeTurn(HistoryBudget& budget);
  HistoryStore& Opened(HistoryBudget& budget);

  std::string path_;
  std::timed_mutex mutex_;
  std::unique_ptr<HistoryStore> store_;
};

}  // namespace devlift
