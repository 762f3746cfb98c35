/*
 * Works out, without any request, where each listed archive goes and which files are to be
 * downloaded. A map of claims by normalized path records who named a file first, starting with the
 * descriptors' own files. Entries are then placed one by one against it, and a last pass settles
 * those that were accepted before a later entry clashed with them.
 */
#include "mirror/MirrorPlan.h"

#include <filesystem>

#include "text/Strings.h"
#include "updater/ConfinedTarget.h"

namespace devlift {

namespace {

namespace fs = std::filesystem;

// Compares the whole scheme before the first colon, ignoring case: "HTTP:" passes, while "https:"
// and a source without a colon do not.
bool IsHttp(const std::string& source) {
  const auto colon = source.find(':');
  return colon != std::string::npos && EqualsIgnoringCase(source.substr(0, colon), "http");
}

// Who named a file first: an archive entry, or a descriptor file itself.
struct Claim {
  std::string Source;      // empty for a descriptor's file
  std::string Descriptor;  // the descriptor that names it
  bool Clashed = false;
  std::string Error;
};

ArchiveOutcome Settle(const MirrorArchive& archive, ArchiveState state, std::string error) {
  return {.Archive = archive, .State = state, .Bytes = 0, .Error = std::move(error)};
}

Claim ClaimBy(std::string source, std::string descriptor) {
  return {.Source = std::move(source), .Descriptor = std::move(descriptor), .Clashed = false, .Error = ""};
}

std::string ClaimText(const Claim& claim) {
  if (claim.Source.empty()) return "is the file of descriptor " + claim.Descriptor;
  return "is also named by " + claim.Descriptor + " with the source " + claim.Source;
}

}  // namespace

MirrorPlan PlanArchives(const std::vector<ListedDescriptor>& descriptors, const std::string& folder) {
  MirrorPlan plan;
  std::map<std::string, Claim> claims;
  for (const auto& descriptor : descriptors) {
    // All descriptor files are claimed before any entry is looked at, so an archive cannot take
    // the path of a descriptor that comes later in the list. Their empty source differs from every
    // http source, which makes such an entry a clash.
    claims[fs::path(descriptor.StoredPath).lexically_normal().string()] = ClaimBy("", descriptor.Name);
    claims[fs::path(descriptor.StoredPath + ".minisig").lexically_normal().string()] = ClaimBy("", descriptor.Name);
  }
  for (const auto& descriptor : descriptors) {
    auto& entries = plan.Entries[descriptor.Name];
    for (const auto& file : descriptor.Files) {
      MirrorArchive archive{descriptor.Name,   descriptor.StoredPath, file.FileSection,
                            file.Entry.Source, file.Entry.Target,     "",
                            file.Entry.Size};
      PlannedEntry planned{archive, std::nullopt};
      const auto placed = ConfinedTarget(archive.Target, folder, "");
      if (!IsHttp(archive.Source)) {
        // Tested before the target, so an entry that is not http is passed over even if its target
        // would be refused. Path stays empty for both kinds.
        planned.Settled = Settle(archive, ArchiveState::PassedOver, "only http sources are fetched");
      } else if (!placed) {
        planned.Settled = Settle(archive, ArchiveState::Failed,
                                 "Refused target " + archive.Target + ": it would be written outside " + folder);
      } else {
        // Normalizing makes "a/./b.zip" and "a/c/../b.zip" the same key, so two spellings of one
        // path are seen as one file.
        planned.Archive.Path = fs::path(*placed).lexically_normal().string();
        const auto [claim, first] =
            claims.try_emplace(planned.Archive.Path, ClaimBy(archive.Source, archive.Descriptor));
        const bool same = claim->second.Source == archive.Source;
        // The same file listed again, by this descriptor or another: one entry, one download.
        if (!first && same && claim->second.Descriptor == archive.Descriptor) continue;
        // Only the first claim adds a download. Another descriptor naming the same file and source
        // keeps its own entry and shares the outcome by path.
        if (first) plan.Downloads.push_back(planned.Archive);
        if (!same) {
          // Say entry A names a file with source S1 and B the same file with S2. B is settled here
          // with a text naming A, while the claim keeps a text naming B, which the last pass gives
          // to A.
          claim->second.Clashed = true;
          claim->second.Error = planned.Archive.Path + " " + ClaimText(ClaimBy(archive.Source, archive.Descriptor));
          planned.Settled =
              Settle(planned.Archive, ArchiveState::Clash, planned.Archive.Path + " " + ClaimText(claim->second));
        }
      }
      entries.push_back(std::move(planned));
    }
  }
  // Entries that came first learn of the clash only now; their file is not fetched.
  for (auto& [name, entries] : plan.Entries)
    for (auto& planned : entries) {
      if (planned.Settled || planned.Archive.Path.empty()) continue;
      const Claim& claim = claims[planned.Archive.Path];
      if (claim.Clashed) planned.Settled = Settle(planned.Archive, ArchiveState::Clash, claim.Error);
    }
  // Has to wait until all entries are placed, since the last one can still clash with the first
  // download.
  std::erase_if(plan.Downloads, [&](const MirrorArchive& archive) { return claims[archive.Path].Clashed; });
  return plan;
}

}  // namespace devlift
