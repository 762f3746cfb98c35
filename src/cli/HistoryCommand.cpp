// devlift-cli history: the jobs this user ran against devices, newest first.
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "CliCommand.h"
#include "HistoryOutput.h"
#include "history/HistoryExport.h"
#include "history/HistoryStore.h"
#include "job/JobRunner.h"
#include "settings/Paths.h"

namespace devlift::cli {

namespace {

// The parser fills this through references to its fields, so it has to stay in place until
// RunHistory has read it. An empty text means that the filter was not given.
struct HistoryOptions {
  std::string Device;
  std::string Since;
  bool Json = false;
  bool Csv = false;
};

// Turns the options into a query, reads the matching jobs and prints them in one of three forms.
// Complaints go to standard error, so standard output carries nothing but the listing.
int RunHistory(const HistoryOptions& options) {
  HistoryQuery query;
  if (!options.Device.empty()) query.DeviceAddress = RecordedDeviceAddress(options.Device);
  if (!options.Since.empty()) {
    // SinceKey yields nothing for a text it does not accept; that is refused here, before the
    // history is opened.
    const auto since = SinceKey(options.Since);
    if (!since) {
      std::cerr << "devlift-cli history: --since takes a UTC date as YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS], not "
                << options.Since << "\n";
      return kExitUsage;
    }
    query.Since = *since;
  }
  const std::string path = HistoryFilePath();
  if (path.empty()) {
    std::cerr << "devlift-cli history: there is no history: neither XDG_STATE_HOME nor HOME is set\n";
    return kExitFailed;
  }
  std::vector<HistoryJob> jobs;
  // No file yet: no job was recorded, and listing them creates nothing.
  std::error_code ec;
  // Without a file jobs stays empty but still goes through the chosen printer, so the output keeps
  // its format.
  if (std::filesystem::exists(path, ec)) {
    try {
      HistoryStore store(path);
      // A warning does not stop the listing; an exception does, before anything is printed on
      // standard output.
      if (!store.Warning().empty()) std::cerr << "devlift-cli history: " << store.Warning() << "\n";
      jobs = store.Jobs(query);
    } catch (const std::exception& error) {
      std::cerr << "devlift-cli history: " << error.what() << "\n";
      return kExitFailed;
    }
  }
  if (options.Json)
    std::cout << HistoryJson(jobs);
  else if (options.Csv)
    std::cout << HistoryCsv(jobs);
  else
    std::cout << HistoryText(jobs);
  return kExitOk;
}

const CliCommand kHistory{
    {.Name = "history",
     .Summary = "List the jobs run against devices, newest first",
     .Usage = "[--device ADDRESS] [--since DATE] [--json | --csv]",
     .Description = "Lists the jobs this user ran against devices (check, update, fleet and the desktop program),\n"
                    "newest first, one line per job, from the history in\n"
                    "$XDG_STATE_HOME/Merolux/Devlift/history.sqlite3 (~/.local/state/... by default).\n",
     .Footer = "exit codes: 0 listed, 1 the history cannot be read, 2 wrong usage\n"},
    [](CLI::App& command) -> CliCommand::Action {
      // Shared, because the options must outlive this function: the parser writes into them later,
      // and the returned action, which holds its own copy of the pointer, reads them.
      auto options = std::make_shared<HistoryOptions>();
      command.add_option("--device", options->Device, "only this device's jobs (host, host:port, [v6] or [v6]:port)")
          ->type_name("ADDRESS");
      command.add_option("--since", options->Since, "only jobs started on or after this UTC date or time")
          ->type_name("DATE");
      auto* json =
          command.add_flag("--json", options->Json, "a JSON array of objects, one per job")->disable_flag_override();
      // Excluding json makes both flags together a usage error, so the order of the tests in
      // RunHistory never has to decide between them.
      command.add_flag("--csv", options->Csv, "CSV with a header line, one line per job")
          ->disable_flag_override()
          ->excludes(json);
      return [options] { return RunHistory(*options); };
    }};

}  // namespace

}  // namespace devlift::cli
