/*
 * Turns a device address into a usable file name: "a:b/c" becomes "a_b_c", and ".x" becomes
 * "device.x".
 */
#include "files/DeviceFileName.h"

#include <cctype>

namespace devlift {

std::string DeviceFileName(const std::string& address) {
  std::string name;
  // std::isalnum is undefined for negative values, hence the cast for bytes above 127.
  for (char c : address) name += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ? c : '_';
  if (name.empty() || name.front() == '.') name.insert(0, "device");
  return name;
}

}  // namespace devlift
