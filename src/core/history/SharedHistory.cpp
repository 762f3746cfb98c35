/*
 * Lends one lazily opened HistoryStore to several threads in turn. Open and Use take the mutex
 * first and hold it until they return, so store_ and its connection are touched only under that
 * lock.
 */
#include "history/SharedHistory.h"

#include <chrono>

namespace devlift {

namespace {

// The connection waits within one job's budget while that job writes, and by
// the fixed time-out between turns: no budget outlives its job there.
class BudgetScope {
 public:
  BudgetScope(HistoryStore& store, HistoryBudget& budget) : store_(store) { store_.WaitWithin(&budget); }
  ~BudgetScope() { store_.WaitWithin(nullptr); }
  BudgetScope(const BudgetScope&) = delete;
  BudgetScope& operator=(const BudgetScope&) = delete;

 private:
  HistoryStore& store_;
};

}  // namespace

SharedHistory::SharedHistory(std::string path) : path_(std::move(path)) {}

SharedHistory::~SharedHistory() = default;

std::unique_lock<std::timed_mutex> SharedHistory::TakeTurn(HistoryBudget& budget) {
  std::unique_lock lock(mutex_, std::defer_lock);
  const auto start = std::chrono::steady_clock::now();
  const bool taken = lock.try_lock_for(budget.Left());
  // Charged whether or not the turn came: time spent queueing shortens what is left for SQLite's
  // lock waits.
  budget.Spend(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start));
  if (!taken) throw HistoryError("The history " + path_ + " kept this job waiting too long; it is left alone");
  return lock;
}

HistoryStore& SharedHistory::Opened(HistoryBudget& budget) {
  if (!store_) {
    store_ = std::make_unique<HistoryStore>(path_, &budget);
    // The store outlives the budget it was opened with, so the budget is detached at once.
    store_->WaitWithin(nullptr);
  }
  return *store_;
}

std::string SharedHistory::Open(HistoryBudget& budget) {
  const auto turn = TakeTurn(budget);
  return Opened(budget).Warning();
}

void SharedHistory::Use(HistoryBudget& budget, const std::function<void(HistoryStore& store)>& work) {
  const auto turn = TakeTurn(budget);
  HistoryStore& store = Opened(budget);
  // Declared after turn and so destroyed before it: the budget is detached while the lock is still
  // held, also when work throws.
  const BudgetScope scope(store, budget);
  work(store);
}

}  // namespace devlift
