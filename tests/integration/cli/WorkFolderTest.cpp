// Runs of the same user side by side never read each other's working files,
// and without a settings folder a device job writes nothing anywhere.
#include <filesystem>
#include <set>

#include "CliFixture.h"

namespace fs = std::filesystem;

namespace devlift::test {
namespace {

std::set<std::string> NamesIn(const std::string& folder) {
  std::set<std::string> names;
  // With an error code passed in, a folder that does not exist gives an empty set instead of an
  // exception.
  std::error_code missing;
  for (const auto& entry : fs::directory_iterator(folder, missing)) names.insert(entry.path().filename().string());
  return names;
}

class WorkFolderTest : public CliTest {};

TEST_F(WorkFolderTest, TwoUpdatesAtOnceFromTwoSourcesEachDeviceHoldsExactlyItsOwnBytes) {
  source_->Add(kCallvaultOs);
  source_->Add(kCallvaultApp);
  TempDir otherDir;
  LocalUpdateSource other(otherDir.Path());
  // The second source offers other content, since with equal bytes a mix-up between the two runs
  // would go unseen.
  const OfferedUpdate otherOs = WithOtherBytes(kCallvaultOs), otherApp = WithOtherBytes(kCallvaultApp);
  other.Add(otherOs);
  other.Add(otherApp);
  // Slow uploads keep both jobs busy at the same time.
  auto first = StartSimDevice({.Extra = {"--throttle-read", "400000"}});
  auto second = StartSimDevice({.Extra = {"--throttle-read", "400000"}});
  const auto updateArgs = [](const SimDevice& device, const std::string& source) {
    return std::vector<std::string>{"update",   "--ip", device.Address(), "--user", SimDevice::kUser,
                                    "--source", source, "--activate",     "yes"};
  };
  TempDir errors;
  // Both jobs are started before either is waited for, as they would otherwise run one after the
  // other and never meet.
  auto a = StartCli(updateArgs(*first, source_->Local()), errors.Path() + "/a");
  auto b = StartCli(updateArgs(*second, other.Local()), errors.Path() + "/b");
  // The output is read before the waits, because a child can stall on a full pipe that nobody
  // empties.
  ReadOutput(*a);
  ReadOutput(*b);
  ASSERT_EQ(a->Wait(std::chrono::seconds(60)), 0) << ReadFile(errors.Path() + "/a");
  ASSERT_EQ(b->Wait(std::chrono::seconds(60)), 0) << ReadFile(errors.Path() + "/b");

  ExpectOnDevice(*first, kCallvaultOs);
  ExpectOnDevice(*first, kCallvaultApp);
  ExpectOnDevice(*second, otherOs);
  ExpectOnDevice(*second, otherApp);
  // Each run's files in a folder of its own, kept after the run.
  EXPECT_NE(JobFolder(*first), JobFolder(*second));
  // Separate folders are not enough, so the file kept for the second job must also hold the second
  // source's bytes.
  EXPECT_EQ(ReadFile(JobFolder(*second) + "Data/kernel.bin"), otherOs.Members[0].Content);
}

TEST_F(WorkFolderTest, WithoutHomeAJobFailsBeforeItFetchesOrWritesAnything) {
  source_->Add(kCallvaultOs);
  auto device = StartSimDevice();
  TempDir cwd;
  // With sh -c, the first argument after the script becomes $0 and the rest $@, so the program's
  // path lands in $0. exec then replaces the shell, and the exit code is the program's own.
  std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$CWD\" && exec \"$0\" \"$@\""};
  for (const auto& arg : CliArgv({"update", "--ip", device->Address(), "--user", SimDevice::kUser, "--password",
                                  SimDevice::kPassword, "--source", source_->Local(), "--activate", "yes"}))
    argv.push_back(arg);
  const std::string programFolder = fs::path(CliArgv({})[0]).parent_path().string();
  // The program's folder is not empty to begin with, so its names are noted now and compared after
  // the run.
  const auto besideProgram = NamesIn(programFolder);
  auto env = CliEnv();
  env.erase("HOME");
  env.erase("XDG_CONFIG_HOME");
  env["-HOME"] = "";
  env["-XDG_CONFIG_HOME"] = "";
  // The folder reaches the script through the environment, so its characters need no quoting
  // inside the script text.
  env["CWD"] = cwd.Path();

  const RunResult result = RunProgram(argv, env);
  EXPECT_EQ(result.ExitCode, 1) << result.Out << result.Err;
  EXPECT_TRUE(Contains(result.Err, "HOME")) << result.Err;
  EXPECT_TRUE(Contains(result.Err, "XDG_CONFIG_HOME")) << result.Err;
  // A file written by a relative path would land in this folder, which began empty.
  EXPECT_TRUE(NamesIn(cwd.Path()).empty());
  EXPECT_EQ(NamesIn(programFolder), besideProgram);
  EXPECT_TRUE(device->Events("login").empty()) << "nothing was fetched from the device";
}

}  // namespace
}  // namespace devlift::test
