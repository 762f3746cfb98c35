// A signed descriptor is parsed from the very bytes whose signature was
// checked, while another process keeps rewriting the copy on disk.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "signing/Minisign.h"
#include "support/EnvGuard.h"
#include "support/MinisignTool.h"
#include "support/TestSupport.h"
#include "updater/Updater.h"

namespace devlift::test {
namespace {

std::string OneFileDescriptor(const std::string& latest, const std::string& archive) {
  return "[General]\nLatestVersion=" + latest + "\nVersionCount=1\nVersionSection0=Main\n\n[Main]\nMask=*\n" +
         "FileCount=1\nFileSection0=Archive\nDescriptionCount=0\n\n[Archive]\nSource=http://127.0.0.1:9/" + archive +
         "\nTarget=" + archive + "\nSize=10\nSha256=" + Sha256Hex(archive) + "\n";
}

TEST(VerifiedDescriptorTest, ARewriteOfTheCopyOnDiskNeverYieldsAnUnsignedOffer) {
  TempDir dir;
  const EnvGuard env({{"XDG_CONFIG_HOME", dir.Path() + "/home"}});
  const MinisignKeys keys = MakeMinisignKeys(dir.Path(), "source");
  WriteFile(dir.Path() + "/udev.ini", OneFileDescriptor("2.0.0.0", "signed.zip"));
  MinisignSign(keys, dir.Path() + "/udev.ini");
  WriteFile(dir.Path() + "/unsigned.ini", OneFileDescriptor("9.0.0.0", "unsigned.zip"));
  const std::string copy = dir.Path() + "/copy.ini";
  // Rewritten in place, over and over, for as long as the checks run.
  ChildProcess writer({"/bin/sh", "-c", "while :; do cat \"$0\" > \"$1\"; done", dir.Path() + "/unsigned.ini", copy});

  TUpdater updater(dir.Path() + "/");
  updater.UpdateFile = copy;
  updater.URL = "file://" + dir.Path() + "/udev.ini";
  updater.TrustedKey = ReadPublicKeyFile(keys.PublicKey);
  int offered = 0;
  for (int i = 0; i < 300; ++i) {
    updater.SetCurrentVersion("1.0.0.0");
    try {
      if (!updater.CheckForUpdate()) continue;
      ++offered;
      EXPECT_EQ(updater.LatestVersion(), "2.0.0.0");
      EXPECT_EQ(updater.UpdateFilename(0), "signed.zip");
    } catch (const SignatureError&) {
      // The rewritten bytes were read: refused, never offered.
    }
    updater.ClearFileList();
  }
  writer.Kill();
  RecordProperty("offered", offered);
}

}  // namespace
}  // namespace devlift::test
