#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ftp/FtpClient.h"
#include "history/HistoryRecords.h"

namespace devlift {

// One file the device must hold, byte for byte.
struct MemberToCheck {
  std::string Name;
  uint64_t Size = 0;
  uint32_t Crc32 = 0;     // as the archive states it
  std::string LocalPath;  // the member's bytes; empty: none at hand
  // This job sent it whole, and the device did not contradict the upload.
  bool SentWhole = false;
};

// What the device said when it was asked about one member.
struct MemberAnswers {
  SizeResult Size = SizeResult::Failed;
  uint64_t Bytes = 0;  // when Size is Known
  enum class Compared { Nothing, Sha256, Crc32, ReadBack };
  Compared By = Compared::Nothing;
  // The digest's or the read's result: Known when the device gave it whole.
  DigestResult Digest = DigestResult::NotOffered;
  bool Same = false;       // when Known: the device's bytes or digest are the member's
  uint32_t Crc32 = 0;      // the device's, when By is Crc32
  uint64_t ReadBytes = 0;  // read back and the same, when By is ReadBack
  bool ReadShort = false;  // the read back ended at another size
  std::string Reply;       // the device's last reply or the connection's error
};

// How a member stands on the device.
enum class MemberState {
  Whole,         // as the archive states it, to the best the device can tell
  Unchecked,     // sent whole by this job to a device that does not count it
  Missing,       // the device has no such file
  OtherSize,     // the device holds another number of bytes
  OtherContent,  // the right size, other bytes
  NoAnswer,      // the device cannot or did not tell
};

struct MemberFinding {
  MemberState State = MemberState::NoAnswer;
  MemberConfirmation ConfirmedBy = MemberConfirmation::None;
  uint64_t Bytes = 0;  // confirmed on the device
  std::string Text;    // "rootfs.img is missing on the device", …: for the job log and a refusal
  // Whether the member may be built on: skipped, continued over or activated.
  bool Holds() const { return State == MemberState::Whole || State == MemberState::Unchecked; }
};

// The device gives a file's CRC-32: by XCRC or by HASH CRC32.
bool OffersCrc32(const FtpFeatures& features);

// Asks the device about member over a logged-in connection: SIZE, then,
// where the size is right, SHA-256 by HASH (when its bytes are at hand),
// else its CRC-32 by XCRC or HASH CRC32, where the device offers one;
// without a digest a member this job did not send whole is read back and
// compared with its bytes.
MemberAnswers AskAboutMember(TFtpClient& client, const MemberToCheck& member);

// Judges the device's answers. Only what the device confirmed holds: a
// member it cannot vouch for fails, except one this job sent whole to a
// device that does not count its files, which stays as the upload left it.
MemberFinding JudgeMember(const MemberToCheck& member, const MemberAnswers& answers);

// Asks, then judges.
MemberFinding CheckMemberOnDevice(TFtpClient& client, const MemberToCheck& member);

// The members as the device must hold them: for a name uploaded more than
// once (in both archives), the last upload of it, in the order of first upload.
std::vector<MemberToCheck> LastOfEachName(const std::vector<MemberToCheck>& members);

}  // namespace devlift
