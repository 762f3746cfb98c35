/*
 * Wraps flock in a movable object that owns the open descriptor; closing it releases the lock.
 * Wait creates the file if needed and blocks, while Try neither creates nor blocks, so it can
 * probe whether an owner is still alive.
 */
#include "files/ExclusiveLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace devlift {

ExclusiveLock ExclusiveLock::Wait(const std::string& path) {
  // Close-on-exec: a program started meanwhile must not keep the lock alive.
  const int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (file < 0) throw std::runtime_error("Cannot create " + path + ": " + std::strerror(errno));
  int locked;
  do {
    locked = ::flock(file, LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    // Taken before close, which may change errno.
    const std::string why = std::strerror(errno);
    ::close(file);
    throw std::runtime_error("Cannot lock " + path + ": " + why);
  }
  return ExclusiveLock(file);
}

std::optional<ExclusiveLock> ExclusiveLock::Try(const std::string& path) {
  // Without O_CREAT a missing file stays missing: JobWorkFolder's sweep takes a folder without a
  // lock file as not its own.
  const int file = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (file < 0) return std::nullopt;
  // Whatever the failure, the caller gets nullopt, the same answer as for a lock in use.
  if (::flock(file, LOCK_EX | LOCK_NB) != 0) {
    ::close(file);
    return std::nullopt;
  }
  return ExclusiveLock(file);
}

// Leaves -1 behind, so just one object closes the descriptor.
ExclusiveLock::ExclusiveLock(ExclusiveLock&& other) noexcept : file_(std::exchange(other.file_, -1)) {}

ExclusiveLock& ExclusiveLock::operator=(ExclusiveLock&& other) noexcept {
  if (this != &other) {
    if (file_ >= 0) ::close(file_);
    file_ = std::exchange(other.file_, -1);
  }
  return *this;
}

ExclusiveLock::~ExclusiveLock() {
  if (file_ >= 0) ::close(file_);
}

}  // namespace devlift
