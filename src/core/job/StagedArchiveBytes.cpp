/*
 * Finds the archives of staged members again and pairs each member with the path of its unpacked
 * bytes. StagedMembersToCheck walks the members in order and has UnpackStaged search once per
 * distinct archive digest, remembering the folder or the failure. An archive that is not found,
 * not readable or not the same leaves its members in the result with an empty path.
 */
#include "job/StagedArchiveBytes.h"

#include <filesystem>
#include <map>

#include "archive/UnZipper.h"
#include "job/UnpackArchive.h"
#include "settings/Paths.h"

namespace devlift {

namespace {

// The folder the archive's members went to, when a candidate holds the very bytes staged.
std::string UnpackStaged(const HistoryMember& first, const std::string& password, const std::string& folder,
                         const std::function<void(const std::string&)>& log) {
  std::vector<std::string> candidates;
  if (!first.ArchivePath.empty()) candidates.push_back(first.ArchivePath);
  candidates.push_back(GetUpdateDirectory() + first.ArchiveName);
  for (size_t i = 0; i < candidates.size(); ++i) {
    const std::string& path = candidates[i];
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) continue;
    // Each candidate gets its own folder, so files of a rejected one do not mix with the next: for
    // position 2 these are 2-0 and 2-1.
    const std::string into = folder + "/" + std::to_string(first.Position) + "-" + std::to_string(i);
    try {
      std::filesystem::create_directories(into);
      const UnpackedArchive unpacked = UnpackArchive(OpenArchiveToRead(path), path, password, into);
      // The digest comes out of the unpacking itself, so a candidate is judged only after its
      // members are on disk. Those of a rejected one stay there, but their folder is not returned.
      if (unpacked.ArchiveSha256 == first.ArchiveSha256) {
        log("staged archive " + first.ArchiveName + " found again at " + path);
        return into;
      }
      log("staged archive " + first.ArchiveName + " at " + path + " is not the one staged (another SHA-256)");
    } catch (const std::exception& error) {
      log("staged archive " + first.ArchiveName + " at " + path + " cannot be read: " + error.what());
    }
  }
  return "";
}

}  // namespace

std::vector<MemberToCheck> StagedMembersToCheck(const std::vector<HistoryMember>& staged, const std::string& password,
                                                const std::string& folder,
                                                const std::function<void(const std::string&)>& log) {
  std::map<std::string, std::string> folders;  // by archive SHA-256
  std::vector<MemberToCheck> members;
  for (const HistoryMember& member : staged) {
    auto found = folders.find(member.ArchiveSha256);
    // An empty folder is remembered too, so an archive that was not found is not searched for
    // again. With 40 members of one digest, the path, name and position of the first serve all 40.
    if (found == folders.end())
      found = folders
                  .emplace(member.ArchiveSha256,
                           member.ArchiveSha256.empty() ? std::string() : UnpackStaged(member, password, folder, log))
                  .first;
    members.push_back({member.Name, member.Size, member.Crc32,
                       found->second.empty() ? std::string() : found->second + "/" + member.Name, false});
  }
  return members;
}

}  // namespace devlift
