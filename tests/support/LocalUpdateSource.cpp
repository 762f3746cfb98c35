/*
 * Builds update archives and the INI descriptors that offer them. Add zips the members into the
 * local folder, copies that archive to files/, and writes one descriptor text to both layouts, so
 * the two always offer the same bytes. MakeZip does the packing in a temporary folder with the zip
 * program.
 */
#include "support/LocalUpdateSource.h"

#include <filesystem>
#include <stdexcept>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace devlift::test {

void MakeZip(const std::string& archivePath, const std::vector<ArchiveMember>& members, const std::string& password) {
  TempDir staging;
  std::vector<std::string> argv = {"zip", "-q", "-X"};
  if (!password.empty()) {
    argv.push_back("-P");
    argv.push_back(password);
  }
  // Made absolute because the shell changes folder before zip runs; a relative path would end up
  // in the staging folder.
  argv.push_back(fs::absolute(archivePath).string());
  for (const auto& member : members) {
    const fs::path path = fs::path(staging.Path()) / member.Name;
    fs::create_directories(path.parent_path());
    WriteFile(path.string(), member.Content);
    argv.push_back(member.Name);
  }
  // zip adds to an archive that already exists, so an old one would leave its members in the new
  // one.
  fs::remove(archivePath);
  if (members.empty()) {
    // zip refuses to write an empty archive: the end record alone is one.
    WriteFile(archivePath, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    return;
  }
  // zip takes member names relative to the working folder.
  std::vector<std::string> shell = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", staging.Path()};
  // After -c the first argument becomes $0, the staging folder, and the rest become "$@", the zip
  // command, so names with spaces need no quoting.
  shell.insert(shell.end(), argv.begin(), argv.end());
  const RunResult result = RunProgram(shell);
  if (result.ExitCode != 0) throw std::runtime_error("zip failed: " + result.Err);
}

OfferedUpdate WithOtherBytes(const OfferedUpdate& update) {
  OfferedUpdate other = update;
  // No byte keeps its value and no length changes: "x1" becomes "yx" and "hello" becomes "xxxxx".
  for (auto& member : other.Members)
    for (auto& c : member.Content) c = c == 'x' ? 'y' : 'x';
  return other;
}

LocalUpdateSource::LocalUpdateSource(std::string root) : root_(std::move(root)) {
  fs::create_directories(root_ + "/softwupd");
  fs::create_directories(root_ + "/files");
  fs::create_directories(Local());
}

std::string LocalUpdateSource::ArchivePath(const OfferedUpdate& update) const {
  return Local() + "/" + update.ArchiveName;
}

void LocalUpdateSource::Add(const OfferedUpdate& update, const std::string& baseUrl) {
  MakeZip(ArchivePath(update), update.Members, update.Password);
  fs::copy_file(ArchivePath(update), root_ + "/files/" + update.ArchiveName, fs::copy_options::overwrite_existing);
  // Size is taken from the finished archive, so the zip must be written before the descriptor is
  // put together.
  const auto size = fs::file_size(ArchivePath(update));

  std::string descriptor =
      "[General]\r\nLatestVersion=" + update.LatestVersion +
      "\r\nVersionCount=1\r\nVersionSection0=Upgrade\r\n\r\n[Upgrade]\r\nMask=" + update.Mask +
      "\r\nFileCount=1\r\nFileSection0=Archive\r\nDescriptionCount=" + std::to_string(update.Description.size()) +
      "\r\n";
  // Keys count from 0: two lines give DescriptionCount=2 with Description0 and Description1.
  for (size_t i = 0; i < update.Description.size(); ++i)
    descriptor += "Description" + std::to_string(i) + "=" + update.Description[i] + "\r\n";
  descriptor += "\r\n[Archive]\r\nSource=" + baseUrl + "files/" + update.ArchiveName +
                "\r\nTarget=" + (update.Target.empty() ? "%MAIN_DIR%\\" + update.ArchiveName : update.Target) +
                "\r\nSize=" + std::to_string(size) + "\r\n";
  WriteFile(Local() + "/" + update.Descriptor, descriptor);
  WriteFile(root_ + "/softwupd/" + update.Descriptor, descriptor);
}

}  // namespace devlift::test
