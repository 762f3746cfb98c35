// The file-copy program's command line, and where the program lies.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "updater/FileCopyCommand.h"

namespace devlift {
namespace {

// The program path and its -u form a single argument after -p, even when the path has blanks. The
// text form wraps that piece and the targets in quotes and leaves their characters as they are;
// the argument list carries the same pieces without quotes.
TEST(FileCopyCommand, TextAndArgumentsHoldTheSamePiecesInOrder) {
  struct Case {
    const char* name;
    long pid;
    std::string exe;
    std::vector<std::string> targets;
    std::string text;
  };
  const Case cases[] = {
      {"pieces without targets", 321, "/opt/devlift/devlift", {}, R"(-id 321 -p "/opt/devlift/devlift -u")"},
      {"one target after -f in quotes",
       321,
       "/opt/devlift/devlift",
       {"/home/tech/.config/Merolux/Updates/devlift"},
       R"(-id 321 -p "/opt/devlift/devlift -u" -f "/home/tech/.config/Merolux/Updates/devlift")"},
      {"targets out of list order",
       7,
       "/a/app",
       {"/a/app", "/a/help.html", "/b/c"},
       R"(-id 7 -p "/a/app -u" -f "/a/app" -f "/a/help.html" -f "/b/c")"},
      {"program path with blanks quoted apart from -u",
       42,
       "/opt/my tools/app",
       {"/x y/z"},
       R"(-id 42 -p "/opt/my tools/app -u" -f "/x y/z")"},
      {"quote or $ in a path escaped or changed",
       1,
       "/opt/$HOME/app",
       {R"(/tmp/a"b $(id).txt)"},
       R"(-id 1 -p "/opt/$HOME/app -u" -f "/tmp/a"b $(id).txt")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileCopyCommand command(c.pid, c.exe);
    // Built by hand beside the command, so a piece that is lost, split or reordered shows up even
    // if the text is right.
    std::vector<std::string> expectedArgs{"-id", std::to_string(c.pid), "-p", c.exe + " -u"};
    for (const auto& target : c.targets) {
      command.AddTarget(target);
      expectedArgs.push_back("-f");
      expectedArgs.push_back(target);
    }
    EXPECT_EQ(command.Text(), c.text);
    EXPECT_EQ(command.Arguments(), expectedArgs);
  }
}

TEST(FileCopyProgramPath, IsFileCopyBesideTheProgram) {
  std::string path = FileCopyProgramPath();
  char self[4096];
  // readlink adds no terminating zero, so the string below is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  std::string exe(self, static_cast<size_t>(n));
  // Keeping everything up to and including the last slash turns /a/b/test into /a/b/FileCopy. Only
  // the path is compared; the program need not exist there.
  EXPECT_EQ(path, exe.substr(0, exe.rfind('/') + 1) + "FileCopy");
}

}  // namespace
}  // namespace devlift
