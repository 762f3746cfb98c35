// devlift-cli self-update end to end: a copy of the program in a folder of
// its own, the loopback update server offering a newer build, FileCopy
// replacing the program after it has ended and starting it again with -u.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/LoopbackServers.h"
#include "support/TestSupport.h"

// Case rows name only the fields they use; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace devlift {
namespace {

namespace fs = std::filesystem;
using test::Exists;
using test::ReadFile;
using test::RunProgram;
using test::TempDir;
using test::WaitForLine;
using test::WriteFile;

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

class SelfUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a build without these programs
    // reports what to build instead of failing later for an unclear reason.
    for (const char* name : {"devlift-cli", "FileCopy", "devlift-verblock"})
      ASSERT_TRUE(Exists(Bin(name))) << Bin(name) << " is missing: build devlift-cli, FileCopy and devlift-verblock";
    // A folder name a shell would mangle.
    app_ = temp_ / "app $dir";
    fs::create_directories(app_);
    // The update replaces the running program, so each test works on a copy of its own and leaves
    // the build directory's binary alone.
    fs::copy_file(Bin("devlift-cli"), App("devlift-cli"));
    // FileCopy has to lie beside the program; without it self-update leaves the replacement to the
    // package manager, as a test below shows.
    fs::copy_file(Bin("FileCopy"), App("FileCopy"));
    // The installed version is asked of the program itself, so the expected texts follow the
    // version of the build under test.
    current_ = Trimmed(RunProgram({App("devlift-cli"), "-u"}).Out);
    ASSERT_FALSE(current_.empty()) << "the built program carries no FileVersion";

    // The newer build on offer: the same program stamped with another version.
    fs::create_directories(served_ / "softwupd");
    fs::create_directories(served_ / "files");
    fs::copy_file(Bin("devlift-cli"), served_ / "files/devlift-cli");
    auto stamp = RunProgram({Bin("devlift-verblock"), "--write", served_ / "files/devlift-cli", "--file-version",
                             "9.9.9.9", "--copyright", "test build"});
    ASSERT_EQ(stamp.ExitCode, 0) << stamp.Err;
    // These are 23 bytes, the Size that Publish states for the notes; a change of the text means a
    // change there.
    WriteFile(served_ / "files/notes.txt", "What is new in 9.9.9.9\n");
    server_ = std::make_unique<test::HttpTestServer>(served_.Path());
  }

  std::string Bin(const std::string& name) const { return test::BinDir() + "/" + name; }
  std::string App(const std::string& name) const { return app_ + "/" + name; }
  std::string Config() const { return temp_ / "config"; }

  // The descriptor the server publishes for the program.
  void Publish(const std::string& latest, const std::string& programSource) {
    // Read from the served file at the time of the call, so a test that puts another program there
    // has to do it before it calls Publish. The size stays that of this file even when
    // programSource names another address, such as status/404.
    const auto size = fs::file_size(served_ / "files/devlift-cli");
    // One version section with the mask * fits every installed version, so LatestVersion alone
    // decides whether there is an update. The program has UseTemp=1 and goes to a .temp file until
    // FileCopy moves it; the notes are written straight to their target.
    WriteFile(served_ / "softwupd/Devlift.ini",
              "[General]\nLatestVersion=" + latest +
                  "\nVersionCount=1\nVersionSection0=FromAny\n\n"
                  "[FromAny]\nMask=*\nFileCount=2\nFileSection0=Program\nFileSection1=Notes\n"
                  "DescriptionCount=2\nDescription0=Faster start-up.\nDescription1=Long device names shown in full.\n\n"
                  "[Program]\nSource=" +
                  server_->Url(programSource) + "\nTarget=" + App("devlift-cli") + "\nSize=" + std::to_string(size) +
                  "\nUseTemp=1\n\n"
                  "[Notes]\nSource=" +
                  server_->Url("files/notes.txt") + "\nTarget=%MAIN_DIR%\\notes.txt\nSize=23\n");
  }

  // Runs the copied program, not the one in the build directory, with its settings folder inside
  // temp_ and the loopback server as the update server unless another is given.
  test::RunResult SelfUpdate(const std::vector<std::string>& args, const std::string& server = "",
                             const std::map<std::string, std::string>& extraEnv = {}) {
    std::vector<std::string> argv{App("devlift-cli"), "self-update"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::map<std::string, std::string> env{{"XDG_CONFIG_HOME", Config()},
                                           {"DEVLIFT_UPDATE_SERVER", server.empty() ? server_->BaseUrl() : server},
                                           {"DEVLIFT_FILECOPY_RESTART_OUTPUT", temp_ / "restart.out"},
                                           {"-http_proxy", ""}};
    // insert keeps keys that are already there, so extraEnv can add variables but cannot change
    // the ones set above.
    env.insert(extraEnv.begin(), extraEnv.end());
    return RunProgram(argv, env);
  }

  TempDir temp_;
  TempDir served_;
  std::string app_;
  std::string current_;
  std::unique_ptr<test::HttpTestServer> server_;
};

TEST_F(SelfUpdateTest, DownloadsEndsAndComesBackAsTheNewVersion) {
  Publish("9.9.9.9", "files/devlift-cli");
  // Taken before the update, because the program is replaced by a newly written file that would
  // lose its execute permission if the old mode were not carried over.
  const auto before = fs::status(App("devlift-cli")).permissions();

  auto result = SelfUpdate({});
  ASSERT_EQ(result.ExitCode, 0) << result.Out << result.Err;
  EXPECT_NE(result.Out.find("Current version " + current_ + "\n"), std::string::npos) << result.Out;
  // Searched as one piece, which also fixes the order: the offer, then the description lines, then
  // the start of the download.
  EXPECT_NE(result.Out.find("There is an Update available from v" + current_ +
                            " to v9.9.9.9\n"
                            "Faster start-up.\nLong device names shown in full.\n"
                            "Downloading  v9.9.9.9\n"),
            std::string::npos)
      << result.Out;
  // "uappl.ini" lies in a folder of the run; the downloads where FileCopy finds them.
  std::vector<std::string> runs;
  for (const auto& entry : fs::directory_iterator(Config() + "/Merolux/Devlift/jobs"))
    if (entry.is_directory()) runs.push_back(entry.path().string());
  // Fatal, because runs[0] is used next; it also shows that a run makes exactly one folder.
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(fs::path(runs[0]).filename().string().rfind("self-update-", 0), 0u) << runs[0];
  EXPECT_EQ(ReadFile(runs[0] + "/uappl.ini"), ReadFile(served_ / "softwupd/Devlift.ini"));
  EXPECT_FALSE(fs::exists(Config() + "/Merolux/Devlift/uappl.ini"));
  EXPECT_EQ(ReadFile(Config() + "/Merolux/Updates/notes.txt"), "What is new in 9.9.9.9\n")
      << "%MAIN_DIR% names the updates directory";

  // FileCopy waits for the program to end, moves the new build into place
  // and starts it with -u, which prints the version it now carries.
  EXPECT_EQ(WaitForLine(temp_ / "restart.out"), "9.9.9.9\n");
  EXPECT_EQ(Trimmed(RunProgram({App("devlift-cli"), "-u"}).Out), "9.9.9.9");
  EXPECT_EQ(ReadFile(App("devlift-cli")), ReadFile(served_ / "files/devlift-cli"));
  EXPECT_EQ(fs::status(App("devlift-cli")).permissions(), before);
  // The .temp file was moved, not copied, so nothing may be left under that name.
  EXPECT_FALSE(Exists(App("devlift-cli.temp")));
}

TEST_F(SelfUpdateTest, TheRestartedProgramGetsNoDevicePassword) {
  // The build on offer writes its environment whole, then renames it into place.
  const std::string environment = temp_ / "environment.txt";
  WriteFile(served_ / "files/devlift-cli", "#!/bin/sh\nenv > '" + environment + ".tmp' && mv '" + environment +
                                               ".tmp' '" + environment + "'\necho done\n");
  // Called after the script was written, so the descriptor states the script's size and not that
  // of the binary it replaced.
  Publish("9.9.9.9", "files/devlift-cli");
  // The second variable is the control: it has to arrive, so a missing password cannot be
  // explained by an environment that was not passed on at all.
  auto result = SelfUpdate({}, "", {{"DEVLIFT_PASSWORD", "Pw-7f3q-secret"}, {"DEVLIFT_TEST_MARK", "kept"}});
  ASSERT_EQ(result.ExitCode, 0) << result.Out << result.Err;
  // The script prints "done" after its mv command, so once this line is there the environment file
  // is complete and can be read without another wait.
  ASSERT_EQ(WaitForLine(temp_ / "restart.out"), "done\n");
  const std::string text = ReadFile(environment);
  EXPECT_NE(text.find("DEVLIFT_TEST_MARK=kept\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("DEVLIFT_PASSWORD"), std::string::npos) << text;
}

TEST_F(SelfUpdateTest, OutcomesWithoutAReplacement) {
  // The port was free when asked for and nothing is started on it, so a connection there is
  // refused at once instead of running into a timeout.
  const std::string deadServer = "http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/";
  // Each row's name tells the wrong behaviour it would catch, so the trace of a failing row reads
  // as a description of the fault.
  struct Case {
    const char* name;
    std::string latest;
    std::string programSource;
    std::vector<std::string> args;
    std::string envServer;  // empty: the loopback server
    int exitCode;
    std::string out;  // standard output contains this
    std::string err;  // standard error contains this
  };
  // Two rows point the environment at the dead server. The one without --server has to fail; the
  // one with it has to succeed, which it can do only if the option wins over the environment.
  const Case cases[] = {
      {.name = "same version offered as an update",
       .latest = current_,
       .programSource = "files/devlift-cli",
       .exitCode = 0,
       .out = "There is no update available\n"},
      {.name = "check-only downloads",
       .latest = "9.9.9.9",
       .programSource = "files/devlift-cli",
       .args = {"--check-only"},
       .exitCode = 0,
       .out = "There is an Update available from v" + current_ + " to v9.9.9.9\nFaster start-up.\n"},
      {.name = "failed program download reported as success",
       .latest = "9.9.9.9",
       .programSource = "status/404",
       .exitCode = 1,
       .out = "Downloading  v9.9.9.9\n",
       .err = "HTTP 404 Not Found"},
      {.name = "unreachable server reported as no update",
       .latest = "9.9.9.9",
       .programSource = "files/devlift-cli",
       .envServer = deadServer,
       .exitCode = 1,
       .out = "Could not get update from Merolux server\n",
       .err = "Could not connect"},
      {.name = "--server not replacing the environment",
       .latest = current_,
       .programSource = "files/devlift-cli",
       .args = {"--server", server_->BaseUrl()},
       .envServer = deadServer,
       .exitCode = 0,
       .out = "There is no update available\n"},
      {.name = "proxy option ignored",
       .latest = current_,
       .programSource = "files/devlift-cli",
       .args = {"--proxy", "127.0.0.1:" + std::to_string(test::FreeLoopbackPort())},
       .exitCode = 1,
       .out = "Could not get update from Merolux server\n",
       .err = "Could not connect to the proxy"},
  };
  // The rows share one installed copy and none of them may replace it, so this one reading serves
  // for all.
  const std::string original = ReadFile(App("devlift-cli"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Publish(c.latest, c.programSource);
    auto result = SelfUpdate(c.args, c.envServer);
    EXPECT_EQ(result.ExitCode, c.exitCode) << result.Out << result.Err;
    EXPECT_NE(result.Out.find(c.out), std::string::npos) << result.Out;
    // A row without err has an empty string here, which find reports at position 0, so the check
    // passes whatever was printed.
    EXPECT_NE(result.Err.find(c.err), std::string::npos) << result.Err;
    // The descriptor itself arrives in this row and only the program's address answers 404, so the
    // message has to speak of a failed download and not of an unreachable server.
    if (c.exitCode == 1 && c.programSource == "status/404") {
      EXPECT_NE(result.Err.find("Failed to download"), std::string::npos) << result.Err;
    }
    EXPECT_EQ(ReadFile(App("devlift-cli")), original);
    EXPECT_FALSE(Exists(App("devlift-cli.temp")));
  }
  // One check after the loop is enough, because the rows share temp_ and a restart in any of them
  // would have written this file.
  EXPECT_FALSE(Exists(temp_ / "restart.out")) << "FileCopy ran without a complete download";
}

TEST_F(SelfUpdateTest, CopyWithoutFileCopyBesideItLeavesTheUpdateToThePackageManager) {
  // As installed by the package: the program alone, no FileCopy beside it.
  fs::remove(App("FileCopy"));
  // The newer version is still published, so the outcome differs from a normal update only because
  // FileCopy is gone.
  Publish("9.9.9.9", "files/devlift-cli");
  const std::string original = ReadFile(App("devlift-cli"));
  const std::string told =
      "This copy of Devlift was installed by the package manager; update it with the package manager. "
      "Version 9.9.9.9 is available.\n";
  // The same text is expected in both rows, and only the exit code differs: 1 when an update was
  // requested and could not be done, 0 when the user just asked.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
  } cases[] = {
      {.name = "an update asked for and not done", .args = {}, .exitCode = 1},
      {.name = "a check that only asks", .args = {"--check-only"}, .exitCode = 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = SelfUpdate(c.args);
    EXPECT_EQ(result.ExitCode, c.exitCode) << result.Out << result.Err;
    // One contiguous text: the package manager's line stands directly between the current version
    // and the description, in the place where the offer would otherwise be.
    EXPECT_NE(result.Out.find("Current version " + current_ + "\n" + told + "Faster start-up.\n"), std::string::npos)
        << result.Out;
    EXPECT_EQ(result.Out.find("Downloading"), std::string::npos) << "nothing is downloaded: " << result.Out;
    EXPECT_EQ(ReadFile(App("devlift-cli")), original);
    EXPECT_FALSE(Exists(App("devlift-cli.temp")));
  }

  // With nothing newer on offer, a copy without FileCopy behaves like any other: exit code 0 and
  // no word of the package manager.
  Publish(current_, "files/devlift-cli");
  auto upToDate = SelfUpdate({});
  EXPECT_EQ(upToDate.ExitCode, 0) << upToDate.Out << upToDate.Err;
  EXPECT_NE(upToDate.Out.find("There is no update available\n"), std::string::npos) << upToDate.Out;
  EXPECT_FALSE(Exists(temp_ / "restart.out"));
}

TEST_F(SelfUpdateTest, WrongUsageExitsWithTwo) {
  // Covers two options without their value, a value given to a switch that takes none, an unknown
  // option and a stray argument. No row is empty, so args[0] below exists.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--server"}, {"--proxy"}, {"--check-only=yes"}, {"--bogus"}, {"extra"}}) {
    SCOPED_TRACE(args[0]);
    auto result = SelfUpdate(args);
    EXPECT_EQ(result.ExitCode, 2);
    EXPECT_NE(result.Err.find("usage: devlift-cli self-update"), std::string::npos) << result.Err;
    // Even the line with the current version is absent, so the arguments are checked before
    // anything is printed there.
    EXPECT_EQ(result.Out, "") << "nothing is fetched on wrong usage";
  }
}

}  // namespace
}  // namespace devlift
