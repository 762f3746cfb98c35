/*
 * Runs the activation of a staged update on a thread of its own and keeps its progress for a
 * window to read. The job reports stages through Observer and blocks in CdDrive until
 * AnswerCdDrive or the destructor wakes it; Run then turns the result, or an exception, into the
 * final text. mutex_ guards the progress, the pending answer and the closing flag, which both
 * sides touch.
 */
#include "mainwindow/StagedActivationRun.h"

#include <exception>

namespace devlift {

class StagedActivationRun::Observer : public UpdateJob::Observer {
 public:
  explicit Observer(StagedActivationRun& run) : run_(run) {}
  void StageChanged(JobStage /*stage*/, const std::string& text) override {
    const std::lock_guard lock(run_.mutex_);
    run_.progress_.Stage = text;
  }

 private:
  StagedActivationRun& run_;
};

std::string ActivationResultText(const JobResult& r) {
  const std::string device = (r.ModelName.empty() ? "The device" : r.ModelName) + " at " + r.DeviceAddress;
  std::string text;
  switch (r.Outcome) {
    case JobOutcome::NothingToDo:
      text = device + " already runs the staged versions; there is nothing to activate.";
      break;
    case JobOutcome::Updated:
      // An error outranks a deferral, and only with both empty is the activation called confirmed.
      if (!r.ActivationError.empty())
        text = device + " did not confirm the activation: " + r.ActivationError;
      else if (!r.ActivationDeferred.empty())
        text =
            device + " keeps the update staged: it is not activated outside the window " + r.ActivationDeferred + ".";
      else
        text = device + " confirmed the activation of the staged update.";
      break;
    case JobOutcome::Cancelled:
      text = "The CD drive question was cancelled; nothing was sent.";
      break;
    default:
      text = r.FailureReason.empty() ? "The activation failed." : r.FailureReason;
      break;
  }
  if (!r.HistoryWarning.empty()) text += "\n" + r.HistoryWarning;
  return text;
}

StagedActivationRun::StagedActivationRun(const JobInputs& inputs, std::string historyFile)
    : observer_(std::make_unique<Observer>(*this)) {
  JobRequest request;
  request.Inputs = inputs;
  request.ActivateStaged = true;
  request.HistoryFile = std::move(historyFile);
  request.Questions = this;
  request.Observer = observer_.get();
  request.Interrupt = &interrupt_;
  // Started last, when the observer and the request are complete, since the job may call back at
  // once.
  thread_ = std::thread([this, request = std::move(request)]() mutable { Run(std::move(request)); });
}

StagedActivationRun::~StagedActivationRun() {
  {
    const std::lock_guard lock(mutex_);
    // Set under the mutex, so the change cannot fall between CdDrive's test of the flag and its
    // going to sleep, which would lose the wake-up.
    closing_ = true;
  }
  answered_.notify_all();
  interrupt_.Request();
  // The job holds pointers to this object, its observer and its interrupt, so they must outlive
  // the thread.
  if (thread_.joinable()) thread_.join();
}

void StagedActivationRun::Run(JobRequest request) {
  JobResult result;
  try {
    result = RunJob(request);
  } catch (const std::exception& error) {
    result.DeviceAddress = request.Inputs.DeviceAddress;
    result.Outcome = JobOutcome::Failed;
    result.FailureReason = error.what();
  }
  // The password goes with the request, not kept for the window.
  request.Inputs.Password.assign(request.Inputs.Password.size(), '\0');
  // Taken only after RunJob has returned, because the job's callbacks lock the same mutex.
  // Finished and the result then appear together in Progress.
  const std::lock_guard lock(mutex_);
  progress_.Finished = true;
  progress_.Stage.clear();
  progress_.Result = ActivationResultText(result);
  progress_.Succeeded = VerdictOf(result) == JobVerdict::Done;
}

std::optional<bool> StagedActivationRun::CdDrive(const std::string& question) {
  std::unique_lock lock(mutex_);
  cdAnswer_.reset();
  progress_.CdDriveQuestion = question;
  // Waiting releases the mutex, so Progress and AnswerCdDrive can run meanwhile.
  answered_.wait(lock, [this] { return closing_ || cdAnswer_.has_value(); });
  progress_.CdDriveQuestion.reset();
  // Closing can end the wait with no answer stored, so it is tested before the dereference.
  if (closing_) return std::nullopt;
  return *cdAnswer_;
}

// An activation of a staged update asks nothing more: activating is what was asked.
std::optional<bool> StagedActivationRun::Activate(const std::string& /*question*/) { return true; }

void StagedActivationRun::AnswerCdDrive(std::optional<bool> answer) {
  {
    const std::lock_guard lock(mutex_);
    if (!progress_.CdDriveQuestion) return;
    cdAnswer_ = answer;
  }
  answered_.notify_all();
}

void StagedActivationRun::AskCdDrive(MessageBoxes& boxes) {
  // Progress hands out a copy and releases the mutex, which must be free when AnswerCdDrive locks
  // it after the box closes.
  const std::optional<std::string> question = Progress().CdDriveQuestion;
  if (!question) return;
  JobQuestionBoxes questions(boxes);
  AnswerCdDrive(questions.CdDrive(*question));
}

ActivationProgress StagedActivationRun::Progress() const {
  const std::lock_guard lock(mutex_);
  return progress_;
}

}  // namespace devlift
