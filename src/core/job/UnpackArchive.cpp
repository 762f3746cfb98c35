#include "job/UnpackArchive.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "signing/Sha256.h"

namespace devlift {

namespace {

// The SHA-256 of the open file, left at its start for the unzipper; closes it on failure.
std::string HashAndRewind(int fd, const std::string& path) {
  try {
    std::string digest = Sha256OfFile(fd, path);
    if (::lseek(fd, 0, SEEK_SET) != 0) throw std::runtime_error("Cannot read " + path + ": " + std::strerror(errno));
    return digest;
  } catch (...) {
    ::close(fd);
    throw;
  }
}

}  // namespace

int OpenArchiveToRead(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ArchiveError("cannot open archive " + path + ": " + std::strerror(errno));
  return fd;
}

UnpackedArchive UnpackArchive(TAbUnZipper& unzipper, int file, const std::string& path, const std::string& password,
                              const std::string& folder) {
  UnpackedArchive unpacked;
  unpacked.ArchiveSha256 = HashAndRewind(file, path);
  unzipper.SetFileHandle(file, path);
  unzipper.Password = password;
  unzipper.BaseDirectory = folder;
  if (unzipper.Count() > 0) unzipper.ExtractFiles("*.*");
  for (int i = 0; i < unzipper.Count(); ++i) unpacked.Members.push_back(unzipper.Items(i));
  return unpacked;
}

}  // namespace devlift
