/*
 * Runs the command-line program for the integration tests and finds what it leaves behind. SetUp
 * gives a test a fresh home folder and an update source over a second folder, and CliEnv points
 * the program's configuration, state and home variables into the first. Cli returns a run's
 * result, while StartCli returns a live child whose output ReadOutput collects. The folder helpers
 * build their paths from the same home, so a test looks where its own run wrote.
 */
#include "CliFixture.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "files/DeviceFileName.h"

namespace devlift::test {

const DeviceProfile kVoxharbor{
    .OsName = "VXB-OS", .OsVersion = "2.0.0.0", .Model = "Voxharbor V2", .AppVersion = "3.0.0.0", .CpuLine = "CPU X"};
const OfferedUpdate kVoxharborOs{.Descriptor = "VXBnonod.ini",
                                 .LatestVersion = "2.1.0.0",
                                 .ArchiveName = "vxos21.zip",
                                 .Members = {{"vx-kernel.bin", std::string(40000, 'v')}},
                                 .Description = {"Voice OS fixes."}};
const OfferedUpdate kVoxharborApp{.Descriptor = "VX2.ini",
                                  .LatestVersion = "3.1.0.0",
                                  .ArchiveName = "vxapp31.zip",
                                  .Members = {{"voice.bin", std::string(30000, 'x')}, {"voice.cfg", "lines=8\n"}},
                                  .Description = {"More lines."}};

const DeviceProfile kFaxhavenAsking{.OsName = "FHB-OS", .Model = "Faxhaven 20"};

void CliTest::SetUp() {
  home_ = std::make_unique<TempDir>();
  sourceDir_ = std::make_unique<TempDir>();
  source_ = std::make_unique<LocalUpdateSource>(sourceDir_->Path());
}

std::vector<std::string> CliTest::CliArgv(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {BinDir() + "/devlift-cli"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// The shell gets the program as $0 and its arguments as $@, so none of them needs quoting. Its
// exec replaces the shell, so the child's process id is that of devlift-cli and a signal sent
// there reaches the program.
std::unique_ptr<ChildProcess> CliTest::StartCli(const std::vector<std::string>& args,
                                                const std::string& errPath) const {
  std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$ERR\""};
  for (const auto& arg : CliArgv(args)) argv.push_back(arg);
  auto env = CliEnv({{"DEVLIFT_PASSWORD", SimDevice::kPassword}});
  env["ERR"] = errPath;
  return std::make_unique<ChildProcess>(argv, env);
}

std::string CliTest::ReadOutput(ChildProcess& child) {
  std::string out;
  for (std::string line = child.ReadLine(std::chrono::seconds(60)); !line.empty();
       line = child.ReadLine(std::chrono::seconds(60)))
    out += line + "\n";
  return out;
}

std::map<std::string, std::string> CliTest::CliEnv(const std::map<std::string, std::string>& env) const {
  std::map<std::string, std::string> all = {
      {"XDG_CONFIG_HOME", home_->Path()}, {"XDG_STATE_HOME", home_->Path() + "/state"}, {"HOME", home_->Path()}};
  // A '-' before a name marks the variable for removal, so a value set in the shell that runs the
  // tests does not leak in. With only DEVLIFT_PASSWORD in env, the other two get such an entry.
  for (const char* name : {"DEVLIFT_PASSWORD", "DEVLIFT_UPDATE_SERVER", "DEVLIFT_ARCHIVE_PASSWORD"})
    if (!env.count(name)) all[std::string("-") + name] = "";
  // Comes last, so a caller may replace the folder variables too.
  for (const auto& [name, value] : env) all[name] = value;
  return all;
}

RunResult CliTest::Cli(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) const {
  return RunProgram(CliArgv(args), CliEnv(env));
}

std::vector<std::string> CliTest::Login(const SimDevice& device) {
  return {"--ip", device.Address(), "--user", SimDevice::kUser, "--password", SimDevice::kPassword};
}

std::string CliTest::SettingsDir() const { return home_->Path() + "/Merolux/Devlift/"; }

std::string CliTest::HistoryFile() const { return home_->Path() + "/state/Merolux/Devlift/history.sqlite3"; }

std::vector<std::string> CliTest::JobFolders(const std::string& label) const {
  std::vector<std::string> folders;
  // With an error code a missing jobs folder gives an empty list instead of an exception.
  std::error_code missing;
  for (const auto& entry : std::filesystem::directory_iterator(SettingsDir() + "jobs", missing)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory() && name.rfind(label + "-", 0) == 0) folders.push_back(entry.path().string() + "/");
  }
  std::sort(folders.begin(), folders.end());
  return folders;
}

std::string CliTest::JobFolder(const SimDevice& device) const {
  const auto folders = JobFolders(DeviceFileName(device.Address()));
  EXPECT_EQ(folders.size(), 1u) << device.Address();
  // EXPECT lets the function go on, so an empty list needs a path of its own; front() on it would
  // be undefined.
  return folders.empty() ? SettingsDir() + "jobs/none/" : folders.front();
}

std::vector<std::string> CliTest::UploadedNames(const SimDevice& device) {
  std::vector<std::string> names;
  for (const auto& event : device.Events("upload")) names.push_back(event["name"]);
  return names;
}

void CliTest::ExpectOnDevice(const SimDevice& device, const OfferedUpdate& update) {
  for (const auto& member : update.Members)
    EXPECT_EQ(ReadFile(device.PathOf(member.Name)), member.Content) << member.Name << " on " << device.Address();
}

nlohmann::json ParseJson(const std::string& text) {
  // The last argument turns exceptions off: bad text gives a discarded value, which the next line
  // reports with the text.
  auto json = nlohmann::json::parse(text, nullptr, false);
  EXPECT_FALSE(json.is_discarded()) << "not JSON:\n" << text;
  return json;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A final line end adds no empty entry: "a\nb\n" gives two lines.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace devlift::test
