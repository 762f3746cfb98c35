// The mirror's check hooks: where a descriptor's and an archive's verification
// plug in, against the test update server.
#include "mirror/Mirror.h"

#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>

#include "devicemodel/ModelDescriptors.h"
#include "support/LocalUpdateSource.h"
#include "support/LoopbackServers.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace devlift {
namespace {

using test::ReadFile;
using test::WriteFile;

class MirrorChecksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server has to be up before the updates are added, because its base URL, with the port it
    // got, goes into them.
    server_ = std::make_unique<test::HttpTestServer>(sourceDir_.Path());
    source_.Add(test::kCallvaultOs, server_->BaseUrl());
    source_.Add(test::kCallvaultApp, server_->BaseUrl());
    options_.Folder = kit_;
    options_.Models = {FindDeviceModel("Callvault 110")};
    options_.UpdateServerBase = server_->BaseUrl();
    options_.ArchivePassword = test::kCallvaultOs.Password;
  }
  // Runs the mirror with the fixture's options and hands back its one model. The kit folder is
  // kept between calls, so a second Run in the same test meets the files of the first. With no
  // model at all, at(0) throws instead of reading past the end.
  MirroredModel Run() {
    const MirrorSummary summary = RunMirror(options_);
    EXPECT_EQ(summary.Models.size(), 1u);
    return summary.Models.at(0);
  }
  // Returns a reference into the model it was given, so that model has to stay alive while the
  // result is used. An unknown name throws, which ends the test with the name in the message.
  static const DescriptorOutcome& Descriptor(const MirroredModel& model, const std::string& name) {
    for (const auto& d : model.Descriptors)
      if (d.Name == name) return d;
    throw std::runtime_error("no descriptor " + name);
  }

  // Members are built in this order and destroyed in reverse: source_ needs the path of
  // sourceDir_, kit_ the path of kitParent_, and the server is gone before the folder it serves.
  test::TempDir sourceDir_;
  test::LocalUpdateSource source_{sourceDir_.Path()};
  std::unique_ptr<test::HttpTestServer> server_;
  test::TempDir kitParent_;
  std::string kit_ = kitParent_ / "kit";
  MirrorOptions options_;
};

TEST_F(MirrorChecksTest, TheDescriptorCheckSeesBytesAndSignatureAndMayRefuse) {
  const std::string signature = "untrusted comment: test\nRWQ\n";
  WriteFile(sourceDir_.Path() + "/softwupd/CV110.ini.minisig", signature);
  std::vector<FetchedDescriptor> seen;
  options_.Checks.Descriptor = [&](const FetchedDescriptor& fetched) {
    // Recorded before the refusal below, so the refused descriptor is among those seen as well.
    seen.push_back(fetched);
    if (fetched.Name == "CV110.ini") throw std::runtime_error("signature does not verify");
  };
  const MirroredModel model = Run();
  ASSERT_EQ(seen.size(), 2u) << "only what the server publishes";
  EXPECT_EQ(seen[0].Name, "CVAi64hd.ini");
  EXPECT_EQ(seen[0].Bytes, ReadFile(sourceDir_.Path() + "/softwupd/CVAi64hd.ini"));
  EXPECT_FALSE(seen[0].Signature.has_value());
  // An optional without a value is unequal to any string, so this also proves that a signature was
  // passed on.
  EXPECT_EQ(seen[1].Signature, signature);
  const auto& refused = Descriptor(model, "CV110.ini");
  EXPECT_EQ(refused.State, DescriptorState::Failed);
  EXPECT_EQ(refused.Error, "signature does not verify");
  EXPECT_FALSE(fs::exists(kit_ + "/CV110.ini") || fs::exists(kit_ + "/CV110.ini.minisig"));
  ASSERT_EQ(model.Archives.size(), 1u) << "a refused descriptor's archives are not fetched";
  EXPECT_EQ(model.Archives[0].Archive.Descriptor, "CVAi64hd.ini");
  EXPECT_EQ(model.Archives[0].State, ArchiveState::Fetched);
}

TEST_F(MirrorChecksTest, TheArchiveCheckSeesTheCompletePieceAndThenTheKeptFile) {
  // The check's arguments are copied, and whole is worked out during the call, because the piece
  // may be renamed or removed before the test looks at it.
  struct Call {
    MirrorArchive archive;
    std::string file;
    bool whole;
  };
  std::vector<Call> calls;
  bool refuse = true;
  options_.Checks.Archive = [&](const MirrorArchive& archive, const std::string& file) {
    // The comparison is always with the application's archive, so whole says something only for
    // that call; for os420.zip it is simply false.
    calls.push_back({archive, file, ReadFile(file) == ReadFile(source_.ArchivePath(test::kCallvaultApp))});
    if (refuse && archive.Descriptor == "CV110.ini") throw std::runtime_error("SHA-256 differs");
  };
  MirroredModel model = Run();
  ASSERT_EQ(calls.size(), 2u);
  // Refers into calls and is valid only until the clear() further down.
  const Call& app = calls[1];
  EXPECT_EQ(app.archive.Descriptor, "CV110.ini");
  EXPECT_EQ(app.archive.DescriptorPath, kit_ + "/CV110.ini");
  EXPECT_EQ(app.archive.FileSection, "Archive");
  EXPECT_EQ(app.archive.Source, server_->Url("files/app610.zip"));
  EXPECT_EQ(app.archive.Target, "%MAIN_DIR%\\app610.zip");
  EXPECT_EQ(app.archive.Path, kit_ + "/app610.zip");
  // The check is given the piece under its .part name, so a refused download never gets the final
  // name in the kit.
  EXPECT_EQ(app.file, kit_ + "/app610.zip.part");
  EXPECT_TRUE(app.whole);
  ASSERT_EQ(model.Archives.size(), 2u);
  EXPECT_EQ(model.Archives[1].State, ArchiveState::Failed);
  EXPECT_EQ(model.Archives[1].Error, "SHA-256 differs");
  EXPECT_FALSE(fs::exists(kit_ + "/app610.zip") || fs::exists(kit_ + "/app610.zip.part"));

  // Accepted now: fetched; on the next run the kept file is checked in place.
  refuse = false;
  calls.clear();
  model = Run();
  // os420.zip passed its check in the first run and is still in the kit; the refused app610.zip
  // left nothing behind, so it alone is downloaded again.
  EXPECT_EQ(model.Archives[0].State, ArchiveState::Unchanged);
  EXPECT_EQ(model.Archives[1].State, ArchiveState::Fetched);
  calls.clear();
  model = Run();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].file, kit_ + "/app610.zip");
  EXPECT_EQ(model.Archives[1].State, ArchiveState::Unchanged);

  // A kept file the check refuses is fetched again.
  refuse = true;
  calls.clear();
  model = Run();
  // Three calls: one for os420.zip, one for the kept app610.zip, which is refused, and one for the
  // new piece, which is refused too. The refused piece does not displace the kept file.
  EXPECT_EQ(calls.size(), 3u) << "os420.zip in place; app610.zip in place, then as a piece";
  EXPECT_EQ(model.Archives[1].State, ArchiveState::Failed);
  EXPECT_TRUE(fs::exists(kit_ + "/app610.zip")) << "the older file stays as it was";
}

TEST_F(MirrorChecksTest, ASignatureTheServerNoLongerHasGoesWithIt) {
  const std::string signaturePath = sourceDir_.Path() + "/softwupd/CV110.ini.minisig";
  WriteFile(signaturePath, "untrusted comment: test\nRWQ\n");
  // The model returned by Run is a temporary that lasts to the end of this statement, long enough
  // to read Signed through the reference.
  EXPECT_TRUE(Descriptor(Run(), "CV110.ini").Signed);
  EXPECT_TRUE(fs::exists(kit_ + "/CV110.ini.minisig"));
  fs::remove(signaturePath);
  // Kept in a variable because the reference taken from it is used in several statements below.
  const auto summary = Run();
  const auto& descriptor = Descriptor(summary, "CV110.ini");
  EXPECT_FALSE(descriptor.Signed);
  EXPECT_EQ(descriptor.State, DescriptorState::Fetched);
  // The copy in the kit was written by the first run, so the second run has to delete it; merely
  // not downloading a signature would leave the old one there.
  EXPECT_FALSE(fs::exists(kit_ + "/CV110.ini.minisig"));
}

}  // namespace
}  // namespace devlift
