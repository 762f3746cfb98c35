// The build stamps its programs with the project's version; the tool that
// does it re-stamps any copy. Needs the built programs (DEVLIFT_BIN_DIR).
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/TestSupport.h"
#include "version/VersionInfo.h"

namespace devlift {
namespace {

using test::BinDir;
using test::RunProgram;
using test::TempDir;

// The VERSION of project() in the top CMakeLists.txt.
std::string ProjectVersion() {
  // match keeps iterators into text, so the file's content needs a named string that outlives it;
  // match[1] is copied out on return.
  std::smatch match;
  const std::string text = test::ReadFile(test::SourceDir() + "/CMakeLists.txt");
  // The capture ends at the first character that is neither digit nor dot: "project(Devlift
  // VERSION 1.4.2 LANGUAGES CXX)" gives "1.4.2". No match gives an empty string for the caller to
  // check.
  if (!std::regex_search(text, match, std::regex(R"(project\(Devlift VERSION ([0-9.]+))"))) return "";
  return match[1];
}

TEST(VersionStamp, BuiltProgramCarriesTheProjectVersion) {
  const std::string version = ProjectVersion();
  // Stops here when the pattern found nothing, so the stamps below are not compared with an empty
  // version.
  ASSERT_FALSE(version.empty());
  const std::string program = BinDir() + "/devlift-cli";
  ASSERT_TRUE(std::filesystem::exists(program)) << program;
  EXPECT_EQ(ReadVersionInfoString(program, "FileVersion"), version);
  EXPECT_FALSE(ReadVersionInfoString(program, "LegalCopyright").empty());
  EXPECT_EQ(RunProgram({program, "--version"}).Out, version + "\n") << "the program reads its own file";
}

TEST(VersionStamp, ToolRestampsACopy) {
  TempDir dir;
  const std::string copy = dir / "devlift-cli";
  // Stamping a copy leaves the built program as it is for the other tests that read its version.
  std::filesystem::copy_file(BinDir() + "/devlift-cli", copy);
  auto stamp = RunProgram({BinDir() + "/devlift-verblock", "--write", copy, "--file-version", "3.0.0.2", "--copyright",
                           "Copyright (c) test"});
  ASSERT_EQ(stamp.ExitCode, 0) << stamp.Err;
  EXPECT_EQ(ReadVersionInfoString(copy, "FileVersion"), "3.0.0.2");
  EXPECT_EQ(ReadVersionInfoString(copy, "LegalCopyright"), "Copyright (c) test");
  EXPECT_EQ(RunProgram({copy, "--version"}).Out, "3.0.0.2\n") << "the copy still runs and reports its new version";

  // Nothing creates "absent" in the fresh folder, so the tool has no file to stamp and must report
  // that.
  auto missing = RunProgram({BinDir() + "/devlift-verblock", "--write", dir / "absent", "--file-version", "1"});
  EXPECT_EQ(missing.ExitCode, 1);
  EXPECT_NE(missing.Err.find("cannot write the version block"), std::string::npos);
}

}  // namespace
}  // namespace devlift
