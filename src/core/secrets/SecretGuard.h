#pragma once

#include <string_view>

namespace devlift {

// The environment variable that may carry the device password.
inline constexpr char kPasswordVariable[] = "DEVLIFT_PASSWORD";
// The one that may carry the password of a signing key.
inline constexpr char kSigningPasswordVariable[] = "DEVLIFT_SIGNING_PASSWORD";

// Called wherever a device or signing password enters the process: the
// command line, the environment, a password file, a fleet file, the main
// window's field, the terminal. A non-empty one closes the process to core
// dumps and to other processes of the same user (ptrace attach, /proc/PID/mem
// and environ) for the rest of its life: copies of the password may linger in freed memory, so nothing reopens
// it. Root keeps its access. Linux only; elsewhere it does nothing.
void GuardSecret(std::string_view secret);

}  // namespace devlift
