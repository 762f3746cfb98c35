/*
 * Maps a job stage to the fixed word that history rows carry; a value outside the enum falls back
 * to "interrogation".
 */
#include "job/JobEvents.h"

namespace devlift {

const char* StageName(JobStage stage) {
  switch (stage) {
    case JobStage::Interrogation:
      return "interrogation";
    case JobStage::Availability:
      return "availability";
    case JobStage::Download:
      return "download";
    case JobStage::Upload:
      return "upload";
    case JobStage::Activation:
      return "activation";
  }
  return "interrogation";
}

}  // namespace devlift
