// Job logs and events files: what is already at the name must neither
// redirect the write nor lose a byte of a file that is not the program's.
#include "files/PrivateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "support/TestSupport.h"

namespace devlift::test {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a link left at the path would report its own mode and not that of its target. The
// mask 07777 keeps the setuid, setgid and sticky bits as well, so a comparison with 0600 also
// fails on any stray special bit.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Takes over the descriptor and closes it after the write. It returns void because the ASSERT
// macros of GoogleTest leave the function with a plain return.
void WriteThrough(int fd, const std::string& bytes) {
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

TEST(PrivateFile, NewFilesAre0600InNew0700FoldersAndExistingOnesAreTightened) {
  // Neither "a" nor "a/b" exists yet, so the first open has to create both levels, each with mode
  // 0700.
  TempDir dir;
  const std::string folder = dir / "a/b";
  WriteThrough(OpenPrivateFile(folder, "new.log", PrivateOpen::Truncate), "x");
  EXPECT_EQ(ModeOf(dir / "a"), 0700u);
  EXPECT_EQ(ModeOf(folder), 0700u);
  EXPECT_EQ(ModeOf(folder + "/new.log"), 0600u);

  WriteFile(folder + "/open.log", "old\n");
  // Starts from 0644 to show that opening an existing file narrows its mode to 0600, while Append
  // keeps the old bytes in front of the new ones.
  fs::permissions(folder + "/open.log", fs::perms(0644));
  WriteThrough(OpenPrivateFile(folder, "open.log", PrivateOpen::Append), "new\n");
  EXPECT_EQ(ModeOf(folder + "/open.log"), 0600u);
  EXPECT_EQ(ReadFile(folder + "/open.log"), "old\nnew\n");

  WriteThrough(OpenPrivateFile(folder, "open.log", PrivateOpen::Truncate), "only\n");
  EXPECT_EQ(ReadFile(folder + "/open.log"), "only\n");

  // A folder that was there keeps its mode: it may be shared on purpose.
  fs::permissions(dir / "a", fs::perms(0755));
  WriteThrough(OpenPrivateFile(folder, "again.log", PrivateOpen::Truncate), "");
  EXPECT_EQ(ModeOf(dir / "a"), 0755u);
}

// Each case plants one obstacle, then opens "events" in the folder. The open must throw with the
// exact reason, and the files outside must stay as they were.
TEST(PrivateFile, WhatIsNotTheUsersOwnFileIsRefusedUntouched) {
  struct Case {
    const char* name;
    // Plants something at folder/name (or at folder itself); false: cannot here.
    std::function<bool(const std::string& folder, const std::string& outside)> plant;
    bool atFolder;  // the folder is what is refused
    // "Is a directory" is the system's own text for EISDIR; the other reasons are worded by the
    // program.
    std::string why;
  } cases[] = {
      {"a link to a file",
       [](const std::string& folder, const std::string& outside) {
         fs::create_symlink(outside + "/victim", folder + "/events");
         return true;
       },
       false, "it is a symbolic link"},
      {"a dangling link",
       [](const std::string& folder, const std::string& outside) {
         fs::create_symlink(outside + "/created", folder + "/events");
         return true;
       },
       false, "it is a symbolic link"},
      {"a folder",
       [](const std::string& folder, const std::string&) { return fs::create_directory(folder + "/events"); }, false,
       "Is a directory"},
      {"another user's file",
       [](const std::string& folder, const std::string&) {
         WriteFile(folder + "/events", "theirs\n");
         // Everyone may write this file, so its mode gives no ground for refusal and the owner has
         // to decide.
         fs::permissions(folder + "/events", fs::perms(0666));
         return ::chown((folder + "/events").c_str(), 65534, 65534) == 0;
       },
       false, "it belongs to another user"},
      {"the folder is a link",
       [](const std::string& folder, const std::string& outside) {
         // The still empty folder is removed first, because a link cannot be created at a name
         // that is taken.
         fs::remove(folder);
         fs::create_symlink(outside, folder);
         return true;
       },
       true, "it is a symbolic link"},
      {"the folder is a file",
       [](const std::string& folder, const std::string&) {
         fs::remove(folder);
         WriteFile(folder, "not a folder");
         return true;
       },
       true, "it is not a folder"},
  };
  // Both modes run against every obstacle, since they would do different harm: truncating empties
  // a victim, while appending adds to it.
  for (const auto how : {PrivateOpen::Truncate, PrivateOpen::Append})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (how == PrivateOpen::Append ? ", appending" : ", truncating"));
      TempDir dir, outside;
      const std::string folder = dir / "logs";
      fs::create_directory(folder);
      WriteFile(outside / "victim", "keep me\n");
      // Without root, chown to 65534 fails and the plant returns false, so this case is skipped
      // and not counted as a failure.
      if (!c.plant(folder, outside.Path())) continue;  // only root can give a file away
      try {
        ::close(OpenPrivateFile(folder, "events", how));
        ADD_FAILURE() << "opened";
      } catch (const PrivateFileError& error) {
        EXPECT_EQ(error.Why(), c.why);
        // The message names the thing refused: the folder itself for the last two cases, otherwise
        // the file in it.
        EXPECT_EQ(std::string(error.what()),
                  "cannot write " + (c.atFolder ? folder : folder + "/events") + ": " + c.why);
      }
      EXPECT_EQ(ReadFile(outside / "victim"), "keep me\n");
      EXPECT_FALSE(Exists(outside / "created"));
      // When the folder is a link, following it would create "events" in the outside folder.
      EXPECT_FALSE(Exists(outside / "events"));
      if (std::string(c.name) == "another user's file") {
        EXPECT_EQ(ReadFile(folder + "/events"), "theirs\n");
      }
    }
}

}  // namespace
}  // namespace devlift::test
