// Availability: names the descriptors the device's facts call for, fetches
// them (checked against the trusted key) and compares versions; fills the description page.
#include "job/UpdateJob.h"

#include "job/UpdateJobSupport.h"
#include "updater/SourceTrust.h"

namespace devlift {

using namespace jobsupport;

// When no names can be selected, the title stays as it was and the observers hear of no change.
bool UpdateJob::SelectDescriptors() {
  if (!SelectDescriptorNames(*this, AppDescriptor, OsDescriptor)) return false;
  view_.Title = "Update " + ModelName + " at " + FtpClient->HostName;
  Changed();
  return true;
}

// Appends to memo without clearing it; CheckAvailability empties both memos beforehand.
void UpdateJob::ShowDescription(std::vector<std::string>& memo, bool& memoVisible) {
  memoVisible = true;
  for (int i = 0; i < Devlift1.DescriptionCount(); ++i) memo.push_back(Devlift1.Description(i));
}

// Checks one descriptor with the shared Devlift1, whose URL and current version are overwritten on
// each call. The two checks must therefore run one after the other, and each result is copied out
// before the next begins.
bool UpdateJob::RunCheck(const std::string& descriptor, const std::string& currentVersion,
                         std::vector<std::string>& memo, bool& memoVisible, std::string& latestVersion) {
  latestVersion.clear();
  bool available = false;
  Devlift1.URL = DescriptorLocation(descriptor);
  Devlift1.SetCurrentVersion(currentVersion);
  DeleteIfExists(Devlift1.UpdateFile);
  // A folder without the descriptor offers nothing; the technician is told which file it lacks.
  if (!SourceLocation.empty() && !descriptor.empty() && !FileExists(Devlift1.URL.substr(7))) {
    // This only warns; the check below still runs and decides what is available.
    warnings_.push_back(descriptor + " is not in " + SourceLocation);
    Log("warning: " + warnings_.back());
  }
  if (Devlift1.CheckForUpdate()) {
    available = true;
    ShowDescription(memo, memoVisible);
  }
  // Read whether or not an update was found, because the labels show this version in both cases.
  latestVersion = Devlift1.LatestVersion();
  memo.push_back("(Update File=" + descriptor + ")");
  // The next descriptor uses the same object, so this one's files are dropped first.
  Devlift1.ClearFileList();
  return available;
}

// Must run before the first RunCheck, so that the descriptors are fetched under the right key.
// Without a key, SignedSha256 later returns an empty text and CopyArchive has no hash to compare.
void UpdateJob::LoadTrustedKey() {
  TrustSource(Devlift1, *this);
  if (!Devlift1.TrustedKey) {
    Log("source: unsigned (no trusted key is configured)");
    return;
  }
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

  // Cleared before the call, so that an exception from RunCheck cannot leave the answer of an
  // earlier check standing.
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
  state_ = JobState::Offer;
  ShowPage(JobDisplay::Page::Description);
  // One available update is enough for an offer; ButtonUpdateClick then fetches only the archives
  // whose flag is set.
  view_.UpdateOffered = OsUpdateAvailable || AppUpdateAvailable;
  view_.CancelOffered = true;
  Log(std::string("outcome: check done, OS update ") + (OsUpdateAvailable ? "available" : "not available") +
      ", application update " + (AppUpdateAvailable ? "available" : "not available"));
  Changed();
}

}  // namespace devlift
