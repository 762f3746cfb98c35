#include "job/UpdateJob.h"

#include <algorithm>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ftp/AsioFtpClient.h"
#include "job/ArchiveCopy.h"
#include "settings/BuildSettings.h"
#include "settings/Paths.h"
#include "signing/Sha256.h"
#include "text/Strings.h"
#include "text/TextRoutines.h"
#include "updater/ConfinedTarget.h"

namespace fs = std::filesystem;

namespace devlift {

const char* const kCannotUpgradeText =
    "This device version cannot be upgraded automatically.\nContact Technical Support if an upgrade is neccessary.";

namespace {

constexpr char kInterrogationPrefix[] = "Checking current version of device\n";
constexpr char kUpdatingPrefix[] = "Updating device\n";
constexpr char kErrorCaption[] = "Devlift Error";
constexpr char kStageErrorCaption[] = "Devlift";
constexpr size_t kDataBufSize = 512;
// The device's own files (boot, markers, the activation listing) are a few
// KiB; its report a few dozen lines. Anything far beyond is a faulty peer.
constexpr uint64_t kSmallFileLimit = 1 << 20;

bool FileExists(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

void DeleteIfExists(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// Opens an archive to hash and unpack; raises as the unzipper would.
int OpenToRead(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ArchiveError("cannot open archive " + path + ": " + std::strerror(errno));
  return fd;
}

// The SHA-256 of the open file, left at its start for the unzipper; closes it on failure.
std::string HashAndRewind(int fd, const std::string& path) {
  try {
    std::string digest = Sha256OfFile(fd, path);
    if (::lseek(fd, 0, SEEK_SET) != 0) throw std::runtime_error("Cannot read " + path + ": " + std::strerror(errno));
    return digest;
  } catch (...) {
    ::close(fd);
    throw;
  }
}

std::string ActivationQuestion() {
  return "The update is uploaded. Do you want to activate the update now? This will cause the device to reset, "
         "which causes:\n"
         "For " +
         std::string(CallRecorderFamilyName) +
         ": All active recordings are stopped.\n"
         "For " +
         std::string(FaxServerFamilyName) +
         ": Active fax connections are lost.\n"
         "For " +
         std::string(VoiceServerFamilyName) + ": Active telephone connections might be lost.\n";
}

// A progress caption on one line: "Updating device\nUploading x" -> "Updating device: Uploading x".
std::string OneLine(const std::string& caption) {
  std::string text = ReplaceAll(caption, "\n", ": ");
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, ": ") == 0) text.resize(text.size() - 2);
  return text;
}

}  // namespace

UpdateJob::UpdateJob(MessageBoxes& boxes, Observer& observer, std::string workDirectory)
    : FtpClient(std::make_unique<AsioFtpClient>()),
      Devlift1(GetUpdateDirectory()),
      ArchivePassword(devlift::ArchivePassword()),
      boxes_(boxes),
      observer_(observer) {
  // Without a folder given, the job makes its own once it starts: only then
  // is the device known that names it.
  if (workDirectory.empty())
    jobsRoot_ = JobsDirectory();
  else
    UseWorkDirectory(workDirectory);
  UpdateServerBase = devlift::UpdateServerBase();
  Devlift1.SetCurrentVersion("");
  Devlift1.OnProgress = [this](TUpdater* sender, uint32_t position) { Devlift1Progress(sender, position); };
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

UpdateJob::~UpdateJob() {
  Finish();
  for (const auto& [path, file] : downloadedFiles_) ::close(file);
}

void UpdateJob::UseWorkDirectory(const std::string& directory) {
  workDirectory_ = WithTrailingSeparator(directory);
  Devlift1.UpdateFile = workDirectory_ + "udev.ini";
}

void UpdateJob::OpenWorkFolder() {
  if (jobsRoot_.empty() || ownFolder_) return;
  ownFolder_.emplace(jobsRoot_, DeviceAddress);
  UseWorkDirectory(ownFolder_->Path());
  Log("working folder: " + workDirectory_);
}

void UpdateJob::SetInputs(const JobInputs& inputs) {
  const std::string buildServer = UpdateServerBase;
  static_cast<JobInputs&>(*this) = inputs;
  if (UpdateServerBase.empty()) UpdateServerBase = buildServer;
}

void UpdateJob::Finish() {
  if (!listingPending_) return;
  FtpClient->WaitAsync();
  CompleteActivation();
}

bool UpdateJob::PollActivation() {
  if (!listingPending_) return false;
  FtpClient->Poll();
  if (FtpClient->AsyncRunning()) return true;
  CompleteActivation();
  return false;
}

void UpdateJob::CompleteActivation() {
  if (!listingPending_) return;
  listingPending_ = false;
  // An interrupted listing ends without an error of its own, and without the device's reply.
  if (activationError_.empty() && abortRequested_.load())
    activationError_ = "Interrupted before the device confirmed it";
  activated_ = activationError_.empty();
  Log(activated_ ? "activation confirmed by the device"
                 : "The device did not confirm the activation: " + activationError_);
}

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

void UpdateJob::ShowPage(WizardView::Page page) {
  view_.InfoPageVisible = page == WizardView::Page::Info;
  view_.DescriptionPageVisible = page == WizardView::Page::Description;
  view_.ProgressPageVisible = page == WizardView::Page::Progress;
  view_.QuestionPageVisible = page == WizardView::Page::Question;
}

void UpdateJob::SetProgress(uint32_t position, const std::string& text, JobStage stage) {
  view_.ProgressBar.Position = position;
  view_.ProgressDescr = text;
  Log("stage: " + ReplaceAll(text, "\n", " "));
  Changed();
  observer_.StageChanged(stage, OneLine(text));
}

void UpdateJob::InterrogationProgress(uint32_t position, const std::string& text) {
  SetProgress(position, kInterrogationPrefix + text, JobStage::Interrogation);
  observer_.ProcessMessages();
}

void UpdateJob::FormShow() {
  ShowPage(WizardView::Page::None);
  startTimerEnabled_ = true;
  Changed();
}

void UpdateJob::StartTimerTimer() {
  if (!startTimerEnabled_) return;
  startTimerEnabled_ = false;
  OpenWorkFolder();
  CaptureReport = false;
  DeviceReport.clear();
  Devlift1.SetCurrentVersion("");
  if (!InterrogateDevice()) {
    if (!ErrorText.empty()) boxes_.MessageBox(ErrorText, kErrorCaption, MessageBoxes::MB_ICONERROR);
    view_.ModalResult = mrCancel;
    Log("outcome: interrogation failed" + (ErrorText.empty() ? std::string() : ": " + ErrorText));
    Changed();
    return;
  }
  SelectDescriptors();
  if (!OsDescriptor.empty()) {
    CheckAvailability();
    return;
  }
  ShowPage(WizardView::Page::Info);
  view_.InfoLabel = ModelName + " version " + OsVersion + "\n" + kCannotUpgradeText;
  Log("outcome: not upgradable");
  Changed();
}

bool UpdateJob::GetSmallFile(const std::string& hostName, const std::string& localPath) {
  DeleteIfExists(localPath);
  FtpClient->MaxDownloadBytes = kSmallFileLimit;
  const bool fetched = FtpClient->Get(hostName, localPath);
  FtpClient->MaxDownloadBytes = 0;
  return fetched;
}

bool UpdateJob::FetchToWork(const std::string& hostName, const std::string& localName) {
  return GetSmallFile(hostName, workDirectory_ + localName);
}

bool UpdateJob::ConnectDevice() {
  FtpClient->HostName = DeviceAddress;
  FtpClient->UserName = UserName;
  FtpClient->PassWord = Password;
  FtpClient->Passive = PassiveMode;
  FtpClient->BufSize = kDataBufSize;
  if (FtpClient->Connect()) return true;
  if (FtpClient->Refusal() == FtpRefusal::BinaryMode)
    ErrorText = "The device refused binary mode: " + FtpClient->LastResponse();
  else if (!FtpClient->LastResponse().empty())
    ErrorText = "Password or username wrong \nErrorMessage : " + FtpClient->ErrorMessage();
  else
    ErrorText = "Connecting to " + DeviceAddress + " failed.";
  return false;
}

bool UpdateJob::RequestReport() {
  InterrogationProgress(30, "Retrieving device configuration");
  observer_.Debug("Test report2");
  DeviceReport.clear();
  CaptureReport = true;
  const bool reported = FtpClient->Quote("TEST REPORT2");
  CaptureReport = false;
  // The client cuts a report off past its limits; that is no late cut to ask again about.
  if (const ReplyVolume seen = FtpClient->LastReplyVolume(); !reported && seen.PastLimit) {
    ErrorText = "The device's report is longer than " + std::to_string(TFtpClient::kMaxReplyLines) + " lines or " +
                std::to_string(TFtpClient::kMaxReplyBytes) + " bytes: cut off after " + std::to_string(seen.Lines) +
                " lines and " + std::to_string(seen.Bytes) + " bytes";
    FtpClient->Abort();
    return false;
  }
  // A report cut off late: the device is asked again on a new connection.
  if (!reported && DeviceReport.size() >= 6) {
    FtpClient->Quit();
    std::this_thread::sleep_for(ReconnectDelay);
    CaptureReport = true;
    const bool reconnected = FtpClient->Connect();
    CaptureReport = false;
    return reconnected;
  }
  return true;
}

bool UpdateJob::InterrogateDevice() {
  view_.ProgressDescr = kInterrogationPrefix + ("Connecting to " + DeviceAddress);
  view_.ProgressBar.Position = 0;
  view_.ProgressBar.Max = 100;
  ShowUploadProgress = false;
  ShowPage(WizardView::Page::Progress);
  Log("stage: Connecting to " + DeviceAddress);
  Changed();
  observer_.StageChanged(JobStage::Interrogation, OneLine(view_.ProgressDescr));
  observer_.ProcessMessages();

  static_cast<DeviceFacts&>(*this) = DeviceFacts{};
  OsDescriptor.clear();

  if (!ConnectDevice() || !RequestReport()) return false;
  AppVersion.clear();

  const std::string bootPath = workDirectory_ + "boot.tmp";
  InterrogationProgress(50, "Retrieving boot file");
  GetSmallFile("boot", bootPath);

  if (DeviceReport.size() <= 2) {
    ErrorText = kCannotUpgradeText;
    return false;
  }
  const ReportHead head = ParseReportHead(DeviceReport.front());
  const int cpuLine = FindCpuLine(DeviceReport);
  if (cpuLine < 0) {
    ErrorText = ModelName + " version " + head.OsVersion + "\n" + kCannotUpgradeText;
    return false;
  }
  ApplyCpuMarkers(DeviceReport[static_cast<size_t>(cpuLine)], *this);

  if (Enclosure == 0) {
    InterrogationProgress(70, "Checking for 19 inch");
    Enclosure = FetchToWork("B.19", "b.19") ? 2 : 1;
  }
  InterrogationProgress(80, "Checking for CD-files");
  const bool cdFilesPresent = FetchToWork("I.COPY", "I.COPY");
  InterrogationProgress(90, "Closing connection");
  FtpClient->Quit();
  InterrogationProgress(100, "Processing");

  if (!FileExists(bootPath)) {
    ErrorText = kCannotUpgradeText;
    return false;
  }
  ReadBootFile(bootPath, *this);
  RecognizeModel(head.OsName, *this);
  ApplyReportMarkers(DeviceReport, *this);
  if ((DeviceKind == 6 || DeviceKind == 7) && cdFilesPresent) HasCdDrive = true;
  if ((DeviceKind == 6 || DeviceKind == 7) && !HasCdDrive) {
    const int answer =
        boxes_.MessageBox("Could not automatically determine if a CD drive is present.\nDoes the device at " +
                              DeviceAddress + " has a CD drive?\nWhen unsure, press Cancel.",
                          "Device update question",
                          MessageBoxes::MB_YESNOCANCEL | MessageBoxes::MB_ICONWARNING | MessageBoxes::MB_DEFBUTTON3);
    ErrorText.clear();
    if (answer != MessageBoxes::IDYES && answer != MessageBoxes::IDNO) return false;
    HasCdDrive = answer == MessageBoxes::IDYES;
  }
  OsVersion = head.OsVersion;
  OsName = head.OsName;
  return true;
}

bool UpdateJob::SelectDescriptors() {
  if (!SelectDescriptorNames(*this, AppDescriptor, OsDescriptor)) return false;
  view_.Caption = "Update " + ModelName + " at " + FtpClient->HostName;
  Changed();
  return true;
}

void UpdateJob::ShowDescription(std::vector<std::string>& memo, bool& memoVisible) {
  memoVisible = true;
  for (int i = 0; i < Devlift1.DescriptionCount(); ++i) memo.push_back(Devlift1.Description(i));
}

bool UpdateJob::RunCheck(const std::string& descriptor, const std::string& currentVersion,
                         std::vector<std::string>& memo, bool& memoVisible, std::string& latestVersion) {
  latestVersion.clear();
  bool available = false;
  Devlift1.URL = DescriptorLocation(descriptor);
  Devlift1.SetCurrentVersion(currentVersion);
  DeleteIfExists(Devlift1.UpdateFile);
  if (Devlift1.CheckForUpdate()) {
    available = true;
    ShowDescription(memo, memoVisible);
  }
  latestVersion = Devlift1.LatestVersion();
  memo.push_back("(Update File=" + descriptor + ")");
  Devlift1.ClearFileList();
  return available;
}

void UpdateJob::LoadTrustedKey() {
  if (TrustedKeyFile.empty()) {
    Devlift1.TrustedKey.reset();
    Log("source: unsigned (no trusted key is configured)");
    return;
  }
  Devlift1.TrustedKey = ReadPublicKeyFile(TrustedKeyFile);
  Devlift1.SignatureTimes = {.StoreFile = SignatureTimesFile, .AllowOlder = AllowOlderSignature};
  Log("source: must be signed by key " + KeyIdText(Devlift1.TrustedKey->KeyId) + " (" + TrustedKeyFile + ")");
}

void UpdateJob::CheckAvailability() {
  SetProgress(0, "Checking for Operation System Update", JobStage::Availability);
  LoadTrustedKey();
  Devlift1.IgnoreCurrentVersion = ForceUpdate;
  Devlift1.ProxyServer = ProxyServer;
  Devlift1.ProxyPort = ProxyPort;
  view_.MemoUpdate1.clear();
  view_.MemoUpdate2.clear();

  OsUpdateAvailable = false;
  OsUpdateAvailable = RunCheck(OsDescriptor, OsVersion, view_.MemoUpdate1, view_.MemoUpdate1Visible, OsLatestVersion);
  SetProgress(50, "Checking for Application Update", JobStage::Availability);
  AppUpdateAvailable = false;
  AppUpdateAvailable =
      RunCheck(AppDescriptor, AppVersion, view_.MemoUpdate2, view_.MemoUpdate2Visible, AppLatestVersion);

  const std::string source = SourceLocation.empty() ? "\nVersion on Merolux server: " : "\nVersion in directory: ";
  view_.LabelUpdate1 =
      "Operation System: " + OsName + "\n" + "Version on device: " + OsVersion + source + OsLatestVersion;
  view_.LabelUpdate2 =
      "Application: " + ModelName + "\n" + "Version on device: " + AppVersion + source + AppLatestVersion;
  ShowPage(WizardView::Page::Description);
  view_.ButtonUpdateVisible = OsUpdateAvailable || AppUpdateAvailable;
  if (view_.ButtonUpdateVisible) view_.ButtonUpdateCaption = "Do &Update";
  view_.ButtonCancelCaption = "&Cancel";
  view_.ButtonCancelVisible = true;
  Log(std::string("outcome: check done, OS update ") + (OsUpdateAvailable ? "available" : "not available") +
      ", application update " + (AppUpdateAvailable ? "available" : "not available"));
  Changed();
}

void UpdateJob::FailWith(const std::string& text) {
  Log("outcome: " + text);
  boxes_.MessageBox(text, kStageErrorCaption, MessageBoxes::MB_ICONERROR);
  view_.ModalResult = mrCancel;
  Changed();
}

bool UpdateJob::FetchArchive(const std::string& descriptor, const std::string& name, const std::string& currentVersion,
                             const std::string& latestVersion, const std::string& notAvailableText,
                             const std::string& downloadFailedText, std::string& archivePath) {
  Devlift1.URL = DescriptorLocation(descriptor);
  SetProgress(view_.ProgressBar.Position, kUpdatingPrefix + ("Downloading " + name + " version " + latestVersion),
              JobStage::Download);
  Devlift1.SetCurrentVersion(currentVersion);
  DeleteIfExists(Devlift1.UpdateFile);
  if (!Devlift1.CheckForUpdate()) {
    FailWith(notAvailableText);
    return false;
  }
  view_.ProgressBar.Tag = 1;
  std::string localPath;
  if (!SourceLocation.empty()) {
    // The descriptor names the archive; the folder decides what may be read.
    const auto placed = ConfinedTarget(Devlift1.UpdateFilename(0), SourceLocation, "");
    if (!placed)
      throw std::runtime_error("Refused target " + Devlift1.UpdateFilename(0) + ": it lies outside " + SourceLocation);
    localPath = *placed;
    if (!FileExists(localPath)) {
      FailWith("File missing: " + localPath);
      return false;
    }
  }
  if (Shared) return FetchShared(localPath, downloadFailedText, archivePath);
  if (!localPath.empty()) {
    // Copied into the job's folder while hashed, and unpacked from that copy:
    // a later write to the source cannot reach the device.
    archivePath = workDirectory_ + FileNameOf(localPath);
    KeepOpenArchive(archivePath, CopyArchive(localPath, archivePath, SignedSha256(0)));
    return true;
  }
  if (!Download([this] { return Devlift1.DownloadUpdate(); })) {
    FailWith(downloadFailedText);
    return false;
  }
  // Only the first file of the list is installed; the others are fetched, not sent.
  archivePath = Devlift1.UpdateFilename(0);
  const int file = Devlift1.TakeDownloadedFile(0);
  if (file < 0) {
    FailWith(downloadFailedText);
    return false;
  }
  KeepOpenArchive(archivePath, file);
  return true;
}

std::string UpdateJob::SignedSha256(int index) const {
  return Devlift1.TrustedKey ? Devlift1.UpdateFileSha256(index) : std::string();
}

void UpdateJob::KeepOpenArchive(const std::string& path, int file) {
  if (const auto older = downloadedFiles_.find(path); older != downloadedFiles_.end()) ::close(older->second);
  downloadedFiles_[path] = file;
}

bool UpdateJob::Download(const std::function<bool()>& fetch) {
  transfer_ = Transfer{Transfer::Kind::Download, FileNameOf(Devlift1.UpdateFilename(0)),
                       static_cast<uint64_t>(std::max<int32_t>(Devlift1.UpdateFileSize(0), 0))};
  observer_.TransferStarted(*transfer_);
  bool downloaded = false;
  try {
    downloaded = fetch();
  } catch (...) {
    EndTransfer(false);
    throw;
  }
  EndTransfer(downloaded);
  return downloaded;
}

bool UpdateJob::FetchShared(const std::string& localPath, const std::string& downloadFailedText,
                            std::string& archivePath) {
  const std::string key = localPath.empty() ? "url " + Devlift1.UpdateFileSource(0) : "file " + localPath;
  const std::string sha256 = SignedSha256(0);
  auto unpacked = Shared->Get(key, [&](SharedArchives::Unpacked& into) {
    const std::string& folder = into.Folder;
    const std::string archive = folder + ".zip";
    int file = -1;
    if (!localPath.empty()) {
      file = CopyArchive(localPath, archive, sha256);
    } else {
      if (!Download([&] {
            Devlift1.DownloadFile(0, archive);
            return true;
          }))
        throw std::runtime_error(downloadFailedText);
      file = Devlift1.TakeDownloadedFile(0);
      if (file < 0) throw std::runtime_error(downloadFailedText);
    }
    TAbUnZipper unzipper;
    into.ArchiveSha256 = HashAndRewind(file, archive);
    into.ArchiveName = FileNameOf(localPath.empty() ? Devlift1.UpdateFilename(0) : localPath);
    unzipper.SetFileHandle(file, archive);
    unzipper.Password = ArchivePassword;
    unzipper.BaseDirectory = folder;
    if (unzipper.Count() > 0) unzipper.ExtractFiles("*.*");
    for (int i = 0; i < unzipper.Count(); ++i) into.Members.push_back(unzipper.Items(i));
  });
  archivePath = unpacked->Folder;
  shared_[archivePath] = unpacked;
  return true;
}

void UpdateJob::ButtonUpdateClick() {
  view_.ProgressBar.Position = 0;
  view_.ProgressBar.Max = 100;
  ShowUploadProgress = false;
  ShowPage(WizardView::Page::Progress);
  SetProgress(0, kUpdatingPrefix, JobStage::Download);

  std::string osArchive, appArchive;
  if (OsUpdateAvailable &&
      !FetchArchive(OsDescriptor, OsName, OsVersion, OsLatestVersion, "Error: Operation System update not available.",
                    "Downloading OS Update failed.", osArchive))
    return;
  Devlift1.ClearFileList();
  if (AppUpdateAvailable &&
      !FetchArchive(AppDescriptor, ModelName, AppVersion, AppLatestVersion, "Error: Application update not available.",
                    "Downloading Application Update failed.", appArchive))
    return;
  Devlift1.ClearFileList();
  if (abortRequested_.load()) {
    FailWith("Interrupted before the upload; nothing was sent to the device");
    return;
  }
  if (!UploadUpdates(osArchive, appArchive)) FailWith(uploadError_.empty() ? "Uploading update failed." : uploadError_);
}

bool UpdateJob::UploadUpdates(const std::string& osArchive, const std::string& appArchive) {
  ShowUploadProgress = true;
  FtpClient->BufSize = kDataBufSize;
  if (!FtpClient->Connect()) return false;
  if (!osArchive.empty() && !UnpackAndUpload(osArchive)) return false;
  if (!appArchive.empty() && !UnpackAndUpload(appArchive)) return false;
  ShowPage(WizardView::Page::Question);
  view_.QuestionLabel = ActivationQuestion();
  Log("stage: upload done, activation question");
  Changed();
  return true;
}

bool UpdateJob::UnpackAndUpload(const std::string& archivePath) {
  if (const auto shared = shared_.find(archivePath); shared != shared_.end())
    return UploadMembers(shared->second->Folder, shared->second->Members, shared->second->ArchiveName,
                         shared->second->ArchiveSha256);
  const std::string dataFolder = workDirectory_ + "Data";
  fs::create_directories(dataFolder);
  // The bytes this job downloaded or copied, even if another job has renamed its own download over the name since.
  int file = -1;
  if (const auto downloaded = downloadedFiles_.find(archivePath); downloaded != downloadedFiles_.end()) {
    file = downloaded->second;
    downloadedFiles_.erase(downloaded);
  } else {
    if (!FileExists(archivePath)) return false;
    file = OpenToRead(archivePath);
  }
  // Hashed and unpacked from the same open file: the digest is of the bytes that were stored.
  const std::string archiveSha256 = HashAndRewind(file, archivePath);
  AbUnZipper1.SetFileHandle(file, archivePath);
  AbUnZipper1.Password = ArchivePassword;
  AbUnZipper1.BaseDirectory = dataFolder;
  if (AbUnZipper1.Count() > 0) AbUnZipper1.ExtractFiles("*.*");
  std::vector<TAbZipItem> members;
  for (int i = 0; i < AbUnZipper1.Count(); ++i) members.push_back(AbUnZipper1.Items(i));
  return UploadMembers(AbUnZipper1.BaseDirectory, members, FileNameOf(archivePath), archiveSha256);
}

bool UpdateJob::UploadMembers(const std::string& folder, const std::vector<TAbZipItem>& members,
                              const std::string& archiveName, const std::string& archiveSha256) {
  observer_.ArchiveOpened(archiveName, archiveSha256, members);
  const auto steps = Resume ? Resume->Steps(archiveSha256, members) : std::vector<ResumeStep>(members.size());
  for (size_t i = 0; i < members.size(); ++i) {
    const TAbZipItem& item = members[i];
    view_.ProgressBar.Max = static_cast<uint32_t>(item.UncompressedSize);
    view_.ProgressBar.Position = 0;
    SetProgress(0, std::string(kUpdatingPrefix) + "Uploading " + item.FileName + " to " + ModelName, JobStage::Upload);
    const std::string localPath = folder + "/" + item.FileName;
    UploadedMember done{item.FileName, item.UncompressedSize};
    if (!ResumeMember(localPath, item, steps[i], done) &&
        !UploadMember(localPath, item.FileName, item.UncompressedSize))
      return false;
    uploaded_.push_back(done);
  }
  return true;
}

bool UpdateJob::UploadMember(const std::string& localPath, const std::string& name, uint64_t size) {
  transfer_ = Transfer{Transfer::Kind::Upload, name, size};
  observer_.TransferStarted(*transfer_);
  const bool stored = FtpClient->Put(localPath, name);
  EndTransfer(stored);
  if (!stored) {
    if (abortRequested_.load()) uploadError_ = "Interrupted during the upload of " + name;
    Log("upload of " + name + " failed: " + FtpClient->ErrorMessage());
    return false;
  }
  // A device that ran out of space may still answer 226: only its own count
  // of what arrived tells a whole file from a cut one. Only a count that
  // contradicts the upload fails it; a device that does not count, or has
  // already moved the file away, leaves it unconfirmed.
  uint64_t arrived = 0;
  const SizeResult sized = FtpClient->Size(name, arrived);
  const bool known = sized == SizeResult::Known;
  observer_.MemberChecked({Transfer::Kind::Upload, name, size},
                          known ? MemberConfirmation::Size : MemberConfirmation::None, known ? arrived : 0);
  switch (sized) {
    case SizeResult::Known:
      if (arrived == size) return true;
      uploadError_ = name + " arrived with " + std::to_string(arrived) + " of " + std::to_string(size) + " bytes";
      break;
    case SizeResult::Unsupported:
    case SizeResult::Missing:
    case SizeResult::Unconfirmed:
      Log("The device did not confirm the size of " + name + " (" + FtpClient->LastResponse() +
          "); it was not checked");
      return true;
    case SizeResult::Failed:
      // No reply: this connection cannot carry the next upload or the activation.
      uploadError_ = "The device did not report the size of " + name + ": " + FtpClient->ErrorMessage();
      break;
  }
  Log(uploadError_);
  return false;
}

void UpdateJob::AnswerBtn1Click() {
  view_.QuestionPageVisible = false;
  Changed();
  observer_.ProcessMessages();
  observer_.StageChanged(JobStage::Activation, "Activating the update");
  FtpClient->HostFileName = Enclosure == 2 ? "[K]2059300262" : "[K]20593137";
  FtpClient->LocalFileName = workDirectory_ + "tmp.dir";
  FtpClient->MaxDownloadBytes = kSmallFileLimit;
  activationError_.clear();
  listingPending_ = true;
  FtpClient->DirAsync();
  ShowPage(WizardView::Page::Info);
  view_.InfoLabel =
      "Manually select 'Stop' on the device when 'Update finished' is displayed on the display of the device, or "
      "wait 5 minutes. After that, the device will reset.";
  Log("outcome: updated, activation sent");
  Changed();
}

void UpdateJob::AnswerBtn2Click() {
  view_.QuestionPageVisible = false;
  Changed();
  observer_.ProcessMessages();
  FtpClient->Quit();
  ShowPage(WizardView::Page::Info);
  view_.InfoLabel =
      "The update is not yet activated. The update can be activated by pressing the Disc button on the device.";
  Log("outcome: updated, not activated");
  Changed();
}

void UpdateJob::LMDButton1Click() {
  view_.ModalResult = mrOk;
  Changed();
}

void UpdateJob::ButtonCancelClick() {
  if (FtpClient->Connected()) {
    FtpClient->Abort();
    FtpClient->Quit();
  }
  Devlift1.ClearFileList();
  view_.ModalResult = mrCancel;
  Changed();
}

void UpdateJob::HandlerFailed(const std::string& message) {
  Log("error: " + message);
  boxes_.MessageBox(message, kStageErrorCaption, MessageBoxes::MB_ICONERROR);
  view_.CloseAfterErrorVisible = true;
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
  const Transfer ended = *transfer_;
  transfer_.reset();
  observer_.TransferEnded(ended, complete);
}

void UpdateJob::FtpClientResponse() {
  if (!CaptureReport) return;
  // The client bounds the lines and bytes of one command's replies, so the report is bounded too.
  const std::string& line = FtpClient->LastResponse();
  if (StartsWith(line, "125 ") || StartsWith(line, "226 ")) return;
  DeviceReport.push_back(line);
}

void UpdateJob::FtpClientProgress64(uint64_t count, bool& /*abort*/) {
  if (!ShowUploadProgress) return;
  view_.ProgressBar.Position = static_cast<uint32_t>(count & 0xFFFFFFFFu);
  observer_.ProgressChanged(view_.ProgressBar);
  if (transfer_ && transfer_->Direction == Transfer::Kind::Upload) observer_.TransferProgress(*transfer_, count);
}

void UpdateJob::FtpClientBgException(const std::string& message) {
  Log("FTP background error: " + message);
  if (listingPending_) {
    // The activation listing failed: the information page says so below its text.
    activationError_ = message;
    view_.InfoDetail = "The device did not confirm the activation: " + message;
    Changed();
    return;
  }
  boxes_.MessageBox("Exception " + message, "", MessageBoxes::MB_OK);
}

}  // namespace devlift
