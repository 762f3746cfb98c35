#include "job/StagedActivation.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <vector>

#include "history/HistoryStore.h"
#include "job/JobHistoryRecorder.h"
#include "job/StagedArchiveBytes.h"
#include "job/StagedMembers.h"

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

// Ends the job without sending anything: the reason is the job's message.
void Refuse(UpdateJob& job, UpdateJob::Observer& observer, JobResult& result, const std::string& reason) {
  observer.Log("not activated: " + reason);
  if (job.FtpClient->Connected()) job.FtpClient->Quit();
  result.Outcome = JobOutcome::Failed;
  result.FailureReason = reason;
}

// The device's last staged job; nothing when there is none. Raises when the history cannot be read.
std::optional<HistoryJobWithMembers> FindStaged(const JobRequest& request, const std::string& address,
                                                JobHistoryRecorder* recorder) {
  if (!request.HistoryFile || request.HistoryFile->empty())
    throw HistoryError("there is no history to find it in: neither XDG_STATE_HOME nor HOME is set");
  // An activation it could not record would leave the update staged in the history: refused.
  if (recorder && !recorder->Writing()) throw HistoryError("the history could not be written for this job");
  HistoryStore store(*request.HistoryFile, recorder ? &recorder->Budget() : nullptr);
  return store.LastStagedJob(RecordedDeviceAddress(address));
}

bool OutsideWindow(const JobRequest& request) {
  return request.ActivateWithin &&
         !request.ActivateWithin->Contains(request.Now ? request.Now() : std::chrono::system_clock::now());
}

// Checks every staged member on the device over a logged-in connection; the
// members as found, or the problems that forbid the activation.
std::vector<std::string> CheckMembers(UpdateJob& job, UpdateJob::Observer& observer,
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
    const StagedMemberAnswers answers = AskStagedMember(*job.FtpClient, member);
    const StagedMemberFinding finding = JudgeStagedMember(member, answers);
    const std::string text = FindingText(member, finding, answers);
    observer.Log("staged file " + text);
    if (!AllowsActivation(finding.State)) problems.push_back(text);
    HistoryMember checked = member;
    checked.ConfirmedBy = finding.ConfirmedBy;
    checked.BytesConfirmed = finding.Bytes;
    found.push_back(checked);
    // Without a connection every further answer is the same failure.
    if (!job.FtpClient->Connected()) {
      problems.push_back("the connection to the device was lost: " + job.FtpClient->ErrorMessage());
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

void RunStagedActivation(UpdateJob& job, const JobRequest& request, UpdateJob::Observer& observer,
                         JobHistoryRecorder* recorder, JobResult& result) {
  if (!job.InterrogateDevice()) {
    if (job.FtpClient->Connected()) job.FtpClient->Abort();
    job.EndFailedInterrogation();
    result.Outcome = job.State() == JobState::Cancelled ? JobOutcome::Cancelled : JobOutcome::Failed;
    result.FailureReason = job.FailureReason();
    return;
  }

  std::optional<HistoryJobWithMembers> staged;
  try {
    staged = FindStaged(request, job.DeviceAddress, recorder);
  } catch (const std::exception& error) {
    Refuse(job, observer, result, std::string("The staged update cannot be looked up: ") + error.what());
    return;
  }
  if ((!staged || staged->Members.empty()) && request.NothingStagedIsFine) {
    observer.Log("nothing is staged for " + job.DeviceAddress + ": nothing to activate");
    result.Outcome = JobOutcome::NothingToDo;
    return;
  }
  if (!staged || staged->Members.empty()) {
    Refuse(job, observer, result,
           "Nothing is staged for " + job.DeviceAddress +
               ": the history holds no update uploaded to it and not activated; nothing was sent");
    return;
  }
  const HistoryJob& stagedJob = staged->Job;
  observer.Log("staged by the " + stagedJob.Kind + " job of " + stagedJob.Started + ": " +
               VersionsText(stagedJob.OsLatestVersion, stagedJob.AppLatestVersion) + " over " +
               VersionsText(stagedJob.OsVersion, stagedJob.AppVersion));
  // What the update offers, as the check would show it.
  job.OsLatestVersion = stagedJob.OsLatestVersion;
  job.AppLatestVersion = stagedJob.AppLatestVersion;
  job.OsUpdateAvailable = !stagedJob.OsLatestVersion.empty() && stagedJob.OsLatestVersion != stagedJob.OsVersion;
  job.AppUpdateAvailable = !stagedJob.AppLatestVersion.empty() && stagedJob.AppLatestVersion != stagedJob.AppVersion;

  switch (CompareWithStaged(stagedJob, job.OsVersion, job.AppVersion)) {
    case StagedVersions::AsStaged:
      break;
    case StagedVersions::Activated:
      observer.Log("the device already runs the staged versions: nothing to activate");
      result.Outcome = JobOutcome::NothingToDo;
      return;
    case StagedVersions::Other:
      Refuse(job, observer, result,
             job.DeviceAddress + " runs " + VersionsText(job.OsVersion, job.AppVersion) +
                 ": neither what it ran when the update was staged (" +
                 VersionsText(stagedJob.OsVersion, stagedJob.AppVersion) + ") nor what was staged (" +
                 VersionsText(stagedJob.OsLatestVersion, stagedJob.AppLatestVersion) + "); nothing was sent");
      return;
  }

  observer.StageChanged(JobStage::Availability, "Checking the staged files on the device");
  if (!job.OpenSession()) {
    Refuse(job, observer, result,
           !job.ErrorText.empty() ? job.ErrorText
                                  : "Connecting to " + job.DeviceAddress + " failed: " + job.FtpClient->ErrorMessage());
    return;
  }
  std::vector<HistoryMember> found;
  const auto problems = CheckMembers(job, observer, staged->Members, found);
  if (job.AbortRequested()) {
    Refuse(job, observer, result, "Interrupted before the activation; nothing was sent");
    return;
  }
  if (!problems.empty()) {
    Refuse(job, observer, result,
           "The staged update is not whole on the device: " + JoinProblems(problems) +
               "; nothing was sent. Update the device again to stage it anew");
    return;
  }
  // The history's word is not enough: every member is checked against its
  // bytes, read back where the device gives no digest.
  const bool needBytes = std::any_of(found.begin(), found.end(), [](const HistoryMember& member) {
    return member.ConfirmedBy != MemberConfirmation::Hash;
  });
  std::vector<MemberToCheck> expected;
  if (needBytes) {
    expected = StagedMembersToCheck(staged->Members, job.ArchivePassword, job.WorkDirectory() + "Staged",
                                    [&observer](const std::string& line) { observer.Log(line); });
  } else {
    for (const HistoryMember& member : staged->Members)
      expected.push_back({member.Name, member.Size, member.Crc32, {}, false});
  }
  job.ExpectOnDevice(std::move(expected));
  if (const std::string problems = job.CheckDeviceBeforeActivation(); !problems.empty()) {
    Refuse(job, observer, result, problems + "; nothing was sent. Update the device again to stage it anew");
    return;
  }
  if (recorder) recorder->ActivatesStaged(stagedJob.Id, found);
  result.Outcome = JobOutcome::Updated;
  if (OutsideWindow(request)) {
    // A restart outside the site's window would cut its calls: it stays staged.
    result.ActivationDeferred = request.ActivateWithin->Text();
    observer.Log("activation deferred: outside the window " + result.ActivationDeferred);
    job.FtpClient->Quit();
    return;
  }
  job.AnswerBtn1Click();
}

}  // namespace devlift
