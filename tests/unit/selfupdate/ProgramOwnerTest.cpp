// Who replaces a copy of the program: the program itself through FileCopy,
// or the package manager that installed it.
#include "selfupdate/ProgramOwner.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace devlift {
namespace {

using test::TempDir;
using test::WriteFile;

// Gives the enum a readable form, so that a failed comparison prints an owner's name. Whatever is
// not Program reads as PackageManager, so a further enumerator would need a text of its own here
// to be told apart.
const char* Name(ProgramOwner owner) { return owner == ProgramOwner::Program ? "Program" : "PackageManager"; }

// The detour row shows that the path is resolved before it is judged: /opt/../usr/bin/ starts with
// /opt but ends up as /usr/bin/. The last two rows rest on the machine that runs the test having
// no FileCopy in those folders.
TEST(ProgramOwner, FoldersUnderUsrBelongToThePackageManagerWhateverLiesThere) {
  struct Case {
    const char* fault;
    const char* folder;
    ProgramOwner expected;
  } cases[] = {
      {.fault = "the packaged programs' folder", .folder = "/usr/bin/", .expected = ProgramOwner::PackageManager},
      {.fault = "without a final separator", .folder = "/usr/bin", .expected = ProgramOwner::PackageManager},
      {.fault = "a library folder of a package",
       .folder = "/usr/lib/devlift/",
       .expected = ProgramOwner::PackageManager},
      {.fault = "a detour that ends under /usr",
       .folder = "/opt/../usr/bin/",
       .expected = ProgramOwner::PackageManager},
      // /usr/local is the administrator's, and without FileCopy there it is
      // still not ours: both rules must agree on it.
      {.fault = "the administrator's own prefix without FileCopy",
       .folder = "/usr/local/bin/",
       .expected = ProgramOwner::PackageManager},
      {.fault = "a name that only begins like usr, without FileCopy",
       .folder = "/usrdata/nothing-here/",
       .expected = ProgramOwner::PackageManager},
  };
  // One side is a std::string so that the characters are compared; two const char* values would be
  // compared as pointers.
  for (const auto& c : cases)
    EXPECT_EQ(Name(ProgramOwnerOf(c.folder)), std::string(Name(c.expected))) << c.fault << ": " << c.folder;
}

// Three states of one folder follow each other: nothing beside the program, then a folder named
// FileCopy, then a regular file of that name. Only the last makes the program its own replacer.
TEST(ProgramOwner, FileCopyBesideTheProgramMakesItsOwnCopyReplaceable) {
  TempDir program;
  EXPECT_EQ(ProgramOwnerOf(program.Path() + "/"), ProgramOwner::PackageManager) << "no FileCopy beside the program";

  std::filesystem::create_directory(program / "FileCopy");
  EXPECT_EQ(ProgramOwnerOf(program.Path() + "/"), ProgramOwner::PackageManager)
      << "a folder named FileCopy is no helper";

  // The folder has to go first, since a file cannot be written under a name that a folder holds.
  std::filesystem::remove(program / "FileCopy");
  WriteFile(program / "FileCopy", "helper");
  EXPECT_EQ(ProgramOwnerOf(program.Path() + "/"), ProgramOwner::Program) << "a build folder or a user's own copy";
  EXPECT_EQ(ProgramOwnerOf(program.Path()), ProgramOwner::Program) << "the folder named without a final separator";
}

TEST(ProgramOwner, TheUserIsToldToUseThePackageManagerAndWhichVersionWaits) {
  EXPECT_EQ(PackageManagerUpdateText("9.9.9.9"),
            "This copy of Devlift was installed by the package manager; update it with the package manager. "
            "Version 9.9.9.9 is available.");
  // Without a version the whole second sentence is dropped, together with the blank before it.
  EXPECT_EQ(PackageManagerUpdateText(""),
            "This copy of Devlift was installed by the package manager; update it with the package manager.")
      << "no version on offer names none";
}

}  // namespace
}  // namespace devlift
