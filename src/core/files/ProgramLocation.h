#pragma once

#include <string>

namespace devlift {

// Full path of the running executable.
std::string ExecutablePath();

// Directory of the running executable with its trailing "/".
std::string ProgramDirectory();

}  // namespace devlift
