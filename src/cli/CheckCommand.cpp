// devlift-cli check / update: one device's job, headless.
#include <cstdio>
#include <iostream>

#include "CliCommand.h"
#include "HeadlessJob.h"
#include "ProgressPrinter.h"

namespace devlift::cli {

namespace {

int RunJobCommand(const std::string& name, bool install, const std::vector<std::string>& args) {
  const OptionSet set{.DeviceOptions = true, .Activate = install, .Fleet = false};
  for (const auto& arg : args) {
    if (arg == "--help" || arg == "-h") {
      std::printf("usage: devlift-cli %s --ip HOST[:PORT] --user NAME [options]\n\n%s\noptions:\n%s", name.c_str(),
                  install ? "Checks the device and installs what is on offer.\n"
                          : "Asks the device what it runs and tells what updates are on offer.\n",
                  JobOptionsHelp(set).c_str());
      std::printf("\nexit codes: 0 done, 1 failed, 2 wrong usage, 3 the CD question was cancelled\n");
      return kExitOk;
    }
  }
  HeadlessRun run;
  try {
    run.Options = ParseJobOptions(args, set);
  } catch (const UsageError& error) {
    std::fprintf(stderr, "devlift-cli %s: %s\n(see devlift-cli %s --help)\n", name.c_str(), error.Message.c_str(),
                 name.c_str());
    return kExitUsage;
  }
  run.Install = install;
  ProgressPrinter printer;
  run.OnStage = [&](const std::string& text) { printer.Stage(text); };
  run.OnProgress = [&](const std::string& what, uint64_t position, uint64_t max) {
    printer.Progress(what, position, max);
  };
  const JobResult result = RunHeadlessJob(run);
  printer.Done();
  if (run.Options.Json) {
    std::cout << ResultJson(result, install).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  } else {
    std::cout << ResultText(result);
  }
  if (result.ExitCode == kExitFailed) std::cerr << result.Message << "\n";
  if (result.ExitCode == kExitCancelled) std::cerr << "The CD drive question was cancelled.\n";
  return result.ExitCode;
}

const CliCommand kCheck{"check", "Ask one device what it runs and tell what updates are on offer",
                        [](const std::vector<std::string>& args) { return RunJobCommand("check", false, args); }};
const CliCommand kUpdate{"update", "Check one device and install what is on offer",
                         [](const std::vector<std::string>& args) { return RunJobCommand("update", true, args); }};

}  // namespace

}  // namespace devlift::cli
