// devlift-cli self-update: the self-update window without the window.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "CliCommand.h"
#include "JobOptions.h"
#include "ProgressPrinter.h"
#include "files/JobWorkFolder.h"
#include "files/ProgramLocation.h"
#include "selfupdate/SelfUpdate.h"
#include "settings/BuildSettings.h"
#include "settings/Paths.h"
#include "settings/SourceSettings.h"

namespace devlift::cli {

namespace {

struct SelfUpdateOptions {
  bool CheckOnly = false;
  SelfUpdateSource Source;
};

void AddSelfUpdateOptions(CLI::App& command, SelfUpdateOptions& options) {
  command.add_flag("--check-only", options.CheckOnly, "only tell whether an update is on offer")
      ->disable_flag_override();
  AddServerOption(command, options.Source.UpdateServerBase,
                  "base address of the update server (default " + UpdateServerBase() +
                      ";\nDEVLIFT_UPDATE_SERVER replaces the default)");
  AddProxyOption(command, options.Source.ProxyServer, options.Source.ProxyPort,
                 "HTTP proxy (port 80 when not given); none when absent,\nwhatever http_proxy says");
  AddTrustedKeyOption(command, options.Source.TrustedKeyFile);
  AddAllowOlderSignatureOption(command, options.Source.AllowOlderSignature);
}

// The check's lines on standard output; its exit code when nothing is left to do.
std::optional<int> Check(TUpdater& updater, const SelfUpdateOptions& options) {
  SelfUpdateSource source = options.Source;
  ConfigureSignedSource(source);
  DefaultUpdateServer(source);
  SelfUpdateCheck check;
  try {
    check = CheckSelfUpdate(updater, source);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "devlift-cli: %s\n", error.what());
    std::printf("%s\n", kSelfUpdateCheckFailed);
    return kExitFailed;
  }
  std::printf("%s\n", check.Message.c_str());
  if (check.State == SelfUpdateState::Failed) return kExitFailed;
  if (check.State == SelfUpdateState::None) return kExitOk;
  for (const auto& line : check.Description) std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  if (options.CheckOnly) return kExitOk;
  // Asked to update, but only the package manager may: nothing was updated.
  if (check.State == SelfUpdateState::OfferedToPackageManager) return kExitFailed;
  return std::nullopt;
}

int Download(TUpdater& updater) {
  std::printf("%s\n", SelfUpdateDownloadingText(updater).c_str());
  std::fflush(stdout);
  ProgressPrinter printer;
  updater.OnProgress = [&](TUpdater* sender, uint32_t position) {
    printer.Progress("Downloading", position, static_cast<uint32_t>(std::max<int32_t>(sender->iFileSize(), 0)));
  };
  SelfUpdateDownload download;
  try {
    download = DownloadSelfUpdate(updater);
  } catch (const std::exception& error) {
    printer.Done();
    std::fprintf(stderr, "devlift-cli: %s\n%s\n", error.what(), kSelfUpdateDownloadFailed);
    return kExitFailed;
  }
  printer.Done();
  switch (download.State) {
    case SelfUpdateDownloadState::Failed:
      std::fprintf(stderr, "%s\n", download.Message.c_str());
      return kExitFailed;
    case SelfUpdateDownloadState::CopyNotStarted:
      std::fprintf(stderr, "devlift-cli: %s\n", download.Message.c_str());
      return kExitFailed;
    default:
      std::printf("%s\n", download.Message.c_str());
      // Ends at once, so FileCopy can replace the program.
      return kExitOk;
  }
}

int RunSelfUpdate(const SelfUpdateOptions& options) {
  const std::string settings = GetSettingsDirectory();
  if (settings.empty()) {
    std::fprintf(stderr, "devlift-cli: cannot find the settings folder: set HOME or XDG_CONFIG_HOME\n");
    return kExitFailed;
  }
  // "uappl.ini" goes into a folder of this run; the downloads stay where FileCopy finds them.
  const JobWorkFolder run(JobsDirectory(), "self-update");
  TUpdater updater(GetUpdateDirectory());
  PrepareSelfUpdate(updater, run.Path());
  std::printf("%s\n", SelfUpdateCaption(updater).c_str());
  std::fflush(stdout);
  SelfUpdateOptions checked = options;
  checked.Source.Owner = ProgramOwnerOf(ProgramDirectory());
  if (const auto done = Check(updater, checked)) return *done;
  return Download(updater);
}

const CliCommand kSelfUpdate{
    {.Name = "self-update",
     .Summary = "Update devlift-cli itself from the update server",
     .Usage = "[--check-only] [--server URL] [--proxy HOST[:PORT]] [--trusted-key FILE]",
     .Description = "Asks the update server whether a newer Devlift is published and, unless\n"
                    "--check-only, downloads it. Files the running program holds are replaced by\n"
                    "FileCopy once this program has ended; FileCopy then starts it again.\n"
                    "A copy installed by the package manager (under /usr, or without FileCopy\n"
                    "beside it) only names the version on offer; the package manager updates it.\n",
     .Footer = "exit codes: 0 done or nothing to do, 1 failed or left to the package manager,\n"
               "2 wrong usage\n"},
    [](CLI::App& command) -> CliCommand::Action {
      auto options = std::make_shared<SelfUpdateOptions>();
      AddSelfUpdateOptions(command, *options);
      return [options] { return RunSelfUpdate(*options); };
    }};

}  // namespace

}  // namespace devlift::cli
