// The same faults met by devlift-cli check and update with their built-in
// time-outs (15 s for FTP, 30 s for HTTP): exit code 1 and the message on
// standard error. The programs run side by side, so the test waits about as
// long as its slowest case.
#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "FaultFixture.h"
#include "support/LoopbackServers.h"

namespace fs = std::filesystem;

namespace devlift::test {
namespace {

TEST(CliFaults, EveryFaultEndsWithExitCodeOneAndItsMessage) {
  TempDir sourceDir;
  LocalUpdateSource source(sourceDir.Path());
  HttpTestServer server(sourceDir.Path());
  // The server's descriptor names an archive whose body stops half-way.
  source.Add(StandardOsUpdate(), server.Url("truncated?"));
  WriteFile(sourceDir / "softwupd/CV110.ini", "[General]\nLatestVersion=0\n");
  TempDir emptySource;

  const std::string cannot = "This device version cannot be upgraded automatically.";
  const std::string silent = "the device did not answer TEST REPORT2 within 15 s";
  const std::vector<std::string> check = {"check", "--source", emptySource.Path()};
  const std::vector<std::string> update = {"update", "--source", source.Local(), "--activate", "no"};
  auto checkWith = [](const std::string& server, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"check", "--server", server};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  struct Case {
    const char* name;
    std::vector<std::string> faults;  // of the case's own device
    std::vector<std::string> args;
    std::string expected;
    std::string detail{};  // the cause said beside it, on standard error and in the job log
  } cases[] = {
      {"report cut off", {"--drop-in-report", "2"}, check, cannot},
      {"boot file cut off", {"--drop-mid-transfer"}, check, cannot},
      {"no reply after the login", {"--stall-after-login"}, check, cannot, silent},
      {"no reply after the login, as JSON",
       {"--stall-after-login"},
       {"check", "--json", "--source", emptySource.Path()},
       cannot,
       silent},
      {"no data after 150", {"--stall-after-150"}, check, cannot},
      {"data connection refused", {"--refuse-data"}, {"check", "--passive", "--source", emptySource.Path()}, cannot},
      {"upload cut off", {"--faults-after-sessions", "1", "--drop-mid-transfer"}, update, "Uploading update failed."},
      {"no final reply after an upload",
       {"--faults-after-sessions", "1", "--stall-after-150"},
       update,
       "Uploading update failed."},
      {"404 from the server", {}, checkWith(server.Url("status/404?")), "HTTP 404 Not Found from http://"},
      {"500 from the server", {}, checkWith(server.Url("status/500?")), "HTTP 500 Internal Server Error from http://"},
      {"redirection loop", {}, checkWith(server.Url("redirect-loop?")), "Too many redirections (more than 5)"},
      {"descriptor cut off", {}, checkWith(server.Url("truncated?")), "broke off"},
      {"trickle slower than the time-out",
       {},
       checkWith(server.Url("trickle?bytes=40&interval=40&rest=")),
       "for 30 s; the request timed out"},
      {"proxy refuses",
       {},
       checkWith(server.BaseUrl(), {"--proxy", "127.0.0.1:" + std::to_string(FreeLoopbackPort())}),
       "Could not connect to the proxy 127.0.0.1"},
      {"archive download cut off", {}, {"update", "--server", server.BaseUrl(), "--activate", "no"}, "broke off"},
  };

  std::vector<std::unique_ptr<SimDevice>> devices;
  std::vector<std::unique_ptr<CliRun>> runs;
  for (const auto& c : cases) {
    // One device per case: the simulated device loses track of a session now
    // and then when several close at once.
    devices.push_back(StartSimDevice({.Extra = c.faults}));
    const SimDevice& device = *devices.back();
    std::vector<std::string> args = {c.args.front(),   "--ip",       device.Address(),    "--user",
                                     SimDevice::kUser, "--password", SimDevice::kPassword};
    args.insert(args.end(), c.args.begin() + 1, c.args.end());
    runs.push_back(std::make_unique<CliRun>(args));
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    CliRun& run = *runs[i];
    run.Wait();
    EXPECT_EQ(run.ExitCode, 1) << run.Err;
    EXPECT_NE(run.Err.find(cases[i].expected), std::string::npos) << run.Err << run.LogText();
    if (cases[i].detail.empty()) {
      EXPECT_EQ(run.Err.find("did not answer TEST REPORT2"), std::string::npos) << run.Err;
    } else {
      EXPECT_NE(run.Err.find("\n" + cases[i].detail + "\n"), std::string::npos) << run.Err;
      EXPECT_NE(run.LogText().find(cases[i].detail), std::string::npos) << run.LogText();
    }
    if (std::find(cases[i].args.begin(), cases[i].args.end(), "--json") != cases[i].args.end()) {
      const auto json = nlohmann::json::parse(run.Out);
      EXPECT_EQ(json.at("ErrorText"), cases[i].expected + "\nContact Technical Support if an upgrade is neccessary.");
      EXPECT_EQ(json.at("Detail"), cases[i].detail);
    }
    const std::string updates = run.Home() + "/Merolux/Updates";
    if (fs::exists(updates)) {
      EXPECT_TRUE(fs::is_empty(updates)) << "a piece of an archive was left";
    }
  }
}

}  // namespace
}  // namespace devlift::test
