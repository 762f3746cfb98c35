#include "fleet/EventSink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "files/PrivateFile.h"

namespace devlift {

namespace fs = std::filesystem;

EventSink::EventSink(std::string path) : path_(std::move(path)) {
  const fs::path file(path_);
  const std::string folder = file.has_parent_path() ? file.parent_path().string() : ".";
  try {
    struct stat info {};
    fifo_ = ::lstat(path_.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
    if (fifo_) {
      Open();  // no reader yet is fine: the next line tries again
      return;
    }
    // Appended to: a second run's lines follow the first's, and a file named by mistake loses nothing.
    fd_ = OpenPrivateFile(folder, file.filename().string(), PrivateOpen::Append);
  } catch (const PrivateFileError& error) {
    throw std::runtime_error("cannot write events to " + path_ + ": " +
                             error.WhyFor((fs::path(folder) / file.filename()).string()));
  }
}

EventSink::~EventSink() {
  if (fd_ >= 0) ::close(fd_);
}

bool EventSink::Open() {
  // Non-blocking: opening a FIFO without a reader fails at once (ENXIO) rather than waiting for one.
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd_ < 0 && errno != ENXIO) ended_ = true;
  // Only a FIFO is opened this way: a file put in its place is not written.
  struct stat info {};
  if (fd_ >= 0 && (::fstat(fd_, &info) != 0 || !S_ISFIFO(info.st_mode))) {
    ::close(fd_);
    fd_ = -1;
    ended_ = true;
  }
  return fd_ >= 0;
}

void EventSink::Write(const std::string& line) {
  if (ended_ || (fd_ < 0 && !Open())) {
    ++dropped_;
    return;
  }
  for (;;) {
    const ssize_t written = ::write(fd_, line.data(), line.size());
    if (written == static_cast<ssize_t>(line.size())) return;
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      ++dropped_;  // a slow reader misses this line rather than slowing the run
      return;
    }
    // The reader went away (EPIPE), or a cut line: a reader must never get a torn one after it.
    ++dropped_;
    ::close(fd_);
    fd_ = -1;
    ended_ = true;
    return;
  }
}

}  // namespace devlift
