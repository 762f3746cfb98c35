#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/UnZipper.h"
#include "devicemodel/DeviceModelTable.h"
#include "files/JobWorkFolder.h"
#include "ftp/FtpClient.h"
#include "history/HistoryRecords.h"
#include "job/JobDisplay.h"
#include "job/JobEvents.h"
#include "job/JobInputs.h"
#include "job/JobQuestions.h"
#include "job/MemberCheck.h"
#include "job/SharedArchives.h"
#include "job/StagedActivation.h"
#include "job/UnpackArchive.h"
#include "job/UploadResume.h"
#include "updater/Updater.h"

namespace devlift {

class JobHistoryRecorder;

// The text shown when a device cannot be updated by this tool.
extern const char* const kCannotUpgradeText;

// Which descriptors apply to the device and what they offer.
struct UpdateOffer {
  // Descriptor selection.
  std::string AppDescriptor;
  std::string OsDescriptor;  // empty: cannot be upgraded automatically

  // Availability check.
  std::string OsLatestVersion;
  std::string AppLatestVersion;
  bool OsUpdateAvailable = false;
  bool AppUpdateAvailable = false;
};

// The fields every stage reads and writes, with their value codes. The
// inputs are written before the job starts.
struct UpdateJobRecord : DeviceFacts, JobInputs, UpdateOffer {
  // Control.
  std::string ErrorText;
  std::vector<std::string> DeviceReport;
  bool CaptureReport = false;
  bool ShowUploadProgress = false;
  // The last device session: inside TLS, and the certificate it showed.
  bool SessionEncrypted = false;
  std::string SessionFingerprint;  // "AB:CD:..."
};

// Where a job stands once a handler has returned: what the window shows
// next, or how the job ended. The window and the runner both read it.
enum class JobState {
  NotStarted,
  Working,             // a stage runs (or ran when the window went)
  Offer,               // checked: the description page shows what is on offer
  NotUpgradable,       // the information page: the device cannot be upgraded automatically
  ActivationQuestion,  // every member is on the device; "Yes" or "No" on the question page decides
  Updated,             // every member is on the device, activated or left for later
  Failed,              // FailureReason() says why
  Cancelled,           // the CD drive question was cancelled
};

// One member stored on the device, in upload order.
struct UploadedMember {
  std::string Name;
  uint64_t Size = 0;
  MemberSending Sending = MemberSending::Whole;  // or continued, or skipped as already there
  uint64_t ContinuedFrom = 0;                    // the device's size a continued upload began at
};

// One update job against one device, from interrogation to activation. Runs
// on the caller's thread; blocking steps call Observer::ProcessMessages while
// they wait. Its session (JobSession) drives it through the handlers, for
// the window and for the runner alike.
class UpdateJob : public UpdateJobRecord {
 public:
  // Observes the job: the window mirrors what it shows, the runner passes the typed
  // events on. Every event comes from the code that does the work.
  class Observer {
   public:
    virtual ~Observer() = default;
    virtual void ViewChanged(const JobDisplay& /*view*/) {}
    // Progress bar moved; called far more often than ViewChanged.
    virtual void ProgressChanged(const JobDisplay::Bar& /*bar*/) {}
    virtual void ProcessMessages() {}
    // One diagnostic line: stages, FTP commands and replies, HTTP requests.
    virtual void Log(const std::string& /*line*/) {}
    // A developer's trace ("Test report2" as the report is asked for): the
    // desktop program's debug output, the command line's job log and --verbose.
    virtual void Debug(const std::string& /*line*/) {}
    // A step began; text says what it does, on one line.
    virtual void StageChanged(JobStage /*stage*/, const std::string& /*text*/) {}
    // An archive download or a member upload: started, moved, ended.
    virtual void TransferStarted(const Transfer& /*transfer*/) {}
    virtual void TransferProgress(const Transfer& /*transfer*/, uint64_t /*position*/) {}
    virtual void TransferEnded(const Transfer& /*transfer*/, bool /*complete*/) {}
    // The members of an archive are about to be stored, in this order;
    // sha256 is of the archive bytes this job unpacked them from.
    virtual void ArchiveOpened(const std::string& /*archiveName*/, const std::string& /*sha256*/,
                               const std::vector<TAbZipItem>& /*members*/) {}
    // After a member's upload: how many bytes the device says it holds, and how it said so.
    virtual void MemberChecked(const Transfer& /*member*/, MemberConfirmation /*how*/, uint64_t /*bytes*/) {}
    // A member not sent whole: skipped (already on the device), or continued
    // from the device's size (after its TransferStarted).
    virtual void MemberResumed(const Transfer& /*member*/, MemberSending /*how*/, uint64_t /*continuedFrom*/) {}
  };

  // workDirectory holds the job's working files; empty: a folder of the
  // job's own under JobsDirectory(), made when the job starts. Raises the
  // error of JobsDirectory() when there is none.
  UpdateJob(JobQuestions& questions, Observer& observer, std::string workDirectory = {});
  ~UpdateJob();
  UpdateJob(const UpdateJob&) = delete;
  UpdateJob& operator=(const UpdateJob&) = delete;

  // Writes the inputs; an empty update server is the build's. Every job
  // takes its inputs here, so here a password guards the process (GuardSecret).
  void SetInputs(const JobInputs& inputs);

  const JobDisplay& View() const { return view_; }
  JobState State() const { return state_; }
  // Why the job failed, for the user: the error box's text; empty unless State() is Failed.
  const std::string& FailureReason() const { return failureReason_; }
  // What lies behind a failure whose reason does not say it (a report that never came); empty when nothing.
  const std::string& FailureDetail() const { return failureDetail_; }
  // What the job warned of without failing (a descriptor the local folder lacks).
  const std::vector<std::string>& Warnings() const { return warnings_; }
  const std::string& WorkDirectory() const { return workDirectory_; }
  const std::vector<UploadedMember>& Uploaded() const { return uploaded_; }
  // The device confirmed the activation listing with a positive final reply.
  bool Activated() const { return activated_; }
  // Why the activation was not confirmed; empty when it was (or was not sent).
  const std::string& ActivationError() const { return activationError_; }

  // Where the bytes of the archive of that file name came from: the local
  // source's file or the download in the updates folder; empty when unknown
  // or gone with the job (a run's shared copy).
  std::string ArchiveSource(const std::string& archiveName) const;

  // The members the device must hold when it is activated (the upload adds
  // what it stores); the activation checks them all first.
  void ExpectOnDevice(std::vector<MemberToCheck> members);
  // Checks every expected member on the device over the open connection (see
  // CheckMemberOnDevice), the last upload of each name; empty when all hold,
  // else what does not ("rootfs.img is missing on the device; …"). found,
  // when given, gets each finding by name.
  std::string CheckDeviceBeforeActivation(std::map<std::string, MemberFinding>* found = nullptr);

  // Where a descriptor is fetched from: the update server or "file://" + directory.
  std::string DescriptorLocation(const std::string& descriptorName) const;

  // Window handlers, in the order a job uses them.

  // The window appears: arms the start timer, no page shown yet.
  void FormShow();
  // The start timer's one tick: interrogates the device, selects the
  // descriptors and checks them; ends on the description page, the
  // information page (not upgradable) or with Cancel after an error box.
  void StartTimerTimer();
  // Asks the device what it is over FTP; false with ErrorText set (or empty
  // after a cancelled CD question).
  bool InterrogateDevice();
  // After InterrogateDevice failed: the job ends Failed, with ErrorText's box
  // when there is a text, or stays Cancelled after a cancelled CD question.
  void EndFailedInterrogation();
  // Names the OS and application descriptors from the device's facts; false
  // when the device cannot be upgraded automatically.
  bool SelectDescriptors();
  // Fetches both descriptors and compares versions; fills the description page.
  void CheckAvailability();
  // "Do Update": fetches the archives and uploads them; ends on the question
  // page (or past it, when the activation question is answered at once), or
  // with Cancel after an error box.
  void ButtonUpdateClick();
  // Connects and uploads every member of the given archives (empty: skipped).
  bool UploadUpdates(const std::string& osArchive, const std::string& appArchive);
  // Unpacks one archive into the Data folder and stores each member on the device.
  bool UnpackAndUpload(const std::string& archivePath);
  // Activates the update staged on the device instead of checking for one
  // (StagedActivation.cpp): interrogates the device, finds its last staged
  // job in the history, requires that the device still runs the versions it
  // ran then and holds every staged member whole, then sends the activation
  // as "Yes" does (inside the window, if there is one; outside, the update
  // stays staged). Uploads nothing; every refusal sends nothing and says why.
  // recorder, when there is one, records the job.
  StagedActivationEnd ActivateStaged(const StagedActivationRules& rules, JobHistoryRecorder* recorder);
  // "Yes": sends the activation key sequence and shows the information page.
  void AnswerBtn1Click();
  // "No": quits the connection and shows the information page.
  void AnswerBtn2Click();
  // "Ok" on the information page: ends the window with OK.
  void LMDButton1Click();
  // "Cancel": drops any connection and ends the window with Cancel.
  void ButtonCancelClick();
  // The job may not start (its device is another job's): the error box with
  // reason, then Cancel; nothing reaches the device.
  void StartRefused(const std::string& reason);
  // The job could not start (no working folder): the progress page behind
  // the error box, and Cancel, as a failed interrogation ends.
  void StartFailed(const std::string& reason);
  // An error escaped a handler: show it and offer a way out of the progress page.
  void HandlerFailed(const std::string& message);
  // The way out after such an error.
  void CloseAfterErrorClick();

  // Lets a running listing finish (or fail) before the connection goes.
  void Finish();
  // Drives a running activation listing without blocking; false once it has
  // ended (or none runs). The window calls it from its event loop.
  bool PollActivation();

  // Ends the running transfer at once: the data connection is reset, so the
  // device cannot take a cut file for a whole one, and nothing is activated.
  // Only stores to lock-free atomics: safe in a signal handler.
  void RequestAbort();
  bool AbortRequested() const { return abortRequested_.load(); }

  // Components, with the names the window gives them.
  std::unique_ptr<TFtpClient> FtpClient;
  TUpdater Devlift1;
  TAbUnZipper AbUnZipper1;

  // The archives' password; the build's setting unless changed.
  std::string ArchivePassword;
  // Archives shared with the other jobs of a run; none: this job fetches and unpacks its own.
  SharedArchives* Shared = nullptr;
  // What an earlier, cut upload to the device left there to build on; none: every member is sent whole.
  std::optional<UploadResume> Resume;
  // The pause before the reconnect after a failed report command.
  std::chrono::milliseconds ReconnectDelay{30000};

 private:
  // The window's side and the events (UpdateJob.cpp).
  void Devlift1Progress(TUpdater* sender, uint32_t dwPosition);
  void FtpClientProgress64(uint64_t count, bool& abort);
  void FtpClientBgException(const std::string& message);
  void ShowPage(JobDisplay::Page page);
  void SetProgress(uint32_t position, const std::string& text, JobStage stage);
  void Changed();
  // Reports the running transfer as ended.
  void EndTransfer(bool complete);
  void Log(const std::string& line);
  // Ends the job as failed: the error box, then Cancel.
  void FailWith(const std::string& text);
  // Points every working file into directory.
  void UseWorkDirectory(const std::string& directory);
  // Makes the job's own working folder, when it was not given one.
  void OpenWorkFolder();
  // OpenWorkFolder at the start tick; a folder that cannot be made ends the start with its box and Cancel.
  bool StartInWorkFolder();
  // Raises once an interruption was requested (HTTP transfers end that way).
  void ThrowIfInterrupted() const;

  // Interrogation (Interrogation.cpp).
  void InterrogationProgress(uint32_t position, const std::string& text);
  void FtpClientResponse();
  // Connects and logs in; false with ErrorText naming what failed.
  bool ConnectDevice();

 public:
  // The pin file; empty: KnownDevices::DefaultPath().
  std::string KnownDevicesFile;
  // Connects to the device under the job's TLS mode and its pinned
  // certificate, pins a certificate met first, and warns once per job of a
  // device served in the clear. False with the client's error.
  bool OpenSession();

 private:
  bool clearTextWarned_ = false;
  // Sends the report command and captures its reply lines in DeviceReport.
  bool RequestReport();
  // The FTP client as used for a small device file: a bounded download.
  bool GetSmallFile(const std::string& hostName, const std::string& localPath);
  bool FetchToWork(const std::string& hostName, const std::string& localName);

  // Availability (Availability.cpp).
  bool RunCheck(const std::string& descriptor, const std::string& currentVersion, std::vector<std::string>& memo,
                bool& memoVisible, std::string& latestVersion);
  void ShowDescription(std::vector<std::string>& memo, bool& memoVisible);
  // Reads the key a signed source must be signed with, and logs whether there is one.
  void LoadTrustedKey();

  // Install (Install.cpp, UpdateJobResume.cpp).
  // The archive of one part (OS or application); false after an error box.
  bool FetchArchive(const std::string& descriptor, const std::string& name, const std::string& currentVersion,
                    const std::string& latestVersion, const std::string& notAvailableText,
                    const std::string& downloadFailedText, std::string& archivePath);
  // Runs a download with its transfer events.
  bool Download(const std::function<bool()>& fetch);
  // The archive from the run's shared copies: fetched and unpacked once for every job.
  bool FetchShared(const std::string& localPath, const std::string& downloadFailedText, std::string& archivePath);
  // The Sha256 a signed source gives for a file of the list; empty when unsigned.
  std::string SignedSha256(int index) const;
  // Unpacks path from file (owned from here on) rather than by its name.
  void KeepOpenArchive(const std::string& path, int file);
  // Starts unpacking the archive into the Data folder, behind after; nothing
  // when it is shared, already started or no file is there.
  ArchiveUnpacking* StartUnpacking(const std::string& archivePath, std::shared_ptr<ArchiveUnpacking::Gate> after);
  // Stores members unpacked into folder, in order, each once unpacking has it whole.
  bool UploadMembers(const std::string& folder, const std::vector<TAbZipItem>& members, const std::string& archiveName,
                     const std::string& archiveSha256, ArchiveUnpacking* unpacking);
  // Stores one member and checks that all of it arrived.
  bool UploadMember(const std::string& localPath, const std::string& name, uint64_t size);
  // Skips or continues a member as the resume's step says, checked on the
  // device; false when it is to be sent whole.
  bool ResumeMember(const std::string& localPath, const TAbZipItem& item, ResumeStep step, UploadedMember& done);
  // Skips a member the device holds whole, once checked there; false when it is to be sent.
  bool SkipIfOnDevice(const std::string& localPath, const TAbZipItem& item, UploadedMember& done);

  // Activation (Activation.cpp).
  // Asks whether to activate the uploaded update; unanswered, the question page waits.
  void AskActivation();
  void CompleteActivation();

  JobQuestions& questions_;
  Observer& observer_;
  std::string workDirectory_;
  // Where the job's own folder is made; empty when it was given one.
  std::string jobsRoot_;
  std::optional<JobWorkFolder> ownFolder_;
  JobDisplay view_;
  JobState state_ = JobState::NotStarted;
  std::string failureReason_;
  std::string failureDetail_;
  std::vector<std::string> warnings_;
  std::vector<UploadedMember> uploaded_;
  bool activated_ = false;
  bool startTimerEnabled_ = false;
  bool listingPending_ = false;
  // Downloads held open by path until they are unpacked, and shared copies by folder.
  std::map<std::string, int> downloadedFiles_;
  std::map<std::string, std::shared_ptr<const SharedArchives::Unpacked>> shared_;
  // Archives unpacking during the upload, by path.
  std::map<std::string, std::unique_ptr<ArchiveUnpacking>> unpacking_;
  std::string activationError_;
  std::atomic<bool> abortRequested_{false};
  // Why the upload failed, when more is known than that it did: the error box's text.
  std::string uploadError_;
  // The download or upload running now, if any.
  std::optional<Transfer> transfer_;
  std::map<std::string, std::string> archiveSources_;
  std::vector<MemberToCheck> onDevice_;
  bool onDeviceChecked_ = false;  // since onDevice_ last changed
};

}  // namespace devlift
