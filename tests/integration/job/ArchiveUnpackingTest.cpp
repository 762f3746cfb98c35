// An archive unpacked while its members are uploaded: members come out in
// order and whole, the digest is of the file they came from, a fault or a
// stop mid-way leaves nothing half-written under a member's name, and a
// second archive waits for the first where they share a name.
#include "job/UnpackArchive.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>

#include "signing/Sha256.h"
#include "support/LocalUpdateSource.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace devlift::test {
namespace {

// Zip encrypts with this and Start opens with it, so the two must stay the same. Craft makes plain
// archives, so the case that uses one builds its ArchiveUnpacking by hand.
constexpr char kPassword[] = "marsh_lotuskeys";

// GoogleTest builds a new fixture for each test, so dir_ with its archives and Data folder is not
// shared between tests. The rows of the fault table do share one fixture, which is why their loop
// empties Data before each row.
class ArchiveUnpackingTest : public ::testing::Test {
 public:  // the table's cases reach these through the fixture
  std::string Data() const { return dir_.Path() + "/Data"; }

  // The Data folder has to be there before the unpacking begins, so it is made first. A gate in
  // after comes from another unpacking's Done() and holds this one back while the two share a
  // name; null means there is no archive to wait for.
  std::unique_ptr<ArchiveUnpacking> Start(const std::string& archive,
                                          std::shared_ptr<ArchiveUnpacking::Gate> after = nullptr) {
    fs::create_directories(Data());
    return std::make_unique<ArchiveUnpacking>(OpenArchiveToRead(archive), archive, kPassword, Data(), std::move(after));
  }

  std::string Zip(const std::string& name, const std::vector<ArchiveMember>& members) {
    const std::string path = dir_.Path() + "/" + name;
    MakeZip(path, members, kPassword);
    return path;
  }

  // craft_zip.py's archive of the members it describes (plain, not encrypted).
  std::string Craft(const std::string& name, const std::string& members) {
    const std::string path = dir_.Path() + "/" + name;
    // The check is an EXPECT because GoogleTest's ASSERT macros cannot be used in a function that
    // returns a value. After a failed script the path is still returned, and the caller goes on to
    // fail at opening or listing it.
    const RunResult crafted =
        RunProgram({Python(), SourceDir() + "/tests/integration/archive/craft_zip.py", path, members});
    EXPECT_EQ(crafted.ExitCode, 0) << crafted.Err;
    return path;
  }

  // Every file in the Data folder must be one of members, whole; no part file stays behind.
  void ExpectOnlyWholeMembers(const std::vector<ArchiveMember>& members) {
    // No folder at all counts as nothing written and passes. A member that is absent passes too,
    // since a stop may come before it was written; a test that needs every member must check that
    // itself.
    if (!fs::exists(Data())) return;
    for (const auto& entry : fs::recursive_directory_iterator(Data())) {
      if (!entry.is_regular_file()) continue;
      // The path is taken relative to Data so that a member in a subfolder compares equal to its
      // archive name, as with "sub/last.cfg".
      const std::string name = fs::relative(entry.path(), Data()).string();
      const auto member = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.Name == name; });
      ASSERT_NE(member, members.end()) << "a stray file is left: " << name;
      // The comparison sits inside EXPECT_TRUE so that a mismatch prints the member's name and not
      // megabytes of content.
      EXPECT_TRUE(ReadFile(entry.path()) == member->Content) << name << " is there but not whole";
    }
  }

  std::string Sha256Of(const std::string& path) {
    const int fd = OpenArchiveToRead(path);
    std::string digest = Sha256OfFile(fd, path);
    ::close(fd);
    return digest;
  }

  TempDir dir_;
  // Passed where a wait must not be aborted: it stays false, so the wait can end only by a result
  // or an error.
  const std::atomic<bool> never_{false};
};

std::vector<ArchiveMember> BigMembers() {
  std::vector<ArchiveMember> members;
  // Sizes run from 3145728 bytes for part0.bin to 3150728 for part5.bin. Each differs in length
  // and content, so swapped or cut members show up, and together they keep the unpacking busy long
  // enough to be stopped in the middle.
  for (unsigned i = 0; i < 6; ++i)
    members.push_back({"part" + std::to_string(i) + ".bin", RandomBytes((3u << 20) + i * 1000, i + 1)});
  members.push_back({"sub/last.cfg", "end\n"});
  return members;
}

TEST_F(ArchiveUnpackingTest, MembersComeOutWholeInOrderWithTheDigestOfTheirFile) {
  const auto members = BigMembers();
  const std::string archive = Zip("big.zip", members);
  auto unpacking = Start(archive);
  const UnpackedArchive* listing = unpacking->Listing(never_);
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->ArchiveSha256, Sha256Of(archive));
  ASSERT_EQ(listing->Members.size(), members.size());
  for (size_t i = 0; i < members.size(); ++i) {
    EXPECT_EQ(listing->Members[i].FileName, members[i].Name);
    ASSERT_TRUE(unpacking->WaitFor(i, never_));
    // Whole the moment it is given out, whatever the members behind it are doing.
    EXPECT_TRUE(ReadFile(Data() + "/" + members[i].Name) == members[i].Content) << members[i].Name;
  }
  // The object is destroyed before the folder is walked, so a part file found afterwards is a
  // leftover and not work in progress.
  unpacking.reset();
  ExpectOnlyWholeMembers(members);
}

// Each row names the fault that would be seen if it failed, and SCOPED_TRACE prints that text. An
// ASSERT inside a row's lambda returns from that lambda alone, so the later rows still run.
TEST_F(ArchiveUnpackingTest, AFaultOrAStopMidWayLeavesNoMemberHalfWritten) {
  struct Case {
    const char* fault;
    std::function<void(ArchiveUnpackingTest&)> run;
  } cases[] = {
      {"a member whose CRC fails while the one before it is taken is given out, or hangs the wait",
       [](ArchiveUnpackingTest& t) {
         const std::string archive = t.Craft(
             "crc.zip", R"([{"name": "first.bin", "byte": 7, "count": 3000000}, )"
                        R"({"name": "bad.bin", "byte": 9, "count": 2000000, "crc": 305419896, "method": "deflate"}, )"
                        R"({"name": "after.bin", "byte": 5, "count": 2000000}])");
         // Built directly because Start would pass kPassword to a plain archive. The Data folder
         // exists already, made by the loop below.
         auto unpacking = std::make_unique<ArchiveUnpacking>(OpenArchiveToRead(archive), archive, "", t.Data());
         ASSERT_TRUE(unpacking->Listing(t.never_));
         EXPECT_TRUE(unpacking->WaitFor(0, t.never_));
         // Index 2 is after.bin, which is itself intact, yet waiting for it must also fail and
         // name bad.bin: no member behind a damaged one is given out.
         for (size_t i : {1u, 2u}) {
           try {
             unpacking->WaitFor(i, t.never_);
             ADD_FAILURE() << "member " << i << " given out behind a damaged one";
           } catch (const ArchiveError& error) {
             EXPECT_NE(std::string(error.what()).find("member \"bad.bin\""), std::string::npos) << error.what();
           }
         }
         unpacking.reset();
         EXPECT_FALSE(fs::exists(t.Data() + "/bad.bin"));
         EXPECT_EQ(ReadFile(t.Data() + "/first.bin"), std::string(3000000, '\7'));
         // Extracted beside the damaged one it may be there, but only whole.
         if (fs::exists(t.Data() + "/after.bin")) {
           EXPECT_EQ(ReadFile(t.Data() + "/after.bin"), std::string(2000000, '\5'));
         }
       }},
      {"a stop right after the listing leaves a part file or a cut member, or hangs",
       [](ArchiveUnpackingTest& t) {
         const auto members = BigMembers();
         auto unpacking = t.Start(t.Zip("stop.zip", members));
         ASSERT_TRUE(unpacking->Listing(t.never_));
         // Destroying the object is the stop under test. It comes while the large members are
         // probably still being written, and it must return rather than hang.
         unpacking.reset();
         t.ExpectOnlyWholeMembers(members);
       }},
      {"an abort while a member is unpacked does not end the wait",
       [](ArchiveUnpackingTest& t) {
         const auto members = BigMembers();
         auto unpacking = t.Start(t.Zip("abort.zip", members));
         const std::atomic<bool> aborted{true};
         // Seven members give index 5, part5.bin, with five large ones ahead of it, so it is
         // unlikely to be ready when the wait begins.
         const size_t late = members.size() - 2;
         // The flag is set before the call, so either result is allowed: false for an aborted
         // wait, or true if the member was already there, and then it must be whole.
         if (unpacking->WaitFor(late, aborted)) {
           EXPECT_TRUE(ReadFile(t.Data() + "/" + members[late].Name) == members[late].Content);
         }
         unpacking.reset();
         t.ExpectOnlyWholeMembers(members);
       }},
      {"a wrong password is listed, or writes a member",
       [](ArchiveUnpackingTest& t) {
         const std::string archive = t.Zip("other.zip", {{"a.bin", "a"}});
         fs::create_directories(t.Data());
         // The constructor stands outside the try block, so the wrong password has to surface from
         // Listing; thrown any earlier, it would escape the case.
         ArchiveUnpacking unpacking(OpenArchiveToRead(archive), archive, "not-the-password", t.Data());
         try {
           unpacking.Listing(t.never_);
           ADD_FAILURE() << "a wrong password listed";
         } catch (const ArchiveError& error) {
           EXPECT_NE(std::string(error.what()).find("wrong password"), std::string::npos) << error.what();
         }
         EXPECT_FALSE(fs::exists(t.Data() + "/a.bin"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    fs::remove_all(Data());
    fs::create_directories(Data());
    c.run(*this);
  }
}

TEST_F(ArchiveUnpackingTest, TheSecondArchiveWritesOverASharedNameOnlyOnceTheFirstIsReleased) {
  // Only shared.cfg is in both archives, with different content, so reading it tells which archive
  // wrote last.
  const std::string first = Zip("first.zip", {{"shared.cfg", "first"}, {"os.bin", RandomBytes(100000, 3)}});
  const std::string second = Zip("second.zip", {{"app.bin", RandomBytes(100000, 4)}, {"shared.cfg", "second"}});
  auto os = Start(first);
  auto app = Start(second, os->Done());
  os->WaitForAll();
  // The listing must be available while the second archive is still held back; only its writing
  // waits.
  ASSERT_TRUE(app->Listing(never_));
  // The first archive's upload still reads its members: the second may not touch them.
  EXPECT_EQ(ReadFile(Data() + "/shared.cfg"), "first");
  // app.bin is not shared and stands before shared.cfg in its archive, so its absence shows that
  // the whole archive waits and not just the member in conflict.
  EXPECT_FALSE(fs::exists(Data() + "/app.bin")) << "the second archive started before the first was released";
  // Having unpacked everything is not enough to let the second archive go on; the first has to be
  // released. Waiting for all of app before this call would block.
  os->Release();
  app->WaitForAll();
  EXPECT_EQ(ReadFile(Data() + "/shared.cfg"), "second");

  // Without a shared name the second goes on beside the first.
  fs::remove_all(Data());
  const std::string third = Zip("third.zip", {{"other.bin", "o"}});
  auto again = Start(first);
  // Nothing releases again before the wait below, so if next were held back despite having no
  // shared name, the test would hang there rather than fail an expectation.
  auto next = Start(third, again->Done());
  next->WaitForAll();
  EXPECT_EQ(ReadFile(Data() + "/other.bin"), "o");
}

}  // namespace
}  // namespace devlift::test
