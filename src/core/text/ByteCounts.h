#pragma once

#include <cstdint>
#include <string>

namespace devlift {

// A byte count for a person: "512 bytes", "70.3 KiB", "1.5 MiB", "2.0 GiB".
std::string ByteCountText(uint64_t count);

}  // namespace devlift
