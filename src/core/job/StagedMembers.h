#pragma once

#include <cstdint>
#include <string>

#include "ftp/FtpClient.h"
#include "history/HistoryRecords.h"

namespace devlift {

// What the device said about one staged member.
struct StagedMemberAnswers {
  SizeResult Size = SizeResult::Failed;
  uint64_t Bytes = 0;  // when Size is Known
  // The member's CRC-32 by XCRC or HASH CRC32; NotOffered when the device offers neither.
  DigestResult Digest = DigestResult::NotOffered;
  uint32_t Crc32 = 0;  // when Digest is Known
  std::string Reply;   // the device's last reply, for a member that cannot be judged
};

// How a staged member stands on the device before its activation.
enum class StagedMemberState {
  Whole,         // its size (and CRC-32, where the device gives one) as the archive states them
  Unchecked,     // the device cannot tell, as it could not when the member was staged
  Missing,       // the device has no such file
  OtherSize,     // the device holds another number of bytes
  OtherContent,  // the right size, but the device's CRC-32 is not the archive's
  NoAnswer,      // the device did not answer, though it told the size when the member was staged
};

struct StagedMemberFinding {
  StagedMemberState State = StagedMemberState::NoAnswer;
  MemberConfirmation ConfirmedBy = MemberConfirmation::None;
  uint64_t Bytes = 0;  // as the device reported them
};

// Judges the device's answers against what the history recorded of the
// member. A member the device confirmed when it was staged must be
// confirmed again; one it never could (a device that moves its files away
// or does not count them) is left unchecked, as the upload left it.
StagedMemberFinding JudgeStagedMember(const HistoryMember& staged, const StagedMemberAnswers& answers);

// Asks the device about the member over a logged-in connection: SIZE, then
// its CRC-32 by XCRC, else by HASH CRC32, where the device offers one and
// the size does not already settle it.
StagedMemberAnswers AskStagedMember(TFtpClient& ftp, const HistoryMember& staged);

// Whether the activation may go ahead with the member in this state.
bool AllowsActivation(StagedMemberState state);

// "rootfs.img is missing on the device", "rootfs.img has 1000 of 4096 bytes on the device", …
std::string FindingText(const HistoryMember& staged, const StagedMemberFinding& finding,
                        const StagedMemberAnswers& answers);

}  // namespace devlift
