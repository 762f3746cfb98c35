#pragma once

#include <string>
#include <vector>

#include "selfupdate/ProgramOwner.h"
#include "updater/UpdateSource.h"
#include "updater/Updater.h"

namespace devlift {

// The rules and texts of the program's update of itself, shared by the
// self-update window and `devlift-cli self-update`.

// Where the program's descriptor is fetched from and where its copy goes.
// SourceLocation is not read: the program's update comes from the server only.
struct SelfUpdateSource : UpdateSource {
  std::string WorkDirectory;  // where "uappl.ini" goes (ends with a separator); empty: the settings directory
  // PackageManager: an offer is named, never downloaded.
  ProgramOwner Owner = ProgramOwner::Program;
};

enum class SelfUpdateState {
  Offered,
  OfferedToPackageManager,  // newer version published, but the package manager replaces this copy
  None,
  Failed,
};

struct SelfUpdateCheck {
  SelfUpdateState State = SelfUpdateState::Failed;
  std::string CurrentVersion;
  std::string LatestVersion;
  std::vector<std::string> Description;  // what the offered version brings
  std::string Message;                   // "There is an Update available from v… to v…", …
};

// A newer version is named, with what it brings, whoever installs it.
bool SelfUpdateOffered(const SelfUpdateCheck& check);
// The offer is this program's to download: the package manager's copy is left to it.
bool SelfUpdateDownloadAllowed(const SelfUpdateCheck& check);
// What a check that raised an error comes to.
SelfUpdateCheck FailedSelfUpdateCheck();

extern const char kSelfUpdateCheckFailed[];
extern const char kSelfUpdateDownloadFailed[];

// "Current version 3.1.0.7": the running program's FileVersion.
std::string SelfUpdateCaption(TUpdater& updater);
// The source a check asks: given, with the build's update server when it
// names none (DefaultUpdateServer), the configured trusted key
// (ConfigureSignedSource), and who replaces the program in programFolder.
SelfUpdateSource ConfiguredSelfUpdateSource(const UpdateSource& given, const std::string& programFolder);
// Points updater at the work directory, the running program's version and
// its folder (where the update's absolute targets must lie).
void PrepareSelfUpdate(TUpdater& updater, const std::string& workDirectory);

// Asks the update server whether a newer program is published. The
// updater's errors (HTTP, a malformed descriptor) pass through.
SelfUpdateCheck CheckSelfUpdate(TUpdater& updater, const SelfUpdateSource& source);

enum class SelfUpdateDownloadState {
  Failed,          // nothing usable was downloaded
  Downloaded,      // every file is in place
  Restarting,      // FileCopy replaces the program once it has ended and starts it again
  CopyNotStarted,  // the new files wait as .temp beside their targets
};

struct SelfUpdateDownload {
  SelfUpdateDownloadState State = SelfUpdateDownloadState::Failed;
  std::string Message;
};

// What a download that raised an error comes to.
SelfUpdateDownload FailedSelfUpdateDownload();

// "Downloading  v…": shown while the offered version downloads.
std::string SelfUpdateDownloadingText(const TUpdater& updater);
// Downloads what the last check offered; the updater's errors pass through.
SelfUpdateDownload DownloadSelfUpdate(TUpdater& updater);

}  // namespace devlift
