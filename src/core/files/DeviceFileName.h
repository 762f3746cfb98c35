#pragma once

#include <string>

namespace devlift {

// A file name for a device: the address with every character a file name
// cannot safely hold replaced by "_"; never empty, never hidden.
std::string DeviceFileName(const std::string& address);

}  // namespace devlift
