#pragma once

#include <cstdint>
#include <string>

namespace devlift {

// A byte count for a person: "512 bytes", "70.3 KiB", "1.5 MiB", "2.0 GiB", up to TiB.
std::string ByteCountText(uint64_t count);
// A span of seconds as a clock reads it: "0:23", "12:05", "1:02:03".
std::string ClockText(uint64_t seconds);

}  // namespace devlift
