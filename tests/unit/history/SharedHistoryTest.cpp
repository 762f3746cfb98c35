// One history connection for a run's jobs: threads taking turns on it lose
// nothing, a job waits for its turn only as long as its own budget allows,
// the connection waits for another process by the budget of the job whose
// turn it is, and an opening that failed is tried again.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "history/SharedHistory.h"
#include "support/TestSupport.h"

namespace devlift::test {
namespace {

using namespace std::chrono_literals;

HistoryJob MakeJob(const std::string& device) {
  HistoryJob job;
  job.Kind = "fleet";
  job.Started = "2026-12-15T10:00:00.000Z";
  job.DeviceAddress = device;
  return job;
}

class SharedHistoryTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_ / "state/history.sqlite3"; }
  TempDir dir_;
};

TEST_F(SharedHistoryTest, JobsOnThreadsTakingTurnsLoseNothing) {
  constexpr int kJobs = 6, kWritesEach = 30;
  SharedHistory shared(Path());
  std::vector<std::thread> threads;
  for (int t = 0; t < kJobs; ++t)
    threads.emplace_back([&, t] {
      HistoryBudget budget;
      HistoryJob job = MakeJob("device" + std::to_string(t));
      HistoryMember member;
      EXPECT_NO_THROW({
        EXPECT_EQ(shared.Open(budget), "");
        shared.Use(budget, [&](HistoryStore& store) {
          job.Id = store.AddJob(job);
          member.JobId = job.Id;
          member.Name = "m";
          member.Id = store.AddMember(member);
        });
        for (int i = 1; i <= kWritesEach; ++i)
          shared.Use(budget, [&](HistoryStore& store) {
            // Each write sees the job's own ids, never another thread's.
            member.BytesSent = static_cast<uint64_t>(i);
            store.SaveMember(member);
            job.BytesUploaded = static_cast<uint64_t>(i);
            store.SaveJob(job);
          });
      });
    });
  for (auto& thread : threads) thread.join();
  HistoryStore store(Path());
  for (int t = 0; t < kJobs; ++t) {
    const auto jobs = store.Jobs({.DeviceAddress = "device" + std::to_string(t), .Since = ""});
    ASSERT_EQ(jobs.size(), 1u) << t;
    EXPECT_EQ(jobs[0].BytesUploaded, static_cast<uint64_t>(kWritesEach)) << t;
    const auto members = store.Members(jobs[0].Id);
    ASSERT_EQ(members.size(), 1u) << t;
    EXPECT_EQ(members[0].BytesSent, static_cast<uint64_t>(kWritesEach)) << t;
  }
}

TEST_F(SharedHistoryTest, AJobWaitsForAnothersTurnOnlyWithinItsBudget) {
  SharedHistory shared(Path());
  HistoryBudget holderBudget;
  std::promise<void> holding, release;
  std::thread holder([&] {
    shared.Use(holderBudget, [&](HistoryStore&) {
      holding.set_value();
      release.get_future().wait();
    });
  });
  holding.get_future().wait();
  HistoryBudget budget(60ms);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(shared.Use(budget, [](HistoryStore& store) { store.AddJob(MakeJob("late")); }), HistoryError);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  EXPECT_TRUE(budget.Spent()) << "the wait for the turn is paid from the budget";
  release.set_value();
  holder.join();
  // The connection serves the next job as before.
  HistoryBudget next;
  EXPECT_NO_THROW(shared.Use(next, [](HistoryStore& store) { store.AddJob(MakeJob("next")); }));
  EXPECT_EQ(HistoryStore(Path()).Jobs({}).size(), 1u);
}

TEST_F(SharedHistoryTest, AnotherProcessesLockIsWaitedForWithTheBudgetOfTheJobWhoseTurnItIs) {
  SharedHistory shared(Path());
  // This job's budget is spent after its turn; the connection must not keep waiting by it.
  HistoryBudget spent;
  shared.Use(spent, [](HistoryStore& store) { store.AddJob(MakeJob("first")); });
  spent.Spend(spent.Left());
  // Another connection, as another process's, holds the write lock a while.
  SqliteDatabase other(Path());
  other.Execute("BEGIN IMMEDIATE");
  std::thread unlock([&] {
    std::this_thread::sleep_for(100ms);
    other.Execute("COMMIT");
  });
  HistoryBudget budget;
  EXPECT_NO_THROW(shared.Use(budget, [](HistoryStore& store) { store.AddJob(MakeJob("second")); }));
  unlock.join();
  EXPECT_LT(budget.Left(), HistoryBudget::kPerJob) << "the wait came out of this job's budget";
  HistoryBudget none(0ms);
  other.Execute("BEGIN IMMEDIATE");
  EXPECT_THROW(shared.Use(none, [](HistoryStore& store) { store.AddJob(MakeJob("third")); }), HistoryError);
  other.Execute("COMMIT");
  EXPECT_EQ(HistoryStore(Path()).Jobs({}).size(), 2u);
}

TEST_F(SharedHistoryTest, AnOpeningThatFailedIsTriedAgainByTheNextJob) {
  // A file where the history's folder belongs.
  std::ofstream(dir_ / "state") << "x";
  SharedHistory shared(Path());
  HistoryBudget first;
  EXPECT_THROW(shared.Open(first), HistoryError);
  std::filesystem::remove(dir_ / "state");
  HistoryBudget second;
  EXPECT_NO_THROW(shared.Open(second));
  EXPECT_NO_THROW(shared.Use(second, [](HistoryStore& store) { store.AddJob(MakeJob("d")); }));
  EXPECT_EQ(HistoryStore(Path()).Jobs({}).size(), 1u);
}

}  // namespace
}  // namespace devlift::test
