#pragma once

#include <optional>
#include <string>
#include <vector>

#include "job/JobInputs.h"

namespace devlift::cli {

// The options that `check`, `update` and `fleet` share.
struct JobOptions {
  JobInputs Inputs;              // the password falls back to DEVLIFT_PASSWORD
  std::optional<bool> CdDrive;   // the answer to the CD question
  std::optional<bool> Activate;  // the answer to the activation question
  bool Json = false;
  std::string LogDirectory;
  std::vector<std::string> Positional;
};

// Which options a command takes, besides the shared ones.
struct OptionSet {
  bool DeviceOptions = true;  // --ip, --user, --password
  bool Activate = false;
  bool Fleet = false;         // FILE, --jobs, --check-only
};

// Raised for wrong usage; main prints it with the command's help and exits 2.
struct UsageError {
  std::string Message;
};

// Parses args; `extra` receives options the caller handles itself
// (name -> value, "" for flags). Raises UsageError.
JobOptions ParseJobOptions(const std::vector<std::string>& args, const OptionSet& set,
                           std::vector<std::pair<std::string, std::string>>* extra = nullptr);

// "HOST[:PORT]" split into host and port text; port "80" when absent.
void SplitProxy(const std::string& proxy, std::string& host, std::string& port);

// The option descriptions for --help.
std::string JobOptionsHelp(const OptionSet& set);

}  // namespace devlift::cli
