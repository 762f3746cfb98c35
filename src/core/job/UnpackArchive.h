#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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

// An archive unpacked into a folder while its members are uploaded. A few
// threads extract the members ahead of the upload, each committed under its
// name only once whole, and the SHA-256 of the file is computed beside them
// from the same open file, so the digest is of the bytes that were unpacked.
// A second archive may follow a first (after): it extracts beside it, or,
// when they share a member name, once the first's upload released the
// folder. Every error is held until the member it hit is asked for.
class ArchiveUnpacking {
 public:
  // What a following archive waits on.
  struct Gate;

  // Takes file over; path names it in messages.
  ArchiveUnpacking(int file, std::string path, std::string password, std::string folder,
                   std::shared_ptr<Gate> after = nullptr);
  // Stops the extraction and waits for its threads: a member cut short never appears under its name.
  ~ArchiveUnpacking();
  ArchiveUnpacking(const ArchiveUnpacking&) = delete;
  ArchiveUnpacking& operator=(const ArchiveUnpacking&) = delete;

  // The members and the archive's SHA-256, once both are known. Raises what
  // stopped the archive before its first member (ArchiveError,
  // std::runtime_error); returns nothing once abort is set.
  const UnpackedArchive* Listing(const std::atomic<bool>& abort);
  // Waits until member index is whole in the folder; false once abort is
  // set. Raises the error that hit that member.
  bool WaitFor(size_t index, const std::atomic<bool>& abort);
  // Waits for every member; raises the first error.
  UnpackedArchive WaitForAll();
  // The folder's members are no longer needed where they are: a following archive may write over them.
  void Release();

  const std::shared_ptr<Gate>& Done() const { return gate_; }

 private:
  void Run();
  void Work();
  // Records the error of member index (or of the whole archive for npos) and stops what lies behind it.
  void Fail(size_t index, std::exception_ptr error);

  std::string path_;
  std::string folder_;
  std::shared_ptr<Gate> after_;
  std::shared_ptr<Gate> gate_;
  TAbUnZipper unzipper_;
  int file_;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool listed_ = false;
  UnpackedArchive listing_;
  std::vector<bool> done_;
  std::unique_ptr<std::atomic<bool>[]> stop_;  // one per member
  std::atomic<bool> cancelled_{false};
  size_t failedAt_ = SIZE_MAX;  // the first member that failed; 0 for the archive itself
  std::exception_ptr error_;
  std::atomic<size_t> next_{0};
  size_t count_ = 0;
  std::vector<std::thread> workers_;
  std::thread hasher_;
  std::thread runner_;
};

// Hashes and unpacks every member of the open file into folder with
// unzipper's settings, and waits for all of it. Takes the file over; path
// names it in messages. Raises ArchiveError or std::runtime_error.
UnpackedArchive UnpackArchive(int file, const std::string& path, const std::string& password,
                              const std::string& folder);

}  // namespace devlift
