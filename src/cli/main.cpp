// devlift-cli: the headless front end over the core.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "CliCommand.h"
#include "version/VersionInfo.h"

namespace {

void PrintUsage(std::FILE* out) {
  std::fprintf(out, "usage: devlift-cli COMMAND [OPTIONS]\n\ncommands:\n");
  auto commands = devlift::cli::Commands();
  std::sort(commands.begin(), commands.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
  for (const auto& command : commands) std::fprintf(out, "  %-12s %s\n", command.Name.c_str(), command.Summary.c_str());
  std::fprintf(out, "\n'devlift-cli COMMAND --help' describes a command's options.\n");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace devlift::cli;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    PrintUsage(stderr);
    return kExitUsage;
  }
  const std::string name = args.front();
  // A restart after a self-update passes a bare -u: report the version now in our own file.
  if (name == "-u" || name == "--version") {
    std::printf("%s\n", devlift::ReadVersionInfoString(devlift::ExecutablePath(), "FileVersion").c_str());
    return kExitOk;
  }
  if (name == "--help" || name == "-h" || name == "help") {
    PrintUsage(stdout);
    return kExitOk;
  }
  for (const auto& command : Commands()) {
    if (command.Name != name) continue;
    try {
      return command.Handler(std::vector<std::string>(args.begin() + 1, args.end()));
    } catch (const std::exception& error) {
      std::fprintf(stderr, "devlift-cli: %s\n", error.what());
      return kExitFailed;
    }
  }
  std::fprintf(stderr, "devlift-cli: unknown command '%s'\n\n", name.c_str());
  PrintUsage(stderr);
  return kExitUsage;
}
