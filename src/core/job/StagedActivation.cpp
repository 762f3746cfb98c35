#include "job/StagedActivation.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "ftp/FtpHostName.h"
#include "history/HistoryStore.h"
#include "job/JobHistoryRecorder.h"
#include "job/StagedArchiveBytes.h"
#include "job/StagedMembers.h"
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

// Checks every staged member on the device over a logged-in connection; the
// members as found, or the problems that forbid the activation.
std::vector<std::string> CheckMembers(TFtpClient& client, const std::function<void(const std::string&)>& log,
                                      const std::vector<HistoryMember>& staged, std::vector<HistoryMember>& found) {
  std::vector<std::string> problems;
  // A name staged twice (in both archives) holds its last upload: only that one is checked.
  std::map<std::string, size_t> last;
  for (size_t i = 0; i < staged.size(); ++i) last[staged[i].Name] = i;
  for (size_t i = 0; i < staged.size(); ++i) {
    const HistoryMember& member = staged[i];
    if (last[member.Name] != i) {
      found.push_back(member);
      continue;
    }
    const StagedMemberAnswers answers = AskStagedMember(client, member);
    const StagedMemberFinding finding = JudgeStagedMember(member, answers);
    const std::string text = FindingText(member, finding, answers);
    log("staged file " + text);
    if (!AllowsActivation(finding.State)) problems.push_back(text);
    HistoryMember checked = member;
    checked.ConfirmedBy = finding.ConfirmedBy;
    checked.BytesConfirmed = finding.Bytes;
    found.push_back(checked);
    // Without a connection every further answer is the same failure.
    if (!client.Connected()) {
      problems.push_back("the connection to the device was lost: " + client.ErrorMessage());
      break;
    }
  }
  return problems;
}

std::string JoinProblems(const std::vector<std::string>& problems) {
  std::string text;
  for (const auto& problem : problems) text += (text.empty() ? "" : "; ") + problem;
  return text;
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
  std::vector<HistoryMember> found;
  const auto problems = CheckMembers(
      *FtpClient, [this](const std::string& line) { Log(line); }, staged->Members, found);
  if (AbortRequested()) return refuse("Interrupted before the activation; nothing was sent");
  if (!problems.empty())
    return refuse("The staged update is not whole on the device: " + JoinProblems(problems) +
                  "; nothing was sent. Update the device again to stage it anew");
  // The history's word is not enough: every member is checked against its
  // bytes, read back where the device gives no digest.
  const bool needBytes = std::any_of(found.begin(), found.end(), [](const HistoryMember& member) {
    return member.ConfirmedBy != MemberConfirmation::Hash;
  });
  std::vector<MemberToCheck> expected;
  if (needBytes) {
    expected = StagedMembersToCheck(staged->Members, ArchivePassword, WorkDirectory() + "Staged",
                                    [this](const std::string& line) { Log(line); });
  } else {
    for (const HistoryMember& member : staged->Members)
      expected.push_back({member.Name, member.Size, member.Crc32, {}, false});
  }
  ExpectOnDevice(std::move(expected));
  if (const std::string problems = CheckDeviceBeforeActivation(); !problems.empty())
    return refuse(problems + "; nothing was sent. Update the device again to stage it anew");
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
