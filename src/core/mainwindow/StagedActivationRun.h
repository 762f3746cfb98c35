#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "job/JobRunner.h"
#include "ui/MessageBoxes.h"

namespace devlift {

// What an activation started from the history window shows.
struct ActivationProgress {
  bool Finished = false;
  std::string Stage;  // the step going on, while it runs
  // Once finished: one line on how it ended, and whether it did what was asked.
  std::string Result;
  bool Succeeded = false;
  // The job asks whether the device has a CD drive and waits for AnswerCdDrive.
  std::optional<std::string> CdDriveQuestion;
};

// The line that tells how an activation of a staged update ended.
std::string ActivationResultText(const JobResult& result);

// Activates the update staged on one device as the command line's
// "activate" does (the same request, so the same checks: the versions the
// device ran when it was staged, every staged file whole on the device), on
// a thread of its own, recorded in the history. The password lives only in
// the run. What the job asks (the CD drive) waits in Progress() for the
// window's answer, so no box is shown from the job's thread.
class StagedActivationRun : private JobQuestions {
 public:
  StagedActivationRun(const JobInputs& inputs, std::string historyFile);
  // Resets a running transfer and waits for the job's end.
  ~StagedActivationRun();
  StagedActivationRun(const StagedActivationRun&) = delete;
  StagedActivationRun& operator=(const StagedActivationRun&) = delete;

  ActivationProgress Progress() const;
  // The answer to Progress().CdDriveQuestion; nothing: cancelled.
  void AnswerCdDrive(std::optional<bool> answer);
  // Asks Progress().CdDriveQuestion in the desktop program's box, on the
  // caller's (the window's) thread, and passes the answer on.
  void AskCdDrive(MessageBoxes& boxes);

 private:
  class Observer;
  void Run(JobRequest request);
  std::optional<bool> CdDrive(const std::string& question) override;
  std::optional<bool> Activate(const std::string& question) override;

  mutable std::mutex mutex_;
  std::condition_variable answered_;
  ActivationProgress progress_;
  std::optional<std::optional<bool>> cdAnswer_;
  bool closing_ = false;
  JobInterrupt interrupt_;
  std::unique_ptr<Observer> observer_;
  std::thread thread_;
};

}  // namespace devlift
