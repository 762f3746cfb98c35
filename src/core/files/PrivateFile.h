#pragma once

#include <stdexcept>
#include <string>

namespace devlift {

// Files the program writes for its user alone (job logs, events): never
// through a symbolic link, never another user's file, 0600 in 0700 folders.
// Each raises PrivateFileError when it fails.

// "cannot write PATH: WHY"; Why() alone for callers with words of their own.
class PrivateFileError : public std::runtime_error {
 public:
  PrivateFileError(const std::string& path, const std::string& why)
      : std::runtime_error("cannot write " + path + ": " + why), path_(path), why_(why) {}
  const std::string& Why() const { return why_; }
  // Why, for a caller that names file: with the folder in front when the folder was refused.
  std::string WhyFor(const std::string& file) const { return path_ == file ? why_ : path_ + ": " + why_; }

 private:
  std::string path_;
  std::string why_;
};

// Makes folder and its missing parents, each new one 0700. A folder that is
// a symbolic link is refused; folders that already exist keep their mode.
void MakePrivateFolder(const std::string& folder);

enum class PrivateOpen {
  Truncate,  // a file of the user's own starts empty
  Append,    // a file of the user's own keeps what it holds
};

// Opens name in folder (made as MakePrivateFolder does) for writing,
// creating it 0600. An existing file must be a regular file of the user's
// own, and is set to 0600; a symbolic link, another user's file or anything
// else is refused before a byte of it changes. Returns the descriptor
// (close-on-exec, blocking).
int OpenPrivateFile(const std::string& folder, const std::string& name, PrivateOpen how);

}  // namespace devlift
