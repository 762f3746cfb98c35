#pragma once

namespace devlift {

// Initialises libsodium once; raises std::runtime_error when it cannot start.
void RequireSodium();

}  // namespace devlift
