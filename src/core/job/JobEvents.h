#pragma once

#include <cstdint>
#include <string>

namespace devlift {

// One file moving: an archive from the update server, or a member to the device.
struct Transfer {
  enum class Kind { Download, Upload };
  Kind Direction = Kind::Download;
  std::string Name;   // the archive's file name, or the member's name on the device
  uint64_t Size = 0;  // as the descriptor or the archive states it; 0: unknown
};

// The stages a job goes through, in order.
enum class JobStage { Interrogation, Availability, Download, Upload, Activation };
// The stage's name where a machine reads it (events, the history):
// "interrogation", "availability", "download", "upload", "activation".
const char* StageName(JobStage stage);

}  // namespace devlift
