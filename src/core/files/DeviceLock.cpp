/*
 * Keeps two jobs from updating one device at once, through a non-blocking flock on a file named
 * for the device. Try first has Folder make and check the lock folder, then opens and locks the
 * file and writes the job's process id and start time into it. A job that finds the lock taken
 * reads that text instead, and DeviceLockedText turns it into the message. The open descriptor is
 * the lock: the object owns it, and closing it lets the next job in.
 */
#include "files/DeviceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "files/DeviceFileName.h"

namespace devlift {

namespace {

[[noreturn]] void Refuse(const std::string& what, const std::string& path, const std::string& why) {
  throw std::runtime_error("Cannot " + what + " " + path + ": " + why);
}

// The folder exists as a real folder of this user's, closed to others.
void CheckOwnFolder(const std::string& path) {
  struct stat info {};
  // lstat looks at the name itself; stat would follow a symbolic link and hide it from the next
  // check.
  if (::lstat(path.c_str(), &info) != 0) Refuse("use the lock folder", path, std::strerror(errno));
  if (S_ISLNK(info.st_mode)) Refuse("use the lock folder", path, "it is a symbolic link");
  if (!S_ISDIR(info.st_mode)) Refuse("use the lock folder", path, "it is not a folder");
  if (info.st_uid != ::getuid()) Refuse("use the lock folder", path, "it belongs to another user");
  // Permissions for group or others are taken away rather than refused: 0755 & 077 is 055, so such
  // a folder is set to 0700.
  if ((info.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0)
    Refuse("close the lock folder", path, std::strerror(errno));
}

// What the holder wrote: "PID STARTED".
DeviceLockHolder ReadHolder(int file) {
  char text[64] = {};
  // One byte less than the buffer is read, so the text stays zero-terminated for strtol.
  const ssize_t got = ::pread(file, text, sizeof text - 1, 0);
  DeviceLockHolder holder;
  if (got <= 0) return holder;
  char* end = nullptr;
  holder.Pid = std::strtol(text, &end, 10);
  // strtol leaves end at the space after the process id, and strtoll skips that space.
  holder.Started = static_cast<std::time_t>(std::strtoll(end, nullptr, 10));
  return holder;
}

void WriteHolder(int file) {
  const std::string text = std::to_string(::getpid()) + " " + std::to_string(std::time(nullptr)) + "\n";
  // The text is only for the message of a job refused meanwhile: a failed write costs nothing else.
  if (::ftruncate(file, 0) == 0) {
    [[maybe_unused]] const ssize_t written = ::pwrite(file, text.data(), text.size(), 0);
  }
}

}  // namespace

std::string DeviceLock::Folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string path;
  if (runtime && runtime[0] == '/')
    path = std::string(runtime) + "/devlift-locks";
  else
    path = (std::filesystem::temp_directory_path() / ("devlift-locks-" + std::to_string(::getuid()))).string();
  // An existing folder is fine here, but it may have been made by someone else in a shared
  // temporary folder, so CheckOwnFolder must follow.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) Refuse("create the lock folder", path, std::strerror(errno));
  CheckOwnFolder(path);
  return path;
}

std::optional<DeviceLock> DeviceLock::Try(const std::string& key, DeviceLockHolder& holder) {
  const std::string path = Folder() + "/" + DeviceFileName(key) + ".lock";
  // O_NOFOLLOW: a link planted at the name must not make the lock file elsewhere.
  const int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (file < 0) Refuse("open the device lock", path, std::strerror(errno));
  int locked;
  // A signal can interrupt the call without deciding anything, so it is repeated.
  while ((locked = ::flock(file, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (locked != 0) {
    // Saved first, since reading the holder and closing the file may both change errno.
    const int error = errno;
    // Read without holding the lock: a holder that has just locked may not have written yet, so
    // the text can be empty or still that of an earlier job.
    holder = ReadHolder(file);
    ::close(file);
    if (error == EWOULDBLOCK) return std::nullopt;
    Refuse("lock", path, std::strerror(error));
  }
  // Written only once the lock is held, so a refused job never overwrites the holder's text.
  WriteHolder(file);
  return DeviceLock(file);
}

// The source is left with -1, so its destructor does not close the descriptor and drop the lock.
DeviceLock::DeviceLock(DeviceLock&& other) noexcept : file_(std::exchange(other.file_, -1)) {}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
  if (this != &other) {
    // The lock held so far is released before the other one is taken over.
    if (file_ >= 0) ::close(file_);
    file_ = std::exchange(other.file_, -1);
  }
  return *this;
}

DeviceLock::~DeviceLock() {
  if (file_ >= 0) ::close(file_);
}

std::string DeviceLockedText(const std::string& device, const DeviceLockHolder& holder) {
  std::string started = "?";
  if (holder.Started > 0) {
    std::tm local{};
    localtime_r(&holder.Started, &local);
    // "HH:MM:SS" needs 9 bytes with its end, so 16 are enough.
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    started = text;
  }
  const std::string pid = holder.Pid > 0 ? std::to_string(holder.Pid) : "?";
  return device + " is being updated by another job (pid " + pid + ", started " + started + "); nothing was sent";
}

}  // namespace devlift
