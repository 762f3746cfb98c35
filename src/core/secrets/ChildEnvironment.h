#pragma once

#include <string>
#include <vector>

namespace devlift {

// The environment of a program Devlift starts: this process's own less the
// variables that carry secrets (the device and the signing password; the
// archive password stays, the file-copy program needs it), built before fork and handed to execve. The
// process's own environment is left as it is: unsetenv races with every
// thread that reads the environment.
class ChildEnvironment {
 public:
  // From this process's environment.
  ChildEnvironment();
  // From a null-terminated array of "NAME=value" entries, as environ is.
  explicit ChildEnvironment(const char* const* environment);
  // The pointers below point into the entries, so the object stays where it is built.
  ChildEnvironment(const ChildEnvironment&) = delete;
  ChildEnvironment& operator=(const ChildEnvironment&) = delete;

  const std::vector<std::string>& Entries() const { return entries_; }
  // The null-terminated array execve takes; valid while the object lives.
  char* const* Envp() const { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

}  // namespace devlift
