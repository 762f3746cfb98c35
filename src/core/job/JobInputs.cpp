#include "job/JobInputs.h"

#include <cstdlib>

namespace devlift {

std::string PasswordFromEnvironment() {
  const char* password = std::getenv("DEVLIFT_PASSWORD");
  return password ? password : "";
}

}  // namespace devlift
