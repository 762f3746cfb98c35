#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace devlift::test {

// What prctl(PR_GET_DUMPABLE) says after action has run in a forked copy of
// this process (1 open, 0 closed), so the test process itself stays as it
// was; -1 when the copy could not run.
int DumpableAfter(const std::function<void()>& action);

// Whether the kernel holds process PID dumpable, seen from outside: the files
// of /proc/PID belong to the process's own user while it is, to root once it
// is not, and only root may then read its memory and environment. Nothing can
// be told of a process running as root: nullopt.
std::optional<bool> SeenDumpable(pid_t pid);

// What runs a program as a user other than root when the tests run as root
// ("setpriv" to the user nobody); nothing otherwise. Its folders and files
// must then be open to every user.
std::vector<std::string> UnprivilegedPrefix();

}  // namespace devlift::test
