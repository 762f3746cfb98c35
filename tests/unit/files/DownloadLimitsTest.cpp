/*
 * Checks the byte limit derived from a download's stated size, and the refusal to go on when the
 * file system of the target folder, measured here with statvfs as well, has less room than needed.
 */
#include "files/DownloadLimits.h"

#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/TestSupport.h"

namespace devlift {
namespace {

TEST(DownloadLimits, AStatedSizeAllowsAHundredthAndAtLeast64KiBMore) {
  struct Case {
    // A hundredth of 6553600 is exactly 65536, so both margins meet there; above it the hundredth
    // counts, rounded down, as 2147483647 gains 21474836. Zero and negative sizes give 0, without
    // the margin.
    int64_t stated;
    uint64_t limit;
  } cases[] = {
      {0, 0},
      {-5, 0},
      {1, 1 + 65536},
      {1000, 1000 + 65536},
      {6553600, 6553600 + 65536},
      {10'000'000, 10'100'000},
      {2147483647, 2147483647ull + 21474836ull},
  };
  for (const auto& c : cases) EXPECT_EQ(DownloadLimit(c.stated), c.limit) << c.stated;
}

TEST(DownloadLimits, FreeSpaceIsMeasuredOnTheFoldersFileSystem) {
  test::TempDir folder;
  struct statvfs room {};
  ASSERT_EQ(statvfs(folder.Path().c_str(), &room), 0);
  const uint64_t free = static_cast<uint64_t>(room.f_bavail) * room.f_frsize;
  EXPECT_NO_THROW(RequireFreeSpace(folder.Path(), 0, "a.zip"));
  EXPECT_NO_THROW(RequireFreeSpace(folder.Path(), 1, "a.zip"));
  EXPECT_NO_THROW(RequireFreeSpace(folder.Path() + "/missing", free * 4 + (1ull << 40), "a.zip"))
      << "a folder whose room cannot be told is left to the write";
  try {
    // The added 1 TiB keeps the request too large even when free is 0 or other programs release
    // room meanwhile.
    RequireFreeSpace(folder.Path(), free * 4 + (1ull << 40), "os420.zip");
    ADD_FAILURE() << "more than the file system holds";
  } catch (const std::runtime_error& error) {
    const std::string text = error.what();
    EXPECT_EQ(text.rfind("Not enough free space for os420.zip in " + folder.Path() + ": it needs ", 0), 0u) << text;
    EXPECT_NE(text.find(" are free"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace devlift
