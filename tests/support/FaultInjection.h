#pragma once

#include <sys/resource.h>

#include <csignal>

#include "support/EnvGuard.h"

namespace devlift::test {

// While it lives, writes that would make any file of this process larger
// than maxBytes fail with EFBIG (SIGXFSZ is ignored). Works for root too,
// which file permissions do not stop. Keep its scope to the write under test.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t maxBytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*savedHandler_)(int) = nullptr;
};

}  // namespace devlift::test
