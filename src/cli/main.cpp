// devlift-cli: the headless front end over the core.
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "CliCommand.h"
#include "CliHelp.h"
#include "files/ProgramLocation.h"
#include "version/VersionInfo.h"

int main(int argc, char** argv) {
  using namespace devlift::cli;
  CLI::App program("", "devlift-cli");
  // Subcommands take the formatter their parent has when they are added.
  program.formatter(std::make_shared<HelpFormatter>());
  program.require_subcommand(0, 1);
  // A restart after a self-update passes a bare -u: report the version now in our own file.
  bool version = false;
  program.add_flag("-u,--version", version, "print the program's version")->disable_flag_override();
  std::map<const CLI::App*, CliCommand::Action> actions;
  for (const auto& command : Commands()) {
    CLI::App* sub = program.add_subcommand(command.Text.Name, command.Text.Summary);
    actions[sub] = command.Declare(*sub);
  }
  try {
    program.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    const auto chosen = program.get_subcommands();
    std::fputs((chosen.empty() ? program.help() : chosen.front()->help()).c_str(), stdout);
    return kExitOk;
  } catch (const CLI::ParseError& error) {
    return ReportUsageError(program, error);
  }
  if (version) {
    std::printf("%s\n", devlift::ReadVersionInfoString(devlift::ExecutablePath(), "FileVersion").c_str());
    return kExitOk;
  }
  const auto chosen = program.get_subcommands();
  if (chosen.empty()) {
    std::fputs(program.help().c_str(), stderr);
    return kExitUsage;
  }
  try {
    return actions.at(chosen.front())();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "devlift-cli: %s\n", error.what());
    return kExitFailed;
  }
}
