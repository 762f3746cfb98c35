// Starting a program detached: verbatim arguments, no shell, no zombie, no
// device password, and a clear answer when the program cannot start.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "secrets/DetachedStart.h"
#include "support/EnvGuard.h"
#include "support/TestSupport.h"

namespace devlift {
namespace {

// A detached program cannot be waited for, so its progress shows only in the files it makes.
// Checks every 20 ms and gives up after 30 seconds with false. The file's existence says nothing
// about its content, so the scripts must create it as their last step.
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
  // Each piece would change or run something if a shell saw it: a quote, a variable, a command
  // separator, backquotes and a blank that would split one argument in two.
  const std::vector<std::string> hostile = {R"(a"b)", "$HOME", "; touch " + pwned, "`touch " + pwned + "`",
                                            "with blank"};
  // With -c, Python takes the script out of the list, so sys.argv[1] is the output path and
  // sys.argv[2:] are the pieces to compare.
  std::vector<std::string> args{"-c", script, out};
  args.insert(args.end(), hostile.begin(), hostile.end());

  ASSERT_TRUE(StartDetached(test::Python(), args));
  // The program is a grandchild adopted elsewhere: nothing of ours to reap.
  errno = 0;
  // WNOHANG would give 0 for a child still running and a process id for one that has ended. Only
  // -1 with ECHILD means there is no child at all, so the test process must have no other children
  // here.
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
  // Must be in place before the start. The mark shows that the environment is passed on and not
  // simply emptied, which would also hide the password.
  const test::EnvGuard env({{"DEVLIFT_PASSWORD", "Pw-7f3q-secret"}, {"DEVLIFT_TEST_MARK", "kept"}});
  ASSERT_TRUE(StartDetached(test::Python(), {"-c", script, out}));
  ASSERT_TRUE(WaitForFile(out));
  const std::string environment = test::ReadFile(out);
  EXPECT_NE(environment.find("DEVLIFT_TEST_MARK=kept"), std::string::npos) << environment;
  // Searches for the value as well as the name, so a copy under another variable would be found
  // too.
  EXPECT_EQ(environment.find("Pw-7f3q-secret"), std::string::npos) << environment;
  EXPECT_EQ(environment.find("DEVLIFT_PASSWORD"), std::string::npos) << environment;
}

// The result converts to false and carries the errno value of the failed start: ENOENT for a
// missing path, EACCES for a directory.
TEST(StartDetached, MissingProgramIsReportedAsNotStarted) {
  test::TempDir dir;
  const auto missing = StartDetached(dir / "FileCopy", {"-id", "1"});
  EXPECT_FALSE(missing);
  EXPECT_EQ(missing.error, ENOENT);
  const auto folder = StartDetached(dir.Path(), {});  // a folder is not a program
  EXPECT_FALSE(folder);
  EXPECT_EQ(folder.error, EACCES);
}

TEST(StartDetached, AnOutputDescriptorTakesBothStandardStreams) {
  test::TempDir dir;
  const std::string out = dir / "output.txt";
  // O_CLOEXEC closes this descriptor when a program is executed, so the output arrives only if the
  // start duplicates it onto the standard streams. O_APPEND puts each write at the end of the
  // file.
  const int output = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  ASSERT_GE(output, 0);
  // Python buffers stdout when it goes to a file. Without the flush its line would come after the
  // one from stderr and the expected order would break. The marker file is made last, when both
  // lines are written.
  const std::string script =
      "import os, sys\n"
      "print('to stdout', flush=True)\n"
      "sys.stderr.write('to stderr\\n')\n"
      "sys.stderr.flush()\n"
      "open(sys.argv[1], 'w').close()\n";
  const auto started = StartDetached(test::Python(), {"-c", script, dir / "done"}, output);
  // The started program has its own copies, so closing ours at once must not cut off its output.
  close(output);
  ASSERT_TRUE(started) << started.error;
  ASSERT_TRUE(WaitForFile(dir / "done"));
  EXPECT_EQ(test::ReadFile(out), "to stdout\nto stderr\n");
}

}  // namespace
}  // namespace devlift
