/*
 * Lowers the process's file-size limit for an object's lifetime, then restores limit and signal
 * handler.
 */
#include "support/FaultInjection.h"

#include <stdexcept>

namespace devlift::test {

FileSizeLimit::FileSizeLimit(rlim_t maxBytes) {
  if (getrlimit(RLIMIT_FSIZE, &saved_) != 0) throw std::runtime_error("getrlimit failed");
  savedHandler_ = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved_;
  // Only the soft limit drops, so an unprivileged process may raise it again.
  limited.rlim_cur = maxBytes;
  if (setrlimit(RLIMIT_FSIZE, &limited) != 0) throw std::runtime_error("setrlimit failed");
}

FileSizeLimit::~FileSizeLimit() {
  setrlimit(RLIMIT_FSIZE, &saved_);
  std::signal(SIGXFSZ, savedHandler_);
}

}  // namespace devlift::test
