/*
 * Gives fuzz targets their input as a file that can be opened by path, a folder to write in, and a
 * way to stop on a broken property. Both classes tie what they create to their own lifetime, so a
 * path taken from one must not outlive it.
 */
#include "FuzzSupport.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

namespace devlift::fuzz {

void CheckFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property does not hold: %s\n", file, line, condition);
  std::abort();
}

MemoryFile::MemoryFile(const uint8_t* data, size_t size) {
  fd_ = memfd_create("devlift-fuzz", MFD_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("memfd_create failed");
  // write may take fewer bytes than asked, so the loop goes on from where it stopped; empty input
  // skips it.
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd_, data + done, size - done);
    if (n <= 0) throw std::runtime_error("write to the memory file failed");
    done += static_cast<size_t>(n);
  }
  path_ = "/proc/self/fd/" + std::to_string(fd_);
}

MemoryFile::~MemoryFile() {
  if (fd_ >= 0) ::close(fd_);
}

ScratchFolder::ScratchFolder(const std::string& name) {
  std::error_code ec;
  const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
  path_ = (base / ("devlift-fuzz-" + name + "-" + std::to_string(getpid()))).string();
  fs::create_directories(path_);
}

ScratchFolder::~ScratchFolder() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void ScratchFolder::Clear() const {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(path_, ec)) fs::remove_all(entry.path(), ec);
}

}  // namespace devlift::fuzz
