// FileCopy -id PID -p "PROGRAM -u" [-f TARGET]...
//
// Finishes an update that the program could not do while it ran: waits until
// process PID has ended, moves each TARGET.temp that exists over TARGET, then
// starts PROGRAM with the argument -u. The moves happen all or not at all: a
// failure puts back every file already moved. At every moment each TARGET
// holds its old or its new content, so a crash midway never leaves the
// program without its files. Nothing passes through a shell.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "secrets/DetachedStart.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

void Report(const std::string& text) { std::fprintf(stderr, "FileCopy: %s\n", text.c_str()); }

std::string Why(int error) { return std::strerror(error); }

struct Options {
  long processId = 0;
  std::string restartCommand;
  std::vector<std::string> targets;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  bool haveId = false, haveCommand = false;
  for (int i = 1; i < argc; i += 2) {
    std::string option = argv[i];
    if (i + 1 >= argc) {
      Report("option " + option + " needs a value");
      return false;
    }
    std::string value = argv[i + 1];
    if (option == "-id" && !haveId) {
      char* end = nullptr;
      errno = 0;
      options.processId = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || errno != 0 || options.processId <= 0) {
        Report("-id needs a process id, not \"" + value + "\"");
        return false;
      }
      haveId = true;
    } else if (option == "-p" && !haveCommand) {
      options.restartCommand = value;
      haveCommand = true;
    } else if (option == "-f") {
      if (value.empty()) {
        Report("-f needs a file path");
        return false;
      }
      options.targets.push_back(value);
    } else {
      Report("unexpected option \"" + option + "\"");
      return false;
    }
  }
  if (!haveId || !haveCommand) {
    Report("both -id and -p are required");
    return false;
  }
  return true;
}

// A process that has ended but not been reaped yet counts as ended.
bool ProcessRunning(long pid) {
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (std::getline(stat, line)) {
    auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return false;
  }
  return true;
}

long WaitSeconds() {
  // Tests shorten the wait; the default is generous for a slow shutdown.
  const char* text = std::getenv("DEVLIFT_FILECOPY_WAIT_SECONDS");
  long seconds = text ? std::strtol(text, nullptr, 10) : 0;
  return seconds > 0 ? seconds : 60;
}

// Test hook: DEVLIFT_FILECOPY_TEST_STOP_AFTER_STEP=N ends the program at once
// after its Nth change to the file system, as a crash there would.
void Step() {
  static const long stopAfter = [] {
    const char* text = std::getenv("DEVLIFT_FILECOPY_TEST_STOP_AFTER_STEP");
    return text ? std::strtol(text, nullptr, 10) : 0L;
  }();
  static long done = 0;
  if (stopAfter > 0 && ++done == stopAfter) {
    Report("stopped after step " + std::to_string(done) + " (test hook)");
    _exit(kExitFailed);
  }
}

// One target whose new content waits in target + ".temp".
struct Move {
  std::string target;
  std::string temp;
  std::string backup;
  bool hadOld = false;
  bool done = false;
};

bool SyncFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

void SyncDirectoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  SyncFile(slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash));
}

// Puts back what MoveOne did, newest first: the new file returns to .temp and
// the old one to its name. The new file gets its .temp name before the old one
// takes the target's, so neither is ever without a name.
bool Undo(std::vector<Move>& moves) {
  bool ok = true;
  for (auto it = moves.rbegin(); it != moves.rend(); ++it) {
    if (!it->done) continue;
    const bool putBack = it->hadOld ? link(it->target.c_str(), it->temp.c_str()) == 0
                                    : rename(it->target.c_str(), it->temp.c_str()) == 0;
    if (!putBack) {
      Report("could not put back " + it->temp + ": " + Why(errno));
      ok = false;
      continue;
    }
    Step();
    if (it->hadOld) {
      if (rename(it->backup.c_str(), it->target.c_str()) != 0) {
        Report("could not restore " + it->target + " from " + it->backup + ": " + Why(errno));
        ok = false;
        continue;
      }
      Step();
    }
    it->done = false;
  }
  return ok;
}

bool MoveOne(Move& move) {
  struct stat old {};
  if (lstat(move.target.c_str(), &old) == 0) {
    if (!S_ISREG(old.st_mode)) {
      Report(move.target + " is not a plain file; it was not replaced");
      return false;
    }
    // The new file keeps the old one's permissions, executable bit included.
    if (chmod(move.temp.c_str(), old.st_mode & 07777) != 0) {
      Report("could not set the permissions of " + move.temp + ": " + Why(errno));
      return false;
    }
    move.hadOld = true;
  } else if (errno != ENOENT) {
    Report("cannot examine " + move.target + ": " + Why(errno));
    return false;
  }
  if (!SyncFile(move.temp)) {
    Report("cannot write " + move.temp + " to disk: " + Why(errno));
    return false;
  }
  // The old file keeps its name while a second name holds it for the undo;
  // the rename then swaps the new file in at once.
  if (move.hadOld) {
    // Left by a run that ended before its clean-up; the target holds a whole file.
    if (unlink(move.backup.c_str()) == 0) Step();
    if (link(move.target.c_str(), move.backup.c_str()) != 0) {
      Report("could not keep " + move.target + " as " + move.backup + ": " + Why(errno));
      return false;
    }
    Step();
  }
  if (rename(move.temp.c_str(), move.target.c_str()) != 0) {
    Report("could not move " + move.temp + " to " + move.target + ": " + Why(errno));
    if (move.hadOld && unlink(move.backup.c_str()) == 0) Step();
    return false;
  }
  Step();
  move.done = true;
  SyncDirectoryOf(move.target);
  return true;
}

// Moves every existing target.temp over its target. Targets without a
// .temp were written in place or passed over; they are left alone.
bool ReplaceFiles(const std::vector<std::string>& targets) {
  std::vector<Move> moves;
  for (const auto& target : targets) {
    Move move{target, target + ".temp", target + ".filecopy-old"};
    struct stat info {};
    if (lstat(move.temp.c_str(), &info) != 0) {
      if (errno == ENOENT) continue;
      Report("cannot examine " + move.temp + ": " + Why(errno));
      return false;
    }
    if (!S_ISREG(info.st_mode)) {
      Report(move.temp + " is not a plain file; nothing was replaced");
      return false;
    }
    bool duplicate = false;
    for (const auto& other : moves) duplicate = duplicate || other.target == target;
    if (!duplicate) moves.push_back(move);
  }
  for (auto& move : moves) {
    if (!MoveOne(move)) {
      if (Undo(moves)) Report("nothing was replaced; the new files remain as .temp beside their targets");
      return false;
    }
  }
  bool ok = true;
  for (const auto& move : moves) {
    if (!move.hadOld) continue;
    if (unlink(move.backup.c_str()) != 0) {
      Report("could not remove " + move.backup + ": " + Why(errno));
      ok = false;
      continue;
    }
    Step();
  }
  return ok;
}

// "PROGRAM -u" is the program with the argument -u; the text is never
// given to a shell.
bool Restart(const std::string& command) {
  const std::string suffix = " -u";
  std::string program = command;
  std::vector<std::string> arguments;
  if (command.size() > suffix.size() && command.compare(command.size() - suffix.size(), suffix.size(), suffix) == 0) {
    program = command.substr(0, command.size() - suffix.size());
    arguments = {"-u"};
  }
  if (access(program.c_str(), X_OK) != 0) {
    Report("cannot start " + program + ": " + Why(errno));
    return false;
  }
  // Tests collect what the restarted program prints.
  const char* outputPath = std::getenv("DEVLIFT_FILECOPY_RESTART_OUTPUT");
  int output = -1;
  if (outputPath && *outputPath) {
    output = open(outputPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (output < 0) Report("cannot open " + std::string(outputPath) + ": " + Why(errno));
  }
  // Devlift gives FileCopy no device password; nor does FileCopy pass one on.
  const auto started = devlift::StartDetached(program, arguments, output);
  if (output >= 0) close(output);
  if (!started) {
    Report("cannot start " + program + ": " + Why(started.error));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr, "usage: FileCopy -id PID -p \"PROGRAM -u\" [-f TARGET]...\n");
    return kExitUsage;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(WaitSeconds());
  while (ProcessRunning(options.processId)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      Report("process " + std::to_string(options.processId) + " is still running after " +
             std::to_string(WaitSeconds()) + " s; nothing was replaced");
      return kExitFailed;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  bool replaced = ReplaceFiles(options.targets);
  // Even after a failed replacement the program comes back, unchanged.
  bool restarted = Restart(options.restartCommand);
  return replaced && restarted ? kExitOk : kExitFailed;
}
