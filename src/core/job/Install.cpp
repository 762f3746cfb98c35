// Install: downloads (or copies) each offered archive, unpacks it from the
// bytes this job holds, and stores every member on the device, checking what arrived.
#include "job/UpdateJob.h"

#include <algorithm>
#include <filesystem>

#include <unistd.h>

#include "job/ArchiveCopy.h"
#include "job/UnpackArchive.h"
#include "job/UpdateJobSupport.h"
#include "text/Strings.h"
#include "updater/ConfinedTarget.h"

namespace fs = std::filesystem;

namespace devlift {

using namespace jobsupport;

void UpdateJob::ButtonUpdateClick() {
  state_ = JobState::Working;
  view_.ProgressBar.Position = 0;
  view_.ProgressBar.Max = 100;
  ShowUploadProgress = false;
  ShowPage(JobDisplay::Page::Progress);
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
  if (!UploadUpdates(osArchive, appArchive)) {
    FailWith(uploadError_.empty() ? "Uploading update failed." : uploadError_);
    return;
  }
  AskActivation();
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
    archiveSources_[FileNameOf(localPath)] = localPath;
    KeepOpenArchive(archivePath, CopyArchive(localPath, archivePath, SignedSha256(0)));
    return true;
  }
  if (!Download([this] { return Devlift1.DownloadUpdate(); })) {
    FailWith(downloadFailedText);
    return false;
  }
  // Only the first file of the list is installed; the others are fetched, not sent.
  archivePath = Devlift1.UpdateFilename(0);
  archiveSources_[FileNameOf(archivePath)] = archivePath;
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
  // Fetched once per run for the whole list: every source of it makes the key.
  std::string key = "file " + localPath;
  if (localPath.empty()) {
    key = "url";
    for (int i = 0; i < Devlift1.UpdateFileCount(); ++i) key += " " + Devlift1.UpdateFileSource(i);
  }
  const std::string sha256 = SignedSha256(0);
  auto unpacked = Shared->Get(key, [&](SharedArchives::Unpacked& into) {
    const std::string& folder = into.Folder;
    std::string archive = folder + ".zip";
    int file = -1;
    if (!localPath.empty()) {
      file = CopyArchive(localPath, archive, sha256);
    } else {
      // Every file of the list goes to its target, as a single update leaves them; the first is unpacked.
      if (!Download([this] { return Devlift1.DownloadUpdate(); })) throw std::runtime_error(downloadFailedText);
      file = Devlift1.TakeDownloadedFile(0);
      if (file < 0) throw std::runtime_error(downloadFailedText);
      archive = Devlift1.UpdateFilename(0);
    }
    UnpackedArchive unpacked = UnpackArchive(file, archive, ArchivePassword, folder);
    into.ArchiveSha256 = std::move(unpacked.ArchiveSha256);
    into.ArchiveName = FileNameOf(localPath.empty() ? Devlift1.UpdateFilename(0) : localPath);
    into.Members = std::move(unpacked.Members);
  });
  archivePath = unpacked->Folder;
  shared_[archivePath] = unpacked;
  archiveSources_[unpacked->ArchiveName] = localPath;
  return true;
}

bool UpdateJob::UploadUpdates(const std::string& osArchive, const std::string& appArchive) {
  ShowUploadProgress = true;
  FtpClient->BufSize = kDataBufSize;
  // Both archives unpack while the device is reached and fed, the second
  // behind the first; whatever is still running stops on the way out.
  struct StopUnpacking {
    std::map<std::string, std::unique_ptr<ArchiveUnpacking>>& unpacking;
    ~StopUnpacking() { unpacking.clear(); }
  } stopUnpacking{unpacking_};
  std::shared_ptr<ArchiveUnpacking::Gate> after;
  for (const std::string* archive : {&osArchive, &appArchive})
    if (!archive->empty())
      if (ArchiveUnpacking* started = StartUnpacking(*archive, after)) after = started->Done();
  if (!OpenSession()) {
    uploadError_ = ErrorText;  // TLS or the certificate; else the job's own text
    return false;
  }
  if (!osArchive.empty() && !UnpackAndUpload(osArchive)) return false;
  if (!appArchive.empty() && !UnpackAndUpload(appArchive)) return false;
  state_ = JobState::ActivationQuestion;
  ShowPage(JobDisplay::Page::Question);
  view_.QuestionLabel = ActivationQuestion();
  Log("stage: upload done, activation question");
  Changed();
  return true;
}

ArchiveUnpacking* UpdateJob::StartUnpacking(const std::string& archivePath,
                                            std::shared_ptr<ArchiveUnpacking::Gate> after) {
  if (shared_.count(archivePath) || unpacking_.count(archivePath)) return nullptr;
  // The bytes this job downloaded or copied, even if another job has renamed its own download over the name since.
  int file = -1;
  if (const auto downloaded = downloadedFiles_.find(archivePath); downloaded != downloadedFiles_.end()) {
    file = downloaded->second;
    downloadedFiles_.erase(downloaded);
  } else {
    if (!FileExists(archivePath)) return nullptr;
    file = OpenArchiveToRead(archivePath);
  }
  const std::string dataFolder = workDirectory_ + "Data";
  fs::create_directories(dataFolder);
  auto& unpacking = unpacking_[archivePath];
  unpacking = std::make_unique<ArchiveUnpacking>(file, archivePath, ArchivePassword, dataFolder, std::move(after));
  return unpacking.get();
}

bool UpdateJob::UnpackAndUpload(const std::string& archivePath) {
  if (const auto shared = shared_.find(archivePath); shared != shared_.end())
    return UploadMembers(shared->second->Folder, shared->second->Members, shared->second->ArchiveName,
                         shared->second->ArchiveSha256, nullptr);
  if (!unpacking_.count(archivePath) && !StartUnpacking(archivePath, nullptr)) return false;
  ArchiveUnpacking& unpacking = *unpacking_.at(archivePath);
  const UnpackedArchive* unpacked = unpacking.Listing(abortRequested_);
  if (!unpacked) {
    uploadError_ = "Interrupted while unpacking " + FileNameOf(archivePath);
    return false;
  }
  const bool uploaded = UploadMembers(workDirectory_ + "Data", unpacked->Members, FileNameOf(archivePath),
                                      unpacked->ArchiveSha256, &unpacking);
  unpacking.Release();
  return uploaded;
}

bool UpdateJob::UploadMembers(const std::string& folder, const std::vector<TAbZipItem>& members,
                              const std::string& archiveName, const std::string& archiveSha256,
                              ArchiveUnpacking* unpacking) {
  observer_.ArchiveOpened(archiveName, archiveSha256, members);
  const auto steps = Resume ? Resume->Steps(archiveSha256, members) : std::vector<ResumeStep>(members.size());
  for (size_t i = 0; i < members.size(); ++i) {
    const TAbZipItem& item = members[i];
    view_.ProgressBar.Max = static_cast<uint32_t>(item.UncompressedSize);
    view_.ProgressBar.Position = 0;
    SetProgress(0, std::string(kUpdatingPrefix) + "Uploading " + item.FileName + " to " + ModelName, JobStage::Upload);
    const std::string localPath = folder + "/" + item.FileName;
    // Only a member whole in the folder goes out; a damaged one raises its error here.
    if (unpacking && !unpacking->WaitFor(i, abortRequested_)) {
      uploadError_ = "Interrupted while unpacking " + item.FileName;
      return false;
    }
    UploadedMember done{item.FileName, item.UncompressedSize};
    if (!ResumeMember(localPath, item, steps[i], done) &&
        !UploadMember(localPath, item.FileName, item.UncompressedSize))
      return false;
    uploaded_.push_back(done);
    onDevice_.push_back(
        {item.FileName, item.UncompressedSize, item.Crc32, localPath, done.Sending == MemberSending::Whole});
    onDeviceChecked_ = false;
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

}  // namespace devlift
