// File names made from device addresses: they stay inside their folder.
#include "files/DeviceFileName.h"

#include <gtest/gtest.h>

#include <string>

namespace devlift {
namespace {

// Unsuitable characters become one underscore each, and a result that is empty or begins with a
// dot gets "device" in front. "../../etc/passwd" first turns into ".._.._etc_passwd", then into
// "device.._.._etc_passwd". The remaining dots are harmless because no slash is left to separate
// folders.
TEST(DeviceFileName, KeepsTheNameInsideItsFolder) {
  struct Case {
    const char* name;
    std::string address;
    std::string expected;
  } cases[] = {
      {"a plain address stays as it is", "192.168.1.20", "192.168.1.20"},
      {"IPv6 colons and brackets replaced", "[fe80::1]", "_fe80__1_"},
      {"a slash cannot climb out of the folder", "../../etc/passwd", "device.._.._etc_passwd"},
      {"a leading dot makes no hidden file", ".hidden", "device.hidden"},
      {"an empty address still names a file", "", "device"},
      {"blanks and backslashes replaced", "host name\\x", "host_name_x"},
  };
  for (const auto& c : cases) EXPECT_EQ(DeviceFileName(c.address), c.expected) << c.name;
}

}  // namespace
}  // namespace devlift
