#pragma once

#include <map>
#include <optional>
#include <string>

namespace devlift::test {

// Sets (value given) or unsets (std::nullopt) environment variables for its
// scope and restores their earlier values, or their absence, with the object.
class EnvGuard {
 public:
  explicit EnvGuard(const std::map<std::string, std::optional<std::string>>& values);
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace devlift::test
