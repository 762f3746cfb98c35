// devlift-cli self-update: the self-update window without the window.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "CliCommand.h"
#include "JobOptions.h"
#include "ProgressPrinter.h"
#include "selfupdate/SelfUpdateRun.h"
#include "settings/BuildSettings.h"

namespace devlift::cli {

namespace {

// The parser writes into the fields of options after this function has returned, so the struct has
// to outlive the parse.
void AddSelfUpdateOptions(CLI::App& command, SelfUpdateRunOptions& options) {
  // A flag with its override disabled refuses a value, so "--check-only=false" is wrong usage.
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

// The run's account on standard output, errors on standard error, the
// download's progress line on standard error.
class SelfUpdatePrinter : public SelfUpdateRunObserver {
 public:
  void Line(SelfUpdateLineKind kind, const std::string& text) override {
    // Ends an open progress line first; otherwise the text would continue behind the bar.
    progress_.Done();
    switch (kind) {
      case SelfUpdateLineKind::Said:
        std::printf("%s\n", text.c_str());
        // Standard output is buffered when it goes to a pipe or a file and standard error is not.
        // Without the flush the account would turn up later than errors printed after it.
        std::fflush(stdout);
        break;
      case SelfUpdateLineKind::Error:
        // An Error line gets the program's name in front, a Failure line goes out just as the run
        // worded it.
        std::fprintf(stderr, "devlift-cli: %s\n", text.c_str());
        break;
      case SelfUpdateLineKind::Failure:
        std::fprintf(stderr, "%s\n", text.c_str());
        break;
    }
  }
  // The label stays the same for every call, so ProgressPrinter tells a new download by a position
  // that falls back or by a Done in between, which each Line causes.
  void Progress(uint32_t position, uint32_t size) override { progress_.Progress("Downloading", position, size); }

 private:
  ProgressPrinter progress_;
};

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
      // Declaring, parsing and running happen one after the other: main declares each command,
      // parses, then calls the chosen action. The shared pointer captured by the action keeps the
      // parsed values alive until then.
      auto options = std::make_shared<SelfUpdateRunOptions>();
      AddSelfUpdateOptions(command, *options);
      return [options] {
        SelfUpdatePrinter printer;
        // The exit code comes from Succeeded alone. An exception is not caught here; main prints
        // it and returns kExitFailed as well.
        return RunSelfUpdate(*options, printer).Succeeded ? kExitOk : kExitFailed;
      };
    }};

}  // namespace

}  // namespace devlift::cli
