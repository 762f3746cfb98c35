// devlift-cli sign-source: signs a local update folder's descriptors.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "CliCommand.h"
#include "TerminalPassword.h"
#include "secrets/SecretGuard.h"
#include "signing/Minisign.h"
#include "signsource/SignSource.h"

namespace devlift::cli {

namespace {

// Filled while the command line is parsed and read by RunSignSource afterwards.
struct SignSourceOptions {
  std::string Folder;
  std::string SecretKeyFile;
  bool Json = false;
};

// $DEVLIFT_SIGNING_PASSWORD, else asked on the terminal; a typed one guards the process.
std::string SigningPassword(const std::string& keyFile) {
  // A variable that is set wins even when it is empty, so the terminal is asked only when it is
  // not set at all. RunSignSource has already guarded this value.
  if (const char* fromEnvironment = std::getenv(kSigningPasswordVariable)) return fromEnvironment;
  if (auto typed = AskPasswordOnTerminal("Password for " + keyFile + ": ")) {
    GuardSecret(*typed);
    return *typed;
  }
  // Reached only with the variable unset and no terminal that could be opened.
  throw SignatureError("The secret key " + keyFile +
                       " is password-protected: set DEVLIFT_SIGNING_PASSWORD or run on a terminal");
}

// As JSON, signed and failed descriptors go into one array on standard output, so a reader gets
// the whole result from one stream. As text, failures go to standard error instead.
void PrintReports(const std::vector<SignedDescriptorReport>& reports, bool json) {
  if (json) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& report : reports)
      out.push_back({{"Descriptor", report.Name},
                     {"Signed", report.Error.empty()},
                     {"Hashed", report.Hashed},
                     {"Error", report.Error}});
    std::printf("%s\n", out.dump(2).c_str());
    return;
  }
  // An empty Error is what marks a descriptor as signed. A report for a.ini with two hashed files
  // prints "signed a.ini (2 files hashed)", with one it says "1 file".
  for (const auto& report : reports) {
    if (report.Error.empty())
      std::printf("signed %s (%zu file%s hashed)\n", report.Name.c_str(), report.Hashed.size(),
                  report.Hashed.size() == 1 ? "" : "s");
    else
      std::fprintf(stderr, "devlift-cli: %s not signed: %s\n", report.Name.c_str(), report.Error.c_str());
  }
}

// Guards the password, reads the key, signs the folder, prints the reports and derives the exit
// code from them. A key that cannot be read ends the run by exception before any descriptor is
// touched.
int RunSignSource(const SignSourceOptions& options) {
  // The password lies in /proc/PID/environ from the start, read or not.
  if (const char* fromEnvironment = std::getenv(kSigningPasswordVariable)) GuardSecret(fromEnvironment);
  // The password is handed over as a callback, so the terminal is asked only if ReadSecretKeyFile
  // calls for it.
  const MinisignSecretKey key =
      ReadSecretKeyFile(options.SecretKeyFile, [&] { return SigningPassword(options.SecretKeyFile); });
  const auto reports = SignSource(options.Folder, key, {});
  // Printed before the exit code is decided, so with --json an empty folder still gives a valid
  // document, an empty array, beside the message on standard error.
  PrintReports(reports, options.Json);
  if (reports.empty()) {
    std::fprintf(stderr, "devlift-cli: %s holds no descriptor (*.ini with a [General] section)\n",
                 options.Folder.c_str());
    return kExitFailed;
  }
  // One descriptor that failed makes the whole run fail, although others in the same folder may
  // have been signed.
  for (const auto& report : reports)
    if (!report.Error.empty()) return kExitFailed;
  return kExitOk;
}

const CliCommand kSignSource{
    {.Name = "sign-source",
     .Summary = "Sign the descriptors of a local update folder",
     .Usage = "DIR --secret-key FILE [--json]",
     .Description = "Writes each archive's Sha256 into the descriptors of DIR and signs each\n"
                    "descriptor into NAME.minisig, its trusted comment naming the file. A\n"
                    "password-protected key takes its password from $DEVLIFT_SIGNING_PASSWORD,\n"
                    "else from the terminal. Devices then take the folder only when it verifies\n"
                    "with the matching public key (--trusted-key). Symbolic links (descriptors,\n"
                    "signatures, archives) and names with control characters are reported, not signed.\n",
     .Footer = "exit codes: 0 every descriptor signed, 1 failed, 2 wrong usage\n"},
    [](CLI::App& command) -> CliCommand::Action {
      auto options = std::make_shared<SignSourceOptions>();
      // The folder is checked while parsing, so a wrong path is reported as wrong usage and
      // RunSignSource does not start.
      command.add_option("DIR", options->Folder, "the update folder")->required()->check(CLI::ExistingDirectory);
      // The validator's description is emptied because CLI11 would show it in the help beside the
      // type name FILE.
      command.add_option("--secret-key", options->SecretKeyFile, "minisign secret key to sign with")
          ->required()
          ->check(CLI::Validator(CLI::ExistingFile).description(""))
          ->type_name("FILE");
      command.add_flag("--json", options->Json, "print what was signed as JSON")->disable_flag_override();
      return [options] { return RunSignSource(*options); };
    }};

}  // namespace

}  // namespace devlift::cli
