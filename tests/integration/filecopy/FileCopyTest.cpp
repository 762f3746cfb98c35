// The FileCopy helper as a program: waiting for the process, moving the
// .temp files into place all or nothing, and the restart.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace devlift {
namespace {

using test::Exists;
using test::ReadFile;
using test::RunProgram;
using test::TempDir;
using test::WaitForLine;
using test::WriteFile;

std::string FileCopy() { return test::BinDir() + "/FileCopy"; }

// Drops the file type and keeps the permission, set-id and sticky bits, so the result compares
// directly with 0755. A path that stat cannot read gives 0, which fails such a comparison.
mode_t Mode(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The id of a process that has ended and been reaped.
std::string EndedPid() {
  // Wait comes before the id is handed out: with a child still running, FileCopy would first wait
  // for it, and tests about the move would depend on that too.
  test::ChildProcess child({"/bin/true"});
  child.Wait();
  return std::to_string(child.Pid());
}

// Each test has its own folder for the files to replace, the program to restart and that program's
// output. The output file also tells whether a restart took place: tests that expect none check
// that it is missing.
class FileCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Exists(FileCopy())) << FileCopy() << " is missing: build the FileCopy target";
    // The restarted program prints its arguments, one line.
    program_ = dir_ / "restarted program";
    // The bar after each argument shows how the command was split: a lone -u gives "-u|", and no
    // arguments give an empty line.
    WriteFile(program_, "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done\necho\n");
    chmod(program_.c_str(), 0755);
  }

  // Returns only once FileCopy has ended, so a test that must act while FileCopy waits starts it
  // as a ChildProcess instead.
  test::RunResult Run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> argv{FileCopy()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::map<std::string, std::string> all{{"DEVLIFT_FILECOPY_RESTART_OUTPUT", restartOut()}};
    // insert leaves keys that are already there alone, so env can add variables but cannot
    // redirect the restart output.
    all.insert(env.begin(), env.end());
    return RunProgram(argv, all);
  }
  std::string restartOut() const { return dir_ / "restart.out"; }

  TempDir dir_;
  std::string program_;
};

TEST_F(FileCopyTest, MovesEveryTempIntoPlaceKeepsModesAndRestartsWithU) {
  // The names cover a target with a .temp, a .temp alone and a target alone. The blank, the $HOME
  // and the quotes in help would be altered if the name passed through a shell.
  const std::string app = dir_ / "app", help = dir_ / "help $HOME \"x\".html", fresh = dir_ / "fresh.bin",
                    untouched = dir_ / "in-place.txt";
  WriteFile(app, "old app");
  chmod(app.c_str(), 0755);
  WriteFile(app + ".temp", "new app");
  // The new file gets a narrower mode than the old one, so the 0755 expected later can only come
  // from the file that was replaced.
  chmod((app + ".temp").c_str(), 0644);
  WriteFile(help, "old help");
  chmod(help.c_str(), 0640);
  WriteFile(help + ".temp", "new help");
  WriteFile(fresh + ".temp", "fresh");
  WriteFile(untouched, "written in place");

  // passed-over.bin has neither a target nor a .temp, and the exit code must still be 0.
  auto result = Run({"-id", EndedPid(), "-p", program_ + " -u", "-f", app, "-f", help, "-f", fresh, "-f", untouched,
                     "-f", dir_ / "passed-over.bin"});
  EXPECT_EQ(result.ExitCode, 0) << result.Err;
  EXPECT_EQ(ReadFile(app), "new app");
  EXPECT_EQ(Mode(app), 0755u) << "the program must stay executable";
  EXPECT_EQ(ReadFile(help), "new help");
  EXPECT_EQ(Mode(help), 0640u);
  EXPECT_EQ(ReadFile(fresh), "fresh");
  EXPECT_EQ(ReadFile(untouched), "written in place");
  EXPECT_FALSE(Exists(dir_ / "passed-over.bin"));
  for (const auto& name : {app, help, fresh}) {
    EXPECT_FALSE(Exists(name + ".temp")) << name;
    EXPECT_FALSE(Exists(name + ".filecopy-old")) << name;
  }
  EXPECT_EQ(WaitForLine(restartOut()), "-u|\n");
}

TEST_F(FileCopyTest, FailedMovePutsBackEveryFileAlreadyMoved) {
  // The good file is listed ahead of the folder, so a FileCopy that works in the order of its
  // options has already moved it when the folder stops the job.
  const std::string first = dir_ / "first", second = dir_ / "second";
  WriteFile(first, "old first");
  WriteFile(first + ".temp", "new first");
  mkdir(second.c_str(), 0755);  // a folder cannot be replaced by a file
  WriteFile(second + ".temp", "new second");

  auto result = Run({"-id", EndedPid(), "-p", program_ + " -u", "-f", first, "-f", second});
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_NE(result.Err.find(second + " is not a plain file"), std::string::npos) << result.Err;
  EXPECT_NE(result.Err.find("nothing was replaced"), std::string::npos) << result.Err;
  EXPECT_EQ(ReadFile(first), "old first");
  EXPECT_EQ(ReadFile(first + ".temp"), "new first") << "the downloaded file must not be lost";
  EXPECT_EQ(ReadFile(second + ".temp"), "new second");
  EXPECT_FALSE(Exists(first + ".filecopy-old"));
  // The program that ended comes back, unchanged.
  EXPECT_EQ(WaitForLine(restartOut()), "-u|\n");
}

TEST_F(FileCopyTest, WaitsForTheProcessToEndBeforeReplacing) {
  const std::string app = dir_ / "app";
  WriteFile(app, "old");
  WriteFile(app + ".temp", "new");
  test::ChildProcess running({"/bin/sleep", "60"});
  test::ChildProcess fileCopy({FileCopy(), "-id", std::to_string(running.Pid()), "-p", program_ + " -u", "-f", app},
                              {{"DEVLIFT_FILECOPY_RESTART_OUTPUT", restartOut()}});
  // Gives a FileCopy that does not wait the time to show itself. The child sleeps for 60 s, so it
  // cannot end on its own in between.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(ReadFile(app), "old") << "replaced while the process still ran";
  EXPECT_FALSE(Exists(restartOut()));
  running.Kill();
  EXPECT_EQ(fileCopy.Wait(std::chrono::seconds(60)), 0);
  EXPECT_EQ(ReadFile(app), "new");
}

TEST_F(FileCopyTest, GivesUpWithoutReplacingWhenTheProcessDoesNotEnd) {
  const std::string app = dir_ / "app";
  WriteFile(app, "old");
  WriteFile(app + ".temp", "new");
  test::ChildProcess running({"/bin/sleep", "60"});
  // The limit of 1 s is far below the 60 s the child sleeps, so the wait runs out while the
  // process is still alive.
  auto result = Run({"-id", std::to_string(running.Pid()), "-p", program_ + " -u", "-f", app},
                    {{"DEVLIFT_FILECOPY_WAIT_SECONDS", "1"}});
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_NE(result.Err.find("still running"), std::string::npos) << result.Err;
  EXPECT_EQ(ReadFile(app), "old");
  EXPECT_EQ(ReadFile(app + ".temp"), "new");
  EXPECT_FALSE(Exists(restartOut())) << "a second copy of a running program was started";
}

TEST_F(FileCopyTest, RestartCommandReachesNoShell) {
  const std::string marker = dir_ / "pwned";
  // With the closing -u taken off, the rest is one program name that contains a semicolon and a
  // touch command. No such file exists, so the start fails; a shell would have run touch and
  // created the marker.
  auto result = Run({"-id", EndedPid(), "-p", program_ + "; touch " + marker + " -u"});
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_NE(result.Err.find("cannot start"), std::string::npos) << result.Err;
  EXPECT_FALSE(Exists(marker));

  // Without " -u" at its end the whole text is the program, started without arguments.
  result = Run({"-id", EndedPid(), "-p", program_});
  EXPECT_EQ(result.ExitCode, 0) << result.Err;
  EXPECT_EQ(WaitForLine(restartOut()), "\n");
}

TEST_F(FileCopyTest, WrongOptionsChangeNothing) {
  const std::string app = dir_ / "app";
  WriteFile(app, "old");
  WriteFile(app + ".temp", "new");
  const std::string pid = EndedPid();
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"no options at all accepted", {}},
      {"missing -id accepted", {"-p", program_ + " -u", "-f", app}},
      {"missing -p accepted", {"-id", pid, "-f", app}},
      {"process id that is not a number accepted", {"-id", "12x", "-p", program_ + " -u", "-f", app}},
      {"-f without a value accepted", {"-id", pid, "-p", program_ + " -u", "-f"}},
      {"unknown option ignored", {"-id", pid, "-p", program_ + " -u", "-x", app}},
      {"one line with everything taken apart", {"-id " + pid + " -p \"" + program_ + " -u\" -f \"" + app + "\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = Run(c.args);
    // 2 stands for a wrong command line, while the failed jobs in the other tests give 1, so a
    // case that got past the option check shows up here.
    EXPECT_EQ(result.ExitCode, 2);
    EXPECT_NE(result.Err.find("usage: FileCopy"), std::string::npos) << result.Err;
    EXPECT_EQ(ReadFile(app), "old");
    EXPECT_TRUE(Exists(app + ".temp"));
  }
  EXPECT_FALSE(Exists(restartOut()));
}

TEST_F(FileCopyTest, StoppedAfterAnyStepLeavesEveryProgramFileOldOrNew) {
  struct File {
    std::string name;
    std::string old;  // "" for a target that is a folder
    std::string fresh;
  };
  struct Case {
    const char* name;
    std::vector<File> files;
    std::string staleBackup{};  // left beside the first file by an earlier run; "" for none
  };
  const Case cases[] = {
      {.name = "no file under a name between moving the old one aside and the new one in",
       .files = {{"app", "old app", "new app"}, {"lib", "old lib", "new lib"}}},
      {.name = "no file under a name while the undo puts the old one back",
       .files = {{"app", "old app", "new app"}, {"folder", "", "new folder"}}},
      {.name = "a backup left by an earlier run in the way",
       .files = {{"app", "old app", "new app"}},
       .staleBackup = "stale backup"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool finished = false;
    // One more step each round, until FileCopy runs to its end before the hook stops it.
    for (int step = 1; step < 30 && !finished; ++step) {
      SCOPED_TRACE("stopped after step " + std::to_string(step));
      // A new folder for each round, because the stopped run before it may leave files half moved.
      TempDir dir;
      std::vector<std::string> args{"-id", EndedPid(), "-p", program_ + " -u"};
      for (const auto& file : c.files) {
        const std::string target = dir / file.name;
        if (file.old.empty())
          mkdir(target.c_str(), 0755);
        else
          WriteFile(target, file.old);
        WriteFile(target + ".temp", file.fresh);
        args.insert(args.end(), {"-f", target});
      }
      if (!c.staleBackup.empty()) WriteFile(dir / (c.files[0].name + ".filecopy-old"), c.staleBackup);

      auto result = Run(args, {{"DEVLIFT_FILECOPY_TEST_STOP_AFTER_STEP", std::to_string(step)}});
      // The exit code cannot tell an early stop from a full run, since the case with the folder
      // fails even when it runs to its end. The hook's mark in the error output can.
      finished = result.Err.find("(test hook)") == std::string::npos;
      for (const auto& file : c.files) {
        if (file.old.empty()) continue;
        const std::string target = dir / file.name;
        ASSERT_TRUE(Exists(target)) << file.name << " is gone: " << result.Err;
        const std::string content = ReadFile(target);
        EXPECT_TRUE(content == file.old || content == file.fresh) << file.name << ": " << content;
        // If app still reads "old app", app.temp must hold "new app"; only when app already has
        // the new text may the .temp be gone.
        EXPECT_TRUE(content == file.fresh || (Exists(target + ".temp") && ReadFile(target + ".temp") == file.fresh))
            << "the new " << file.name << " is lost";
      }
    }
    EXPECT_TRUE(finished) << "FileCopy never ran to its end";
  }
}

TEST_F(FileCopyTest, TheRestartedProgramGetsNoDevicePassword) {
  // The restarted program writes its environment whole, then renames it into place.
  const std::string environment = dir_ / "environment.txt";
  const std::string dumper = dir_ / "dump-environment";
  WriteFile(dumper, "#!/bin/sh\nenv > '" + environment + ".tmp' && mv '" + environment + ".tmp' '" + environment +
                        "'\necho done\n");
  chmod(dumper.c_str(), 0755);
  // The mark shows that the environment is passed on at all; without it an empty environment would
  // also pass the password check.
  auto result = Run({"-id", EndedPid(), "-p", dumper + " -u"},
                    {{"DEVLIFT_PASSWORD", "Pw-7f3q-secret"}, {"DEVLIFT_TEST_MARK", "kept"}});
  EXPECT_EQ(result.ExitCode, 0) << result.Err;
  // The script prints this line after the rename, so environment.txt can be read as soon as it
  // appears.
  ASSERT_EQ(WaitForLine(restartOut()), "done\n");
  const std::string text = ReadFile(environment);
  EXPECT_NE(text.find("DEVLIFT_TEST_MARK=kept\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("DEVLIFT_PASSWORD"), std::string::npos) << text;
}

}  // namespace
}  // namespace devlift
