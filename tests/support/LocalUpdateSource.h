#pragma once

#include <string>
#include <vector>

namespace devlift::test {

struct ArchiveMember {
  std::string Name;
  std::string Content;
};

// One descriptor with one version section and one archive.
struct OfferedUpdate {
  std::string Descriptor;     // e.g. "ABC1i64hd.ini"
  std::string LatestVersion;  // e.g. "5.2.0.0"
  std::string Mask = "*";
  std::string ArchiveName;  // e.g. "os520.zip"
  std::vector<ArchiveMember> Members;
  std::vector<std::string> Description;
  std::string Password = "marsh_lotuskeys";
  std::string Target{};  // the descriptor's Target; empty: "%MAIN_DIR%\\" + ArchiveName
};

// An update source on disk, laid out for both ways the job reads it:
//   Local()             descriptors and archives side by side ("%MAIN_DIR%\archive");
//   Root() + softwupd/  descriptors for the update server, archives under files/.
class LocalUpdateSource {
 public:
  explicit LocalUpdateSource(std::string root);
  const std::string& Root() const { return root_; }
  std::string Local() const { return root_ + "/local"; }

  // baseUrl: the server's base address ending with '/', for the descriptor's Source.
  void Add(const OfferedUpdate& update, const std::string& baseUrl = "http://127.0.0.1:9/");
  // Path of the archive as written (for byte comparisons).
  std::string ArchivePath(const OfferedUpdate& update) const;

 private:
  std::string root_;
};

// The updates the standard test device (model "Callvault 110" on "CVA-OS" 4.1.0.0,
// application 6.0.0.0) is offered: a newer OS and a newer application.
inline const OfferedUpdate kCallvaultOs{.Descriptor = "CVAi64hd.ini",
                                        .LatestVersion = "4.2.0.0",
                                        .ArchiveName = "os420.zip",
                                        .Members = {{"kernel.bin", std::string(70000, 'k') + "end"},
                                                    {"rootfs.img", std::string(150000, 'r')},
                                                    {"boot.cfg", "console=ttyS0\n"}},
                                        .Description = {"Faster boot.", "New network stack."}};
inline const OfferedUpdate kCallvaultApp{
    .Descriptor = "CV110.ini",
    .LatestVersion = "6.1.0.0",
    .ArchiveName = "app610.zip",
    .Members = {{"recorder.bin", std::string(90000, 'a')}, {"prompts.dat", "hello"}},
    .Description = {"Longer recordings."}};

// The same update with the same member names and sizes but other bytes: a
// device's size check cannot tell the two apart.
OfferedUpdate WithOtherBytes(const OfferedUpdate& update);

// Builds a ZIP with Info-ZIP's `zip -P` (no password: plain). Throws on failure.
void MakeZip(const std::string& archivePath, const std::vector<ArchiveMember>& members, const std::string& password);

}  // namespace devlift::test
