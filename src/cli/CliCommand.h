#pragma once

#include <functional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace devlift::cli {

// Exit codes of every subcommand.
enum ExitCode { kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitCancelled = 3 };

// What a subcommand's --help and its usage errors show besides its options.
struct CommandText {
  std::string Name;
  std::string Summary;      // its line in `devlift-cli --help`
  std::string Usage;        // what follows "usage: devlift-cli NAME "
  std::string Description;  // the paragraph below the usage line
  std::string Footer;       // the exit codes
};

// A subcommand registers itself from its own file. Declare adds its options
// to the CLI11 subcommand, bound to state of its own, and returns what runs
// once the whole command line has parsed: nothing runs on wrong usage.
struct CliCommand {
  using Action = std::function<int()>;
  using Declare = std::function<Action(CLI::App& command)>;
  CliCommand(CommandText text, Declare declare);
};

struct RegisteredCommand {
  CommandText Text;
  CliCommand::Declare Declare;
};
const std::vector<RegisteredCommand>& Commands();
// The registered text of a subcommand; nullptr for the program itself.
const CommandText* TextOf(const CLI::App& command);

}  // namespace devlift::cli
