#pragma once

#include <string>

namespace devlift {

// An exclusive lock on a lock file, held while the object lives, so that the
// processes that read, change and write one small file take turns. Waits for
// the lock; raises std::runtime_error naming the path when the lock file
// cannot be opened. Advisory: only the processes that take it are kept out.
class FileLock {
 public:
  explicit FileLock(const std::string& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int file_ = -1;
};

}  // namespace devlift
