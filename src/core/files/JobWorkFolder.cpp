#include "files/JobWorkFolder.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "files/DeviceFileName.h"
#include "text/Strings.h"

namespace fs = std::filesystem;

namespace devlift {

namespace {

// Held while folders are made or swept, so a sweep never takes a folder
// that is being made (and has no lock of its own yet) for an ended job's.
constexpr char kRootLockName[] = ".jobs.lock";
// Keeps the folder name well below the system's limit.
constexpr size_t kMaxLabelLength = 64;

void RemoveEndedJobs(const std::string& root) {
  std::error_code error;
  for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    if (!it->is_directory(ignored)) continue;
    // A folder without a lock file is none of ours: it is left alone.
    const auto ended = ExclusiveLock::Try((it->path() / JobWorkFolder::kLockName).string());
    if (ended) fs::remove_all(it->path(), ignored);
  }
}

std::string MakeUniqueFolder(const std::string& root, std::string label) {
  if (label.size() > kMaxLabelLength) label.resize(kMaxLabelLength);
  std::string pattern = root + label + "-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!::mkdtemp(name.data()))
    throw std::runtime_error("Cannot create a working folder in " + root + ": " + std::strerror(errno));
  return WithTrailingSeparator(name.data());
}

}  // namespace

JobWorkFolder::JobWorkFolder(const std::string& root, const std::string& label)
    : lock_([&] {
        const std::string base = WithTrailingSeparator(root);
        std::error_code ec;
        fs::create_directories(base, ec);
        if (ec) throw std::runtime_error("Cannot create the folder " + base + ": " + ec.message());
        const ExclusiveLock making = ExclusiveLock::Wait(base + kRootLockName);
        RemoveEndedJobs(base);
        path_ = MakeUniqueFolder(base, DeviceFileName(label));
        return ExclusiveLock::Wait(path_ + kLockName);
      }()) {}

}  // namespace devlift
