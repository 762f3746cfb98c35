#pragma once

#include <functional>
#include <string>
#include <vector>

namespace devlift::cli {

// Exit codes of every subcommand.
enum ExitCode { kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitCancelled = 3 };

// A subcommand registers itself from its own file:
//   static const CliCommand kCheck{"check", "Check one device for updates", RunCheck};
struct CliCommand {
  using Handler = std::function<int(const std::vector<std::string>& args)>;
  CliCommand(std::string name, std::string summary, Handler handler);
};

struct RegisteredCommand {
  std::string Name;
  std::string Summary;
  CliCommand::Handler Handler;
};
const std::vector<RegisteredCommand>& Commands();

}  // namespace devlift::cli
