#include "job/StagedActivation.h"

#include <map>
#include <optional>
#include <vector>

#include "ftp/FtpHostName.h"
#include "history/HistoryStore.h"
#include "job/JobHistoryRecorder.h"
#include "job/StagedArchiveBytes.h"
#include "job/UpdateJob.h"

namespace devlift {

namespace {

// "OS 4.1.0.0, application 6.0.0.0"
std::string VersionsText(const std::string& os, const std::string& app) {
  return "OS " + (os.empty() ? "(none)" : os) + ", application " + (app.empty() ? "(none)" : app);
}

// The part runs the version it ran when staged, or the one staged for it.
bool RunsFoundOrOffered(const std::string& now, const std::string& found, const std::string& offered) {
  return now == found || (!offered.empty() && now == offered);
}

using End = StagedActivationEnd::Kind;

// The device's last staged job; nothing when there is none. Raises when the history cannot be read.
std::optional<HistoryJobWithMembers> FindStaged(const StagedActivationRules& rules, const std::string& address,
                                                JobHistoryRecorder* recorder) {
  if (!rules.HistoryFile || rules.HistoryFile->empty())
    throw HistoryError("there is no history to find it in: neither XDG_STATE_HOME nor HOME is set");
  // An activation it could not record would leave the update staged in the history: refused.
  if (recorder && !recorder->Writing()) throw HistoryError("the history could not be written for this job");
  HistoryStore store(*rules.HistoryFile, recorder ? &recorder->Budget() : nullptr);
  return store.LastStagedJob(DeviceAddressKey(address));
}

}  // namespace

StagedVersions CompareWithStaged(const HistoryJob& staged, const std::string& osVersion,
                                 const std::string& appVersion) {
  if (osVersion == staged.OsVersion && appVersion == staged.AppVersion) return StagedVersions::AsStaged;
  if (RunsFoundOrOffered(osVersion, staged.OsVersion, staged.OsLatestVersion) &&
      RunsFoundOrOffered(appVersion, staged.AppVersion, staged.AppLatestVersion))
    return StagedVersions::Activated;
  return StagedVersions::Other;
}

StagedActivationEnd UpdateJob::ActivateStaged(const StagedActivationRules& rules, JobHistoryRecorder* recorder) {
  // Ends the job without sending anything: the reason is the job's message.
  const auto refuse = [this](const std::string& reason) {
    Log("not activated: " + reason);
    if (FtpClient->Connected()) FtpClient->Quit();
    return StagedActivationEnd{End::Refused, reason};
  };
  if (!InterrogateDevice()) {
    if (FtpClient->Connected()) FtpClient->Abort();
    EndFailedInterrogation();
    return {End::NotReached, FailureReason()};
  }

  std::optional<HistoryJobWithMembers> staged;
  try {
    staged = FindStaged(rules, DeviceAddress, recorder);
  } catch (const std::exception& error) {
    return refuse(std::string("The staged update cannot be looked up: ") + error.what());
  }
  if ((!staged || staged->Members.empty()) && rules.NothingStagedIsFine) {
    Log("nothing is staged for " + DeviceAddress + ": nothing to activate");
    return {End::NothingToDo, {}};
  }
  if (!staged || staged->Members.empty())
    return refuse("Nothing is staged for " + DeviceAddress +
                  ": the history holds no update uploaded to it and not activated; nothing was sent");
  const HistoryJob& stagedJob = staged->Job;
  Log("staged by the " + stagedJob.Kind + " job of " + stagedJob.Started + ": " +
      VersionsText(stagedJob.OsLatestVersion, stagedJob.AppLatestVersion) + " over " +
      VersionsText(stagedJob.OsVersion, stagedJob.AppVersion));
  // What the update offers, as the check would show it.
  OsLatestVersion = stagedJob.OsLatestVersion;
  AppLatestVersion = stagedJob.AppLatestVersion;
  OsUpdateAvailable = !stagedJob.OsLatestVersion.empty() && stagedJob.OsLatestVersion != stagedJob.OsVersion;
  AppUpdateAvailable = !stagedJob.AppLatestVersion.empty() && stagedJob.AppLatestVersion != stagedJob.AppVersion;

  switch (CompareWithStaged(stagedJob, OsVersion, AppVersion)) {
    case StagedVersions::AsStaged:
      break;
    case StagedVersions::Activated:
      Log("the device already runs the staged versions: nothing to activate");
      return {End::NothingToDo, {}};
    case StagedVersions::Other:
      return refuse(DeviceAddress + " runs " + VersionsText(OsVersion, AppVersion) +
                    ": neither what it ran when the update was staged (" +
                    VersionsText(stagedJob.OsVersion, stagedJob.AppVersion) + ") nor what was staged (" +
                    VersionsText(stagedJob.OsLatestVersion, stagedJob.AppLatestVersion) + "); nothing was sent");
  }

  observer_.StageChanged(JobStage::Availability, "Checking the staged files on the device");
  if (!OpenSession())
    return refuse(!ErrorText.empty() ? ErrorText
                                     : "Connecting to " + DeviceAddress + " failed: " + FtpClient->ErrorMessage());
  // The history's word is not enough: every member is checked on the
  // device, by its CRC-32 where the device gives one, else read back against
  // its bytes, unpacked again from the archives that staged it.
  FtpFeatures features;
  const bool crcs = FtpClient->Features(features) && OffersCrc32(features);
  std::vector<MemberToCheck> expected;
  if (crcs) {
    for (const HistoryMember& member : staged->Members)
      expected.push_back({member.Name, member.Size, member.Crc32, {}, false});
  } else {
    expected = StagedMembersToCheck(staged->Members, ArchivePassword, WorkDirectory() + "Staged",
                                    [this](const std::string& line) { Log(line); });
  }
  ExpectOnDevice(std::move(expected));
  std::map<std::string, MemberFinding> findings;
  const std::string problems = CheckDeviceBeforeActivation(&findings);
  if (AbortRequested()) return refuse("Interrupted before the activation; nothing was sent");
  if (!problems.empty())
    return refuse("The staged update is not whole on the device: " + problems +
                  "; nothing was sent. Update the device again to stage it anew");
  // Each member as the check found it. A name staged twice holds its last
  // upload: the earlier one keeps what its staging recorded.
  std::vector<HistoryMember> found = staged->Members;
  for (auto member = found.rbegin(); member != found.rend(); ++member) {
    const auto finding = findings.find(member->Name);
    if (finding == findings.end()) continue;
    member->ConfirmedBy = finding->second.ConfirmedBy;
    member->BytesConfirmed = finding->second.Bytes;
    findings.erase(finding);
  }
  if (recorder) recorder->ActivatesStaged(stagedJob.Id, found);
  if (rules.OutsideWindow && rules.OutsideWindow()) {
    // A restart outside the site's window would cut its calls: it stays staged.
    Log("activation deferred: outside the window " + rules.WindowText);
    FtpClient->Quit();
    return {End::Deferred, {}};
  }
  AnswerBtn1Click();
  return {End::Sent, {}};
}

}  // namespace devlift
