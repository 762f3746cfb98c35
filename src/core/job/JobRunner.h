#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/DeviceLock.h"
#include "files/JobWorkFolder.h"
#include "job/ActivationWindow.h"
#include "job/JobQuestionBoxes.h"
#include "job/JobQuestions.h"
#include "job/UpdateJob.h"
#include "job/WizardView.h"

namespace devlift {

class JobHistoryRecorder;
class SharedHistory;

// How a job ended.
enum class JobOutcome {
  Offer,          // checked; the description page shows what is on offer
  NotUpgradable,  // the device cannot be upgraded automatically
  NothingToDo,    // asked to install, but nothing is on offer
  Updated,        // every member is on the device
  Failed,         // FailureReason says why
  Cancelled,      // the CD drive question was cancelled
};
// The outcome's name as the history stores it and the command line prints it
// ("offer", "not-upgradable", ...; history/OutcomeNames.h).
const char* OutcomeName(JobOutcome outcome);

// What a job found and did. It holds no password.
struct JobResult : JobSettings, DeviceFacts, UpdateOffer {
  JobOutcome Outcome = JobOutcome::Failed;
  std::string FailureReason;         // why it failed, as the error box said it
  std::string FailureDetail;         // the cause behind a reason that does not name it; empty when none
  std::vector<std::string> Notices;  // what else the job told, not failing
  std::vector<std::string>
      Warnings;  // what the job warned of: no TLS, a pinned certificate, a descriptor a folder lacks
  std::vector<std::string> DeviceReport;
  // The offer as the description page shows it: each part's heading and its descriptor's notes.
  std::string OsOfferHeading, AppOfferHeading;
  std::vector<std::string> OsOfferNotes, AppOfferNotes;
  // The information page, when the job ended there.
  std::string InfoText;
  std::vector<UploadedMember> Uploaded;
  bool Activated = false;       // the device confirmed the activation
  std::string ActivationError;  // why it did not, after "Yes"
  // The window ("01:00-04:00") the activation waits for: the upload ended
  // outside it, so the update is on the device but not activated.
  std::string ActivationDeferred;
  std::string HistoryWarning;  // why the job's history could not be written, if it could not
  bool Encrypted = false;      // the last device session ran inside TLS
  std::string TlsCertificate;  // its certificate's fingerprint, "AB:CD:..."
};

// Every member is on the device and no activation was sent: an activation
// later finishes the update.
bool IsStaged(const JobResult& result);

// What a job's end means for whoever ran it. A single job's exit code, a
// fleet's exit code and the fleet's failure count all go by it.
enum class JobVerdict {
  Done,       // an offer, nothing to do, not upgradable, or updated (also staged)
  Failed,     // the job failed, or the device did not confirm the activation
  Cancelled,  // the CD drive question was cancelled: nothing was checked
};
JobVerdict VerdictOf(const JobResult& result);

// Lets a signal handler or another thread end a running job the safe way:
// the transfer is reset, so the device never takes a cut file for a whole
// one, and nothing is activated.
class JobInterrupt {
 public:
  // Only atomic loads and stores: safe in a signal handler.
  void Request() {
    requested_.store(true);
    if (UpdateJob* job = job_.load()) job->RequestAbort();
  }
  bool Requested() const { return requested_.load(); }
  // The job the next Request() reaches; its session sets and clears it.
  void Attach(UpdateJob* job) {
    job_.store(job);
    if (job && Requested()) job->RequestAbort();
  }

 private:
  std::atomic<bool> requested_{false};
  std::atomic<UpdateJob*> job_{nullptr};
};

// One device job: what it is given and how it is driven. RunJob, a fleet's
// device and the desktop program's wizard each fill one.
struct JobRequest {
  JobInputs Inputs;
  bool Install = false;          // check, then install what is on offer
  std::string WorkDirectory;     // the job's working files; empty: a JobWorkFolder of its own under WorkRoot
  std::string WorkRoot;          // where that folder is made; empty: JobsDirectory()
  std::optional<bool> CdDrive;   // the CD drive question's answer
  std::optional<bool> Activate;  // the activation question's answer
  // An activation is sent only inside it; outside, the update stays staged.
  std::optional<ActivationWindow> ActivateWithin;
  // The time the window is checked against; empty: the system clock.
  std::function<std::chrono::system_clock::time_point()> Now;
  JobQuestions* Questions = nullptr;        // for what was not answered; none: cancelled, not activated
  UpdateJob::Observer* Observer = nullptr;  // stages, transfers and log lines
  JobInterrupt* Interrupt = nullptr;        // ends the job when requested
  SharedArchives* Shared = nullptr;         // archives fetched once for a whole run
  std::string LogDirectory;                 // writes the device's job log there when set
  // Records the job in this history file; "": there is no place for one (a warning). Unset: not recorded.
  std::optional<std::string> HistoryFile;
  // The run's connection to HistoryFile, shared by its jobs (a fleet's); none: the job opens its own.
  SharedHistory* History = nullptr;
  // What the history calls the job ("fleet"); empty: what it does ("check", "update", "activate", "desktop").
  std::string RecordedKind;
  // The name a device list gives the device (a fleet file's name column); the history keeps it.
  std::string DeviceName;
  // Told when the history cannot be written, besides the job log.
  std::function<void(const std::string& warning)> OnHistoryWarning;
  // Skips or continues what an earlier job cut during its upload left on
  // the device, as the history records it (see UploadResume).
  bool Resume = false;
  // After the check, before anything is installed.
  std::function<void(const JobResult& checked)> OnChecked;
  // Adjusts the job before it starts (tests shorten its waits).
  std::function<void(UpdateJob& job)> Configure;
  // Activates the update staged on the device instead of checking for one
  // (see StagedActivation.h); uploads nothing.
  bool ActivateStaged = false;
  // With ActivateStaged: a device with nothing staged ends nothing-to-do (as in a fleet), not refused.
  bool NothingStagedIsFine = false;
  // How long the job waits for another job of the same device to end; 0: it fails at once.
  std::chrono::milliseconds WaitForDevice{0};
  // A window drives the job: these boxes ask its questions (in place of
  // Questions) and show its failures and notices, an unanswered activation
  // waits on the question page, and the history records the job as the
  // desktop program's.
  MessageBoxes* WizardBoxes = nullptr;
};

// The device address as the job history records it: one text per device
// however its address is written.
std::string RecordedDeviceAddress(const std::string& address);

// The device's lock, taken as a job takes it when it may not wait: nothing,
// with refusal set to the job's failure, while another job has the device.
std::optional<DeviceLock> LockDeviceAtOnce(const std::string& address, std::string& refusal);

// One device job from the device's lock to its history row. It owns the
// job's working folder, the device lock, the job log, the history recorder
// (the history is opened once per job, or once per run that shares it), the
// lookup of what an earlier cut upload left and the signed source's
// configuration. Every front end drives
// a job through its steps, in this order:
//   Start; Show, Check; Install; Activate or KeepStaged (the activation
//   question's answer), or ActivateStaged in place of all of these; Finish.
// RunJob calls them one after the other; the wizard calls each from its
// handler. Nothing else touches the job.
class JobSession {
 public:
  // Raises the error of JobsDirectory() when the job is to make its own
  // folder and there is no place for one.
  explicit JobSession(JobRequest request);
  ~JobSession();
  JobSession(const JobSession&) = delete;
  JobSession& operator=(const JobSession&) = delete;

  // The inputs, until the job starts (the window takes them after it is
  // made). Here a password guards the process (GuardSecret).
  void SetInputs(const JobInputs& inputs);
  const JobInputs& Inputs() const { return request_.Inputs; }

  // Takes the device (waiting as the request allows), makes the working
  // folder, opens the job log and the history. False when the job may not
  // start: the reason is the result's; a wizard's job shows it with
  // RefuseStart. Raises only when the job log cannot be written.
  bool Start();
  // The error box of a start that was refused, then Cancel.
  void RefuseStart();

  // The window appears; nothing is asked of the device yet.
  void Show();
  // Interrogates the device and checks what is on offer; true when the job
  // may go on to install (there is an offer).
  bool Check();
  // Installs what is on offer (nothing to do when nothing is), building on
  // what an earlier cut upload left when the request resumes. Without an
  // answer to the activation question the question page waits.
  void Install();
  // The activation question's answers: "Yes" checks the device a last time
  // and activates; "No" leaves the update staged.
  void Activate();
  void KeepStaged();
  // Activates the update staged on the device instead of checking for one.
  void ActivateStaged();
  // The window's ways out: "Ok", "Cancel", and "Close" after an error.
  void Close();
  void Cancel();
  void CloseAfterError();
  // An error escaped a step: the job shows it and offers a way out.
  void StepFailed(const std::string& message);
  // Drives a running activation listing without blocking; false once it has ended.
  bool PollActivation();

  // What the check found, as an offer, before anything is installed.
  JobResult Checked() const;

  // Ends the job (a running listing first), writes its history row and
  // returns what it found and did. Further calls return the same.
  const JobResult& Finish();

  // What the window shows now.
  WizardView View() const;
  bool Started() const { return job_ != nullptr; }
  // Reaches the running job from a signal handler or another thread.
  JobInterrupt& Interrupt() { return *interrupt_; }

 private:
  // The job a window shows a refused start with.
  void MakeRefusedWindowJob();
  class Events;
  class Questions;
  // The working folder, log, job and history of a started job.
  void Open();
  void LookForResume();
  void Fail(const std::string& reason);
  void Collect(JobResult& result) const;

  JobRequest request_;
  JobResult result_;
  JobInterrupt ownInterrupt_;
  JobInterrupt* interrupt_;
  std::optional<DeviceLock> lock_;
  std::string refusal_;
  bool noWorkFolder_ = false;  // the start was refused for want of a working folder, not the device
  std::string jobsRoot_;
  std::optional<JobWorkFolder> folder_;
  std::unique_ptr<Questions> questions_;
  std::unique_ptr<Events> events_;
  std::unique_ptr<UpdateJob> job_;
  std::unique_ptr<JobHistoryRecorder> recorder_;
  JobStage stage_ = JobStage::Interrogation;
  bool installAsked_ = false;
  bool finished_ = false;
};

// Runs one job to its end on the caller's thread. Raises only when the job
// log cannot be written; every other failure is an outcome.
JobResult RunJob(const JobRequest& request);

// Records a job of the request that was never started (a fleet's device
// held back): see RecordNotStarted. Returns the warning when the history
// cannot be written, else empty text.
std::string RecordJobNotStarted(const JobRequest& request, const std::string& reason);

}  // namespace devlift
