#pragma once

#include <optional>
#include <string>

namespace devlift::cli {

// Asks for a password on the controlling terminal without echoing it; none
// when there is no terminal to ask on.
std::optional<std::string> AskPasswordOnTerminal(const std::string& prompt);

}  // namespace devlift::cli
