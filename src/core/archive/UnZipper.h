#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace devlift {

// A damaged archive, a wrong password, a member that would land outside the
// base directory, or a disk that fills: the message says which.
class ArchiveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TAbZipItem {
  std::string FileName;
  uint64_t UncompressedSize = 0;
  uint32_t Crc32 = 0;  // as the archive lists it
};

// Unpacks a ZIP archive (traditional PKWARE encryption) over libzip.
class TAbUnZipper {
 public:
  TAbUnZipper();
  ~TAbUnZipper();
  TAbUnZipper(const TAbUnZipper&) = delete;
  TAbUnZipper& operator=(const TAbUnZipper&) = delete;

  // Opens the archive and lists its members. Raises ArchiveError.
  void SetFileName(const std::string& path);
  // The same from an open file, which it takes over (closed with the
  // archive, or at once when it is no archive); path names it in messages.
  void SetFileHandle(int file, const std::string& path);
  const std::string& FileName() const { return fileName_; }

  std::string Password;
  std::string BaseDirectory;
  // Refuse members whose data would exceed this many bytes in all.
  uint64_t MaxExtractBytes = uint64_t{8} << 30;

  // The files of the archive in archive order, under the names the archive
  // lists (a backslash is part of a name). Folder entries (names ending in
  // "/" or "\") are not files and are not listed: ExtractFiles still
  // creates the "/" ones as folders.
  int Count() const { return static_cast<int>(items_.size()); }
  const TAbZipItem& Items(int index) const { return items_.at(static_cast<size_t>(index)); }

  // Extracts every member matching mask ("*.*" = all) into BaseDirectory,
  // streaming; each member becomes visible under its name only once its data
  // and CRC checked out, replacing a file of that name. Unsafe names (".."
  // or absolute, with either separator), a claimed total above
  // MaxExtractBytes and a wrong password are refused before anything is
  // written. Raises ArchiveError.
  void ExtractFiles(const std::string& mask);
  // Reads every member through to its end with Password, as ExtractFiles
  // would, and writes nothing: a wrong password, damaged data or a CRC that
  // does not match raises ArchiveError.
  void TestFiles();

  // Extraction member by member, from several threads at once if wanted.
  // PrepareExtraction runs every check ExtractFiles runs before writing, on
  // all members, and makes the folders; ExtractItem(i) then extracts
  // Items(i) as ExtractFiles would, and gives up between two blocks once
  // stop is set. Both raise ArchiveError.
  void PrepareExtraction();
  void ExtractItem(int index, const std::atomic<bool>* stop = nullptr);

 private:
  struct Member {
    TAbZipItem item;
    uint64_t index = 0;  // in the archive
    bool folder = false;
    bool raw = false;  // decrypted and inflated here rather than by libzip
    bool deflated = false;
    bool encrypted = false;
    uint64_t compressedSize = 0;
  };
  void Close();
  // Lists the members of an opened zip_t and keeps it.
  void List(void* archive, const std::string& path);
  void CheckBeforeWriting(const std::vector<const Member*>& selected) const;
  void CheckPassword(const std::vector<const Member*>& selected) const;
  void ExtractMember(const Member& member, const std::string& base, std::vector<char>& buffer,
                     const std::atomic<bool>* stop);
  // Streams a member's data to sink, checking it against its CRC and the
  // size its header claims. Raises ArchiveError.
  void ReadMember(const Member& member, std::vector<char>& buffer,
                  const std::function<void(const char* data, size_t size)>& sink, const std::atomic<bool>* stop);
  std::string fileName_;
  std::vector<Member> members_;      // folder entries included
  std::vector<TAbZipItem> items_;    // files only
  std::vector<size_t> fileMembers_;  // where each of items_ is in members_
  bool prepared_ = false;
  void* archive_ = nullptr;  // zip_t*
  std::mutex zipMutex_;      // libzip's reads of one archive go one at a time
};

}  // namespace devlift
