// devlift-cli trust: the device certificates pinned in known-devices.
#include <ctime>
#include <iostream>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "CliCommand.h"
#include "job/JobRunner.h"
#include "settings/KnownDevices.h"

namespace devlift::cli {

namespace {

// The option rules in kTrust let just one of listing, pinning and forgetting through. RunTrust
// relies on that: it tests List, then Forget, and takes pinning as what is left.
struct TrustOptions {
  bool List = false;
  std::string Device;
  std::string Fingerprint;  // "AB:CD:..."
  bool Forget = false;
  bool Json = false;
};

// The ordered type keeps the keys in the order written here, where plain nlohmann::json would sort
// them. Listing and pinning both use it, so their JSON has the same fields.
nlohmann::ordered_json PinJson(const KnownDevice& pin) {
  return {{"device", pin.Key},
          {"fingerprint", ShownFingerprint(pin.Fingerprint)},
          {"pinned", PinnedTimeText(pin.PinnedAt)}};
}

// Carries out the one action chosen on the command line. The pin file is opened inside the try, so
// a failure there ends in a message and kExitFailed like any later one.
int RunTrust(const TrustOptions& options) {
  try {
    KnownDevices pins(KnownDevices::DefaultPath());
    if (options.List) {
      const auto listed = pins.List();
      if (options.Json) {
        nlohmann::ordered_json array = nlohmann::ordered_json::array();
        for (const auto& pin : listed) array.push_back(PinJson(pin));
        std::cout << array.dump(2) << "\n";
      } else {
        for (const auto& pin : listed)
          std::cout << pin.Key << "  " << ShownFingerprint(pin.Fingerprint) << "  pinned "
                    << PinnedTimeText(pin.PinnedAt) << "\n";
      }
      return kExitOk;
    }
    // One pin per device however its address is written, as its jobs key it.
    const std::string key = RecordedDeviceAddress(options.Device);
    if (options.Forget) {
      // Forgetting a device that has no pin is not a failure: the exit code is still kExitOk, and
      // only the text or "forgotten": false tells the difference.
      const bool forgotten = pins.Forget(key);
      if (options.Json)
        std::cout << nlohmann::ordered_json{{"device", key}, {"forgotten", forgotten}}.dump(2) << "\n";
      else
        std::cout << (forgotten ? key + ": pin forgotten" : key + " has no pin") << "\n";
      return kExitOk;
    }
    pins.Pin(key, options.Fingerprint, static_cast<int64_t>(std::time(nullptr)));
    // Read back after pinning, so the output shows the stored pin and not the typed values. The
    // dereferences below rely on Pin having stored it under this same key.
    const auto pinned = pins.Find(key);
    if (options.Json)
      std::cout << PinJson(*pinned).dump(2) << "\n";
    else
      std::cout << pinned->Key << ": certificate " << ShownFingerprint(pinned->Fingerprint) << " pinned\n";
    return kExitOk;
  } catch (const std::exception& error) {
    // Caught here and not in main, so the message appears without the "devlift-cli: " that main
    // puts in front.
    std::cerr << error.what() << "\n";
    return kExitFailed;
  }
}

const CliCommand kTrust{
    {.Name = "trust",
     .Summary = "List, pin or forget the TLS certificates of devices",
     .Usage = "--list [--json] | --ip HOST --fingerprint sha256:HEX [--json] | --ip HOST --forget [--json]",
     .Description = "A device's certificate is pinned on its first encrypted session, and every later\n"
                    "session requires the same one. When a device was given a new certificate on\n"
                    "purpose, pin the new fingerprint (the refusal names it); --forget lets the next\n"
                    "session pin what the device shows, or serve a device that lost TLS in the clear.\n",
     .Footer = "exit codes: 0 done, 1 the pin file cannot be read or written, 2 wrong usage\n"},
    [](CLI::App& command) -> CliCommand::Action {
      // Shared by the action and the fingerprint callback, both of which run after this function
      // has returned.
      auto options = std::make_shared<TrustOptions>();
      auto* list = command.add_flag("--list", options->List, "the pinned devices, their fingerprints and when")
                       ->disable_flag_override();
      auto* ip = command.add_option("--ip", options->Device, "the device (host, host:port, [v6] or [v6]:port)")
                     ->type_name("HOST");
      // CLI11 runs the check before the callback, so text that ParseFingerprint cannot read is
      // refused before it is stored. The callback parses again to keep the parsed form rather than
      // the typed one.
      auto* fingerprint =
          command
              .add_option_function<std::string>(
                  "--fingerprint",
                  [options](const std::string& value) { options->Fingerprint = ParseFingerprint(value).value_or(""); },
                  "pin the certificate with this SHA-256 fingerprint")
              ->check(CLI::Validator(
                  [](std::string& value) -> std::string {
                    // For a CLI11 validator an empty result means accepted, and other text is the
                    // error message.
                    return ParseFingerprint(value)
                               ? ""
                               : "wants sha256: and 64 hex digits (colons allowed), not '" + value + "'";
                  },
                  ""))
              ->type_name("sha256:HEX");
      auto* forget = command.add_flag("--forget", options->Forget, "remove the device's pin")->disable_flag_override();
      command.add_flag("--json", options->Json, "print the result as JSON")->disable_flag_override();
      // An exclusion works in both directions, a need in one only: --fingerprint and --forget call
      // for --ip, but --ip alone passes these rules and is left to the callback below.
      list->excludes(ip)->excludes(fingerprint)->excludes(forget);
      fingerprint->needs(ip)->excludes(forget);
      forget->needs(ip);
      // Checks that there is something to do, which the rules above cannot express. "--ip HOST"
      // alone gets the first message, "--json" alone the second. Both are parse errors, so main
      // reports them as wrong usage.
      command.callback([list, ip, fingerprint, forget] {
        const bool change = fingerprint->count() != 0 || forget->count() != 0;
        if (ip->count() != 0 && !change) throw CLI::ValidationError("--ip", "wants --fingerprint or --forget");
        if (list->count() == 0 && !change)
          throw CLI::ValidationError("trust", "give --list, or --ip with --fingerprint or --forget");
      });
      return [options] { return RunTrust(*options); };
    }};

}  // namespace

}  // namespace devlift::cli
