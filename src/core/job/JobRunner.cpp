#include "job/JobRunner.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "files/JobWorkFolder.h"
#include "ftp/FtpHostName.h"
#include "history/HistoryStore.h"
#include "history/OutcomeNames.h"
#include "job/DeviceJobLock.h"
#include "job/JobHistoryRecorder.h"
#include "job/JobLog.h"
#include "job/UploadResume.h"
#include "secrets/SecretGuard.h"
#include "settings/Paths.h"
#include "settings/SourceSettings.h"

namespace devlift {

// Passes every event on to the history recorder and the caller's observer,
// writes the job log, and keeps the stage a job ended in.
class JobSession::Events : public UpdateJob::Observer {
 public:
  Events(UpdateJob::Observer* next, std::unique_ptr<JobLogFile> log, JobStage& stage)
      : next_(next), log_(std::move(log)), stage_(stage) {}

  // The recorder sees each event before the caller, so what is shown has been written.
  void Record(JobHistoryRecorder* recorder) { recorder_ = recorder; }

  void ViewChanged(const JobDisplay& view) override {
    if (next_) next_->ViewChanged(view);
  }
  void ProgressChanged(const JobDisplay::Bar& bar) override {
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
    stage_ = stage;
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
  JobStage& stage_;
  JobHistoryRecorder* recorder_ = nullptr;
};

namespace {

// The request names a window for the activation, and the time now lies outside it.
bool OutsideWindow(const JobRequest& request) {
  return request.ActivateWithin &&
         !request.ActivateWithin->Contains(request.Now ? request.Now() : std::chrono::system_clock::now());
}

}  // namespace

// Answers the job's questions from the request, else asks the request's
// questions; keeps what the job told.
class JobSession::Questions : public JobQuestions {
 public:
  Questions(const JobRequest& request, JobResult& result)
      : request_(request), result_(result), asked_(request.Questions) {
    if (request.WizardBoxes) asked_ = &boxes_.emplace(*request.WizardBoxes);
  }

  std::optional<bool> CdDrive(const std::string& question) override {
    std::optional<bool> answer = request_.CdDrive;
    if (!answer && asked_) answer = asked_->CdDrive(question);
    return answer;
  }

  std::optional<bool> Activate(const std::string& question) override {
    std::optional<bool> answer = request_.Activate;
    if (!answer && asked_) answer = asked_->Activate(question);
    // A window's question page waits for "Yes" or "No".
    if (!answer && boxes_) return std::nullopt;
    const bool interrupted = request_.Interrupt && request_.Interrupt->Requested();
    if (answer.value_or(false) && !interrupted && OutsideWindow(request_)) {
      // A restart outside the site's window would cut its calls: staged, activated later.
      result_.ActivationDeferred = request_.ActivateWithin->Text();
      return false;
    }
    return answer.value_or(false);
  }

  void Failed(const std::string& reason, FailedIn where) override {
    if (boxes_) boxes_->Failed(reason, where);
  }

  void Notice(const std::string& text) override {
    if (!text.empty()) result_.Notices.push_back(text);
    if (boxes_) boxes_->Notice(text);
  }

  // Told on the terminal, with no box in a window.
  void Warning(const std::string& text) override {
    if (!text.empty()) result_.Warnings.push_back(text);
  }

  bool TrustDevice(const std::string& device, const std::string& fingerprint) override {
    return asked_ ? asked_->TrustDevice(device, fingerprint) : true;
  }

 private:
  const JobRequest& request_;
  JobResult& result_;
  std::optional<JobQuestionBoxes> boxes_;
  JobQuestions* asked_;
};

namespace {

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

std::string HistoryKind(const JobRequest& request) {
  if (!request.RecordedKind.empty()) return request.RecordedKind;
  if (request.WizardBoxes) return "desktop";
  return request.ActivateStaged ? "activate" : request.Install ? "update" : "check";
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

JobSession::JobSession(JobRequest request)
    : request_(std::move(request)), interrupt_(request_.Interrupt ? request_.Interrupt : &ownInterrupt_) {
  GuardSecret(request_.Inputs.Password);
  request_.Interrupt = interrupt_;
  result_.DeviceAddress = request_.Inputs.DeviceAddress;
  // Without a folder given, the job makes its own under the root once the device is known.
  if (request_.WorkDirectory.empty()) jobsRoot_ = request_.WorkRoot.empty() ? JobsDirectory() : request_.WorkRoot;
}

JobSession::~JobSession() {
  if (job_) Finish();
}

void JobSession::SetInputs(const JobInputs& inputs) {
  GuardSecret(inputs.Password);
  request_.Inputs = inputs;
  result_.DeviceAddress = inputs.DeviceAddress;
}

void JobSession::Fail(const std::string& reason) {
  result_.Outcome = JobOutcome::Failed;
  if (!reason.empty()) result_.FailureReason = reason;
}

bool JobSession::Start() {
  if (job_ || finished_) return job_ != nullptr;
  // One job per device: held until the job's last word to the device.
  lock_ = LockDeviceForJob(
      request_.Inputs.DeviceAddress, request_.WaitForDevice, [this] { return interrupt_->Requested(); }, refusal_);
  if (!lock_) {
    Fail(refusal_);
    MakeRefusedWindowJob();
    return false;
  }
  // The job's own working folder comes first: without one nothing is
  // fetched or written, not even the job log.
  std::string workDirectory = request_.WorkDirectory;
  if (workDirectory.empty()) {
    try {
      folder_.emplace(jobsRoot_, request_.Inputs.DeviceAddress);
      workDirectory = folder_->Path();
    } catch (const std::exception& error) {
      Fail(error.what());
      lock_.reset();
      refusal_ = error.what();
      noWorkFolder_ = true;
      MakeRefusedWindowJob();
      return false;
    }
  }
  // The key a signed source is checked with: the request's, else the environment's or the settings'.
  ConfigureSignedSource(request_.Inputs);
  questions_ = std::make_unique<Questions>(request_, result_);
  std::unique_ptr<JobLogFile> log;
  if (!request_.LogDirectory.empty())
    log = std::make_unique<JobLogFile>(request_.LogDirectory, request_.Inputs.DeviceAddress);
  std::error_code ec;
  const std::string logPath = log ? std::filesystem::absolute(log->Path(), ec).string() : "";
  events_ = std::make_unique<Events>(request_.Observer, std::move(log), stage_);
  // A run that names its root (a fleet) tells where its devices work itself.
  if (folder_ && request_.WorkRoot.empty()) events_->Log("working folder: " + workDirectory);
  job_ = std::make_unique<UpdateJob>(*questions_, *events_, workDirectory);
  job_->SetInputs(request_.Inputs);
  job_->Shared = request_.Shared;
  if (request_.Configure) request_.Configure(*job_);
  interrupt_->Attach(job_.get());
  if (request_.HistoryFile) {
    recorder_ = std::make_unique<JobHistoryRecorder>(
        *request_.HistoryFile, HistoryKind(request_), *job_,
        [this](const std::string& warning) {
          result_.HistoryWarning = warning;
          events_->Log(warning);
          if (request_.OnHistoryWarning) request_.OnHistoryWarning(warning);
        },
        request_.DeviceName, request_.History);
    events_->Record(recorder_.get());
    if (!logPath.empty()) recorder_->SetLogPath(logPath);
  }
  return true;
}

void JobSession::MakeRefusedWindowJob() {
  // A window still shows why; its job has no folder and no history.
  if (!request_.WizardBoxes) return;
  questions_ = std::make_unique<Questions>(request_, result_);
  events_ = std::make_unique<Events>(request_.Observer, nullptr, stage_);
  job_ = std::make_unique<UpdateJob>(*questions_, *events_, jobsRoot_.empty() ? request_.WorkDirectory : "");
  job_->SetInputs(request_.Inputs);
}

void JobSession::RefuseStart() {
  if (!job_ || lock_) return;
  if (noWorkFolder_)
    job_->StartFailed(refusal_);
  else
    job_->StartRefused(refusal_);
}

void JobSession::Show() {
  if (job_) job_->FormShow();
}

bool JobSession::Check() {
  if (!job_) return false;
  job_->StartTimerTimer();
  switch (job_->State()) {
    case JobState::Offer:
      result_.Outcome = JobOutcome::Offer;
      return true;
    case JobState::Cancelled:
      result_.Outcome = JobOutcome::Cancelled;
      return false;
    case JobState::NotUpgradable:
      result_.Outcome = JobOutcome::NotUpgradable;
      return false;
    default:
      Fail(job_->FailureReason());
      return false;
  }
}

void JobSession::LookForResume() {
  if (!request_.Resume || !request_.HistoryFile) return;
  // A job that cannot record what it does cannot tell what an earlier one left either.
  if (!recorder_ || !recorder_->Writing()) {
    events_->Log("resume: the history cannot tell what an earlier job left on the device; every member is sent whole");
    return;
  }
  UpdateJob& job = *job_;
  const std::string device = RecordedDeviceAddress(job.DeviceAddress);
  const ResumeVersions versions{job.ModelName, job.OsVersion, job.OsLatestVersion, job.AppVersion,
                                job.AppLatestVersion};
  try {
    // Through the recorder's connection: the history is not opened again.
    recorder_->Read([&](HistoryStore& store) { job.Resume = FindUploadResume(store, device, versions); });
  } catch (const std::exception& error) {
    events_->Log(std::string("warning: the history was not read, every member is sent: ") + error.what());
    return;
  }
  if (job.Resume)
    events_->Log("resume: building on job " + std::to_string(job.Resume->EarlierJobId()) +
                 ", which ended during its upload");
}

void JobSession::Install() {
  if (!job_ || job_->State() != JobState::Offer) return;
  if (!job_->OsUpdateAvailable && !job_->AppUpdateAvailable) {
    result_.Outcome = JobOutcome::NothingToDo;
    return;
  }
  installAsked_ = true;
  LookForResume();
  job_->ButtonUpdateClick();
  switch (job_->State()) {
    case JobState::Updated:
    case JobState::ActivationQuestion:
      result_.Outcome = JobOutcome::Updated;
      break;
    default:
      Fail(job_->FailureReason());
      break;
  }
  if (!result_.ActivationDeferred.empty())
    events_->Log("activation deferred: the upload ended outside the window " + result_.ActivationDeferred);
}

void JobSession::Activate() {
  if (job_) job_->AnswerBtn1Click();
}

void JobSession::KeepStaged() {
  if (job_) job_->AnswerBtn2Click();
}

void JobSession::ActivateStaged() {
  if (!job_) return;
  StagedActivationRules rules;
  rules.HistoryFile = request_.HistoryFile;
  rules.NothingStagedIsFine = request_.NothingStagedIsFine;
  if (request_.ActivateWithin) {
    rules.WindowText = request_.ActivateWithin->Text();
    rules.OutsideWindow = [this] { return OutsideWindow(request_); };
  }
  const StagedActivationEnd end = job_->ActivateStaged(rules, recorder_.get());
  switch (end.Ending) {
    case StagedActivationEnd::Kind::NotReached:
      result_.Outcome = job_->State() == JobState::Cancelled ? JobOutcome::Cancelled : JobOutcome::Failed;
      result_.FailureReason = end.Reason;
      break;
    case StagedActivationEnd::Kind::NothingToDo:
      result_.Outcome = JobOutcome::NothingToDo;
      break;
    case StagedActivationEnd::Kind::Refused:
      result_.Outcome = JobOutcome::Failed;
      result_.FailureReason = end.Reason;
      break;
    case StagedActivationEnd::Kind::Deferred:
      result_.Outcome = JobOutcome::Updated;
      result_.ActivationDeferred = rules.WindowText;
      break;
    case StagedActivationEnd::Kind::Sent:
      result_.Outcome = JobOutcome::Updated;
      break;
  }
}

void JobSession::Close() {
  if (job_) job_->LMDButton1Click();
}

void JobSession::Cancel() {
  if (job_) job_->ButtonCancelClick();
}

void JobSession::CloseAfterError() {
  if (job_) job_->CloseAfterErrorClick();
}

void JobSession::StepFailed(const std::string& message) {
  if (!job_) return;
  job_->HandlerFailed(message);
  Fail(job_->FailureReason());
}

bool JobSession::PollActivation() { return job_ && job_->PollActivation(); }

WizardView JobSession::View() const { return WizardView::Of(job_ ? job_->View() : JobDisplay{}); }

JobResult JobSession::Checked() const {
  JobResult checked = result_;
  if (job_) Collect(checked);
  checked.Outcome = JobOutcome::Offer;
  return checked;
}

// Copies what the job found and showed into the result.
void JobSession::Collect(JobResult& result) const {
  const UpdateJob& job = *job_;
  static_cast<JobSettings&>(result) = job;
  static_cast<DeviceFacts&>(result) = job;
  static_cast<UpdateOffer&>(result) = job;
  const JobDisplay& view = job.View();
  result.DeviceReport = job.DeviceReport;
  // The information page's text, where the job ended on that page.
  const bool endedOnInfo = job.State() == JobState::NotUpgradable || job.State() == JobState::Updated;
  result.InfoText = endedOnInfo ? view.InfoLabel : "";
  result.OsOfferHeading = view.LabelUpdate1;
  result.AppOfferHeading = view.LabelUpdate2;
  result.OsOfferNotes = view.MemoUpdate1;
  result.AppOfferNotes = view.MemoUpdate2;
  result.Uploaded = job.Uploaded();
  result.Activated = job.Activated();
  result.ActivationError = job.ActivationError();
  if (result.Outcome == JobOutcome::Failed) result.FailureDetail = job.FailureDetail();
  // The job's own beside what the session was told (no TLS, a pinned certificate).
  for (const std::string& warning : job.Warnings())
    if (std::find(result.Warnings.begin(), result.Warnings.end(), warning) == result.Warnings.end())
      result.Warnings.push_back(warning);
  result.Encrypted = job.SessionEncrypted;
  result.TlsCertificate = job.SessionFingerprint;
}

const JobResult& JobSession::Finish() {
  if (finished_ || !job_) {
    finished_ = true;
    return result_;
  }
  finished_ = true;
  job_->Finish();
  // The job's state has the last word: a later step may have failed it.
  switch (job_->State()) {
    case JobState::Failed:
      Fail(job_->FailureReason());
      break;
    case JobState::Cancelled:
      result_.Outcome = JobOutcome::Cancelled;
      break;
    case JobState::Working:
      // The window went while a stage ran: a cut download, upload or activation is a failure.
      if (stage_ == JobStage::Download || stage_ == JobStage::Upload || stage_ == JobStage::Activation)
        Fail(job_->FailureReason());
      else
        result_.Outcome = JobOutcome::Offer;
      break;
    case JobState::NotStarted:
      // A window that went before its check ran: nothing was asked of the device.
      if (request_.WizardBoxes) result_.Outcome = JobOutcome::Offer;
      break;
    default:
      break;
  }
  Collect(result_);
  if (recorder_) {
    recorder_->Finish(OutcomeName(result_.Outcome), result_.FailureReason);
    events_->Record(nullptr);
    recorder_.reset();  // the recorder goes before the job
  }
  interrupt_->Attach(nullptr);
  if (lock_)
    events_->Log(std::string("outcome: ") + OutcomeName(result_.Outcome) +
                 (result_.FailureReason.empty() ? "" : " (" + result_.FailureReason + ")"));
  // A window outlives its job: the device is free once the job's last word is sent.
  if (request_.WizardBoxes) lock_.reset();
  return result_;
}

JobResult RunJob(const JobRequest& request) {
  std::optional<JobSession> session;
  try {
    session.emplace(request);
  } catch (const std::exception& error) {
    JobResult result;
    result.DeviceAddress = request.Inputs.DeviceAddress;
    result.Outcome = JobOutcome::Failed;
    result.FailureReason = error.what();
    return result;
  }
  if (!session->Start()) return session->Finish();
  try {
    if (request.ActivateStaged) {
      session->ActivateStaged();
    } else {
      session->Show();
      if (session->Check() && request.Install) {
        if (request.OnChecked) request.OnChecked(session->Checked());
        session->Install();
      }
    }
  } catch (const std::exception& error) {
    session->StepFailed(error.what());
  }
  return session->Finish();
}

std::string RecordJobNotStarted(const JobRequest& request, const std::string& reason) {
  if (!request.HistoryFile) return "";
  return RecordNotStarted(*request.HistoryFile, HistoryKind(request), request.Inputs.DeviceAddress,
                          request.Inputs.UserName, reason, request.DeviceName);
}

}  // namespace devlift
