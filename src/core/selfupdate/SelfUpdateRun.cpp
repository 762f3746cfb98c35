/*
 * Performs a whole self-update in one call and reports it line by line to an observer. The steps
 * run in a fixed order: settings folder, work folder, updater, check, then download. An early
 * return leaves the later parts of the result at their defaults, which mean failed or not started.
 * Check and Download catch the updater's exceptions, so a raised error reaches the caller as an
 * Error line and a Failed state.
 */
#include "selfupdate/SelfUpdateRun.h"

#include <algorithm>
#include <exception>

#include "files/JobWorkFolder.h"
#include "files/ProgramLocation.h"
#include "settings/Paths.h"
#include "updater/Updater.h"

namespace devlift {

namespace {

SelfUpdateCheck Check(TUpdater& updater, const SelfUpdateSource& source, SelfUpdateRunObserver& observer) {
  try {
    return CheckSelfUpdate(updater, source);
  } catch (const std::exception& error) {
    observer.Line(SelfUpdateLineKind::Error, error.what());
    return FailedSelfUpdateCheck();
  }
}

SelfUpdateDownload Download(TUpdater& updater, SelfUpdateRunObserver& observer) {
  observer.Line(SelfUpdateLineKind::Said, SelfUpdateDownloadingText(updater));
  // The callback keeps a reference to observer and stays in updater after this function returns,
  // so observer has to outlive the updater's last use.
  updater.OnProgress = [&observer](TUpdater* sender, uint32_t position) {
    observer.Progress(position, static_cast<uint32_t>(std::max<int32_t>(sender->iFileSize(), 0)));
  };
  SelfUpdateDownload download;
  try {
    download = DownloadSelfUpdate(updater);
  } catch (const std::exception& error) {
    observer.Line(SelfUpdateLineKind::Error, error.what());
    download = FailedSelfUpdateDownload();
  }
  switch (download.State) {
    case SelfUpdateDownloadState::Failed:
      observer.Line(SelfUpdateLineKind::Failure, download.Message);
      break;
    case SelfUpdateDownloadState::CopyNotStarted:
      observer.Line(SelfUpdateLineKind::Error, download.Message);
      break;
    default:
      observer.Line(SelfUpdateLineKind::Said, download.Message);
  }
  return download;
}

}  // namespace

SelfUpdateRunResult RunSelfUpdate(const SelfUpdateRunOptions& options, SelfUpdateRunObserver& observer) {
  SelfUpdateRunResult result;
  if (GetSettingsDirectory().empty()) {
    observer.Line(SelfUpdateLineKind::Error, "cannot find the settings folder: set HOME or XDG_CONFIG_HOME");
    return result;
  }
  // Constructed before updater and so destroyed after it, which keeps the folder object alive for
  // as long as the updater holds a path into it.
  const JobWorkFolder run(JobsDirectory(), "self-update");
  TUpdater updater(GetUpdateDirectory());
  PrepareSelfUpdate(updater, run.Path());
  observer.Line(SelfUpdateLineKind::Said, SelfUpdateCaption(updater));

  const SelfUpdateSource source = ConfiguredSelfUpdateSource(
      options.Source, options.ProgramFolder.empty() ? ProgramDirectory() : options.ProgramFolder);
  result.Check = Check(updater, source, observer);
  observer.Line(SelfUpdateLineKind::Said, result.Check.Message);
  if (!SelfUpdateOffered(result.Check)) {
    // Being up to date counts as success, a failed check does not.
    result.Succeeded = result.Check.State == SelfUpdateState::None;
    return result;
  }
  for (const auto& line : result.Check.Description) observer.Line(SelfUpdateLineKind::Said, line);
  // This test stands before the ownership test, so a check alone succeeds for a package manager's
  // copy too.
  if (options.CheckOnly) {
    result.Succeeded = true;
    return result;
  }
  // Asked to update, but only the package manager may: nothing was updated.
  if (!SelfUpdateDownloadAllowed(result.Check)) return result;

  result.Download = Download(updater, observer);
  // Ends at once after a good download, so FileCopy can replace the program.
  result.Succeeded = result.Download->State == SelfUpdateDownloadState::Downloaded ||
                     result.Download->State == SelfUpdateDownloadState::Restarting;
  return result;
}

}  // namespace devlift
