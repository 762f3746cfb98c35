/*
 * Sums up a finished run as one yes or no and gives the outcome states their fixed names.
 */
#include "mirror/MirrorSummary.h"

namespace devlift {

bool MirrorSummary::Failed() const {
  for (const auto& model : Models) {
    for (const auto& descriptor : model.Descriptors)
      if (descriptor.State == DescriptorState::Failed) return true;
    // A clash counts as a failure because its file was not fetched; a passed-over archive does not
    // count.
    for (const auto& archive : model.Archives)
      if (archive.State == ArchiveState::Failed || archive.State == ArchiveState::Clash) return true;
  }
  return false;
}

const char* StateName(DescriptorState state) {
  // There is no default label, so a compiler can warn when a new state is left out. Failed leaves
  // the switch for the last return.
  switch (state) {
    case DescriptorState::Fetched:
      return "fetched";
    case DescriptorState::Unchanged:
      return "unchanged";
    case DescriptorState::NotPublished:
      return "not-published";
    case DescriptorState::Failed:
      break;
  }
  return "failed";
}

const char* StateName(ArchiveState state) {
  switch (state) {
    case ArchiveState::Fetched:
      return "fetched";
    case ArchiveState::Unchanged:
      return "unchanged";
    case ArchiveState::Clash:
      return "clash";
    case ArchiveState::PassedOver:
      return "passed-over";
    case ArchiveState::Failed:
      break;
  }
  return "failed";
}

}  // namespace devlift
