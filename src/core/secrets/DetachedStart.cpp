#include "secrets/DetachedStart.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "secrets/ChildEnvironment.h"

namespace devlift {

DetachedStart StartDetached(const std::string& program, const std::vector<std::string>& args, int output) {
  // Everything the child needs is prepared before fork: only async-signal-safe
  // calls happen between fork and exec.
  std::vector<std::string> pieces{program};
  pieces.insert(pieces.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& piece : pieces) argv.push_back(piece.data());
  argv.push_back(nullptr);
  const ChildEnvironment environment;

  // The grandchild reports a failed exec through this pipe; a successful
  // exec closes it empty.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return {errno};

  pid_t child = fork();
  if (child < 0) {
    const int error = errno;
    close(report[0]);
    close(report[1]);
    return {error};
  }
  if (child == 0) {
    // A session of its own, and a second fork so that init adopts the
    // program: it outlives us and never stays behind as our zombie.
    setsid();
    pid_t grandchild = fork();
    if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
    close(report[0]);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    signal(SIGCHLD, SIG_DFL);
    if (output >= 0) {
      dup2(output, STDOUT_FILENO);
      dup2(output, STDERR_FILENO);
    }
    // Nothing of ours but the standard streams reaches the program.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    int devNull = open("/dev/null", O_RDONLY);
    if (devNull >= 0) {
      dup2(devNull, STDIN_FILENO);
      if (devNull != STDIN_FILENO) close(devNull);
    }
    execve(program.c_str(), argv.data(), environment.Envp());
    int error = errno;
    ssize_t ignored = write(report[1], &error, sizeof error);
    (void)ignored;
    _exit(127);
  }
  close(report[1]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  const bool forked = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  int error = 0;
  ssize_t got;
  do {
    got = read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (!forked) return {EAGAIN};  // the second fork failed
  if (got != 0) return {got > 0 && error != 0 ? error : EIO};
  return {};
}

}  // namespace devlift
