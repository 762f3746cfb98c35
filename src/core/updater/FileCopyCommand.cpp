/*
 * Keeps the file-copy program's arguments in two forms: the text grows with each added target,
 * while the argument vector is rebuilt from the stored parts on every call.
 */
#include "updater/FileCopyCommand.h"

#include "files/ProgramLocation.h"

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
  // " -u" is part of the -p value, one argument with a space inside, just as the text quotes it.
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
  // "/opt/app/main" gives "/opt/app/"; without a slash the program name stays bare.
  std::string dir = slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
#ifdef _WIN32
  return dir + "FileCopy.exe";
#else
  return dir + "FileCopy";
#endif
}

}  // namespace devlift
