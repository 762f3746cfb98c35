// devlift-cli check / update / activate: one device's job, headless.
#include <unistd.h>

#include <iostream>
#include <memory>

#include "CliCommand.h"
#include "JobOptions.h"
#include "JobOutput.h"
#include "Signals.h"
#include "TerminalPassword.h"
#include "settings/Paths.h"

namespace devlift::cli {

namespace {

constexpr char kPasswordWarning[] =
    "warning: --password is visible to every user in the process list; use --password-file or DEVLIFT_PASSWORD\n";

// Update installs, Activate sends only the activation of what is already staged, and Check does
// neither; RunJobCommand turns this into the install and activate flags.
enum class JobCommand { Check, Update, Activate };

// Refuses wrong usage, fills one JobRequest, lets RunJob do the work on this thread and then
// prints the result. The request holds plain pointers to the locals terminal and progress, so both
// must live until RunJob has returned.
int RunJobCommand(const JobOptions& options, JobCommand command) {
  const bool install = command == JobCommand::Update;
  const bool activate = command == JobCommand::Activate;
  // An empty text means the options are usable. The test comes before the password prompt, so
  // wrong usage ends with exit code 2 without asking anything.
  if (const std::string problem = UsageProblem(options); !problem.empty()) {
    std::cerr << "devlift-cli: " << problem << "\n";
    return kExitUsage;
  }
  if (options.PasswordOnCommandLine) std::cerr << kPasswordWarning << std::flush;
  // install is true for update alone. An activation therefore asks for no install here and is
  // marked by ActivateStaged further down.
  JobRequest request = RequestOf(options, install);
  // As ftp and ssh do: a person at a terminal types it; a script without one gets the login's refusal.
  if (request.Inputs.Password.empty() && isatty(STDIN_FILENO))
    if (auto typed = AskPasswordOnTerminal("Password for " + request.Inputs.UserName + "@" +
                                           request.Inputs.DeviceAddress + ": "))
      request.Inputs.Password = std::move(*typed);
  request.ActivateStaged = activate;
  request.HistoryFile = HistoryFilePath();
  TerminalQuestions terminal;
  request.Questions = &terminal;
  ProgressObserver progress(options.Verbose);
  request.Observer = &progress;
  // Done() runs ahead of each question, as it does ahead of the verdict and the final output, so
  // that progress output and other text do not mix.
  terminal.BeforeAsking = [&progress] { progress.Done(); };
  // With --json standard output must hold one JSON object and nothing else, so the early verdict
  // is left out. In text mode an update prints a verdict twice: after the check, and again with
  // the final result.
  if (!options.Json && install)
    request.OnChecked = [&](const JobResult& checked) {
      progress.Done();
      std::cout << VerdictLine(checked) << "\n" << std::flush;
    };
  // A signal resets a running transfer, so the device never keeps a cut file as whole.
  static JobInterrupt interrupt;
  request.Interrupt = &interrupt;
  // The handler captures nothing and can name interrupt only because that object is static. The
  // pointer is in the request before the route is set up, so a signal that arrives early is still
  // recorded where RunJob is told to look.
  const SignalRoute signals([](int) { interrupt.Request(); });
  const JobResult result = RunJob(request);
  progress.Done();
  // Notices and warnings go to standard error in both output modes, which leaves standard output
  // to the result.
  for (const auto& notice : result.Notices) std::cerr << notice << "\n";
  for (const auto& warning : result.Warnings) std::cerr << "warning: " << warning << "\n";
  if (!result.HistoryWarning.empty()) std::cerr << result.HistoryWarning << "\n";
  if (options.Json) {
    nlohmann::json json = ResultJson(result, install || activate);
    // The partly uploaded files come from the progress observer, not from the JobResult. Only
    // update adds them, since an activation uploads nothing.
    if (install) json["PartlyUploaded"] = PartlyUploadedJson(progress.Partly());
    // With the replace handler, bytes that are not valid UTF-8 come out as U+FFFD; the default
    // handler would throw and lose the whole result.
    std::cout << json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  } else {
    // An activation has no description page to show: only the device's instructions.
    std::cout << (activate ? (result.InfoText.empty() ? "" : result.InfoText + "\n") : ResultText(result));
    const std::string verdict = activate ? ActivationVerdictLine(result) : VerdictLine(result);
    if (!verdict.empty()) std::cout << verdict << "\n";
  }
  // These lines are printed in JSON mode too. The reason is tied to the Failed outcome, but the
  // detail and the activation error are printed whenever they are set, whatever the outcome.
  if (result.Outcome == JobOutcome::Failed) std::cerr << result.FailureReason << "\n";
  if (!result.FailureDetail.empty()) std::cerr << result.FailureDetail << "\n";
  if (!result.ActivationError.empty())
    std::cerr << "The device did not confirm the activation: " << result.ActivationError << "\n";
  if (result.Outcome == JobOutcome::Cancelled) std::cerr << "The CD drive question was cancelled.\n";
  return ExitCodeOf(result);
}

constexpr char kExitCodes[] = "exit codes: 0 done, 1 failed, 2 wrong usage, 3 the CD question was cancelled\n";

// Works in two steps: the outer function declares the options when the command line is set up, and
// the action it returns runs the job after parsing. CLI11 writes through references into *options,
// so the action's shared_ptr must be kept until parsing is over.
CliCommand::Declare DeclareJobCommand(JobCommand kind) {
  return [kind](CLI::App& command) -> CliCommand::Action {
    auto options = std::make_shared<JobOptions>();
    // An activation asks no update source: what it activates is on the device.
    AddJobOptions(command, *options,
                  {.DeviceOptions = true,
                   .SourceOptions = kind != JobCommand::Activate,
                   .Activate = kind == JobCommand::Update,
                   .ActivateStaged = false,
                   .Resume = kind == JobCommand::Update});
    // Without disable_flag_override CLI11 would accept "--verbose=false"; with it, that is a usage
    // error, which CliHelp.cpp words anew.
    command.add_flag("--verbose", options->Verbose, "also print the job's debug lines on standard error")
        ->disable_flag_override();
    return [options, kind] { return RunJobCommand(*options, kind); };
  };
}

// Constructing this object at program start is what registers the command; nothing here reads it
// afterwards. The other two commands below register in the same way.
const CliCommand kCheck{{.Name = "check",
                         .Summary = "Ask one device what it runs and tell what updates are on offer",
                         .Usage = "--ip HOST[:PORT] --user NAME [options]",
                         .Description = "Asks the device what it runs and tells what updates are on offer.\n",
                         .Footer = kExitCodes},
                        DeclareJobCommand(JobCommand::Check)};
const CliCommand kUpdate{{.Name = "update",
                          .Summary = "Check one device and install what is on offer",
                          .Usage = "--ip HOST[:PORT] --user NAME [options]",
                          .Description = "Checks the device and installs what is on offer.\n",
                          .Footer = kExitCodes},
                         DeclareJobCommand(JobCommand::Update)};

// Has a footer of its own because its exit code 0 also covers a device with nothing to do, and 1
// covers a refusal.
const CliCommand kActivate{
    {.Name = "activate",
     .Summary = "Activate the update staged on one device",
     .Usage = "--ip HOST[:PORT] --user NAME [options]",
     .Description = "Activates the update that 'update --activate no' (or --activate-between outside its window)\n"
                    "left staged on the device, e.g. by day, to restart the device at night. It asks the device\n"
                    "what it runs and requires the versions it ran when the update was staged (from the history),\n"
                    "checks every staged file on the device (its size, and its CRC-32 where the device gives one),\n"
                    "then sends the activation. It uploads nothing. A device that already runs the staged versions\n"
                    "ends nothing-to-do. Nothing staged, other versions on the device, or a staged file missing or\n"
                    "changed end with exit code 1 and the reason, and nothing is sent.\n",
     .Footer = "exit codes: 0 activated or nothing to do, 1 refused, failed or the activation not confirmed,\n"
               "2 wrong usage, 3 the CD question was cancelled\n"},
    DeclareJobCommand(JobCommand::Activate)};

}  // namespace

}  // namespace devlift::cli
