/*
 * Turns the password variable into a string, calling GuardSecret only when it is set.
 */
#include "job/JobInputs.h"

#include <cstdlib>

#include "secrets/SecretGuard.h"

namespace devlift {

std::string PasswordFromEnvironment() {
  const char* password = std::getenv(kPasswordVariable);
  if (!password) return "";
  GuardSecret(password);
  return password;
}

}  // namespace devlift
