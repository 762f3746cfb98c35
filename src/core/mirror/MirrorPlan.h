#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "descriptor/Descriptor.h"
#include "mirror/MirrorSummary.h"

namespace devlift {

// A descriptor stored in the copy, with the entries of all its version sections.
struct ListedDescriptor {
  std::string Name;
  std::string StoredPath;
  std::vector<ListedFile> Files;
};

// What becomes of one entry: fetched with the file at its path, or settled
// without a request (passed over, refused, clash).
struct PlannedEntry {
  MirrorArchive Archive;
  std::optional<ArchiveOutcome> Settled;
};

struct MirrorPlan {
  std::map<std::string, std::vector<PlannedEntry>> Entries;  // by descriptor name; an entry listed twice once
  std::vector<MirrorArchive> Downloads;                      // one per file, as its first entry names it
};

// Places every entry's Target in folder as a device job reading the folder
// would. Settles an entry whose source is not http (passed over), whose
// target leaves the folder (failed, naming the target), or whose file
// another entry names with another source, or that is a descriptor's own
// file (clash: neither is fetched, so nothing is overwritten).
MirrorPlan PlanArchives(const std::vector<ListedDescriptor>& descriptors, const std::string& folder);

}  // namespace devlift
