/*
 * Tells whether a process is dumpable, from inside by forking a copy and from outside by the owner
 * of its /proc files, and gives the command prefix that drops root.
 */
#include "support/ProcessPrivacy.h"

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

namespace devlift::test {

namespace {

// The effective user id from /proc/PID/status; nullopt when PID is gone.
std::optional<uid_t> EffectiveUser(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Uid:", 0) != 0) continue;
    unsigned real = 0, effective = 0;
    if (std::sscanf(line.c_str(), "Uid: %u %u", &real, &effective) == 2) return effective;
  }
  return std::nullopt;
}

}  // namespace

int DumpableAfter(const std::function<void()>& action) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    action();
    // The offset separates the answer from ordinary exit codes: dumpable 1 exits with 11 and is
    // read back as 1, while a failed prctl gives 9 and so -1. _exit skips the exit handlers
    // inherited from the test process.
    _exit(10 + prctl(PR_GET_DUMPABLE, 0, 0, 0, 0));
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) >= 10 ? WEXITSTATUS(status) - 10 : -1;
}

std::optional<bool> SeenDumpable(pid_t pid) {
  const auto user = EffectiveUser(pid);
  struct stat environ {};
  // For a root process the file belongs to root either way, so its owner would prove nothing.
  if (!user || *user == 0 || stat(("/proc/" + std::to_string(pid) + "/environ").c_str(), &environ) != 0)
    return std::nullopt;
  return environ.st_uid == *user;
}

std::vector<std::string> UnprivilegedPrefix() {
  if (geteuid() != 0) return {};
  return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
}

}  // namespace devlift::test
