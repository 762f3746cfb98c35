/*
 * Bounds a download by the size its descriptor states and checks beforehand that the disk has
 * room. In both checks 0 bytes means that there is nothing to enforce.
 */
#include "files/DownloadLimits.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <stdexcept>

namespace devlift {

namespace {

constexpr uint64_t kMinimumMargin = 64 * 1024;

}  // namespace

uint64_t DownloadLimit(int64_t statedSize) {
  if (statedSize <= 0) return 0;
  const auto size = static_cast<uint64_t>(statedSize);
  // The 64 KiB floor rules up to 6,553,600 bytes: 1,000,000 gives 1,065,536, while 10,000,000
  // gives 10,100,000.
  return size + std::max(size / 100, kMinimumMargin);
}

std::string OversizeMessage(const std::string& source, int64_t statedSize) {
  return "The download of " + source + " was stopped: it is larger than the " + std::to_string(statedSize) +
         " bytes its descriptor states";
}

void RequireFreeSpace(const std::string& folder, uint64_t bytes, const std::string& name) {
  if (bytes == 0) return;
  struct statvfs fs {};
  // When the file system cannot be asked, the download is let through.
  if (::statvfs(folder.empty() ? "." : folder.c_str(), &fs) != 0) return;
  // f_bavail counts the blocks open to ordinary users, in units of f_frsize.
  const uint64_t available = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
  if (available >= bytes) return;
  throw std::runtime_error("Not enough free space for " + name + " in " + folder + ": it needs " +
                           std::to_string(bytes) + " bytes, " + std::to_string(available) + " are free");
}

}  // namespace devlift
