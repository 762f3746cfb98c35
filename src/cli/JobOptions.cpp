/*
 * Declares the job options of the command line and turns what was parsed into a job request.
 * AddJobOptions adds the groups that a command's OptionSet asks for; option values are checked
 * first and then written into the JobOptions or JobInputs passed in by reference, so these objects
 * must outlive the parse. Rules that join several options are tested afterwards by UsageProblem,
 * and RequestOf makes the final request. The checks share one convention: an empty string accepts,
 * other text is the complaint.
 */
#include "JobOptions.h"

#include <charconv>
#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "PasswordFile.h"
#include "settings/KnownDevices.h"
#include "text/Strings.h"

namespace devlift::cli {

namespace {

// A validator that accepts the values for which check returns no complaint.
// No description: it would be appended to the option's value name in --help.
CLI::Validator Expects(std::function<std::string(const std::string&)> check) {
  // The parser hands a validator a changeable string; passing it to a check that takes it as const
  // means that no check built here alters the value.
  return CLI::Validator([check = std::move(check)](std::string& value) { return check(value); }, "");
}

const CLI::Validator kYesNo = Expects([](const std::string& value) -> std::string {
  return value == "yes" || value == "no" ? "" : "wants yes or no, not '" + value + "'";
});

// A missing folder would read as "no update on offer" and end in silent success.
const CLI::Validator kFolder = Expects([](const std::string& folder) -> std::string {
  // The error code keeps is_directory from throwing; a path that cannot be examined counts as not
  // a folder.
  std::error_code ec;
  return !folder.empty() && std::filesystem::is_directory(folder, ec) ? "" : folder + " is not a folder";
});

const CLI::Validator kHttpAddress = Expects([](const std::string& url) -> std::string {
  const auto separator = url.find("://");
  const std::string scheme = separator == std::string::npos ? "" : ToLowerAscii(url.substr(0, separator));
  if ((scheme == "http" || scheme == "https") && url.size() > scheme.size() + 3) return "";
  return "wants an http:// or https:// address, not '" + url + "'";
});

// "HOST[:PORT]" split into host and port text; port "80" when absent.
void SplitProxy(const std::string& proxy, std::string& host, std::string& port) {
  const auto colon = proxy.rfind(':');
  const bool bracketed = !proxy.empty() && proxy.front() == '[';
  // In a bracketed IPv6 address a colon before the ] belongs to the address. In "[::1]" the last
  // colon is at 2 and the ] at 4, so the whole text is the host and the port is 80; in
  // "[::1]:8080" the last colon, at 5, follows the ] and splits the text.
  if (colon == std::string::npos || (bracketed && proxy.find(']') > colon)) {
    host = proxy;
    port = "80";
    return;
  }
  host = proxy.substr(0, colon);
  port = proxy.substr(colon + 1);
}

// A wrong port would show only when the update server is asked, after the device's interrogation.
const CLI::Validator kProxy = Expects([](const std::string& proxy) -> std::string {
  std::string host, port;
  SplitProxy(proxy, host, port);
  int number = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  // from_chars stops at the first character that does not fit, so end must be the end of the text:
  // "host:80x" is refused, as are "host:" with its empty port and ":80" with its empty host. A
  // number too large for an int sets error.
  if (!host.empty() && error == std::errc() && end == port.data() + port.size() && number >= 1 && number <= 65535)
    return "";
  return "wants HOST[:PORT] with a port from 1 to 65535, not '" + proxy + "'";
});

// --cd-drive and --activate: the answer to a question the job would ask.
void AddYesNoOption(CLI::App& command, const std::string& name, std::optional<bool>& answer,
                    const std::string& description) {
  // The check runs before the callback, so a value that is not yes can only be no by then. Without
  // the option answer stays empty, which marks the question as still open.
  command
      .add_option_function<std::string>(
          name, [&answer](const std::string& value) { answer = value == "yes"; }, description)
      ->check(kYesNo)
      ->type_name("yes|no");
}

// --password and --password-file; the environment's password stays when neither is given.
void AddPasswordOptions(CLI::App& command, JobOptions& options) {
  // A callback and not a plain option, because the use of --password has to be noted in
  // PasswordOnCommandLine as well.
  CLI::Option* password = command
                              .add_option_function<std::string>(
                                  "--password",
                                  [&options](const std::string& value) {
                                    options.Request.Inputs.Password = value;
                                    options.PasswordOnCommandLine = true;
                                  },
                                  "the FTP password, seen by every user in the process list\n(default: "
                                  "$DEVLIFT_PASSWORD, else asked on a terminal)")
                              ->type_name("PW");
  // Excluding password makes the two options together a usage error, so neither silently replaces
  // the other.
  CLI::Option* file = command
                          .add_option("--password-file", options.PasswordFile,
                                      "read the FTP password from the first line of FILE\n(- for standard input)")
                          ->type_name("FILE")
                          ->excludes(password);
  // After the parse, so a usage error found anywhere never waits on standard input.
  command.final_callback([&options, file] {
    // Without --password-file the password from the command line or the environment is left as it
    // is.
    if (file->count() == 0) return;
    try {
      options.Request.Inputs.Password = ReadPasswordFile(options.PasswordFile);
    } catch (const std::runtime_error& error) {
      // Rethrown as the parser's own error type, so a file that cannot be read is reported like a
      // wrong option value.
      throw CLI::ValidationError("--password-file", error.what());
    }
  });
}

// --activate yes|no, or yes|no|staged where staged updates can be activated.
void AddActivateOption(CLI::App& command, JobOptions& options, bool staged) {
  // In this form the yes/no check refuses the word staged, and ActivateStaged is not touched.
  if (!staged) {
    AddYesNoOption(command, "--activate", options.Request.Activate,
                   "answer to the activation question (without it and no terminal: no)");
    return;
  }
  command
      .add_option_function<std::string>(
          "--activate",
          [&options](const std::string& value) {
            // staged sets ActivateStaged and leaves Activate empty; yes and no clear
            // ActivateStaged and fill Activate. The two settings therefore never both carry a
            // request to activate.
            options.Request.ActivateStaged = value == "staged";
            options.Request.Activate = value == "staged" ? std::nullopt : std::optional<bool>(value == "yes");
          },
          "answer to the activation question (default: no); staged: upload nothing,\n"
          "activate the update staged on each device")
      ->check(Expects([](const std::string& value) -> std::string {
        return value == "yes" || value == "no" || value == "staged" ? ""
                                                                    : "wants yes, no or staged, not '" + value + "'";
      }))
      ->type_name("yes|no|staged");
}

// --activate-between HH:MM-HH:MM; UsageProblem checks that --activate yes came with it.
void AddActivationWindowOption(CLI::App& command, JobOptions& options) {
  command
      .add_option_function<std::string>(
          "--activate-between",
          [&options](const std::string& value) { options.Request.ActivateWithin = ParseActivationWindow(value); },
          "activate only between these local times (may pass midnight);\n"
          "a device whose upload ends outside them stays staged")
      ->check(Expects([](const std::string& value) -> std::string {
        // The same function checks the text here and converts it in the callback, so whatever is
        // accepted can also be stored.
        return ParseActivationWindow(value)
                   ? ""
                   : "wants HH:MM-HH:MM with two different times, e.g. 01:00-04:00, not '" + value + "'";
      }))
      ->type_name("HH:MM-HH:MM");
}

// Where updates come from and how they are trusted.
void AddSourceOptions(CLI::App& command, JobInputs& inputs) {
  command.add_flag("--force", inputs.ForceUpdate, "offer the latest version whatever the device runs")
      ->disable_flag_override();
  command
      .add_option("--source", inputs.SourceLocation, "take descriptors and archives from DIR, not the update server")
      ->check(kFolder)
      ->type_name("DIR");
  AddServerOption(command, inputs.UpdateServerBase,
                  "the update server's base address (default: $DEVLIFT_UPDATE_SERVER or built in)");
  AddProxyOption(command, inputs.ProxyServer, inputs.ProxyPort,
                 "HTTP proxy for the update server (port 80 unless given)");
  AddTrustedKeyOption(command, inputs.TrustedKeyFile);
  AddAllowOlderSignatureOption(command, inputs.AllowOlderSignature);
}

void AddDeviceOptions(CLI::App& command, JobOptions& options) {
  JobInputs& inputs = options.Request.Inputs;
  command.add_option("--ip", inputs.DeviceAddress, "the device's address (FTP port 21 unless given)")
      ->required()
      ->type_name("HOST[:PORT]");
  command.add_option("--user", inputs.UserName, "the device's FTP user name")->required()->type_name("NAME");
  AddPasswordOptions(command, options);
}

}  // namespace

// Both ends are included. The whole text must be a number: "5s" and an empty text are refused, and
// so is "+5", since from_chars takes no plus sign.
CLI::Validator NumberFrom(int low, int high) {
  return Expects([low, high](const std::string& text) -> std::string {
    int number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (!text.empty() && error == std::errc() && end == text.data() + text.size() && number >= low && number <= high)
      return "";
    return "wants a number from " + std::to_string(low) + " to " + std::to_string(high) + ", not '" + text + "'";
  });
}

// The callback stores the address in the form WithTrailingSeparator gives it, not as typed.
CLI::Option* AddServerOption(CLI::App& command, std::string& base, const std::string& description) {
  return command
      .add_option_function<std::string>(
          "--server", [&base](const std::string& url) { base = WithTrailingSeparator(url); }, description)
      ->check(kHttpAddress)
      ->type_name("URL");
}

// The empty description keeps the parser's own text for ExistingFile out of the help, next to the
// value name FILE.
CLI::Option* AddTrustedKeyOption(CLI::App& command, std::string& file) {
  return command
      .add_option("--trusted-key", file,
                  "minisign public key the source must be signed with (default: $DEVLIFT_TRUSTED_KEY,\n"
                  "else TrustedKeyFile in [Update] of the settings file; none: taken unsigned)")
      ->check(CLI::Validator(CLI::ExistingFile).description(""))
      ->type_name("FILE");
}

CLI::Option* AddAllowOlderSignatureOption(CLI::App& command, bool& allow) {
  return command
      .add_flag("--allow-older-signature", allow,
                "take a descriptor signed before the one taken last, going back on purpose\n"
                "(default: AllowOlderSignature in [Update] of the settings file)")
      ->disable_flag_override();
}

// The text is split twice: kProxy splits it to test the parts, the callback to store them. Host
// and port are thus written only for a proxy that passed, and keep their old values without the
// option.
CLI::Option* AddProxyOption(CLI::App& command, std::string& host, std::string& port, const std::string& description) {
  return command
      .add_option_function<std::string>(
          "--proxy", [&host, &port](const std::string& proxy) { SplitProxy(proxy, host, port); }, description)
      ->check(kProxy)
      ->type_name("HOST[:PORT]");
}

// --tls, and with a single device --tls-fingerprint.
static void AddTlsOptions(CLI::App& command, JobInputs& inputs, bool oneDevice) {
  command
      .add_option_function<std::string>(
          "--tls",
          [&inputs](const std::string& value) {
            // The check lets three words through, so what is neither required nor off is auto.
            inputs.Tls = value == "required" ? TlsMode::Required : value == "off" ? TlsMode::Off : TlsMode::Auto;
          },
          "encrypt the device session: auto (the default: where the device offers TLS,\n"
          "and always once it was seen with TLS), required, or off")
      ->check(Expects([](const std::string& value) -> std::string {
        return value == "auto" || value == "required" || value == "off"
                   ? ""
                   : "wants auto, required or off, not '" + value + "'";
      }))
      ->type_name("auto|required|off");
  // A fingerprint belongs to one device's certificate, so a command for several devices does not
  // get the option.
  if (!oneDevice) return;
  // What is stored is the result of ParseFingerprint and not the typed text; the check has already
  // refused a value it cannot parse.
  command
      .add_option_function<std::string>(
          "--tls-fingerprint",
          [&inputs](const std::string& value) { inputs.TlsFingerprint = ParseFingerprint(value).value_or(""); },
          "require the device's certificate with this SHA-256 fingerprint, and pin it")
      ->check(Expects([](const std::string& value) -> std::string {
        return ParseFingerprint(value) ? "" : "wants sha256: and 64 hex digits (colons allowed), not '" + value + "'";
      }))
      ->type_name("sha256:HEX");
}

void AddJobOptions(CLI::App& command, JobOptions& options, const OptionSet& set) {
  JobInputs& inputs = options.Request.Inputs;
  // Read before the parse: --password replaces it; a fleet's devices fall back to it.
  inputs.Password = PasswordFromEnvironment();
  if (set.DeviceOptions) AddDeviceOptions(command, options);
  command.add_flag("--passive", inputs.PassiveMode, "use FTP passive mode")->disable_flag_override();
  if (set.SourceOptions) AddSourceOptions(command, inputs);
  AddYesNoOption(command, "--cd-drive", options.Request.CdDrive,
                 "answer to the CD drive question (without it and no terminal: cancelled)");
  // The activation window comes only along with --activate, because UsageProblem refuses a window
  // without it.
  if (set.Activate) {
    AddActivateOption(command, options, set.ActivateStaged);
    AddActivationWindowOption(command, options);
  }
  if (set.Resume)
    command
        .add_flag("--no-resume", options.NoResume,
                  "send every member whole, even what an interrupted upload left on the device")
        ->disable_flag_override();
  command
      .add_option("--wait-for-device", options.WaitForDevice,
                  "wait up to SECONDS for another job of the same device to end (default: fail at once)")
      ->type_name("SECONDS")
      ->check(NumberFrom(0, 86400));
  // Commands that take the device options work on a single device, so the same setting decides
  // whether --tls-fingerprint is offered.
  AddTlsOptions(command, inputs, set.DeviceOptions);
  command
      .add_option("--log", options.Request.LogDirectory,
                  "write one job log per device into DIR (0600 files in 0700 folders)")
      ->type_name("DIR");
  command.add_flag("--json", options.Json, "print the result as JSON")->disable_flag_override();
}

// Returns the first conflict between options, or an empty text. These rules need the final values,
// so the call belongs after the parse; the check of a single option cannot see the others.
std::string UsageProblem(const JobOptions& options) {
  if (!options.Request.Inputs.TlsFingerprint.empty() && options.Request.Inputs.Tls == TlsMode::Off)
    return "--tls-fingerprint names the certificate of a TLS session: not with --tls off";
  // Activate may be unset, and unset differs from true just as no does: a window without
  // --activate or with --activate no is refused, while yes and staged pass.
  if (options.Request.ActivateWithin && options.Request.Activate != true && !options.Request.ActivateStaged)
    return "--activate-between limits an activation: give it with --activate yes";
  return "";
}

// Works on a copy, so the parsed options stay unchanged and can serve for another request.
JobRequest RequestOf(const JobOptions& options, bool install) {
  JobRequest request = options.Request;
  request.Install = install;
  // Resuming concerns uploads, so a request that installs nothing never asks for it, whatever
  // --no-resume says.
  request.Resume = install && !options.NoResume;
  request.WaitForDevice = std::chrono::seconds(options.WaitForDevice);
  return request;
}

}  // namespace devlift::cli
