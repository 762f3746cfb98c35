#pragma once

#include <cstdint>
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
  const std::string& FileName() const { return fileName_; }

  std::string Password;
  std::string BaseDirectory;
  // Refuse members whose data would exceed this many bytes in all.
  uint64_t MaxExtractBytes = uint64_t{8} << 30;

  // Members in archive order, as the archive lists them: folder entries
  // (names ending in "/") included, with size 0. ExtractFiles creates them as
  // folders; whether to send them anywhere is the caller's business.
  int Count() const { return static_cast<int>(items_.size()); }
  const TAbZipItem& Items(int index) const { return items_.at(static_cast<size_t>(index)); }

  // Extracts every member matching mask ("*.*" = all) into BaseDirectory,
  // streaming; each member becomes visible under its name only once its data
  // checked out, replacing a file of that name. Unsafe names, a claimed total
  // above MaxExtractBytes and a wrong password are refused before anything is
  // written. Raises ArchiveError.
  void ExtractFiles(const std::string& mask);

 private:
  void Close();
  std::string fileName_;
  std::vector<TAbZipItem> items_;
  void* archive_ = nullptr;  // zip_t*
};

}  // namespace devlift
