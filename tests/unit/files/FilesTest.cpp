// The shared write-then-rename store: what a folder others can write may
// hold beside the file must neither redirect nor block the write.
#include "files/Files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "support/TestSupport.h"

namespace devlift::test {
namespace {

namespace fs = std::filesystem;

// Sorted, because directory_iterator gives entries in no set order and the callers compare whole
// lists. Hidden names are listed too, so a leftover temporary piece shows up whatever it is
// called.
std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(StoreIfChanged, APlantedPieceNeitherRedirectsNorBlocksTheWrite) {
  struct Case {
    const char* name;
    // Plants something at the name a fixed piece would take ("sig.part").
    std::function<void(const TempDir& folder, const TempDir& outside)> plant;
  } cases[] = {
      {.name = "a symbolic link to a file outside",
       .plant = [](const TempDir& folder,
                   const TempDir& outside) { fs::create_symlink(outside / "victim", folder / "sig.part"); }},
      {.name = "a symbolic link to a missing file outside",
       .plant = [](const TempDir& folder,
                   const TempDir& outside) { fs::create_symlink(outside / "new", folder / "sig.part"); }},
      {.name = "a leftover folder",
       .plant = [](const TempDir& folder, const TempDir&) { fs::create_directory(folder / "sig.part"); }},
      {.name = "a leftover read-only piece",
       .plant =
           [](const TempDir& folder, const TempDir&) {
             // Content and a read-only mode together make this piece fail a plain reopen for
             // writing, unless the test runs as root.
             WriteFile(folder / "sig.part", "old piece");
             fs::permissions(folder / "sig.part", fs::perms::owner_read);
           }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder, outside;
    WriteFile(outside / "victim", "untouched");
    c.plant(folder, outside);
    // Taken after planting, so the expected listing below is the planted entry plus "sig" and
    // nothing else: the plant must survive and no temporary name may remain.
    const auto before = NamesIn(folder.Path());

    EXPECT_TRUE(StoreIfChanged(folder / "sig", "signature\n"));

    EXPECT_EQ(ReadFile(folder / "sig"), "signature\n");
    EXPECT_EQ(ReadFile(outside / "victim"), "untouched");
    // Only the dangling link points at "new". Opening that link with creation allowed would make
    // the file outside, which the victim check above cannot notice.
    EXPECT_FALSE(Exists(outside / "new")) << "the write followed the link out of the folder";
    auto after = before;
    after.push_back("sig");
    std::sort(after.begin(), after.end());
    EXPECT_EQ(NamesIn(folder.Path()), after) << "a piece was left behind";
  }
}

TEST(StoreIfChanged, WritesOnlyWhatChangedAndReplacesALinkNotItsTarget) {
  TempDir folder, outside;
  WriteFile(folder / "sig", "same");
  // The return value tells whether a write took place: equal content gives false, and both the new
  // "sig" above and the replaced link below give true.
  EXPECT_FALSE(StoreIfChanged(folder / "sig", "same"));

  WriteFile(outside / "victim", "untouched");
  fs::create_symlink(outside / "victim", folder / "link");
  EXPECT_TRUE(StoreIfChanged(folder / "link", "new"));
  // A rename over a link replaces the link itself, so the name must now be a regular file while
  // the old target keeps its bytes.
  EXPECT_FALSE(fs::is_symlink(folder / "link"));
  EXPECT_EQ(ReadFile(folder / "link"), "new");
  EXPECT_EQ(ReadFile(outside / "victim"), "untouched");
}

TEST(StoreIfChanged, AFolderThatCannotBeWrittenRaisesNamingThePath) {
  TempDir folder;
  try {
    // The missing parent folder is not created on the way; the store throws, and the message must
    // hold the full path so that a user can tell which file failed.
    StoreIfChanged(folder / "missing/sig", "x");
    FAIL() << "stored into a folder that does not exist";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find(folder / "missing/sig"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace devlift::test
