#include "files/PrivateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>

namespace devlift {

namespace {

namespace fs = std::filesystem;

PrivateFileError Refused(const std::string& path, const std::string& why) { return PrivateFileError(path, why); }

// Closes a descriptor on every way out unless released.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  int Release() { return std::exchange(fd, -1); }
};

// Without a trailing slash, which would make lstat and O_NOFOLLOW follow a link.
std::string WithoutTrailingSlash(const std::string& folder) {
  std::string clean = fs::path(folder).lexically_normal().string();
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean;
}

}  // namespace

void MakePrivateFolder(const std::string& named) {
  if (named.empty()) throw Refused(named, "no folder named");
  const std::string folder = WithoutTrailingSlash(named);
  // Parents first, so each new one is made here with 0700 and none by a library with the umask's mode.
  fs::path made;
  for (const auto& part : fs::path(folder)) {
    made /= part;
    if (part.empty() || part == "/" || part == "." || part == "..") continue;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) throw Refused(made.string(), std::strerror(errno));
  }
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) throw Refused(folder, std::strerror(errno));
  if (S_ISLNK(info.st_mode)) throw Refused(folder, "it is a symbolic link");
  if (!S_ISDIR(info.st_mode)) throw Refused(folder, "it is not a folder");
}

int OpenPrivateFile(const std::string& named, const std::string& name, PrivateOpen how) {
  MakePrivateFolder(named);
  const std::string folder = WithoutTrailingSlash(named);
  const std::string path = (fs::path(folder) / name).string();
  Descriptor dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (dir.fd < 0) throw Refused(folder, std::strerror(errno));
  // No O_TRUNC: nothing of the file changes before it is known to be ours.
  // O_NONBLOCK keeps a FIFO put in its place from holding the open up.
  const int flags =
      O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (how == PrivateOpen::Append ? O_APPEND : 0);
  Descriptor file{::openat(dir.fd, name.c_str(), flags, 0600)};
  if (file.fd < 0) throw Refused(path, errno == ELOOP ? "it is a symbolic link" : std::strerror(errno));
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) throw Refused(path, std::strerror(errno));
  if (!S_ISREG(info.st_mode)) throw Refused(path, "it is not a regular file");
  if (info.st_uid != ::geteuid()) throw Refused(path, "it belongs to another user");
  if ((info.st_mode & 07777) != 0600 && ::fchmod(file.fd, 0600) != 0) throw Refused(path, std::strerror(errno));
  if (how == PrivateOpen::Truncate && ::ftruncate(file.fd, 0) != 0) throw Refused(path, std::strerror(errno));
  const int status = ::fcntl(file.fd, F_GETFL);
  if (status < 0 || ::fcntl(file.fd, F_SETFL, status & ~O_NONBLOCK) != 0) throw Refused(path, std::strerror(errno));
  return file.Release();
}

}  // namespace devlift
