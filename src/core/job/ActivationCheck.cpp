/*
 * Settles whether the device holds an uploaded member as the archive states it, with a text that
 * says why or why not. The size is asked first; only when it matches is the content compared,
 * through CheckOnDevice if the member's bytes are at hand, otherwise by the device's own CRC-32.
 * LastOfEachName reduces the list beforehand, since an earlier upload under the same name has been
 * overwritten.
 */
#include "job/ActivationCheck.h"

#include <map>

#include "ftp/FtpClient.h"
#include "job/StagedMembers.h"

namespace devlift {

std::vector<MemberToCheck> LastOfEachName(const std::vector<MemberToCheck>& members) {
  std::vector<MemberToCheck> last;
  std::map<std::string, size_t> placed;
  for (const MemberToCheck& member : members) {
    // emplace leaves a known name's position alone: uploads A, B, A give the second A, then B.
    const auto [at, first] = placed.emplace(member.Name, last.size());
    if (first)
      last.push_back(member);
    else
      last[at->second] = member;
  }
  return last;
}

DeviceCheck CheckBeforeActivation(TFtpClient& client, const MemberToCheck& member) {
  uint64_t held = 0;
  const SizeResult sized = client.Size(member.Name, held);
  if (sized == SizeResult::Known && held != member.Size)
    return {false, MemberConfirmation::None,
            "the device holds " + std::to_string(held) + " of " + std::to_string(member.Size) + " bytes"};
  if (sized == SizeResult::Failed) return {false, MemberConfirmation::None, "no answer: " + client.ErrorMessage()};
  // The device answered, but without a size.
  if (sized != SizeResult::Known) {
    if (member.SentWhole)
      return {true, MemberConfirmation::None,
              "not checked, the device does not count it (" + client.LastResponse() + ")"};
    return {false, MemberConfirmation::None, "the device does not tell its size (" + client.LastResponse() + ")"};
  }
  if (!member.LocalPath.empty())
    return CheckOnDevice(client, member.Name, member.LocalPath, member.Size, member.Crc32, !member.SentWhole);
  HistoryMember staged;
  staged.Name = member.Name;
  staged.Size = member.Size;
  staged.Crc32 = member.Crc32;
  // The size matched above, so that much is confirmed.
  staged.ConfirmedBy = MemberConfirmation::Size;
  const StagedMemberAnswers answers = AskStagedMember(client, staged);
  const StagedMemberFinding finding = JudgeStagedMember(staged, answers);
  if (finding.State == StagedMemberState::Whole && finding.ConfirmedBy == MemberConfirmation::Hash)
    return {true, MemberConfirmation::Hash, "CRC-32 the same"};
  if (finding.State != StagedMemberState::Whole)
    return {false, MemberConfirmation::None, FindingText(staged, finding, answers)};
  // Whole by size alone is not enough here.
  return {false, MemberConfirmation::None,
          "it cannot be checked: the device offers no CRC-32 and its archive is not at hand to read it back"};
}

}  // namespace devlift
