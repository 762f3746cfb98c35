// devlift-cli mirror: a folder that serves devices as the update server would.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "CliCommand.h"
#include "JobOptions.h"
#include "MirrorOutput.h"
#include "ProgressPrinter.h"
#include "Signals.h"
#include "devicemodel/DeviceModelTable.h"
#include "devicemodel/ModelDescriptors.h"
#include "mirror/Mirror.h"
#include "mirror/SignedMirror.h"
#include "settings/BuildSettings.h"
#include "settings/SourceSettings.h"

namespace devlift::cli {

namespace {

// The parser writes into these fields by reference, so one object has to live from the declaration
// of the options until the run has read them.
struct MirrorCommandOptions {
  std::string Folder;
  std::vector<std::string> ModelNames;
  bool All = false;
  bool Json = false;
  UpdateSource Source;  // the server, the proxy and the trusted key as given
};

// An empty string accepts the name and any other text is the error shown. FindDeviceModel's number
// serves as the test, 0 meaning that the name is unknown.
const CLI::Validator kModelName(
    [](std::string& name) -> std::string {
      return FindDeviceModel(name) ? "" : "no device model is named '" + name + "' (devlift-cli models lists them)";
    },
    "");

// A file where the folder should be would fail every write.
const CLI::Validator kFolderOrNothing(
    [](std::string& folder) -> std::string {
      // With the error code the checks do not throw. A path whose existence cannot be determined
      // passes, as a missing one does, and is left to the run.
      std::error_code ec;
      return !std::filesystem::exists(folder, ec) || std::filesystem::is_directory(folder, ec)
                 ? ""
                 : folder + " is not a folder";
    },
    "");

void AddMirrorOptions(CLI::App& command, MirrorCommandOptions& options) {
  command.add_option("DIR", options.Folder, "the folder to fill (made when missing)")
      ->required()
      ->check(kFolderOrNothing)
      ->type_name("DIR");
  auto* model = command.add_option("--model", options.ModelNames, "a device model, as devlift-cli models names it")
                    ->check(kModelName)
                    ->type_name("NAME");
  // Without flag override, "--all=false" is refused. Excluding --model makes giving both a parse
  // error.
  command.add_flag("--all", options.All, "every device model")->disable_flag_override()->excludes(model);
  AddServerOption(command, options.Source.UpdateServerBase,
                  "the update server's base address (default: $DEVLIFT_UPDATE_SERVER or built in)");
  AddProxyOption(command, options.Source.ProxyServer, options.Source.ProxyPort, "HTTP proxy (port 80 unless given)");
  AddTrustedKeyOption(command, options.Source.TrustedKeyFile);
  command.add_flag("--json", options.Json, "print the summary as JSON")->disable_flag_override();
  // Neither option can be marked as required, since either one will do, so the pair is checked
  // once the command has been parsed.
  command.parse_complete_callback([&options] {
    if (!options.All && options.ModelNames.empty())
      throw CLI::ValidationError("--model", "name at least one --model, or give --all");
  });
}

// With --all the order is that of the table, otherwise that of the first mention. The names have
// passed kModelName, so each lookup finds a model.
std::vector<int> ChosenModels(const MirrorCommandOptions& options) {
  std::vector<int> models;
  if (options.All) {
    for (const auto& row : DeviceModels()) models.push_back(row.DeviceModel);
    return models;
  }
  for (const auto& name : options.ModelNames) {
    const int model = FindDeviceModel(name);
    // A model can have several names, so two --model options may mean the same one; it is copied
    // once.
    if (std::find(models.begin(), models.end(), model) == models.end()) models.push_back(model);
  }
  return models;
}

// Lies outside the run because the signal callback captures nothing. It is atomic since a signal
// can arrive at any moment, and it is not reset once set.
std::atomic<bool> interrupted{false};

int RunMirrorCommand(const MirrorCommandOptions& options) {
  MirrorOptions mirror;
  // Assigns only the UpdateSource part of the options. The calls below that complete the source
  // have to follow, or this copy would overwrite what they set.
  static_cast<UpdateSource&>(mirror) = options.Source;
  DefaultUpdateServer(mirror);
  mirror.Folder = options.Folder;
  mirror.Models = ChosenModels(options);
  mirror.ArchivePassword = ArchivePassword();
  ConfigureSignedSource(mirror);
  // Built from the source as configured by the line above, so the two must keep their order.
  mirror.Checks = SignedSourceChecks(mirror);
  ProgressPrinter printer;
  // Both callbacks hold the printer by reference; it lives until this function returns, longer
  // than RunMirror needs it.
  mirror.Progress.Stage = [&](const std::string& text) { printer.Stage(text); };
  mirror.Progress.Bytes = [&](uint64_t position, uint64_t size) { printer.Progress("Downloading", position, size); };
  // A signal stops the download at once; its piece is removed, nothing half-written keeps a name.
  const SignalRoute signals([](int) { interrupted.store(true); });
  // The signal callback only sets the flag; the exception is thrown from here, on RunMirror's own
  // call path, and so unwinds to the catch below.
  mirror.Pump = [] {
    if (interrupted.load()) throw MirrorInterrupted("Interrupted; what was fetched so far is kept");
  };
  MirrorSummary summary;
  try {
    summary = RunMirror(mirror);
  } catch (const MirrorInterrupted& error) {
    // Ends the bar so that the message starts on its own line. An interrupted run prints no
    // summary, not even with --json.
    printer.Done();
    std::fprintf(stderr, "devlift-cli: %s\n", error.what());
    return kExitFailed;
  }
  printer.Done();
  // The replace handler puts a substitute character for invalid UTF-8, where the default one would
  // throw and lose the summary.
  if (options.Json)
    std::cout << MirrorJson(summary).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  else
    std::cout << MirrorText(summary);
  return summary.Failed() ? kExitFailed : kExitOk;
}

const CliCommand kMirror{
    {.Name = "mirror",
     .Summary = "Copy the update server's files for some device models into a folder",
     .Usage = "DIR (--model NAME... | --all) [--json] [--server URL] [--proxy HOST[:PORT]] [--trusted-key FILE]",
     .Description = "Fetches every descriptor the models can be given, and every archive those list, into DIR,\n"
                    "so that `update --source DIR` (or \"This Location\") updates such devices without the\n"
                    "update server. Run again, it fetches only what changed and removes nothing. With a\n"
                    "trusted key, only signed descriptors and archives matching their Sha256 are kept.\n",
     .Footer = "exit codes: 0 done, 1 something could not be fetched or kept, or two descriptors name one\n"
               "file with different sources, 2 wrong usage\n"},
    [](CLI::App& command) -> CliCommand::Action {
      // Shared ownership keeps the options alive after this setup returns: the parser still writes
      // to them, and the action reads them later.
      auto options = std::make_shared<MirrorCommandOptions>();
      AddMirrorOptions(command, *options);
      return [options] { return RunMirrorCommand(*options); };
    }};

}  // namespace

}  // namespace devlift::cli
