#pragma once

#include <string>

namespace devlift::cli {

// The password that --password-file names: the first line of the file, or of
// standard input for "-", without its line end ("\n" or "\r\n"). Throws
// std::runtime_error naming the file when it cannot be read or that line is
// empty: a wrong path must not end in a login with no password.
std::string ReadPasswordFile(const std::string& path);

}  // namespace devlift::cli
