#include "secrets/ChildEnvironment.h"

#include <unistd.h>

#include <string_view>

#include "secrets/SecretGuard.h"

namespace devlift {

namespace {

// "NAME=value", or a bare "NAME", names a variable that carries a secret.
bool CarriesSecret(std::string_view entry) {
  const std::string_view name = entry.substr(0, entry.find('='));
  return name == kPasswordVariable || name == kSigningPasswordVariable;
}

}  // namespace

ChildEnvironment::ChildEnvironment() : ChildEnvironment(environ) {}

ChildEnvironment::ChildEnvironment(const char* const* environment) {
  for (auto entry = environment; entry && *entry; ++entry)
    if (!CarriesSecret(*entry)) entries_.emplace_back(*entry);
  for (auto& entry : entries_) pointers_.push_back(entry.data());
  pointers_.push_back(nullptr);
}

}  // namespace devlift
