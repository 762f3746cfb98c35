#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "history/HistoryBudget.h"
#include "history/HistoryRecords.h"
#include "job/UpdateJob.h"

namespace devlift {

class HistoryStore;
class SharedHistory;

// Records one device job in the history as it goes: the job's row when it
// starts, its facts and stage at every step, a row per member with what was
// sent and confirmed, and its end. Each change is written at once, so a
// killed process leaves what its job did. A history that cannot be written
// is reported once through the warning and then left alone: the job goes on.
class JobHistoryRecorder : public UpdateJob::Observer {
 public:
  using Warning = std::function<void(const std::string& text)>;

  // kind: "check", "update", "desktop", …; job is read for its facts and
  // outlives the recorder.
  // deviceName: as a device list names the device; empty: none.
  // shared: the run's connection to historyFile, which outlives the
  // recorder; none: the recorder opens one of its own.
  JobHistoryRecorder(const std::string& historyFile, std::string kind, const UpdateJob& job, Warning warning,
                     std::string deviceName = {}, SharedHistory* shared = nullptr);
  ~JobHistoryRecorder() override;
  JobHistoryRecorder(const JobHistoryRecorder&) = delete;
  JobHistoryRecorder& operator=(const JobHistoryRecorder&) = delete;

  void StageChanged(JobStage stage, const std::string& text) override;
  void TransferStarted(const Transfer& transfer) override;
  void TransferProgress(const Transfer& transfer, uint64_t position) override;
  void TransferEnded(const Transfer& transfer, bool complete) override;
  void ArchiveOpened(const std::string& archiveName, const std::string& sha256,
                     const std::vector<TAbZipItem>& members) override;
  void MemberChecked(const Transfer& member, MemberConfirmation how, uint64_t bytes) override;
  void MemberResumed(const Transfer& member, MemberSending how, uint64_t continuedFrom) override;

  // This job activates the update the job stagedJobId staged: its members are
  // recorded as this job found them on the device (sent before, not now), and
  // the job stays staged until the device confirms the activation.
  void ActivatesStaged(int64_t stagedJobId, const std::vector<HistoryMember>& found);

  // The job writes its log there.
  void SetLogPath(const std::string& path);

  // The job ended with outcome ("updated", "failed", …; see OutcomeName).
  void Finish(const std::string& outcome, const std::string& errorText);
  // The row as recorded so far (Id 0 when the history could not be written).
  const HistoryJob& Job() const { return row_; }
  // False once the history could not be written: the job goes on without it.
  bool Writing() const { return history_ != nullptr; }
  // What the job may still wait for the history, also when it reads it.
  HistoryBudget& Budget() { return budget_; }
  // Runs read on the connection the recorder writes through, within the
  // budget. Raises HistoryError (also when the history is not written) and
  // what read raises; the recording goes on either way.
  void Read(const std::function<void(HistoryStore& store)>& read);

 private:
  // Runs a write; the first failure warns and ends the recording.
  void Write(const std::function<void(HistoryStore& store)>& write);
  void CopyFacts();
  void SaveJob();
  // The member (when there is one) and the job's row, in one commit.
  void SaveMemberAndJob(const HistoryMember* member);
  HistoryMember* RunningMember(const std::string& name);
  // Makes the first member of that name not yet sent the running one.
  void SelectPending(const std::string& name);

  const UpdateJob& job_;
  Warning warning_;
  HistoryBudget budget_;
  std::unique_ptr<SharedHistory> own_;  // the connection, when the run has none to share
  SharedHistory* history_ = nullptr;    // null once the history could not be written
  HistoryJob row_;
  std::vector<HistoryMember> members_;
  int running_ = -1;  // index in members_ of the member being sent
  uint64_t downloadedBefore_ = 0, uploadedBefore_ = 0;
  std::chrono::steady_clock::time_point lastProgressWrite_{};
};

// The time now as the history stores it: UTC, "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string HistoryTimeNow();

// Records a job that was never started (a fleet's device held back by its
// canaries, its failure limit or an interrupt): one ended row whose outcome
// is "not-started" and whose reason says why. Returns the warning when the
// history cannot be written, else empty text.
std::string RecordNotStarted(const std::string& historyFile, const std::string& kind, const std::string& deviceAddress,
                             const std::string& userName, const std::string& reason,
                             const std::string& deviceName = {});

}  // namespace devlift
