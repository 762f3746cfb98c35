#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "files/DeviceLock.h"
#include "job/ActivationWindow.h"
#include "job/JobQuestions.h"
#include "job/UpdateJob.h"

namespace devlift {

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
  std::string FailureReason;          // why it failed, as the error box said it
  std::string FailureDetail;          // the cause behind a reason that does not name it; empty when none
  std::vector<std::string> Notices;   // what else the job told, not failing
  std::vector<std::string> Warnings;  // what the job warned of (a descriptor a local folder lacks)
  std::vector<std::string> DeviceReport;
  // The description page.
  std::string LabelUpdate1, LabelUpdate2;
  std::vector<std::string> MemoUpdate1, MemoUpdate2;
  // The information page, when the job ended there.
  std::string InfoText;
  std::vector<UploadedMember> Uploaded;
  bool Activated = false;       // the device confirmed the activation
  std::string ActivationError;  // why it did not, after "Yes"
  // The window ("01:00-04:00") the activation waits for: the upload ended
  // outside it, so the update is on the device but not activated.
  std::string ActivationDeferred;
  std::string HistoryWarning;  // why the job's history could not be written, if it could not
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
  // The job the next Request() reaches; RunJob sets and clears it.
  void Attach(UpdateJob* job) {
    job_.store(job);
    if (job && Requested()) job->RequestAbort();
  }

 private:
  std::atomic<bool> requested_{false};
  std::atomic<UpdateJob*> job_{nullptr};
};

// One job to run without a window.
struct JobRequest {
  JobInputs Inputs;
  bool Install = false;          // check, then install what is on offer
  std::string WorkDirectory;     // the job's working files; empty: a JobWorkFolder of its own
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
};

// The device address as the job history records it: one text per device
// however its address is written.
std::string RecordedDeviceAddress(const std::string& address);

// The device's lock for a job driven without RunJob (the desktop program's
// window), taken as RunJob takes it: nothing, with refusal set to the job's
// failure, while another job has the device.
std::optional<DeviceLock> LockDeviceAtOnce(const std::string& address, std::string& refusal);

// Runs one job to its end on the caller's thread. Raises only when the job
// log cannot be written; every other failure is an outcome.
JobResult RunJob(const JobRequest& request);

}  // namespace devlift
