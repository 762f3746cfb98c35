#include "archive/UnZipper.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace devlift {

namespace {

constexpr size_t kCopyBufferSize = 128 * 1024;

zip_t* Zip(void* archive) { return static_cast<zip_t*>(archive); }

std::string ZipErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

bool IsPasswordError(int code) { return code == ZIP_ER_WRONGPASSWD || code == ZIP_ER_NOPASSWD; }

// Why a member name must not be written below the base directory, or empty
// when it is safe. Backslashes are refused rather than taken as part of a
// name: on Windows they are separators, and the name is also the remote name
// on the device.
std::string UnsafeNameReason(const std::string& name) {
  if (name.empty()) return "it has no name";
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return "its name contains a control character";
    if (c == '\\') return "its name contains a backslash";
  }
  if (name.front() == '/') return "its name is an absolute path";
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
    return "its name starts with a drive letter";
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0 && end - start == 2) return "its name climbs out with \"..\"";
    start = end + 1;
  }
  return {};
}

bool MatchesMask(const std::string& mask, const std::string& name) {
  // "*.*" means every member, as on DOS, names without a dot included.
  if (mask.empty() || mask == "*.*" || mask == "*") return true;
  return fnmatch(mask.c_str(), name.c_str(), 0) == 0;
}

struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileCloser>;

// A temporary file in the member's final folder; removed unless committed
// by renaming it to the real name.
class TempFile {
 public:
  explicit TempFile(const fs::path& folder) {
    std::string pattern = (folder / ".devlift-part-XXXXXX").string();
    fd_ = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) throw ArchiveError("cannot create a file in " + folder.string() + ": " + std::strerror(errno));
    path_ = pattern;
    fchmod(fd_, 0644);
  }
  ~TempFile() {
    if (fd_ >= 0) close(fd_);
    if (!path_.empty()) unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Returns 0 or the errno of the failed write.
  int Write(const char* data, size_t size) {
    while (size > 0) {
      ssize_t n = ::write(fd_, data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      data += n;
      size -= static_cast<size_t>(n);
    }
    return 0;
  }
  int Close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }
  int CommitAs(const fs::path& finalPath) {
    if (std::rename(path_.c_str(), finalPath.c_str()) != 0) return errno;
    path_.clear();
    return 0;
  }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace

TAbUnZipper::TAbUnZipper() = default;

TAbUnZipper::~TAbUnZipper() { Close(); }

void TAbUnZipper::Close() {
  if (archive_) zip_discard(Zip(archive_));
  archive_ = nullptr;
  items_.clear();
  fileName_.clear();
}

void TAbUnZipper::SetFileName(const std::string& path) {
  Close();
  int code = 0;
  // CHECKCONS compares the local headers with the central directory, so a
  // damaged archive is mostly caught here rather than half-way through.
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (!archive) {
    if (code == ZIP_ER_NOENT || code == ZIP_ER_OPEN)
      throw ArchiveError("cannot open archive " + path + ": " + ZipErrorText(code));
    throw ArchiveError("damaged archive " + path + ": " + ZipErrorText(code));
  }
  std::vector<TAbZipItem> items;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME)) {
      std::string detail = zip_strerror(archive);
      zip_discard(archive);
      throw ArchiveError("damaged archive " + path + ": " + detail);
    }
    items.push_back({stat.name, (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0});
  }
  archive_ = archive;
  items_ = std::move(items);
  fileName_ = path;
}

void TAbUnZipper::ExtractFiles(const std::string& mask) {
  if (!archive_) throw ArchiveError("no archive is open to extract");
  if (BaseDirectory.empty()) throw ArchiveError("no folder to extract " + fileName_ + " into");
  zip_t* archive = Zip(archive_);

  std::vector<size_t> selected;
  for (size_t i = 0; i < items_.size(); ++i)
    if (MatchesMask(mask, items_[i].FileName)) selected.push_back(i);

  // Every check that can refuse the archive runs before the first byte is
  // written, so a refused archive leaves the folder as it was.
  uint64_t claimed = 0;
  for (size_t i : selected) {
    const std::string& name = items_[i].FileName;
    std::string reason = UnsafeNameReason(name);
    if (!reason.empty())
      throw ArchiveError("refused member \"" + name + "\" of " + fileName_ + ": " + reason +
                         ", so it would land outside " + BaseDirectory);
    if (items_[i].UncompressedSize > MaxExtractBytes - claimed)
      throw ArchiveError("refused archive " + fileName_ + ": its members claim more than " +
                         std::to_string(MaxExtractBytes) + " bytes");
    claimed += items_[i].UncompressedSize;
  }
  zip_set_default_password(archive, Password.empty() ? nullptr : Password.c_str());
  for (size_t i : selected) {
    ZipFilePtr file(zip_fopen_index(archive, i, 0));
    if (file) continue;
    const int code = zip_error_code_zip(zip_get_error(archive));
    if (IsPasswordError(code)) throw ArchiveError("wrong password for " + fileName_);
    throw ArchiveError("damaged archive " + fileName_ + ": member \"" + items_[i].FileName +
                       "\": " + zip_strerror(archive));
  }

  const fs::path base(BaseDirectory);
  std::error_code ec;
  fs::create_directories(base, ec);
  if (ec) throw ArchiveError("cannot create folder " + BaseDirectory + ": " + ec.message());

  std::vector<char> buffer(kCopyBufferSize);
  for (size_t i : selected) {
    const TAbZipItem& item = items_[i];
    const std::string where = "member \"" + item.FileName + "\" of " + fileName_;
    const fs::path target = base / item.FileName;
    if (item.FileName.back() == '/') {
      fs::create_directories(target, ec);
      if (ec) throw ArchiveError("cannot create folder " + target.string() + " for " + where + ": " + ec.message());
      continue;
    }
    const fs::path folder = target.parent_path();
    fs::create_directories(folder, ec);
    if (ec) throw ArchiveError("cannot create folder " + folder.string() + " for " + where + ": " + ec.message());

    ZipFilePtr file(zip_fopen_index(archive, i, 0));
    if (!file) {
      const int code = zip_error_code_zip(zip_get_error(archive));
      if (IsPasswordError(code)) throw ArchiveError("wrong password for " + fileName_);
      throw ArchiveError("damaged archive " + fileName_ + ": " + where + ": " + zip_strerror(archive));
    }
    TempFile temp(folder);
    uint64_t written = 0;
    for (;;) {
      const zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
      if (n == 0) break;
      if (n < 0) {
        // A CRC mismatch shows only here, after the member's last byte.
        const int code = zip_error_code_zip(zip_file_get_error(file.get()));
        if (IsPasswordError(code)) throw ArchiveError("wrong password for " + fileName_);
        throw ArchiveError("damaged archive " + fileName_ + ": member \"" + item.FileName +
                           "\": " + zip_file_strerror(file.get()));
      }
      // The header's size bounds what a member may put on disk.
      written += static_cast<uint64_t>(n);
      if (written > item.UncompressedSize)
        throw ArchiveError("damaged archive " + fileName_ + ": member \"" + item.FileName + "\" holds more than the " +
                           std::to_string(item.UncompressedSize) + " bytes its header claims");
      if (int err = temp.Write(buffer.data(), static_cast<size_t>(n))) {
        if (err == ENOSPC || err == EDQUOT)
          throw ArchiveError("disk full while extracting " + where + " into " + folder.string());
        throw ArchiveError("cannot write " + where + " into " + folder.string() + ": " + std::strerror(err));
      }
    }
    if (written != item.UncompressedSize)
      throw ArchiveError("damaged archive " + fileName_ + ": member \"" + item.FileName + "\" holds " +
                         std::to_string(written) + " bytes, its header claims " +
                         std::to_string(item.UncompressedSize));
    if (int err = temp.Close()) {
      if (err == ENOSPC || err == EDQUOT)
        throw ArchiveError("disk full while extracting " + where + " into " + folder.string());
      throw ArchiveError("cannot write " + where + " into " + folder.string() + ": " + std::strerror(err));
    }
    if (int err = temp.CommitAs(target))
      throw ArchiveError("cannot store " + where + " as " + target.string() + ": " + std::strerror(err));
  }
}

}  // namespace devlift
