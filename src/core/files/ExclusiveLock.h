#pragma once

#include <optional>
#include <string>

namespace devlift {

// An advisory lock on a file, held while the object lives. The system
// releases it when the process ends, however it ends, so a lock nobody holds
// tells that its owner is gone. Two objects exclude each other also within
// one process.
class ExclusiveLock {
 public:
  // Waits until the lock on path (created when missing) is held; raises
  // std::runtime_error naming path when it cannot be opened or locked.
  static ExclusiveLock Wait(const std::string& path);
  // The lock on an existing path when nobody holds it; nullopt when another
  // holder has it or the file cannot be opened.
  static std::optional<ExclusiveLock> Try(const std::string& path);

  ExclusiveLock(ExclusiveLock&& other) noexcept;
  ExclusiveLock& operator=(ExclusiveLock&& other) noexcept;
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;
  ~ExclusiveLock();

 private:
  explicit ExclusiveLock(int file) : file_(file) {}
  int file_ = -1;
};

}  // namespace devlift
