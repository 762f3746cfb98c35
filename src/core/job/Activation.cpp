// Activation: "Yes" lists the device's key sequence, which makes it install
// what was uploaded and reset; "No" leaves the update staged on the device.
#include "job/UpdateJob.h"

#include "job/UpdateJobSupport.h"

namespace devlift {

using namespace jobsupport;

void UpdateJob::AskActivation() {
  const std::optional<bool> activate = questions_.Activate(view_.QuestionLabel);
  if (!activate) return;
  // Interrupted after the last member: the files are there, but nothing is activated.
  if (abortRequested_.load()) {
    FailWith("Interrupted before the activation; the update was uploaded but not activated");
    return;
  }
  if (*activate)
    AnswerBtn1Click();
  else
    AnswerBtn2Click();
}

// The device takes no activation command: asked to list a directory named
// by a key sequence ("[K]…", its number depending on the enclosure), it
// starts installing what was uploaded and resets a few minutes later. The
// listing runs in the background, so the information page shows at once;
// the window's timer (PollActivation), or Finish before the connection goes,
// drives it to its end. A positive final reply to the listing is the
// device's confirmation; an error or no reply leaves ActivationError set and
// the update staged, to be activated again.
std::string UpdateJob::ArchiveSource(const std::string& archiveName) const {
  const auto found = archiveSources_.find(archiveName);
  return found == archiveSources_.end() ? std::string() : found->second;
}

void UpdateJob::ExpectOnDevice(std::vector<MemberToCheck> members) {
  onDevice_ = std::move(members);
  onDeviceChecked_ = false;
}

std::string UpdateJob::CheckDeviceBeforeActivation(std::map<std::string, MemberFinding>* found) {
  std::string problems;
  for (const MemberToCheck& member : LastOfEachName(onDevice_)) {
    const MemberFinding finding = CheckMemberOnDevice(*FtpClient, member);
    Log("last check: " + finding.Text);
    if (!finding.Holds()) problems += (problems.empty() ? "" : "; ") + finding.Text;
    if (found) found->insert_or_assign(member.Name, finding);
    // Without a connection every further answer is the same failure.
    if (!FtpClient->Connected()) {
      problems += (problems.empty() ? "" : "; ") + ("the connection was lost: " + FtpClient->ErrorMessage());
      break;
    }
  }
  onDeviceChecked_ = problems.empty();
  return problems;
}

void UpdateJob::AnswerBtn1Click() {
  ShowPage(JobDisplay::Page::None);
  Changed();
  observer_.ProcessMessages();
  // Another writer (another machine, another tool) may have changed a member since it went up.
  if (!onDeviceChecked_) {
    const std::string problems = CheckDeviceBeforeActivation();
    if (!problems.empty()) {
      if (FtpClient->Connected()) FtpClient->Quit();
      FailWith("The device does not hold the update as it must for the activation: " + problems +
               "; the activation was not sent. Update the device again");
      return;
    }
  }
  observer_.StageChanged(JobStage::Activation, "Activating the update");
  FtpClient->HostFileName = Enclosure == 2 ? "[K]2059300262" : "[K]20593137";
  FtpClient->LocalFileName = workDirectory_ + "tmp.dir";
  FtpClient->MaxDownloadBytes = kSmallFileLimit;
  activationError_.clear();
  listingPending_ = true;
  FtpClient->DirAsync();
  state_ = JobState::Updated;
  ShowPage(JobDisplay::Page::Info);
  view_.InfoLabel =
      "Manually select 'Stop' on the device when 'Update finished' is displayed on the display of the device, or "
      "wait 5 minutes. After that, the device will reset.";
  Log("outcome: updated, activation sent");
  Changed();
}

void UpdateJob::AnswerBtn2Click() {
  ShowPage(JobDisplay::Page::None);
  Changed();
  observer_.ProcessMessages();
  FtpClient->Quit();
  state_ = JobState::Updated;
  ShowPage(JobDisplay::Page::Info);
  view_.InfoLabel =
      "The update is not yet activated. The update can be activated by pressing the Disc button on the device.";
  Log("outcome: updated, not activated");
  Changed();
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

}  // namespace devlift
