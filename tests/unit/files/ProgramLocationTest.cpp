// Where the running program lies.
#include "files/ProgramLocation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace devlift {
namespace {

TEST(ExecutablePath, NamesThisProgram) {
  const std::string path = ExecutablePath();
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
  // The file name is appended with no separator between, so ProgramDirectory must end in one, as
  // in "/opt/tool/" + "tool".
  EXPECT_EQ(ProgramDirectory() + std::filesystem::path(path).filename().string(), path);
}

}  // namespace
}  // namespace devlift
