/*
 * Copies an archive while hashing it and hands back the open copy. Each block read from the source
 * goes to both the hash and WriteAll, so one pass serves both. An error while copying or matching
 * removes the copy, and FileCloser closes both descriptors unless the copy is released to the
 * caller.
 */
#include "job/ArchiveCopy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "signing/Sha256.h"

namespace devlift {

namespace {

// Closes a file on every way out unless released.
struct FileCloser {
  int file;
  ~FileCloser() {
    if (file >= 0) ::close(file);
  }
  int Release() {
    const int kept = file;
    file = -1;
    return kept;
  }
};

// Reads errno, so it must be called before anything else can change it.
std::runtime_error FailureOn(const char* what, const std::string& path) {
  return std::runtime_error(std::string("Cannot ") + what + " " + path + ": " + std::strerror(errno));
}

void WriteAll(int file, const char* data, size_t size, const std::string& path) {
  while (size > 0) {
    const ssize_t written = ::write(file, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) throw FailureOn("write", path);
    // A write may take only part: of 65536 bytes with 40000 taken, the loop goes on with 25536.
    data += written;
    size -= static_cast<size_t>(written);
  }
}

}  // namespace

int CopyArchive(const std::string& source, const std::string& copy, const std::string& sha256) {
  FileCloser in{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.file < 0) throw FailureOn("read", source);
  // Opened for reading too, because the caller reads the archive through this same descriptor.
  FileCloser out{::open(copy.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
  if (out.file < 0) throw FailureOn("write", copy);
  try {
    Sha256 hash;
    std::vector<char> buffer(1 << 16);
    for (;;) {
      const ssize_t got = ::read(in.file, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw FailureOn("read", source);
      if (got == 0) break;
      hash.Update(buffer.data(), static_cast<size_t>(got));
      WriteAll(out.file, buffer.data(), static_cast<size_t>(got), copy);
    }
    if (!sha256.empty()) RequireSha256Match(hash.HexDigest(), sha256, source);
    // Writing left the offset at the end; without the rewind the caller would read nothing.
    if (::lseek(out.file, 0, SEEK_SET) < 0) throw FailureOn("read", copy);
  } catch (...) {
    ::unlink(copy.c_str());
    throw;
  }
  return out.Release();
}

}  // namespace devlift
