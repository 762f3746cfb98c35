#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mirror/MirrorOptions.h"

namespace devlift {

enum class DescriptorState { Fetched, Unchanged, NotPublished, Failed };
// Clash: another entry names the same file with another source, so neither
// is fetched. PassedOver: not an http source, as the updater passes it over.
enum class ArchiveState { Fetched, Unchanged, Failed, Clash, PassedOver };

struct DescriptorOutcome {
  std::string Name;
  DescriptorState State = DescriptorState::Failed;
  bool Signed = false;  // the server has its .minisig
  std::string Error;
};

struct ArchiveOutcome {
  MirrorArchive Archive;
  ArchiveState State = ArchiveState::Failed;
  uint64_t Bytes = 0;  // size of the file kept
  std::string Error;   // for Failed and Clash
};

struct MirroredModel {
  int DeviceModel = 0;
  std::string Name;  // its first model name
  std::vector<DescriptorOutcome> Descriptors;
  std::vector<ArchiveOutcome> Archives;  // of its descriptors, in their order
};

struct MirrorSummary {
  std::string Folder;
  std::vector<MirroredModel> Models;
  // Something failed or clashed; a descriptor the server does not publish is no failure.
  bool Failed() const;
};

// "fetched", "unchanged", "not-published", "failed"
const char* StateName(DescriptorState state);
// "fetched", "unchanged", "failed", "clash", "passed-over"
const char* StateName(ArchiveState state);

}  // namespace devlift
