#include "updater/FileCopyCommand.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "secrets/ChildEnvironment.h"
#include "version/VersionInfo.h"

namespace devlift {

FileCopyCommand::FileCopyCommand(long processId, const std::string& executablePath)
    : processId_(processId), executablePath_(executablePath) {
  text_ = "-id " + std::to_string(processId_) + " -p \"" + executablePath_ + " -u\"";
}

void FileCopyCommand::AddTarget(const std::string& target) {
  targets_.push_back(target);
  text_ += " -f \"" + target + "\"";
}

std::vector<std::string> FileCopyCommand::Arguments() const {
  std::vector<std::string> args{"-id", std::to_string(processId_), "-p", executablePath_ + " -u"};
  for (const auto& target : targets_) {
    args.push_back("-f");
    args.push_back(target);
  }
  return args;
}

std::string FileCopyProgramPath() {
  std::string exe = ExecutablePath();
  auto slash = exe.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
#ifdef _WIN32
  return dir + "FileCopy.exe";
#else
  return dir + "FileCopy";
#endif
}

bool StartDetached(const std::string& program, const std::vector<std::string>& args) {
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
  if (pipe2(report, O_CLOEXEC) != 0) return false;

  pid_t child = fork();
  if (child < 0) {
    close(report[0]);
    close(report[1]);
    return false;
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
  bool forked = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  int error = 0;
  ssize_t got;
  do {
    got = read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  return forked && got == 0;
}

}  // namespace devlift
