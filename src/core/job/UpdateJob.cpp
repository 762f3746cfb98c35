// The update job as the window drives it: its handlers, its view and its
// events. Each stage lives in a file of its own (Interrogation, Availability, Install, Activation).
#include "job/UpdateJob.h"

#include <unistd.h>

#include "ftp/AsioFtpClient.h"
#include "job/UpdateJobSupport.h"
#include "secrets/SecretGuard.h"
#include "settings/BuildSettings.h"
#include "settings/Paths.h"
#include "settings/SourceSettings.h"
#include "text/Strings.h"
#include "text/TextRoutines.h"

namespace devlift {

using namespace jobsupport;

const char* const kCannotUpgradeText =
    "This device version cannot be upgraded automatically.\nContact Technical Support if an upgrade is neccessary.";

// The callbacks capture this, so they stay valid only while the job keeps its address; copying is
// deleted for the class. ArchivePassword is set from the namespace function, qualified because the
// member of the same name hides it.
UpdateJob::UpdateJob(JobQuestions& questions, Observer& observer, std::string workDirectory)
    : FtpClient(std::make_unique<AsioFtpClient>()),
      Devlift1(GetUpdateDirectory()),
      ArchivePassword(devlift::ArchivePassword()),
      questions_(questions),
      observer_(observer) {
  // Without a folder given, the job makes its own once it starts: only then
  // is the device known that names it.
  if (workDirectory.empty())
    jobsRoot_ = JobsDirectory();
  else
    UseWorkDirectory(workDirectory);
  DefaultUpdateServer(*this);
  Devlift1.SetCurrentVersion("");
  Devlift1.OnProgress = [this](TUpdater* sender, uint32_t position) { Devlift1Progress(sender, position); };
  // Runs while the updater waits. An interruption leaves here as an exception, whereas the FTP
  // client's Pump below only turns the message loop: RequestAbort tells that client directly.
  Devlift1.Pump = [this] {
    ThrowIfInterrupted();
    observer_.ProcessMessages();
  };
  Devlift1.Log = [this](const std::string& line) { Log(line); };
  FtpClient->OnResponse = [this] { FtpClientResponse(); };
  FtpClient->OnProgress64 = [this](uint64_t count, bool& abort) { FtpClientProgress64(count, abort); };
  FtpClient->OnBgException = [this](const std::string& message) { FtpClientBgException(message); };
  FtpClient->Pump = [this] { observer_.ProcessMessages(); };
  FtpClient->OnTrace = [this](const std::string& line) { Log("FTP " + line); };
}

// Finish comes first, while the client, the callbacks and the observer can still be used. The
// descriptors closed afterwards are those still held in downloadedFiles_.
UpdateJob::~UpdateJob() {
  Finish();
  for (const auto& [path, file] : downloadedFiles_) ::close(file);
}

void UpdateJob::UseWorkDirectory(const std::string& directory) {
  workDirectory_ = WithTrailingSeparator(directory);
  Devlift1.UpdateFile = workDirectory_ + "udev.ini";
}

void UpdateJob::OpenWorkFolder() {
  // Does nothing when the caller gave a folder (jobsRoot_ is empty) or when the job's own was
  // already made, so a repeated call keeps the first folder. DeviceAddress must be set by now,
  // since it goes into making the folder.
  if (jobsRoot_.empty() || ownFolder_) return;
  ownFolder_.emplace(jobsRoot_, DeviceAddress);
  UseWorkDirectory(ownFolder_->Path());
  Log("working folder: " + workDirectory_);
}

bool UpdateJob::StartInWorkFolder() {
  try {
    OpenWorkFolder();
    return true;
  } catch (const std::exception& error) {
    StartFailed(error.what());
    return false;
  }
}

// Changed runs twice: first so the page and the Failed state are visible while the box is up, then
// to publish the Cancel that ends the window.
void UpdateJob::StartFailed(const std::string& reason) {
  // Before any page shows: the progress page stands behind the box.
  ShowPage(JobDisplay::Page::Progress);
  state_ = JobState::Failed;
  failureReason_ = reason;
  Log("outcome: the job could not start: " + failureReason_);
  Changed();
  questions_.Failed(failureReason_, FailedIn::Interrogation);
  view_.ModalResult = mrCancel;
  Changed();
}

void UpdateJob::SetInputs(const JobInputs& inputs) {
  GuardSecret(inputs.Password);
  // Assigns the JobInputs base alone; device facts, offer and control fields of the record keep
  // their values. The copy also overwrites the server set by the constructor, hence the second
  // DefaultUpdateServer call.
  static_cast<JobInputs&>(*this) = inputs;
  DefaultUpdateServer(*this);
}

// The flag stops HTTP transfers through ThrowIfInterrupted, the client's own request stops FTP.
// Since this may run in a signal handler, add no logging, locking or allocation here.
void UpdateJob::RequestAbort() {
  abortRequested_.store(true);
  FtpClient->RequestAbort();
}

std::string UpdateJob::DescriptorLocation(const std::string& descriptorName) const {
  if (SourceLocation.empty()) return UpdateServerBase + "softwupd/" + descriptorName;
  // The separator is always added, even behind one the directory already has.
  return "file://" + SourceLocation + "/" + descriptorName;
}

void UpdateJob::Changed() { observer_.ViewChanged(view_); }

void UpdateJob::Log(const std::string& line) { observer_.Log(line); }

void UpdateJob::ShowPage(JobDisplay::Page page) { view_.Shown = page; }

void UpdateJob::SetProgress(uint32_t position, const std::string& text, JobStage stage) {
  view_.ProgressBar.Position = position;
  view_.ProgressDescr = text;
  Log("stage: " + ReplaceAll(text, "\n", " "));
  Changed();
  observer_.StageChanged(stage, OneLine(text));
}

void UpdateJob::FormShow() {
  ShowPage(JobDisplay::Page::None);
  startTimerEnabled_ = true;
  Changed();
}

void UpdateJob::StartTimerTimer() {
  // One tick per FormShow. The flag is cleared before the work starts because the blocking steps
  // pump messages, and a further tick arriving then must not start a second interrogation.
  if (!startTimerEnabled_) return;
  startTimerEnabled_ = false;
  state_ = JobState::Working;
  if (!StartInWorkFolder()) return;
  CaptureReport = false;
  DeviceReport.clear();
  Devlift1.SetCurrentVersion("");
  if (!InterrogateDevice()) {
    EndFailedInterrogation();
    view_.ModalResult = mrCancel;
    Log("outcome: interrogation failed" + (ErrorText.empty() ? std::string() : ": " + ErrorText));
    Changed();
    return;
  }
  SelectDescriptors();
  // An empty OsDescriptor is what marks the device as not upgradable, so the result of
  // SelectDescriptors is not looked at.
  if (!OsDescriptor.empty()) {
    CheckAvailability();
    return;
  }
  // ModalResult stays unset here, so the information page remains until LMDButton1Click ends it
  // with OK.
  state_ = JobState::NotUpgradable;
  ShowPage(JobDisplay::Page::Info);
  view_.InfoLabel = ModelName + " version " + OsVersion + "\n" + kCannotUpgradeText;
  Log("outcome: not upgradable");
  Changed();
}

void UpdateJob::EndFailedInterrogation() {
  // A cancelled CD question ends without a box; so does a failure without a text of its own.
  if (state_ == JobState::Cancelled) return;
  state_ = JobState::Failed;
  // FailureReason() gets a general sentence even when ErrorText is empty and no box is shown, so a
  // Failed state is not left without a reason.
  failureReason_ = ErrorText.empty() ? "The device could not be interrogated." : ErrorText;
  if (!ErrorText.empty()) questions_.Failed(ErrorText, FailedIn::Interrogation);
}

void UpdateJob::FailWith(const std::string& text) {
  Log("outcome: " + text);
  state_ = JobState::Failed;
  failureReason_ = text;
  questions_.Failed(text, FailedIn::Stage);
  view_.ModalResult = mrCancel;
  Changed();
}

void UpdateJob::LMDButton1Click() {
  view_.ModalResult = mrOk;
  Changed();
}

// Leaves state_ as it was; only the connection, the updater's file list and the window's result
// change.
void UpdateJob::ButtonCancelClick() {
  if (FtpClient->Connected()) {
    FtpClient->Abort();
    FtpClient->Quit();
  }
  Devlift1.ClearFileList();
  view_.ModalResult = mrCancel;
  Changed();
}

void UpdateJob::StartRefused(const std::string& reason) { FailWith(reason); }

void UpdateJob::HandlerFailed(const std::string& message) {
  Log("error: " + message);
  state_ = JobState::Failed;
  failureReason_ = message;
  questions_.Failed(message, FailedIn::Stage);
  // Unlike FailWith, this sets no ModalResult: the window stays open until CloseAfterErrorClick
  // ends it with Cancel.
  view_.ErrorEscaped = true;
  Changed();
}

void UpdateJob::CloseAfterErrorClick() {
  if (FtpClient->Connected()) FtpClient->Abort();
  Devlift1.ClearFileList();
  view_.ModalResult = mrCancel;
  Changed();
}

void UpdateJob::ThrowIfInterrupted() const {
  // A throw ends the HTTP transfer; its partial file is removed, never renamed into place.
  if (abortRequested_.load())
    throw std::runtime_error(transfer_ ? "Interrupted during the download of " + transfer_->Name : "Interrupted");
}

void UpdateJob::Devlift1Progress(TUpdater* sender, uint32_t dwPosition) {
  // Data can arrive faster than the wait loop turns: each piece looks at the request too.
  ThrowIfInterrupted();
  // Tag 1 asks for the bar to be set up by the next piece of data, when the sender can give the
  // file size for Max. Resetting it to 0 makes this happen once per request.
  if (view_.ProgressBar.Tag == 1) {
    view_.ProgressBar.Visible = true;
    view_.ProgressBar.Max = static_cast<uint32_t>(sender->iFileSize());
    view_.ProgressBar.Tag = 0;
  }
  view_.ProgressBar.Position = dwPosition;
  observer_.ProgressChanged(view_.ProgressBar);
  if (transfer_ && transfer_->Direction == Transfer::Kind::Download) observer_.TransferProgress(*transfer_, dwPosition);
}

void UpdateJob::EndTransfer(bool complete) {
  if (!transfer_) return;
  // Copied and cleared before the observer hears of it, so a second EndTransfer, even one made
  // from within that call, reports nothing.
  const Transfer ended = *transfer_;
  transfer_.reset();
  observer_.TransferEnded(ended, complete);
}

void UpdateJob::FtpClientProgress64(uint64_t count, bool& /*abort*/) {
  // With the flag off, FTP traffic moves neither the bar nor the transfer events.
  if (!ShowUploadProgress) return;
  // The bar holds the low 32 bits: a count of 4294967301 sets it to 5, while TransferProgress
  // below receives the full count.
  view_.ProgressBar.Position = static_cast<uint32_t>(count & 0xFFFFFFFFu);
  observer_.ProgressChanged(view_.ProgressBar);
  if (transfer_ && transfer_->Direction == Transfer::Kind::Upload) observer_.TransferProgress(*transfer_, count);
}

void UpdateJob::FtpClientBgException(const std::string& message) {
  Log("FTP background error: " + message);
  // state_ is not touched, so an unconfirmed activation does not by itself turn the job into
  // Failed; ActivationError() carries the message instead. Errors outside a listing go to the user
  // as a notice.
  if (listingPending_) {
    // The activation listing failed: the information page says so below its text.
    activationError_ = message;
    view_.InfoDetail = "The device did not confirm the activation: " + message;
    Changed();
    return;
  }
  questions_.Notice("Exception " + message);
}

}  // namespace devlift
