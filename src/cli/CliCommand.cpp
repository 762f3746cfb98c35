/*
 * Collects subcommands while their static objects are constructed, and finds a parsed command's
 * texts again by its name.
 */
#include "CliCommand.h"

#include <CLI/CLI.hpp>

namespace devlift::cli {

namespace {
// A function-local static exists before the first push_back, whatever order the files' static
// objects are constructed in.
std::vector<RegisteredCommand>& Registry() {
  static std::vector<RegisteredCommand> commands;
  return commands;
}
}  // namespace

CliCommand::CliCommand(CommandText text, Declare declare) {
  Registry().push_back({std::move(text), std::move(declare)});
}

const std::vector<RegisteredCommand>& Commands() { return Registry(); }

const CommandText* TextOf(const CLI::App& command) {
  if (!command.get_parent()) return nullptr;
  for (const auto& registered : Registry())
    if (registered.Text.Name == command.get_name()) return &registered.Text;
  return nullptr;
}

}  // namespace devlift::cli
