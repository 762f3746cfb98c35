#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/HistoryBudget.h"
#include "history/HistoryRecords.h"
#include "history/SqliteDatabase.h"

namespace devlift {

// Which jobs to list.
struct HistoryQuery {
  std::string DeviceAddress;  // normalised; empty: every device
  std::string Since;          // a UTC time or date prefix ("2026-12-01"); empty: from the start
};

// The history of device jobs in one SQLite file, shared by every process
// and thread that records jobs: each holds a store of its own. Every write
// is its own transaction, so a process killed at any point leaves the rows
// it wrote. Raises HistoryError on every failure.
class HistoryStore {
 public:
  // The schema version a store writes (PRAGMA user_version).
  static int SchemaVersion();

  // Opens the file at path, creating it and its folder, and brings its
  // schema up to date. A file written by a newer schema is refused. With a
  // budget, every wait for another process comes out of it (see HistoryBudget).
  explicit HistoryStore(const std::string& path, HistoryBudget* budget = nullptr);
  ~HistoryStore();
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  // The file is 0600 in a 0700 folder, tightened at opening where they are
  // the user's own; what another user's folder or file leaves open to
  // others is said here (empty: nothing).
  const std::string& Warning() const { return warning_; }

  // The waits from now on come out of budget (see SqliteDatabase::WaitWithin).
  void WaitWithin(HistoryBudget* budget);

  // Inserts the job; returns its Id.
  int64_t AddJob(const HistoryJob& job);
  // Writes every field of the job with job.Id.
  void SaveJob(const HistoryJob& job);
  // Inserts the member of member.JobId; returns its Id.
  int64_t AddMember(const HistoryMember& member);
  // Writes every field of the member with member.Id.
  void SaveMember(const HistoryMember& member);
  // Runs writes (of this store) as one transaction: one commit for all of
  // them, and a process killed meanwhile leaves all of them or none.
  void InOneTransaction(const std::function<void()>& writes);

  // Newest first.
  std::vector<HistoryJob> Jobs(const HistoryQuery& query);
  std::vector<HistoryMember> Members(int64_t jobId);
  // The device's newest job that reached the upload or the activation (the
  // last one that changed its files), when it left its update staged.
  std::optional<HistoryJobWithMembers> LastStagedJob(const std::string& deviceAddress);
  // The same newest job, when it ended during the upload: failed or
  // interrupted there, or killed (no outcome recorded).
  std::optional<HistoryJobWithMembers> LastJobEndedDuringUpload(const std::string& deviceAddress);

 private:
  // The journal mode, the connection's settings and the schema.
  void Prepare();
  void Migrate();
  int64_t StoredVersion();
  std::optional<HistoryJobWithMembers> LastChangingJob(const std::string& deviceAddress);
  std::optional<HistoryJobWithMembers> WithMembers(std::vector<HistoryJob> jobs);
  std::string warning_;  // before db_: the path is prepared as db_ is made
  SqliteDatabase db_;
};

}  // namespace devlift
