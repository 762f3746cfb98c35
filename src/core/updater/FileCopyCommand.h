#pragma once

#include <string>
#include <vector>

namespace devlift {

// The file-copy program's command line, built piece by piece:
//   -id <pid> -p "<exe> -u" -f "<target>" ...
// The text form joins the pieces exactly, with nothing escaped; Arguments()
// gives the same pieces as an argument vector so no shell ever reads them.
class FileCopyCommand {
 public:
  FileCopyCommand(long processId, const std::string& executablePath);
  void AddTarget(const std::string& target);

  const std::string& Text() const { return text_; }
  std::vector<std::string> Arguments() const;

 private:
  long processId_;
  std::string executablePath_;
  std::vector<std::string> targets_;
  std::string text_;
};

// "FileCopy" (".exe" on Windows) beside the program.
std::string FileCopyProgramPath();

}  // namespace devlift
