#include "files/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace devlift {

FileLock::FileLock(const std::string& path) {
  // O_NOFOLLOW: a link planted at the name must not make the lock file elsewhere.
  file_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  int locked = file_ < 0 ? -1 : 0;
  if (file_ >= 0)
    while ((locked = ::flock(file_, LOCK_EX)) != 0 && errno == EINTR) {
    }
  if (locked != 0) {
    const std::string reason = std::strerror(errno);
    if (file_ >= 0) ::close(file_);
    throw std::runtime_error("Cannot lock " + path + ": " + reason);
  }
}

FileLock::~FileLock() { ::close(file_); }

}  // namespace devlift
