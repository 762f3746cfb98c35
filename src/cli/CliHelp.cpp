/*
 * Builds the help and usage error texts from CLI11's option declarations and each command's
 * registered CommandText. TextOf decides the form: with a text it is a subcommand's page, without
 * one the program's page with the list of commands. ReportUsageError picks the subcommand that was
 * being parsed, words the error and returns the exit code for wrong usage.
 */
#include "CliHelp.h"

#include <algorithm>
#include <cstdio>

#include "CliCommand.h"

namespace devlift::cli {

namespace {

constexpr size_t kNameColumn = 22;

// "  --ip HOST[:PORT]       the device's address"; a description's further lines stay in its column.
std::string OptionLine(const CLI::Option& option) {
  std::string name = option.get_name(false, true);
  // CLI11 joins the names with a bare comma, so "-h,--help" becomes "-h, --help".
  if (const auto comma = name.find(','); comma != std::string::npos) name.insert(comma + 1, " ");
  // A flag has type size 0 and shows no value name.
  if (option.get_type_size() != 0) name += " " + option.get_type_name();
  // "--ip HOST[:PORT]" has 16 characters and gets 6 spaces of padding. With the two leading spaces
  // and the one at the end, descriptions start at column 25, which is the kNameColumn + 3 used for
  // further lines. A name of 22 characters or more is not cut; it pushes its description to the
  // right.
  std::string line = "  " + name + std::string(name.size() < kNameColumn ? kNameColumn - name.size() : 1, ' ') + " ";
  for (const char c : option.get_description()) {
    line += c;
    if (c == '\n') line += std::string(kNameColumn + 3, ' ');
  }
  return line + "\n";
}

std::string OptionLines(const CLI::App& app) {
  std::string lines;
  for (const CLI::Option* option : app.get_options()) {
    // Positionals such as FILE already stand in the usage line.
    if (option == app.get_help_ptr() || option->get_positional()) continue;
    lines += OptionLine(*option);
  }
  return lines;
}

std::string ProgramHelp(const CLI::App& program) {
  std::string help = UsageLine(program) + "\ncommands:\n";
  // The filter that accepts everything is needed: without one, get_subcommands gives only the
  // commands found on the command line.
  auto commands = program.get_subcommands([](const CLI::App*) { return true; });
  std::sort(commands.begin(), commands.end(), [](auto* a, auto* b) { return a->get_name() < b->get_name(); });
  for (const CLI::App* command : commands) {
    std::string name = command->get_name();
    // Pads to 12 characters; the max keeps resize from cutting a longer name.
    name.resize(std::max<size_t>(name.size(), 12), ' ');
    help += "  " + name + " " + command->get_description() + "\n";
  }
  return help + "\noptions:\n" + OptionLines(program) +
         "\n'devlift-cli COMMAND --help' describes a command's options.\n";
}

// The names left over: an option or an argument nothing declares.
std::string LeftOverMessage(const CLI::App& app) {
  const auto left = app.remaining();
  if (left.empty()) return "unexpected arguments";
  const std::string& first = left.front();
  // A lone "-" is not taken for an option. The dash is tested first, so an unknown option gets the
  // same wording before and after a command name.
  if (first.size() > 1 && first.front() == '-') return "unknown option '" + first + "'";
  if (!app.get_parent()) return "unknown command '" + first + "'";
  return "unexpected argument '" + first + "'";
}

// CLI11 names a flag given a value without its dashes.
std::string Message(const CLI::ParseError& error) {
  const std::string text = error.what();
  const std::string flagValue = " was given a disallowed flag override";
  // "verbose was given a disallowed flag override" becomes "--verbose takes no value".
  if (text.size() > flagValue.size() && text.ends_with(flagValue))
    return "--" + text.substr(0, text.size() - flagValue.size()) + " takes no value";
  return text;
}

}  // namespace

std::string UsageLine(const CLI::App& app) {
  const CommandText* text = TextOf(app);
  if (!text) return "usage: devlift-cli COMMAND [OPTIONS]\n";
  return "usage: devlift-cli " + text->Name + " " + text->Usage + "\n";
}

std::string HelpFormatter::make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const {
  const CommandText* text = TextOf(*app);
  if (!text) return ProgramHelp(*app);
  return UsageLine(*app) + "\n" + text->Description + "\noptions:\n" + OptionLines(*app) + "\n" + text->Footer;
}

int ReportUsageError(const CLI::App& program, const CLI::ParseError& error) {
  // Without a filter this gives the parsed subcommands, so it is empty when the error came before
  // any command was recognised.
  const auto chosen = program.get_subcommands();
  const CLI::App& app = chosen.empty() ? program : *chosen.front();
  const bool leftOver = dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr;
  const std::string message = leftOver ? LeftOverMessage(app) : Message(error);
  // A subcommand's error shows its usage line and points to --help; an error of the program itself
  // shows the full help with the commands.
  if (const CommandText* text = TextOf(app))
    std::fprintf(stderr, "devlift-cli %s: %s\n%s(see devlift-cli %s --help)\n", text->Name.c_str(), message.c_str(),
                 UsageLine(app).c_str(), text->Name.c_str());
  else
    std::fprintf(stderr, "devlift-cli: %s\n\n%s", message.c_str(), ProgramHelp(program).c_str());
  return kExitUsage;
}

}  // namespace devlift::cli
