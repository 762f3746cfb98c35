/*
 * Turns the updater's raw answers into states and texts that different front ends can share. A
 * caller builds a source with ConfiguredSelfUpdateSource and readies the updater with
 * PrepareSelfUpdate, then calls CheckSelfUpdate, and goes on to DownloadSelfUpdate if
 * SelfUpdateDownloadAllowed agrees. The functions keep no state of their own; the updater carries
 * the result of the check over to the download.
 */
#include "selfupdate/SelfUpdate.h"

#include "files/ProgramLocation.h"
#include "settings/Paths.h"
#include "settings/SourceSettings.h"
#include "updater/FileCopyCommand.h"
#include "updater/SourceTrust.h"
#include "version/VersionInfo.h"

namespace devlift {

const char kSelfUpdateCheckFailed[] = "Could not get update from Merolux server";
const char kSelfUpdateDownloadFailed[] = "Failed to download";

std::string SelfUpdateCaption(TUpdater& updater) { return "Current version " + updater.CurrentVersion(); }

SelfUpdateSource ConfiguredSelfUpdateSource(const UpdateSource& given, const std::string& programFolder) {
  SelfUpdateSource source;
  // Copies just the UpdateSource part; WorkDirectory keeps its empty default until the caller
  // fills it in.
  static_cast<UpdateSource&>(source) = given;
  source.Owner = ProgramOwnerOf(programFolder);
  ConfigureSignedSource(source);
  DefaultUpdateServer(source);
  return source;
}

void PrepareSelfUpdate(TUpdater& updater, const std::string& workDirectory) {
  // The name is appended as is, so a given directory without its final separator would yield
  // "/tmp/workuappl.ini".
  updater.UpdateFile = (workDirectory.empty() ? GetSettingsDirectory() : workDirectory) + "uappl.ini";
  updater.SetCurrentVersion(ReadVersionInfoString(ExecutablePath(), "FileVersion"));
  // The program's own files are named by their absolute paths.
  updater.AbsoluteTargetRoot = ProgramDirectory();
}

SelfUpdateCheck CheckSelfUpdate(TUpdater& updater, const SelfUpdateSource& source) {
  // Address, proxy and trust must all be in the updater before CheckForUpdate, which takes no
  // arguments.
  updater.ProxyServer = source.ProxyServer;
  updater.ProxyPort = source.ProxyPort;
  updater.URL = source.UpdateServerBase + "softwupd/Devlift.ini";
  TrustSource(updater, source);
  SelfUpdateCheck check;
  const bool offered = updater.CheckForUpdate();
  check.CurrentVersion = updater.CurrentVersion();
  check.LatestVersion = updater.LatestVersion();
  if (offered) {
    check.State = SelfUpdateState::Offered;
    check.Message = "There is an Update available from v" + check.CurrentVersion + " to v" + check.LatestVersion;
    // It stays an offer in both cases; the changed state is what makes SelfUpdateDownloadAllowed
    // refuse it, while the description below is still filled in.
    if (source.Owner == ProgramOwner::PackageManager) {
      check.State = SelfUpdateState::OfferedToPackageManager;
      check.Message = PackageManagerUpdateText(check.LatestVersion);
    }
    for (int32_t i = 0; i < updater.DescriptionCount(); ++i) check.Description.push_back(updater.Description(i));
  } else if (check.LatestVersion.empty() || check.LatestVersion == "0") {
    // No descriptor could be read: not the same as being up to date.
    check.State = SelfUpdateState::Failed;
    check.Message = kSelfUpdateCheckFailed;
  } else {
    check.State = SelfUpdateState::None;
    check.Message = "There is no update available";
  }
  return check;
}

bool SelfUpdateOffered(const SelfUpdateCheck& check) {
  return check.State == SelfUpdateState::Offered || check.State == SelfUpdateState::OfferedToPackageManager;
}

bool SelfUpdateDownloadAllowed(const SelfUpdateCheck& check) { return check.State == SelfUpdateState::Offered; }

SelfUpdateCheck FailedSelfUpdateCheck() {
  SelfUpdateCheck check;
  check.State = SelfUpdateState::Failed;
  check.Message = kSelfUpdateCheckFailed;
  return check;
}

SelfUpdateDownload FailedSelfUpdateDownload() { return {SelfUpdateDownloadState::Failed, kSelfUpdateDownloadFailed}; }

std::string SelfUpdateDownloadingText(const TUpdater& updater) { return "Downloading  v" + updater.LatestVersion(); }

SelfUpdateDownload DownloadSelfUpdate(TUpdater& updater) {
  if (!updater.DownloadUpdate()) return FailedSelfUpdateDownload();
  const std::string latest = updater.LatestVersion();
  // Wanted but not started has to be told apart first; if FileCopy was neither wanted nor started,
  // both tests fail and the files count as already in place.
  if (updater.FileCopyWanted() && !updater.FileCopyStarted())
    return {
        SelfUpdateDownloadState::CopyNotStarted,
        "could not start " + FileCopyProgramPath() + "; the new files wait beside their targets with the ending .temp"};
  if (updater.FileCopyStarted())
    return {SelfUpdateDownloadState::Restarting,
            "Downloaded v" + latest + "; FileCopy puts it in place once this program has ended and starts it again"};
  return {SelfUpdateDownloadState::Downloaded, "Downloaded v" + latest};
}

}  // namespace devlift
