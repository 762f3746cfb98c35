#include "JobOptions.h"

#include <cstdlib>
#include <filesystem>

#include "text/Strings.h"

namespace devlift::cli {

namespace {

bool YesNo(const std::string& option, const std::string& value) {
  if (value == "yes") return true;
  if (value == "no") return false;
  throw UsageError{option + " takes yes or no, not '" + value + "'"};
}

// A missing folder would read as "no update on offer" and end in silent success.
std::string SourceFolder(const std::string& folder) {
  std::error_code ec;
  if (folder.empty() || !std::filesystem::is_directory(folder, ec))
    throw UsageError{"--source " + folder + " is not a folder"};
  return folder;
}

// Descriptor addresses are the base followed by "softwupd/": the base must end with a slash.
std::string ServerBase(std::string url) {
  const auto separator = url.find("://");
  const std::string scheme = ToLowerAscii(separator == std::string::npos ? std::string() : url.substr(0, separator));
  if ((scheme != "http" && scheme != "https") || url.size() <= scheme.size() + 3)
    throw UsageError{"--server takes an http:// or https:// address, not '" + url + "'"};
  return WithTrailingSeparator(url);
}

// A wrong port would show only when the update server is asked, after the device's interrogation.
void Proxy(const std::string& proxy, JobInputs& inputs) {
  SplitProxy(proxy, inputs.ProxyServer, inputs.ProxyPort);
  char* end = nullptr;
  const long number = std::strtol(inputs.ProxyPort.c_str(), &end, 10);
  if (inputs.ProxyServer.empty() || inputs.ProxyPort.empty() || *end || number < 1 || number > 65535)
    throw UsageError{"--proxy takes HOST[:PORT] with a port from 1 to 65535"};
}

}  // namespace

void SplitProxy(const std::string& proxy, std::string& host, std::string& port) {
  const auto colon = proxy.rfind(':');
  const bool bracketed = !proxy.empty() && proxy.front() == '[';
  if (colon == std::string::npos || (bracketed && proxy.find(']') > colon)) {
    host = proxy;
    port = "80";
    return;
  }
  host = proxy.substr(0, colon);
  port = proxy.substr(colon + 1);
}

JobOptions ParseJobOptions(const std::vector<std::string>& args, const OptionSet& set,
                           std::vector<std::pair<std::string, std::string>>* extra) {
  JobOptions options;
  JobInputs& inputs = options.Inputs;
  std::optional<std::string> password;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool hasInlineValue = false;
    if (name.rfind("--", 0) == 0) {
      const auto eq = name.find('=');
      if (eq != std::string::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
        hasInlineValue = true;
      }
    }
    auto takeValue = [&]() -> std::string {
      if (hasInlineValue) return value;
      if (i + 1 >= args.size()) throw UsageError{name + " needs a value"};
      return args[++i];
    };
    auto isFlag = [&] {
      if (hasInlineValue) throw UsageError{name + " takes no value"};
    };

    if (set.DeviceOptions && name == "--ip") inputs.DeviceAddress = takeValue();
    else if (set.DeviceOptions && name == "--user") inputs.UserName = takeValue();
    else if (set.DeviceOptions && name == "--password") password = takeValue();
    else if (name == "--passive") { isFlag(); inputs.PassiveMode = true; }
    else if (name == "--force") { isFlag(); inputs.ForceUpdate = true; }
    else if (name == "--source") inputs.SourceLocation = SourceFolder(takeValue());
    else if (name == "--server") inputs.UpdateServerBase = ServerBase(takeValue());
    else if (name == "--proxy") Proxy(takeValue(), inputs);
    else if (name == "--cd-drive") options.CdDrive = YesNo(name, takeValue());
    else if ((set.Activate || set.Fleet) && name == "--activate") options.Activate = YesNo(name, takeValue());
    else if (name == "--json") { isFlag(); options.Json = true; }
    else if (name == "--log") options.LogDirectory = takeValue();
    else if (set.Fleet && name == "--jobs") extra->push_back({name, takeValue()});
    else if (set.Fleet && name == "--check-only") { isFlag(); extra->push_back({name, ""}); }
    else if (name.rfind("-", 0) == 0 && name != "-") throw UsageError{"unknown option " + name};
    else options.Positional.push_back(name);
  }
  inputs.Password = password.value_or(PasswordFromEnvironment());
  if (set.DeviceOptions) {
    if (inputs.DeviceAddress.empty()) throw UsageError{"--ip is required"};
    if (inputs.UserName.empty()) throw UsageError{"--user is required"};
    if (!options.Positional.empty()) throw UsageError{"unexpected argument " + options.Positional.front()};
  }
  return options;
}

std::string JobOptionsHelp(const OptionSet& set) {
  std::string help;
  if (set.DeviceOptions)
    help +=
        "  --ip HOST[:PORT]       the device's address (FTP port 21 unless given)\n"
        "  --user NAME            the device's FTP user name\n"
        "  --password PW          the FTP password (default: $DEVLIFT_PASSWORD)\n";
  if (set.Fleet)
    help +=
        "  --jobs N               devices updated at once (default 4)\n"
        "  --check-only           check the devices, install nothing\n";
  help +=
      "  --passive              use FTP passive mode\n"
      "  --force                offer the latest version whatever the device runs\n"
      "  --source DIR           take descriptors and archives from DIR, not the update server\n"
      "  --server URL           the update server's base address (default: $DEVLIFT_UPDATE_SERVER or built in)\n"
      "  --proxy HOST[:PORT]    HTTP proxy for the update server (port 80 unless given)\n"
      "  --cd-drive yes|no      answer to the CD drive question (without it and no terminal: cancelled)\n";
  if (set.Activate || set.Fleet)
    help += "  --activate yes|no      answer to the activation question (without it and no terminal: no)\n";
  help +=
      "  --log DIR              write one job log per device into DIR\n"
      "  --json                 print the result as JSON\n";
  return help;
}

}  // namespace devlift::cli
