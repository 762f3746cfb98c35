// devlift-cli check / update: one device's job, headless.
#include <cstdio>
#include <iostream>

#include "CliCommand.h"
#include "JobOptions.h"
#include "JobOutput.h"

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
  JobOptions options;
  try {
    options = ParseJobOptions(args, set);
  } catch (const UsageError& error) {
    std::fprintf(stderr, "devlift-cli %s: %s\n(see devlift-cli %s --help)\n", name.c_str(), error.Message.c_str(),
                 name.c_str());
    return kExitUsage;
  }
  JobRequest request;
  request.Inputs = options.Inputs;
  request.Install = install;
  request.CdDrive = options.CdDrive;
  request.Activate = options.Activate;
  request.LogDirectory = options.LogDirectory;
  TerminalQuestions terminal;
  request.Questions = &terminal;
  ProgressObserver progress;
  request.Observer = &progress;
  if (!options.Json)
    request.OnChecked = [&](const JobResult& checked) {
      progress.Done();
      std::cout << VerdictLine(checked) << "\n" << std::flush;
    };
  const JobResult result = RunJob(request);
  progress.Done();
  for (const auto& notice : result.Notices) std::cerr << notice << "\n";
  if (options.Json) {
    std::cout << ResultJson(result, install).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  } else {
    std::cout << ResultText(result);
    if (const std::string verdict = VerdictLine(result); !verdict.empty()) std::cout << verdict << "\n";
  }
  if (result.Outcome == JobOutcome::Failed) std::cerr << result.Message << "\n";
  if (result.Outcome == JobOutcome::Cancelled) std::cerr << "The CD drive question was cancelled.\n";
  return ExitCodeOf(result.Outcome);
}

const CliCommand kCheck{"check", "Ask one device what it runs and tell what updates are on offer",
                        [](const std::vector<std::string>& args) { return RunJobCommand("check", false, args); }};
const CliCommand kUpdate{"update", "Check one device and install what is on offer",
                         [](const std::vector<std::string>& args) { return RunJobCommand("update", true, args); }};

}  // namespace

}  // namespace devlift::cli
