#include "files/ProgramLocation.h"

#include <unistd.h>

#include <filesystem>

namespace devlift {

std::string ExecutablePath() {
  std::string buffer(4096, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<size_t>(n));
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  // Once the file was replaced under the running program, the link names the
  // old inode; the path where the program lives is what callers want.
  const std::string deleted = " (deleted)";
  std::error_code ec;
  if (buffer.size() > deleted.size() && buffer.compare(buffer.size() - deleted.size(), deleted.size(), deleted) == 0 &&
      !std::filesystem::exists(buffer, ec))
    buffer.resize(buffer.size() - deleted.size());
  return buffer;
}

std::string ProgramDirectory() {
  std::string path = ExecutablePath();
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace devlift
