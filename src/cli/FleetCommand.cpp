// devlift-cli fleet: check or update a list of devices, several at a time.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "CliCommand.h"
#include "FleetDisplay.h"
#include "JobOptions.h"
#include "JobOutput.h"
#include "Signals.h"
#include "files/PrivateFile.h"
#include "fleet/FleetEventLog.h"
#include "fleet/FleetFanOut.h"
#include "fleet/FleetRunner.h"
#include "fleet/FleetSummary.h"
#include "settings/Paths.h"
#include "text/TextRoutines.h"

namespace devlift::cli {

namespace {

// The runner the signal handler acts on. It is null except while RunFleet has a run going, and the
// handler does nothing on null.
std::atomic<FleetRunner*> gRunning{nullptr};
// Set by the first Ctrl-C and cleared before each run. The live display gets a pointer to it as
// well.
std::atomic<bool> gStopAsked{false};

// The first Ctrl-C lets running devices finish; a second one, SIGTERM or
// SIGHUP resets their transfers, so no device keeps a cut file as whole.
extern "C" void OnInterrupt(int signal) {
  FleetRunner* runner = gRunning.load();
  if (!runner) return;
  // exchange returns the earlier value: the first SIGINT finds false and asks for a stop, the
  // second finds true and aborts. SIGTERM and SIGHUP fail the first test, so they abort at once
  // and leave the flag as it was.
  if (signal == SIGINT && !gStopAsked.exchange(true))
    runner->RequestStop();
  else
    runner->AbortRunning();
}

// Prints one line per stage change and per ten percent of a transfer, whole lines only.
class FleetReporter : public FleetEvents {
 public:
  // The deciles start at -1, which no real decile equals, so a transfer's first report is printed
  // even at 0%. Only a reference to the devices is kept, so the caller's list must outlive the
  // reporter.
  explicit FleetReporter(const std::vector<FleetDevice>& devices)
      : devices_(devices), lastDecile_(devices.size(), -1) {}

  void StageChanged(size_t index, JobStage /*stage*/, const std::string& text) override {
    std::lock_guard lock(mutex_);
    // Forgets the last decile, so a transfer in the new stage prints its first percentage even if
    // it equals the last one printed.
    lastDecile_[index] = -1;
    Print(index, text);
  }

  void TransferProgress(size_t index, const Transfer& transfer, uint64_t position) override {
    // A descriptor may state no size or a wrong one: no percentage then.
    const uint64_t max = transfer.Size;
    // Also keeps a size of 0 out of the division below.
    if (max == 0 || position > max) return;
    // 1,500,000 of 4,000,000 bytes gives 15,000,000 / 4,000,000 = 3, printed as "30%". A finished
    // transfer gives 10, "100%".
    const int decile = static_cast<int>(position * 10 / max);
    std::lock_guard lock(mutex_);
    // Tests for a different decile, not a higher one, so a transfer that starts over from a lower
    // position is reported again.
    if (decile == lastDecile_[index]) return;
    lastDecile_[index] = decile;
    Print(index, transfer.Name + "  " + std::to_string(decile * 10) + "%");
  }

  void DeviceFinished(size_t index, const FleetDeviceResult& run) override {
    std::lock_guard lock(mutex_);
    Print(index, "finished: " + OutcomeText(run));
  }

 private:
  // Callers hold mutex_. The line goes out in one call, with the index counted from 1: the third
  // of twelve devices starts with "[3/12]".
  void Print(size_t index, const std::string& text) const {
    std::fprintf(stderr, "[%zu/%zu] %s  %s\n", index + 1, devices_.size(), devices_[index].Address.c_str(),
                 text.c_str());
  }

  const std::vector<FleetDevice>& devices_;
  // Guards lastDecile_ and keeps lines whole, since devices run several at a time and report
  // through this one object.
  std::mutex mutex_;
  std::vector<int> lastDecile_;
};

// "5.1" and "6.0" give "5.1 -> 6.0". An empty or equal second version gives the first one alone,
// which is how PrintTable says that nothing changed.
std::string Arrow(const std::string& before, const std::string& after) {
  return before == after || after.empty() ? before : before + " -> " + after;
}

// Takes two passes: all rows are built first, because a column's width is known only when its
// longest cell is.
void PrintTable(const std::vector<FleetDeviceResult>& runs) {
  struct Row {
    std::string cells[6];
  };
  std::vector<Row> rows;
  // The header is an ordinary row, so the column titles count towards the widths too.
  rows.push_back({{"DEVICE", "MODEL", "OS VERSION", "APPLICATION VERSION", "OUTCOME", "ERROR"}});
  for (const auto& run : runs) {
    const JobResult& r = run.Result;
    // A new version is shown only when the job ended Updated and that part had an update on offer.
    // After a check or a failure the table keeps to the version the device reported.
    const bool updated = r.Outcome == JobOutcome::Updated;
    // The ERROR column takes the first that applies: why the device was not started, then a
    // deferred activation, then the failure reason. A staged device whose activation fell outside
    // the window thus shows a note here although it did not fail.
    const std::string why = !run.Started                   ? NotStartedText(run, runs)
                            : r.ActivationDeferred.empty() ? r.FailureReason
                                                           : "staged; activation outside " + r.ActivationDeferred;
    // A device's texts may hold line breaks or escapes: a row stays one line.
    Row row{{run.Device.Address, r.ModelName,
             Arrow(r.OsVersion, updated && r.OsUpdateAvailable ? r.OsLatestVersion : ""),
             Arrow(r.AppVersion, updated && r.AppUpdateAvailable ? r.AppLatestVersion : ""), OutcomeText(run), why}};
    for (auto& cell : row.cells) cell = OnOneLine(cell);
    rows.push_back(row);
  }
  size_t widths[6] = {};
  for (const auto& row : rows)
    for (int i = 0; i < 6; ++i) widths[i] = std::max(widths[i], row.cells[i].size());
  for (const auto& row : rows) {
    std::string line;
    for (int i = 0; i < 6; ++i) {
      line += row.cells[i];
      // Two spaces part the columns. The last column gets no padding, and the spaces that empty
      // cells leave at the end are cut below.
      if (i < 5) line += std::string(widths[i] - row.cells[i].size() + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::cout << line << "\n";
  }
}

// The initial values hold when an option is not given. CLI11 writes into this object while
// parsing, and RunFleet only reads it.
struct FleetOptions {
  JobOptions Job;
  size_t Jobs = 4;
  size_t Canaries = 0;
  std::optional<FailureLimit> MaxFailures;
  std::string EventsFile;
  bool CheckOnly = false;
  std::vector<std::string> Files;
};

// CLI11 takes an empty text as accepted and any other text as the error message. The parsed limit
// is dropped here; the --max-failures callback parses the value again to store it.
const CLI::Validator kFailureLimit(
    [](std::string& value) -> std::string {
      return ParseFailureLimit(value) ? "" : "wants a number N or a percentage P% (0 to 100), not '" + value + "'";
    },
    "");

void AddFleetOptions(CLI::App& command, FleetOptions& options) {
  // Files is a list although one name is wanted: a missing or an extra name then reaches the final
  // callback below, which answers both with the same message.
  command.add_option("FILE", options.Files, "the fleet file")->type_name("FILE");
  command.add_option("--jobs", options.Jobs, "devices updated at once (default 4)")
      ->check(NumberFrom(1, 64))
      ->type_name("N");
  command.add_flag("--check-only", options.CheckOnly, "check the devices, install nothing")->disable_flag_override();
  command
      .add_option("--canary", options.Canaries,
                  "update the first N devices first; the rest start only if none of them failed")
      ->check(NumberFrom(1, 100000))
      ->type_name("N");
  command
      .add_option_function<std::string>(
          "--max-failures", [&options](const std::string& value) { options.MaxFailures = ParseFailureLimit(value); },
          "start no further device once more than N devices (or P% of the list,\n"
          "rounded down) failed; running ones finish")
      ->check(kFailureLimit)
      ->type_name("N|P%");
  command
      .add_option("--events", options.EventsFile,
                  "append what happens as JSON lines to FILE (a FIFO works;\n"
                  "a reader that is slow or goes away never holds the run up)")
      ->type_name("FILE");
  // The device options are left out because addresses, users and passwords come from the fleet
  // file.
  AddJobOptions(
      command, options.Job,
      {.DeviceOptions = false, .SourceOptions = true, .Activate = true, .ActivateStaged = true, .Resume = true});
  // Throws while the command line is still being parsed, so a wrong number of files counts as
  // wrong usage and the action never runs. RunFleet relies on this when it takes Files.front().
  command.final_callback([&options] {
    if (options.Files.size() != 1) throw CLI::ValidationError("FILE", "name one fleet file");
  });
}

// The devices of the file; a message on standard error and nothing when it is not usable.
std::optional<std::vector<FleetDevice>> ReadDevices(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // The file kind is tested as well as the stream, because on Linux a directory can be opened and
  // would then read as empty.
  if (!std::filesystem::is_regular_file(path) || !file) {
    std::fprintf(stderr, "devlift-cli fleet: cannot read %s\n", path.c_str());
    return std::nullopt;
  }
  // The extra parentheses around the first iterator keep this from being read as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  try {
    auto devices = ParseFleetFile(text);
    // A header alone would end in an empty table and success: most likely the wrong file.
    if (devices.empty()) {
      std::fprintf(stderr, "devlift-cli fleet: %s lists no devices; nothing was run\n", path.c_str());
      return std::nullopt;
    }
    return devices;
  } catch (const FleetFileError& error) {
    std::fprintf(stderr, "devlift-cli fleet: %s is not valid; nothing was run:\n", path.c_str());
    // The error carries a list of problems, so a user can correct the file in one go.
    for (const auto& problem : error.Problems()) std::fprintf(stderr, "  %s\n", problem.c_str());
    return std::nullopt;
  }
}

// Standard error's word on the devices a stop left untouched.
void ReportNotStarted(const std::vector<FleetDeviceResult>& runs) {
  std::vector<std::string> untouched;
  std::optional<NotStartedReason> reason;
  for (const auto& run : runs)
    if (!run.Started) {
      untouched.push_back(run.Device.Address);
      // Each untouched device overwrites the reason, so the message gives that of the last one in
      // the list.
      reason = run.NotStarted;
    }
  if (untouched.empty()) return;
  // Stands unless the reason is one of the two tested below.
  const char* why = "Interrupted";
  if (reason == NotStartedReason::Threshold) why = "Stopped: more devices failed than --max-failures allows";
  if (reason == NotStartedReason::Canary) why = "Stopped: a canary failed";
  std::fprintf(stderr, "%s: %zu device(s) were not touched:", why, untouched.size());
  for (const auto& address : untouched) std::fprintf(stderr, " %s", address.c_str());
  std::fprintf(stderr, "\n");
}

// The table or the JSON lines, the summary line, and the devices a stop left
// untouched. The JSON stays one object per device on each line, so readers
// that take every line for a device keep working: the summary goes to
// standard error then.
int Report(const std::vector<FleetDeviceResult>& runs, const FleetOptions& options) {
  const std::string summary = FleetSummaryLine(runs);
  if (options.Job.Json) {
    for (const auto& run : runs) {
      // --check-only passes false here, as it does for the install flag of the job.
      nlohmann::json json = ResultJson(run.Result, !options.CheckOnly);
      // The outcome is named from the whole run, not from its JobResult alone, because a device
      // that was never started has no job outcome of its own.
      json["Outcome"] = FleetOutcomeName(run);
      json["Device"] = run.Device.Address;
      if (run.NotStarted) json["Reason"] = NotStartedReasonName(*run.NotStarted);
      // An indent of -1 puts the object on one line, and JSON escapes line breaks inside texts, so
      // one device stays one line. Invalid UTF-8 is replaced and does not throw.
      std::cout << json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    }
    // Flushed before standard error is written, so the summary follows the JSON when both go to
    // the same terminal.
    std::cout << std::flush;
    std::fprintf(stderr, "%s\n", summary.c_str());
  } else {
    PrintTable(runs);
    std::cout << summary << "\n" << std::flush;
  }
  ReportNotStarted(runs);
  return EveryDeviceEndedNormally(runs) ? kExitOk : kExitFailed;
}

// Whatever can refuse the run is tested before the runner starts, so a refusal leaves every device
// untouched. Wrong options and an unusable fleet file give exit code 2; a log folder or an events
// file that cannot be used gives 1.
int RunFleet(const FleetOptions& options) {
  std::string problem = UsageProblem(options.Job);
  if (problem.empty() && options.CheckOnly && options.Job.Request.ActivateStaged)
    problem = "--check-only installs nothing and --activate staged activates: give one of them";
  if (!problem.empty()) {
    std::fprintf(stderr, "devlift-cli fleet: %s\n", problem.c_str());
    return kExitUsage;
  }
  auto devices = ReadDevices(options.Files.front());
  if (!devices) return kExitUsage;
  const std::string& logs = options.Job.Request.LogDirectory;
  // The folder is made once, up front: a bad path then stops the run here and does not surface in
  // the middle of a rollout.
  if (!logs.empty()) {
    try {
      MakePrivateFolder(logs);
    } catch (const PrivateFileError& error) {
      std::fprintf(stderr, "devlift-cli fleet: cannot write job logs to %s; nothing was run (%s)\n", logs.c_str(),
                   error.Why().c_str());
      return kExitFailed;
    }
  }

  // The local devices list is still needed after this, because the display and the event log are
  // built from it too. It is declared before them and so outlives them.
  FleetRequest request{.Devices = *devices,
                       .Job = RequestOf(options.Job, !options.CheckOnly),
                       .Jobs = options.Jobs,
                       .Canaries = options.Canaries,
                       .MaxFailures = options.MaxFailures,
                       .WorkRoot = {}};
  request.Job.HistoryFile = HistoryFilePath();
  std::unique_ptr<FleetEventLog> eventLog;
  if (!options.EventsFile.empty()) {
    // A reader of the events that goes away must not end the run.
    std::signal(SIGPIPE, SIG_IGN);
    try {
      // Opened before the runner exists, so an events file that cannot be used ends the command
      // with nothing run.
      eventLog = std::make_unique<FleetEventLog>(options.EventsFile, *devices);
    } catch (const std::runtime_error& error) {
      std::fprintf(stderr, "devlift-cli fleet: %s; nothing was run\n", error.what());
      return kExitFailed;
    }
  }
  FleetRunner runner(std::move(request));
  // A terminal gets the live display; a file or a pipe whole lines, which scripts read.
  std::unique_ptr<FleetEvents> display;
  if (LiveDisplayWanted())
    display = std::make_unique<FleetDisplay>(*devices, &gStopAsked);
  else
    display = std::make_unique<FleetReporter>(*devices);
  // The second pointer is null when --events was not given. events works with plain pointers, so
  // display and eventLog must stay until Run has returned.
  FleetFanOut events({display.get(), eventLog.get()});
  // The flag is cleared and the runner published before the signal route is set up. In the other
  // order an early Ctrl-C could find no runner and be lost, or have its flag wiped, so that a
  // second one would not abort.
  gStopAsked = false;
  gRunning = &runner;
  std::vector<FleetDeviceResult> runs;
  {
    const SignalRoute signals(OnInterrupt);
    // Blocks until the run is over. The inner block then ends the signal route while the runner
    // still exists.
    runs = runner.Run(&events);
  }
  display.reset();  // the display's last frame comes before the table
  // The runner is a local of this function; a pointer left behind would dangle once it returns.
  gRunning = nullptr;
  if (eventLog) eventLog->RunEnded(runs);
  std::set<std::string> historyWarnings;
  for (const auto& run : runs)
    if (!run.Result.HistoryWarning.empty() && historyWarnings.insert(run.Result.HistoryWarning).second)
      std::fprintf(stderr, "%s\n", run.Result.HistoryWarning.c_str());
  return Report(runs, options);
}

const CliCommand kFleet{
    {.Name = "fleet",
     .Summary = "Check or update a list of devices, several at a time",
     .Usage = "FILE [options]",
     .Description =
         "Checks or updates every device listed in FILE, a CSV file with the header address,user[,password]\n"
         "(a device without a password takes $DEVLIFT_PASSWORD). Each device's result is what\n"
         "'devlift-cli update' (or 'check' with --check-only) gives for it alone.\n"
         "\n"
         "A rollout in waves: --canary N updates the first N devices first and starts the rest only\n"
         "when none of them failed; --max-failures starts no further device once more devices failed\n"
         "than it allows. A device fails when it ends failed or cancelled, or the device did not\n"
         "confirm the activation. Devices never started end 'not-started' with their reason\n"
         "(threshold, canary, interrupt). --activate-between sends each activation only inside the\n"
         "window; a device whose upload ends outside it stays staged and counts as fine.\n"
         "\n"
         "--activate staged uploads nothing: it activates what an earlier run left staged on each\n"
         "device, as 'devlift-cli activate' does for one; a device with nothing staged ends\n"
         "nothing-to-do, one whose staged files or versions no longer fit fails.\n"
         "\n"
         "A night's rollout: one canary, stop when more than 10 % failed, restart devices only from\n"
         "1 to 4 a.m., events for a dashboard:\n"
         "  devlift-cli fleet devices.csv --canary 1 --max-failures 10% --activate yes \\\n"
         "      --activate-between 01:00-04:00 --events /run/devlift/events\n",
     .Footer = "exit codes: 0 every device ended normally, 1 a device failed, was cancelled, was not started or "
               "did not confirm its activation, 2 wrong usage\n"},
    [](CLI::App& command) -> CliCommand::Action {
      // The option bindings and callbacks hold references into *options. The returned action
      // shares ownership, which keeps them valid through parsing and until RunFleet has read the
      // values.
      auto options = std::make_shared<FleetOptions>();
      AddFleetOptions(command, *options);
      return [options] { return RunFleet(*options); };
    }};

}  // namespace

}  // namespace devlift::cli
