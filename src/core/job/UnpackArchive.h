#pragma once

#include <string>
#include <vector>

#include "archive/UnZipper.h"

namespace devlift {

// An archive's members as unpacked, with the SHA-256 of the very bytes they came from.
struct UnpackedArchive {
  std::string ArchiveSha256;
  std::vector<TAbZipItem> Members;  // in archive order
};

// Opens an archive to hash and unpack; raises ArchiveError naming it.
int OpenArchiveToRead(const std::string& path);

// Hashes the open file and unpacks every member from the same file into
// folder with unzipper, so the digest is of the bytes that were unpacked.
// Takes the file over; path names it in messages. Raises ArchiveError or
// std::runtime_error.
UnpackedArchive UnpackArchive(TAbUnZipper& unzipper, int file, const std::string& path, const std::string& password,
                              const std::string& folder);

}  // namespace devlift
