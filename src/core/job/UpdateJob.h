#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/UnZipper.h"
#include "devicemodel/DeviceModelTable.h"
#include "ftp/FtpClient.h"
#include "job/JobView.h"
#include "updater/Updater.h"

namespace devlift {

// The text shown when a device cannot be updated by this tool.
extern const char* const kCannotUpgradeText;

// The fields every stage reads and writes, with their value codes.
struct UpdateJobRecord : DeviceFacts {
  // Inputs, written before the job starts.
  std::string DeviceAddress;
  std::string UserName;
  std::string Password;
  bool PassiveMode = false;
  bool ForceUpdate = false;
  std::string SourceLocation;  // empty: the maker's update server
  std::string ProxyServer;
  std::string ProxyPort;

  // Descriptor selection.
  std::string AppDescriptor;
  std::string OsDescriptor;  // empty: cannot be upgraded automatically

  // Availability check.
  std::string OsLatestVersion;
  std::string AppLatestVersion;
  bool OsUpdateAvailable = false;
  bool AppUpdateAvailable = false;

  // Control.
  std::string ErrorText;
  std::vector<std::string> DeviceReport;
  bool CaptureReport = false;
  bool ShowUploadProgress = false;
};

// One member stored on the device, in upload order.
struct UploadedMember {
  std::string Name;
  uint64_t Size = 0;
};

// One update job against one device, from interrogation to activation. Runs
// on the caller's thread; blocking steps call Ui.ProcessMessages while they
// wait. The window (or the command line) drives it through the handlers.
class UpdateJob : public UpdateJobRecord {
 public:
  // Observes the job: the GUI mirrors the view, the command line prints it.
  class Observer {
   public:
    virtual ~Observer() = default;
    virtual void ViewChanged(const WizardView& /*view*/) {}
    // Progress bar moved; called far more often than ViewChanged.
    virtual void ProgressChanged(const WizardView::Bar& /*bar*/) {}
    virtual void ProcessMessages() {}
    // One diagnostic line: stages, FTP commands and replies, HTTP requests.
    virtual void Log(const std::string& /*line*/) {}
  };

  // workDirectory holds the job's working files (ends with a separator);
  // empty: the per-user settings directory, created now (may raise).
  UpdateJob(MessageBoxes& boxes, Observer& observer, std::string workDirectory = {});
  ~UpdateJob();
  UpdateJob(const UpdateJob&) = delete;
  UpdateJob& operator=(const UpdateJob&) = delete;

  const WizardView& View() const { return view_; }
  const std::string& WorkDirectory() const { return workDirectory_; }
  const std::vector<UploadedMember>& Uploaded() const { return uploaded_; }
  bool Activated() const { return activated_; }

  // Where a descriptor is fetched from: the update server or "file://" + directory.
  std::string DescriptorLocation(const std::string& descriptorName) const;

  // Window handlers, in the order a job uses them.
  void FormShow();
  void StartTimerTimer();
  bool InterrogateDevice();
  bool SelectDescriptors();
  void CheckAvailability();
  void ButtonUpdateClick();
  bool UploadUpdates(const std::string& osArchive, const std::string& appArchive);
  bool UnpackAndUpload(const std::string& archivePath);
  void AnswerBtn1Click();
  void AnswerBtn2Click();
  void LMDButton1Click();
  void ButtonCancelClick();
  // An error escaped a handler: show it and offer a way out of the progress page.
  void HandlerFailed(const std::string& message);
  // The way out after such an error.
  void CloseAfterErrorClick();

  // Lets a running listing finish (or fail) before the connection goes.
  void Finish();

  // Components, with the names the window gives them.
  std::unique_ptr<TFtpClient> FtpClient;
  TUpdater Devlift1;
  TAbUnZipper AbUnZipper1;

  // The archives' password; the build's setting unless changed.
  std::string ArchivePassword;
  // The update server's base address (ends with a slash).
  std::string UpdateServerBase;
  // The pause before the reconnect after a failed report command.
  std::chrono::milliseconds ReconnectDelay{30000};

 private:
  void Devlift1Progress(TUpdater* sender, uint32_t dwPosition);
  void FtpClientResponse();
  void FtpClientProgress64(uint64_t count, bool& abort);
  void FtpClientBgException(const std::string& message);

  void ShowPage(WizardView::Page page);
  void SetProgress(uint32_t position, const std::string& text);
  void InterrogationProgress(uint32_t position, const std::string& text);
  void Changed();
  void Log(const std::string& line);
  bool FetchToWork(const std::string& hostName, const std::string& localName);
  bool RunCheck(const std::string& descriptor, const std::string& currentVersion, std::vector<std::string>& memo,
                bool& memoVisible, std::string& latestVersion);
  void ShowDescription(std::vector<std::string>& memo, bool& memoVisible);
  // The archive of one part (OS or application); empty after an error box.
  bool FetchArchive(const std::string& descriptor, const std::string& name, const std::string& currentVersion,
                    const std::string& latestVersion, const std::string& notAvailableText,
                    const std::string& downloadFailedText, std::string& archivePath);
  void FailWith(const std::string& text);

  MessageBoxes& boxes_;
  Observer& observer_;
  std::string workDirectory_;
  WizardView view_;
  std::vector<UploadedMember> uploaded_;
  bool activated_ = false;
  bool startTimerEnabled_ = false;
  bool listingPending_ = false;
};

}  // namespace devlift
