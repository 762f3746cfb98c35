// The file-copy program's command line, and starting a program detached.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/EnvGuard.h"
#include "support/TestSupport.h"
#include "updater/FileCopyCommand.h"

namespace devlift {
namespace {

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
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  std::string exe(self, static_cast<size_t>(n));
  EXPECT_EQ(path, exe.substr(0, exe.rfind('/') + 1) + "FileCopy");
}

bool WaitForFile(const std::string& path) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (access(path.c_str(), F_OK) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(StartDetached, PiecesReachTheProgramVerbatimAndNoChildStaysBehind) {
  test::TempDir dir;
  const std::string out = dir / "args.txt";
  const std::string pwned = dir / "pwned";
  // Writes its arguments one a line, then renames the file into place so the
  // test never reads it half-written.
  const std::string script =
      "import os, sys\n"
      "open(sys.argv[1] + '.tmp', 'w').write('\\n'.join(sys.argv[2:]))\n"
      "os.rename(sys.argv[1] + '.tmp', sys.argv[1])\n";
  const std::vector<std::string> hostile = {R"(a"b)", "$HOME", "; touch " + pwned, "`touch " + pwned + "`",
                                            "with blank"};
  std::vector<std::string> args{"-c", script, out};
  args.insert(args.end(), hostile.begin(), hostile.end());

  ASSERT_TRUE(StartDetached(test::Python(), args));
  // The program is a grandchild adopted elsewhere: nothing of ours to reap.
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  ASSERT_TRUE(WaitForFile(out));
  std::string expected;
  for (size_t i = 0; i < hostile.size(); ++i) expected += (i ? "\n" : "") + hostile[i];
  EXPECT_EQ(test::ReadFile(out), expected);
  EXPECT_NE(access(pwned.c_str(), F_OK), 0) << "a shell interpreted an argument";
}

TEST(StartDetached, TheProgramGetsOurEnvironmentWithoutTheDevicePassword) {
  test::TempDir dir;
  const std::string out = dir / "environment.txt";
  const std::string script =
      "import os, sys\n"
      "open(sys.argv[1] + '.tmp', 'w').write('\\n'.join(k + '=' + v for k, v in os.environ.items()))\n"
      "os.rename(sys.argv[1] + '.tmp', sys.argv[1])\n";
  const test::EnvGuard env({{"DEVLIFT_PASSWORD", "Pw-7f3q-secret"}, {"DEVLIFT_TEST_MARK", "kept"}});
  ASSERT_TRUE(StartDetached(test::Python(), {"-c", script, out}));
  ASSERT_TRUE(WaitForFile(out));
  const std::string environment = test::ReadFile(out);
  EXPECT_NE(environment.find("DEVLIFT_TEST_MARK=kept"), std::string::npos) << environment;
  EXPECT_EQ(environment.find("Pw-7f3q-secret"), std::string::npos) << environment;
  EXPECT_EQ(environment.find("DEVLIFT_PASSWORD"), std::string::npos) << environment;
}

TEST(StartDetached, MissingProgramIsReportedAsNotStarted) {
  test::TempDir dir;
  EXPECT_FALSE(StartDetached(dir / "FileCopy", {"-id", "1"}));
  EXPECT_FALSE(StartDetached(dir.Path(), {}));  // a folder is not a program
}

}  // namespace
}  // namespace devlift
