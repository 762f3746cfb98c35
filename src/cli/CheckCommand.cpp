// devlift-cli check / update: one device's job, headless.
#include <iostream>
#include <memory>

#include "CliCommand.h"
#include "JobOptions.h"
#include "JobOutput.h"
#include "Signals.h"
#include "settings/Paths.h"

namespace devlift::cli {

namespace {

constexpr char kPasswordWarning[] =
    "warning: --password is visible to every user in the process list; use --password-file or DEVLIFT_PASSWORD\n";

int RunJobCommand(const JobOptions& options, bool install) {
  if (const std::string problem = UsageProblem(options); !problem.empty()) {
    std::cerr << "devlift-cli: " << problem << "\n";
    return kExitUsage;
  }
  if (options.PasswordOnCommandLine) std::cerr << kPasswordWarning << std::flush;
  JobRequest request;
  request.Inputs = options.Inputs;
  ConfigureSignedSource(request.Inputs);
  request.Install = install;
  request.CdDrive = options.CdDrive;
  request.Activate = options.Activate;
  request.ActivateWithin = options.ActivateWithin;
  request.LogDirectory = options.LogDirectory;
  request.HistoryFile = HistoryFilePath();
  request.Resume = install && !options.NoResume;
  TerminalQuestions terminal;
  request.Questions = &terminal;
  ProgressObserver progress(options.Verbose);
  request.Observer = &progress;
  if (!options.Json)
    request.OnChecked = [&](const JobResult& checked) {
      progress.Done();
      std::cout << VerdictLine(checked) << "\n" << std::flush;
    };
  // A signal resets a running transfer, so the device never keeps a cut file as whole.
  static JobInterrupt interrupt;
  request.Interrupt = &interrupt;
  const SignalRoute signals([](int) { interrupt.Request(); });
  const JobResult result = RunJob(request);
  progress.Done();
  for (const auto& notice : result.Notices) std::cerr << notice << "\n";
  if (!result.HistoryWarning.empty()) std::cerr << result.HistoryWarning << "\n";
  if (options.Json) {
    std::cout << ResultJson(result, install).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  } else {
    std::cout << ResultText(result);
    if (const std::string verdict = VerdictLine(result); !verdict.empty()) std::cout << verdict << "\n";
  }
  if (result.Outcome == JobOutcome::Failed) std::cerr << result.Message << "\n";
  if (!result.ActivationError.empty())
    std::cerr << "The device did not confirm the activation: " << result.ActivationError << "\n";
  if (result.Outcome == JobOutcome::Cancelled) std::cerr << "The CD drive question was cancelled.\n";
  return ExitCodeOf(result);
}

constexpr char kExitCodes[] = "exit codes: 0 done, 1 failed, 2 wrong usage, 3 the CD question was cancelled\n";

CliCommand::Declare DeclareJobCommand(bool install) {
  return [install](CLI::App& command) -> CliCommand::Action {
    auto options = std::make_shared<JobOptions>();
    AddJobOptions(command, *options, {.DeviceOptions = true, .Activate = install, .Resume = install});
    command.add_flag("--verbose", options->Verbose, "also print the job's debug lines on standard error")
        ->disable_flag_override();
    return [options, install] { return RunJobCommand(*options, install); };
  };
}

const CliCommand kCheck{{.Name = "check",
                         .Summary = "Ask one device what it runs and tell what updates are on offer",
                         .Usage = "--ip HOST[:PORT] --user NAME [options]",
                         .Description = "Asks the device what it runs and tells what updates are on offer.\n",
                         .Footer = kExitCodes},
                        DeclareJobCommand(false)};
const CliCommand kUpdate{{.Name = "update",
                          .Summary = "Check one device and install what is on offer",
                          .Usage = "--ip HOST[:PORT] --user NAME [options]",
                          .Description = "Checks the device and installs what is on offer.\n",
                          .Footer = kExitCodes},
                         DeclareJobCommand(true)};

}  // namespace

}  // namespace devlift::cli
