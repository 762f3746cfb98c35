#include "CliCommand.h"

namespace devlift::cli {

namespace {
std::vector<RegisteredCommand>& Registry() {
  static std::vector<RegisteredCommand> commands;
  return commands;
}
}  // namespace

CliCommand::CliCommand(std::string name, std::string summary, Handler handler) {
  Registry().push_back({std::move(name), std::move(summary), std::move(handler)});
}

const std::vector<RegisteredCommand>& Commands() { return Registry(); }

}  // namespace devlift::cli
