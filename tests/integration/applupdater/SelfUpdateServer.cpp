/*
 * Prepares a loopback web root with the folders an update check reads and writes the descriptor
 * offering one version.
 */
#include "SelfUpdateServer.h"

#include <filesystem>

namespace devlift::test {

void SelfUpdateServerTest::SetUp() {
  std::filesystem::create_directories(root_ / "softwupd");
  std::filesystem::create_directories(root_ / "files");
  server_ = std::make_unique<HttpTestServer>(root_.Path());
  WriteFile(program_ / "FileCopy", "helper");
}

// fileSection goes in last, right under [F], so it has to bring its own key lines.
void SelfUpdateServerTest::Offer(const std::string& latest, const std::string& fileSection) {
  WriteFile(root_ / "softwupd/Devlift.ini",
            "[General]\nLatestVersion=" + latest +
                "\nVersionCount=1\nVersionSection0=All\n[All]\nFileCount=1\nFileSection0=F\n"
                "DescriptionCount=1\nDescription0=Better.\n[F]\n" +
                fileSection);
}

}  // namespace devlift::test
