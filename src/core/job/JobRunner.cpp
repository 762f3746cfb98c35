#include "job/JobRunner.h"

#include <chrono>
#include <memory>
#include <optional>

#include "ftp/FtpHostName.h"
#include "history/OutcomeNames.h"
#include "job/DeviceJobLock.h"
#include "job/JobHistoryRecorder.h"
#include "job/JobLog.h"
#include "job/JobWorkFolder.h"
#include "job/StagedActivation.h"
#include "job/UploadResume.h"

namespace devlift {

namespace {

// Passes every event on to the history recorder and the caller's observer,
// and writes the job log.
class RunObserver : public UpdateJob::Observer {
 public:
  RunObserver(UpdateJob::Observer* next, std::unique_ptr<JobLogFile> log) : next_(next), log_(std::move(log)) {}

  // The recorder sees each event before the caller, so what is shown has been written.
  void Record(JobHistoryRecorder* recorder) { recorder_ = recorder; }

  void ViewChanged(const WizardView& view) override {
    if (next_) next_->ViewChanged(view);
  }
  void ProgressChanged(const WizardView::Bar& bar) override {
    if (next_) next_->ProgressChanged(bar);
  }
  void ProcessMessages() override {
    if (next_) next_->ProcessMessages();
  }
  void Log(const std::string& line) override {
    if (log_) log_->Write(line);
    if (next_) next_->Log(line);
  }
  void Debug(const std::string& line) override {
    if (log_) log_->Write("debug: " + line);
    if (next_) next_->Debug(line);
  }
  void StageChanged(JobStage stage, const std::string& text) override {
    if (recorder_) recorder_->StageChanged(stage, text);
    if (next_) next_->StageChanged(stage, text);
  }
  void TransferStarted(const Transfer& transfer) override {
    if (recorder_) recorder_->TransferStarted(transfer);
    if (next_) next_->TransferStarted(transfer);
  }
  void TransferProgress(const Transfer& transfer, uint64_t position) override {
    if (recorder_) recorder_->TransferProgress(transfer, position);
    if (next_) next_->TransferProgress(transfer, position);
  }
  void TransferEnded(const Transfer& transfer, bool complete) override {
    if (recorder_) recorder_->TransferEnded(transfer, complete);
    if (next_) next_->TransferEnded(transfer, complete);
  }
  void ArchiveOpened(const std::string& archiveName, const std::string& sha256,
                     const std::vector<TAbZipItem>& members) override {
    if (recorder_) recorder_->ArchiveOpened(archiveName, sha256, members);
    if (next_) next_->ArchiveOpened(archiveName, sha256, members);
  }
  void MemberChecked(const Transfer& member, MemberConfirmation how, uint64_t bytes) override {
    if (recorder_) recorder_->MemberChecked(member, how, bytes);
    if (next_) next_->MemberChecked(member, how, bytes);
  }
  void MemberResumed(const Transfer& member, MemberSending how, uint64_t continuedFrom) override {
    if (recorder_) recorder_->MemberResumed(member, how, continuedFrom);
    if (next_) next_->MemberResumed(member, how, continuedFrom);
  }

 private:
  UpdateJob::Observer* next_;
  std::unique_ptr<JobLogFile> log_;
  JobHistoryRecorder* recorder_ = nullptr;
};

// Answers the job's questions from the request, else asks the request's
// questions; keeps what the job told.
class RunQuestions : public JobQuestions {
 public:
  RunQuestions(const JobRequest& request, JobResult& result) : request_(request), result_(result) {}

  std::optional<bool> CdDrive(const std::string& question) override {
    std::optional<bool> answer = request_.CdDrive;
    if (!answer && request_.Questions) answer = request_.Questions->CdDrive(question);
    return answer;
  }

  std::optional<bool> Activate(const std::string& question) override {
    std::optional<bool> answer = request_.Activate;
    if (!answer && request_.Questions) answer = request_.Questions->Activate(question);
    const bool interrupted = request_.Interrupt && request_.Interrupt->Requested();
    if (answer.value_or(false) && !interrupted && request_.ActivateWithin &&
        !request_.ActivateWithin->Contains(request_.Now ? request_.Now() : std::chrono::system_clock::now())) {
      // A restart outside the site's window would cut its calls: staged, activated later.
      result_.ActivationDeferred = request_.ActivateWithin->Text();
      return false;
    }
    return answer.value_or(false);
  }

  void Notice(const std::string& text) override {
    if (!text.empty()) result_.Notices.push_back(text);
  }

 private:
  const JobRequest& request_;
  JobResult& result_;
};

void Fail(JobResult& result, const std::string& reason) {
  result.Outcome = JobOutcome::Failed;
  if (!reason.empty()) result.FailureReason = reason;
}

// Copies what the job found and showed into the result.
void Collect(const UpdateJob& job, JobResult& result) {
  static_cast<JobSettings&>(result) = job;
  static_cast<DeviceFacts&>(result) = job;
  static_cast<UpdateOffer&>(result) = job;
  const WizardView& view = job.View();
  result.DeviceReport = job.DeviceReport;
  // The information page's text, where the job ended on that page.
  const bool endedOnInfo = job.State() == JobState::NotUpgradable || job.State() == JobState::Updated;
  result.InfoText = endedOnInfo ? view.InfoLabel : "";
  result.LabelUpdate1 = view.LabelUpdate1;
  result.LabelUpdate2 = view.LabelUpdate2;
  result.MemoUpdate1 = view.MemoUpdate1;
  result.MemoUpdate2 = view.MemoUpdate2;
  result.Uploaded = job.Uploaded();
  result.Activated = job.Activated();
  result.ActivationError = job.ActivationError();
  if (result.Outcome == JobOutcome::Failed) result.FailureDetail = job.FailureDetail();
  result.Warnings = job.Warnings();
}

// Keeps the interrupt pointed at the job while it lives.
class AttachedInterrupt {
 public:
  AttachedInterrupt(JobInterrupt* interrupt, UpdateJob& job) : interrupt_(interrupt) {
    if (interrupt_) interrupt_->Attach(&job);
  }
  ~AttachedInterrupt() {
    if (interrupt_) interrupt_->Attach(nullptr);
  }
  AttachedInterrupt(const AttachedInterrupt&) = delete;
  AttachedInterrupt& operator=(const AttachedInterrupt&) = delete;

 private:
  JobInterrupt* interrupt_;
};

// Checks the device; true when the job goes on to install.
bool Check(UpdateJob& job, const JobRequest& request, JobResult& result) {
  job.FormShow();
  job.StartTimerTimer();
  switch (job.State()) {
    case JobState::Offer:
      break;
    case JobState::Cancelled:
      result.Outcome = JobOutcome::Cancelled;
      return false;
    case JobState::NotUpgradable:
      result.Outcome = JobOutcome::NotUpgradable;
      return false;
    default:
      Fail(result, job.FailureReason());
      return false;
  }
  if (!request.Install) {
    result.Outcome = JobOutcome::Offer;
    return false;
  }
  if (!job.OsUpdateAvailable && !job.AppUpdateAvailable) {
    result.Outcome = JobOutcome::NothingToDo;
    return false;
  }
  return true;
}

// Installs what is on offer; the job asks the activation question through RunQuestions.
void Install(UpdateJob& job, JobResult& result) {
  job.ButtonUpdateClick();
  if (job.State() == JobState::Updated)
    result.Outcome = JobOutcome::Updated;
  else
    Fail(result, job.FailureReason());
}

// Before the upload: what an earlier, cut upload left on the device. A
// history that cannot be read only means everything is sent.
void LookForResume(UpdateJob& job, const std::string& historyFile, UpdateJob::Observer& observer,
                   JobHistoryRecorder* recorder) {
  // A job that cannot record what it does cannot tell what an earlier one left either.
  if (recorder && !recorder->Writing()) {
    observer.Log("resume: the history cannot tell what an earlier job left on the device; every member is sent whole");
    return;
  }
  try {
    job.Resume =
        FindUploadResume(historyFile, RecordedDeviceAddress(job.DeviceAddress),
                         {job.ModelName, job.OsVersion, job.OsLatestVersion, job.AppVersion, job.AppLatestVersion},
                         recorder ? &recorder->Budget() : nullptr);
  } catch (const std::exception& error) {
    observer.Log(std::string("warning: the history was not read, every member is sent: ") + error.what());
    return;
  }
  if (job.Resume)
    observer.Log("resume: building on job " + std::to_string(job.Resume->EarlierJobId()) +
                 ", which ended during its upload");
}

}  // namespace

const char* OutcomeName(JobOutcome outcome) {
  switch (outcome) {
    case JobOutcome::Offer:
      return kOutcomeOffer;
    case JobOutcome::NotUpgradable:
      return kOutcomeNotUpgradable;
    case JobOutcome::NothingToDo:
      return kOutcomeNothingToDo;
    case JobOutcome::Updated:
      return kOutcomeUpdated;
    case JobOutcome::Failed:
      return kOutcomeFailed;
    case JobOutcome::Cancelled:
      return kOutcomeCancelled;
  }
  return kOutcomeFailed;
}

bool IsStaged(const JobResult& result) {
  return result.Outcome == JobOutcome::Updated && !result.Activated && result.ActivationError.empty();
}

JobVerdict VerdictOf(const JobResult& result) {
  if (result.Outcome == JobOutcome::Failed) return JobVerdict::Failed;
  if (result.Outcome == JobOutcome::Cancelled) return JobVerdict::Cancelled;
  // The files are on the device, but it is unknown whether it restarted into them.
  if (!result.ActivationError.empty()) return JobVerdict::Failed;
  return JobVerdict::Done;
}

std::string RecordedDeviceAddress(const std::string& address) { return DeviceAddressKey(address); }

std::optional<DeviceLock> LockDeviceAtOnce(const std::string& address, std::string& refusal) {
  return LockDeviceForJob(address, std::chrono::milliseconds(0), {}, refusal);
}

JobResult RunJob(const JobRequest& request) {
  JobResult result;
  // One job per device: held until the job's last word to the device.
  std::string locked;
  const std::optional<DeviceLock> deviceLock = LockDeviceForJob(
      request.Inputs.DeviceAddress, request.WaitForDevice,
      [&request] { return request.Interrupt && request.Interrupt->Requested(); }, locked);
  if (!deviceLock) {
    result.DeviceAddress = request.Inputs.DeviceAddress;
    Fail(result, locked);
    return result;
  }
  // The job's own working folder comes first: without one nothing is
  // fetched or written, not even the job log.
  std::optional<JobWorkFolder> folder;
  std::string workDirectory = request.WorkDirectory;
  if (workDirectory.empty()) {
    try {
      folder.emplace(JobsDirectory(), request.Inputs.DeviceAddress);
      workDirectory = folder->Path();
    } catch (const std::exception& error) {
      result.DeviceAddress = request.Inputs.DeviceAddress;
      Fail(result, error.what());
      return result;
    }
  }
  RunQuestions questions(request, result);
  std::unique_ptr<JobLogFile> log;
  if (!request.LogDirectory.empty())
    log = std::make_unique<JobLogFile>(request.LogDirectory, request.Inputs.DeviceAddress);
  RunObserver observer(request.Observer, std::move(log));
  if (folder) observer.Log("working folder: " + workDirectory);
  UpdateJob job(questions, observer, workDirectory);
  job.SetInputs(request.Inputs);
  job.Shared = request.Shared;
  if (request.Configure) request.Configure(job);
  const AttachedInterrupt attached(request.Interrupt, job);
  std::optional<JobHistoryRecorder> recorder;
  if (request.HistoryFile) {
    const char* kind = request.ActivateStaged ? "activate" : request.Install ? "update" : "check";
    recorder.emplace(*request.HistoryFile, kind, job, [&](const std::string& warning) {
      result.HistoryWarning = warning;
      observer.Log(warning);
    });
    observer.Record(&*recorder);
  }

  try {
    if (request.ActivateStaged) {
      RunStagedActivation(job, request, observer, recorder ? &*recorder : nullptr, result);
    } else if (Check(job, request, result)) {
      if (request.OnChecked) {
        JobResult checked = result;
        Collect(job, checked);
        checked.Outcome = JobOutcome::Offer;
        request.OnChecked(checked);
      }
      if (request.Resume && request.HistoryFile)
        LookForResume(job, *request.HistoryFile, observer, recorder ? &*recorder : nullptr);
      Install(job, result);
      if (!result.ActivationDeferred.empty())
        observer.Log("activation deferred: the upload ended outside the window " + result.ActivationDeferred);
    }
  } catch (const std::exception& error) {
    job.HandlerFailed(error.what());
    Fail(result, job.FailureReason());
  }
  job.Finish();
  Collect(job, result);
  if (recorder) {
    recorder->Finish(OutcomeName(result.Outcome), result.FailureReason);
    observer.Record(nullptr);  // the recorder goes before the job
  }
  observer.Log(std::string("outcome: ") + OutcomeName(result.Outcome) +
               (result.FailureReason.empty() ? "" : " (" + result.FailureReason + ")"));
  return result;
}

}  // namespace devlift
