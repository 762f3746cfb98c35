#pragma once

#include <string>

#include <CLI/CLI.hpp>

namespace devlift::cli {

// Help texts built from the option declarations and the commands' CommandText.
class HelpFormatter : public CLI::FormatterBase {
 public:
  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override;
};

// "usage: devlift-cli …" of the program or of one of its subcommands.
std::string UsageLine(const CLI::App& app);

// Prints a parse error on standard error, naming the command and its usage,
// and gives the exit code for wrong usage.
int ReportUsageError(const CLI::App& program, const CLI::ParseError& error);

}  // namespace devlift::cli
