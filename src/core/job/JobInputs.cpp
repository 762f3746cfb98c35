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

const char* TlsModeName(TlsMode mode) {
  switch (mode) {
    case TlsMode::Required:
      return "required";
    case TlsMode::Off:
      return "off";
    case TlsMode::Auto:
      break;
  }
  return "auto";
}

}  // namespace devlift
