/*
 * Changes environment variables through Apply and undoes the changes from the saved_ map.
 */
#include "support/EnvGuard.h"

#include <cstdlib>

namespace devlift::test {

namespace {

void Apply(const std::string& name, const std::optional<std::string>& value) {
  if (value)
    setenv(name.c_str(), value->c_str(), 1);
  else
    unsetenv(name.c_str());
}

}  // namespace

EnvGuard::EnvGuard(const std::map<std::string, std::optional<std::string>>& values) {
  for (const auto& [name, value] : values) {
    const char* old = std::getenv(name.c_str());
    // Copied before Apply runs, because setenv may invalidate the pointer from getenv; a null
    // pointer is kept as nullopt.
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    Apply(name, value);
  }
}

EnvGuard::~EnvGuard() {
  for (const auto& [name, value] : saved_) Apply(name, value);
}

}  // namespace devlift::test
