#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "job/UploadResume.h"

namespace devlift {

class TFtpClient;

// One file the device must hold, byte for byte, when it is activated.
struct MemberToCheck {
  std::string Name;
  uint64_t Size = 0;
  uint32_t Crc32 = 0;     // as the archive states it
  std::string LocalPath;  // the member's bytes; empty: none at hand
  // This job sent it whole, and the device did not contradict the upload.
  bool SentWhole = false;
};

// The members as the device must hold them: for a name uploaded more than
// once (in both archives), the last upload of it, in the order of first upload.
std::vector<MemberToCheck> LastOfEachName(const std::vector<MemberToCheck>& members);

// The last check of one member right before the activation: SIZE, then
// SHA-256 or CRC-32 by HASH or XCRC where the device offers them; without
// either, a member this job did not send whole is read back and compared
// with its bytes. Without its bytes a member needs the device's CRC-32. A
// member this job sent whole to a device that does not count files is left
// as its upload left it; any other member the device cannot vouch for fails.
DeviceCheck CheckBeforeActivation(TFtpClient& client, const MemberToCheck& member);

}  // namespace devlift
