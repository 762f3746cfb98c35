/*
 * Asks the device for a staged member's size and CRC-32 and judges the answers against the
 * history's record. AskStagedMember gathers the replies, JudgeStagedMember turns them into a state
 * without using the connection, and AllowsActivation and FindingText work from that state. Where
 * the device does not tell, the member is excused only if it was not confirmed at staging time
 * either.
 */
#include "job/StagedMembers.h"

#include <charconv>
#include <cstdio>

namespace devlift {

namespace {

// HASH's name for the CRC-32 (draft-bryan-ftpext-hash).
constexpr char kHashCrc32[] = "CRC32";

bool ConfirmedWhenStaged(const HistoryMember& staged) { return staged.ConfirmedBy != MemberConfirmation::None; }

// The CRC-32 of a HASH reply's hex digits; nothing when they are not one.
bool ParseCrcHex(const std::string& hex, uint32_t& crc) {
  // Eight hex digits fill 32 bits. from_chars stops at the first character that is no hex digit,
  // so the end must be reached as well: 12G4 stops after 12 and is refused, although crc then
  // already holds 0x12.
  if (hex.empty() || hex.size() > 8) return false;
  const auto [end, error] = std::from_chars(hex.data(), hex.data() + hex.size(), crc, 16);
  return error == std::errc() && end == hex.data() + hex.size();
}

std::string CrcText(uint32_t crc) {
  // Eight digits and the terminator; 0x1A2B becomes 00001A2B.
  char text[9];
  std::snprintf(text, sizeof text, "%08X", crc);
  return text;
}

}  // namespace

StagedMemberFinding JudgeStagedMember(const HistoryMember& staged, const StagedMemberAnswers& answers) {
  const bool known = answers.Size == SizeResult::Known;
  if (answers.Size == SizeResult::Failed) return {StagedMemberState::NoAnswer};
  // Judged before the digest: with 4096 bytes staged, a reported 1000 ends here.
  if (known && answers.Bytes != staged.Size)
    return {StagedMemberState::OtherSize, MemberConfirmation::Size, answers.Bytes};
  // A file the device did not confirm at staging may be reported missing now without that being a
  // change, so it stays unchecked.
  if (answers.Size == SizeResult::Missing)
    return {ConfirmedWhenStaged(staged) ? StagedMemberState::Missing : StagedMemberState::Unchecked};
  switch (answers.Digest) {
    case DigestResult::Known:
      if (answers.Crc32 != staged.Crc32)
        return {StagedMemberState::OtherContent, MemberConfirmation::Hash, answers.Bytes};
      return {StagedMemberState::Whole, MemberConfirmation::Hash, staged.Size};
    case DigestResult::Missing:
      return {StagedMemberState::Missing};
    case DigestResult::Failed:
      // Offered and then not given: no activation on a member only half checked.
      return {StagedMemberState::NoAnswer};
    case DigestResult::NotOffered:
      break;
  }
  // No digest is offered, so the matching size is enough, and the finding names Size as the weaker
  // confirmation.
  if (known) return {StagedMemberState::Whole, MemberConfirmation::Size, answers.Bytes};
  return {ConfirmedWhenStaged(staged) ? StagedMemberState::NoAnswer : StagedMemberState::Unchecked};
}

StagedMemberAnswers AskStagedMember(TFtpClient& ftp, const HistoryMember& staged) {
  const std::string& name = staged.Name;
  StagedMemberAnswers answers;
  answers.Size = ftp.Size(name, answers.Bytes);
  answers.Reply = ftp.LastResponse();
  // A wrong size, a missing file or a dead connection is settled without a digest.
  if (answers.Size == SizeResult::Failed || answers.Size == SizeResult::Missing) return answers;
  if (answers.Size == SizeResult::Known && answers.Bytes != staged.Size) return answers;
  // Reached with the right size, or with a device that does not tell sizes; in the second case the
  // digest alone can still confirm the member.
  answers.Digest = ftp.Xcrc(name, answers.Crc32);
  if (answers.Digest == DigestResult::NotOffered) {
    FtpHash hash;
    answers.Digest = ftp.Hash(name, kHashCrc32, hash);
    // Digits that do not parse count as Failed, which JudgeStagedMember turns into NoAnswer. As
    // NotOffered they would let the size alone pass the member.
    if (answers.Digest == DigestResult::Known && !ParseCrcHex(hash.Hex, answers.Crc32))
      answers.Digest = DigestResult::Failed;
  }
  // With no digest offered, the reply to SIZE is kept: it is the one FindingText should quote for
  // an unchecked member.
  if (answers.Digest != DigestResult::NotOffered) answers.Reply = ftp.LastResponse();
  return answers;
}

bool AllowsActivation(StagedMemberState state) {
  return state == StagedMemberState::Whole || state == StagedMemberState::Unchecked;
}

std::string FindingText(const HistoryMember& staged, const StagedMemberFinding& finding,
                        const StagedMemberAnswers& answers) {
  const std::string& name = staged.Name;
  switch (finding.State) {
    case StagedMemberState::Whole:
      return name + ": " + std::to_string(staged.Size) + " bytes" +
             (finding.ConfirmedBy == MemberConfirmation::Hash ? ", CRC-32 " + CrcText(staged.Crc32) : "") +
             ", as staged";
    case StagedMemberState::Unchecked:
      return name + ": not checked, the device does not tell (" + answers.Reply + ")";
    case StagedMemberState::Missing:
      return name + " is missing on the device";
    case StagedMemberState::OtherSize:
      return name + " has " + std::to_string(finding.Bytes) + " bytes on the device, not the " +
             std::to_string(staged.Size) + " staged";
    case StagedMemberState::OtherContent:
      return name + " differs on the device: CRC-32 " + CrcText(answers.Crc32) + ", not the staged " +
             CrcText(staged.Crc32);
    case StagedMemberState::NoAnswer:
      return "the device did not confirm " + name + (answers.Reply.empty() ? "" : " (" + answers.Reply + ")");
  }
  return name;
}

}  // namespace devlift
