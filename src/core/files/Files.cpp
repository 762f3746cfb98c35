/*
 * Reads, replaces and stamps small files. StoreIfChanged compares the present content first, then
 * writes a new piece in the same folder, flushes it and renames it over the path, so a reader sees
 * the old bytes or the new ones. Failures are raised through FileError, which takes its reason
 * from errno, so the order of calls around a failure matters.
 */
#include "files/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace devlift {

namespace {

// Must be called before anything else can change errno.
std::runtime_error FileError(const std::string& what, const std::string& path) {
  return std::runtime_error("Cannot " + what + " " + path + ": " + std::strerror(errno));
}

// A piece of path's own beside it, created new: O_EXCL and O_NOFOLLOW make a
// name planted in the folder (a symbolic link, a leftover) fail the open
// instead of taking the bytes, and a fresh name is tried then.
int CreatePiece(const std::string& path, std::string& piece) {
  static std::atomic<unsigned> counter{0};
  const auto clock = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Process id, counter and clock digits keep names apart between processes, threads and runs,
    // as in "a.txt.812-0-345678.part".
    piece = path + "." + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
            std::to_string((clock + static_cast<unsigned long long>(attempt)) % 1000000) + ".part";
    const int file = ::open(piece.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // Only a taken name is worth another try; other errors, such as a missing folder, go straight
    // back with errno set.
    if (file >= 0 || errno != EEXIST) return file;
  }
  return -1;
}

}  // namespace

std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw FileError("read", path);
  return bytes;
}

bool StoreIfChanged(const std::string& path, const std::string& bytes) {
  // A missing file compares unequal even to empty bytes, so storing an empty string still creates
  // the file.
  if (ReadWholeFile(path) == bytes) return false;
  std::string piece;
  const int file = CreatePiece(path, piece);
  if (file < 0) throw FileError("write", path);
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(file, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    // write may take fewer bytes than asked, so the loop goes on from where it stopped.
    written += static_cast<size_t>(n);
  }
  // Flushed before the rename, so that after a crash the path does not name a file whose bytes
  // never reached the disk.
  const bool whole = written == bytes.size() && ::fsync(file) == 0;
  const int savedErrno = errno;
  ::close(file);
  if (!whole || std::rename(piece.c_str(), path.c_str()) != 0) {
    // If the piece is whole, the rename failed and errno is its own; otherwise the reason saved
    // before close is put back.
    errno = whole ? errno : savedErrno;
    // Built before unlink, which could overwrite errno.
    const auto error = FileError("write", path);
    ::unlink(piece.c_str());
    throw error;
  }
  return true;
}

std::optional<FileStamp> StampOf(const std::string& path) {
  struct stat info {};
  // A directory or other special file counts as no file, like a missing one.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return FileStamp{static_cast<uint64_t>(info.st_size), static_cast<int64_t>(info.st_mtime)};
}

void SetModified(const std::string& path, int64_t seconds) {
  // UTIME_OMIT leaves the access time alone. The modification time gets whole seconds, the unit
  // StampOf returns, so a stamp can be compared with it.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw FileError("set the time of", path);
}

}  // namespace devlift
