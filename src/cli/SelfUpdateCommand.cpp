// devlift-cli self-update: the self-update window without the window.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "CliCommand.h"
#include "JobOptions.h"
#include "ProgressPrinter.h"
#include "settings/BuildSettings.h"
#include "settings/Paths.h"
#include "updater/FileCopyCommand.h"
#include "updater/Updater.h"
#include "version/VersionInfo.h"

namespace devlift::cli {

namespace {

constexpr char kUsage[] = "usage: devlift-cli self-update [--check-only] [--server URL] [--proxy HOST[:PORT]]\n";

void PrintHelp() {
  std::printf(
      "%s\n"
      "Asks the update server whether a newer Devlift is published and, unless\n"
      "--check-only, downloads it. Files the running program holds are replaced by\n"
      "FileCopy once this program has ended; FileCopy then starts it again.\n\n"
      "options:\n"
      "  --check-only        only tell whether an update is on offer\n"
      "  --server URL        base address of the update server (default %s;\n"
      "                      DEVLIFT_UPDATE_SERVER replaces the default)\n"
      "  --proxy HOST[:PORT] HTTP proxy (port 80 when not given); none when absent,\n"
      "                      whatever http_proxy says\n\n"
      "exit codes: 0 done or nothing to do, 1 failed, 2 wrong usage\n",
      kUsage, UpdateServerBase().c_str());
}

struct SelfUpdateOptions {
  bool CheckOnly = false;
  std::string Server;
  std::string ProxyServer;
  std::string ProxyPort;
};

// Accepts "--name value" and "--name=value". Raises UsageError.
SelfUpdateOptions ParseOptions(const std::vector<std::string>& args) {
  SelfUpdateOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool inlineValue = false;
    if (auto equals = name.find('='); name.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
      inlineValue = true;
    }
    auto takeValue = [&] {
      if (inlineValue) return value;
      if (i + 1 >= args.size()) throw UsageError{name + " needs a value"};
      return args[++i];
    };
    if (name == "--check-only" && !inlineValue) {
      options.CheckOnly = true;
    } else if (name == "--server") {
      options.Server = takeValue();
      if (options.Server.empty()) throw UsageError{"--server needs an address"};
      if (options.Server.back() != '/') options.Server += '/';
    } else if (name == "--proxy") {
      std::string proxy = takeValue();
      if (proxy.empty()) throw UsageError{"--proxy needs HOST[:PORT]"};
      SplitProxy(proxy, options.ProxyServer, options.ProxyPort);
    } else {
      throw UsageError{"unexpected argument " + args[i]};
    }
  }
  return options;
}

int RunSelfUpdate(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg == "--help" || arg == "-h") {
      PrintHelp();
      return kExitOk;
    }
  }
  SelfUpdateOptions options;
  try {
    options = ParseOptions(args);
  } catch (const UsageError& error) {
    std::fprintf(stderr, "devlift-cli self-update: %s\n%s(see devlift-cli self-update --help)\n", error.Message.c_str(),
                 kUsage);
    return kExitUsage;
  }

  const std::string settings = GetSettingsDirectory();
  if (settings.empty()) {
    std::fprintf(stderr, "devlift-cli: cannot find the settings folder: set HOME or XDG_CONFIG_HOME\n");
    return kExitFailed;
  }

  TUpdater updater;
  updater.UpdateFile = settings + "uappl.ini";
  updater.SetCurrentVersion(ReadVersionInfoString(ExecutablePath(), "FileVersion"));
  std::printf("Current version %s\n", updater.CurrentVersion().c_str());
  std::fflush(stdout);

  updater.ProxyServer = options.ProxyServer;
  updater.ProxyPort = options.ProxyPort;
  updater.URL = (options.Server.empty() ? UpdateServerBase() : options.Server) + "softwupd/Devlift.ini";

  bool offered = false;
  try {
    offered = updater.CheckForUpdate();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "devlift-cli: %s\n", error.what());
    std::printf("Could not get update from Merolux server\n");
    return kExitFailed;
  }
  if (!offered) {
    const std::string latest = updater.LatestVersion();
    if (latest.empty() || latest == "0") {
      std::printf("Could not get update from Merolux server\n");
      return kExitFailed;
    }
    std::printf("There is no update available\n");
    return kExitOk;
  }
  std::printf("There is an Update available from v%s to v%s\n", updater.CurrentVersion().c_str(),
              updater.LatestVersion().c_str());
  for (int32_t i = 0; i < updater.DescriptionCount(); ++i) std::printf("%s\n", updater.Description(i).c_str());
  std::fflush(stdout);
  if (options.CheckOnly) return kExitOk;

  std::printf("Downloading  v%s\n", updater.LatestVersion().c_str());
  std::fflush(stdout);
  ProgressPrinter printer;
  updater.OnProgress = [&](TUpdater* sender, uint32_t position) {
    printer.Progress("Downloading", position, static_cast<uint32_t>(std::max<int32_t>(sender->iFileSize(), 0)));
  };
  bool downloaded = false;
  try {
    downloaded = updater.DownloadUpdate();
  } catch (const std::exception& error) {
    printer.Done();
    std::fprintf(stderr, "devlift-cli: %s\n", error.what());
    std::fprintf(stderr, "Failed to download\n");
    return kExitFailed;
  }
  printer.Done();
  if (!downloaded) {
    std::fprintf(stderr, "Failed to download\n");
    return kExitFailed;
  }
  if (updater.FileCopyWanted() && !updater.FileCopyStarted()) {
    std::fprintf(stderr,
                 "devlift-cli: could not start %s; the new files wait beside their targets with the ending "
                 ".temp\n",
                 FileCopyProgramPath().c_str());
    return kExitFailed;
  }
  if (updater.FileCopyStarted())
    std::printf("Downloaded v%s; FileCopy puts it in place once this program has ended and starts it again\n",
                updater.LatestVersion().c_str());
  else
    std::printf("Downloaded v%s\n", updater.LatestVersion().c_str());
  // Ends at once, so FileCopy can replace the program.
  return kExitOk;
}

const CliCommand kSelfUpdate{"self-update", "Update devlift-cli itself from the update server", RunSelfUpdate};

}  // namespace

}  // namespace devlift::cli
