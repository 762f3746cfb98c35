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

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Why a member name must not be written below the base directory, or empty
// when it is safe. Some makers name members with backslashes: for climbing
// out they count as separators, otherwise they stay part of the name.
std::string UnsafeNameReason(const std::string& name) {
  if (name.empty()) return "it has no name";
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return "its name contains a control character";
  if (IsSeparator(name.front())) return "its name is an absolute path";
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
    return "its name starts with a drive letter";
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    if (end - start == 2 && name.compare(start, 2, "..") == 0) return "its name climbs out with \"..\"";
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
  members_.clear();
  items_.clear();
  fileName_.clear();
}

void TAbUnZipper::SetFileName(const std::string& path) {
  Close();
  int code = 0;
  // No ZIP_CHECKCONS: it refuses sound archives that common tools write
  // (bytes between members, local headers that differ in harmless fields).
  // What matters, each member's data and CRC, is checked while extracting.
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!archive) {
    if (code == ZIP_ER_NOENT || code == ZIP_ER_OPEN)
      throw ArchiveError("cannot open archive " + path + ": " + ZipErrorText(code));
    throw ArchiveError("damaged archive " + path + ": " + ZipErrorText(code));
  }
  List(archive, path);
}

void TAbUnZipper::SetFileHandle(int file, const std::string& path) {
  Close();
  int code = 0;
  zip_t* archive = zip_fdopen(file, ZIP_RDONLY, &code);
  if (!archive) {
    ::close(file);
    throw ArchiveError("damaged archive " + path + ": " + ZipErrorText(code));
  }
  List(archive, path);
}

void TAbUnZipper::List(void* opened, const std::string& path) {
  auto* archive = static_cast<zip_t*>(opened);
  std::vector<Member> members;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME)) {
      std::string detail = zip_strerror(archive);
      zip_discard(archive);
      throw ArchiveError("damaged archive " + path + ": " + detail);
    }
    Member member{{stat.name, (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0, (stat.valid & ZIP_STAT_CRC) ? stat.crc : 0},
                  static_cast<uint64_t>(i),
                  false};
    member.folder = !member.item.FileName.empty() && IsSeparator(member.item.FileName.back());
    members.push_back(std::move(member));
  }
  archive_ = archive;
  members_ = std::move(members);
  for (const Member& member : members_)
    if (!member.folder) items_.push_back(member.item);
  fileName_ = path;
}

// Every check that can refuse the archive runs before the first byte is
// written, so a refused archive leaves the folder as it was.
void TAbUnZipper::CheckBeforeWriting(const std::vector<const Member*>& selected) const {
  zip_t* archive = Zip(archive_);
  uint64_t claimed = 0;
  for (const Member* member : selected) {
    const TAbZipItem& item = member->item;
    std::string reason = UnsafeNameReason(item.FileName);
    if (!reason.empty())
      throw ArchiveError("refused member \"" + item.FileName + "\" of " + fileName_ + ": " + reason +
                         ", so it would land outside " + BaseDirectory);
    if (item.UncompressedSize > MaxExtractBytes - claimed)
      throw ArchiveError("refused archive " + fileName_ + ": its members claim more than " +
                         std::to_string(MaxExtractBytes) + " bytes");
    claimed += item.UncompressedSize;
  }
  zip_set_default_password(archive, Password.empty() ? nullptr : Password.c_str());
  for (const Member* member : selected) {
    ZipFilePtr file(zip_fopen_index(archive, member->index, 0));
    if (file) continue;
    const int code = zip_error_code_zip(zip_get_error(archive));
    if (IsPasswordError(code)) throw ArchiveError("wrong password for " + fileName_);
    throw ArchiveError("damaged archive " + fileName_ + ": member \"" + member->item.FileName +
                       "\": " + zip_strerror(archive));
  }
}

void TAbUnZipper::ExtractFiles(const std::string& mask) {
  if (!archive_) throw ArchiveError("no archive is open to extract");
  if (BaseDirectory.empty()) throw ArchiveError("no folder to extract " + fileName_ + " into");

  std::vector<const Member*> selected;
  for (const Member& member : members_)
    if (MatchesMask(mask, member.item.FileName)) selected.push_back(&member);
  CheckBeforeWriting(selected);

  std::error_code ec;
  fs::create_directories(BaseDirectory, ec);
  if (ec) throw ArchiveError("cannot create folder " + BaseDirectory + ": " + ec.message());
  std::vector<char> buffer(kCopyBufferSize);
  for (const Member* member : selected) ExtractMember(*member, BaseDirectory, buffer);
}

void TAbUnZipper::ExtractMember(const Member& member, const std::string& base, std::vector<char>& buffer) {
  const TAbZipItem& item = member.item;
  const std::string where = "member \"" + item.FileName + "\" of " + fileName_;
  const fs::path target = fs::path(base) / item.FileName;
  std::error_code ec;
  if (member.folder) {
    // A folder named with a backslash would be a stray folder of that odd name.
    if (item.FileName.back() != '/') return;
    fs::create_directories(target, ec);
    if (ec) throw ArchiveError("cannot create folder " + target.string() + " for " + where + ": " + ec.message());
    return;
  }
  const fs::path folder = target.parent_path();
  fs::create_directories(folder, ec);
  if (ec) throw ArchiveError("cannot create folder " + folder.string() + " for " + where + ": " + ec.message());

  auto writeError = [&](int err) {
    if (err == ENOSPC || err == EDQUOT)
      return ArchiveError("disk full while extracting " + where + " into " + folder.string());
    return ArchiveError("cannot write " + where + " into " + folder.string() + ": " + std::strerror(err));
  };
  TempFile temp(folder);
  ReadMember(member, buffer, [&](const char* data, size_t size) {
    if (int err = temp.Write(data, size)) throw writeError(err);
  });
  if (int err = temp.Close()) throw writeError(err);
  if (int err = temp.CommitAs(target))
    throw ArchiveError("cannot store " + where + " as " + target.string() + ": " + std::strerror(err));
}

void TAbUnZipper::ReadMember(const Member& member, std::vector<char>& buffer,
                             const std::function<void(const char* data, size_t size)>& sink) {
  const TAbZipItem& item = member.item;
  const std::string where = "member \"" + item.FileName + "\" of " + fileName_;
  auto damaged = [&](const std::string& detail) {
    return ArchiveError("damaged archive " + fileName_ + ": member \"" + item.FileName + "\"" + detail);
  };
  ZipFilePtr file(zip_fopen_index(Zip(archive_), member.index, 0));
  if (!file) {
    const int code = zip_error_code_zip(zip_get_error(Zip(archive_)));
    if (IsPasswordError(code)) throw ArchiveError("wrong password for " + fileName_);
    throw ArchiveError("damaged archive " + fileName_ + ": " + where + ": " + zip_strerror(Zip(archive_)));
  }
  uint64_t read = 0;
  for (;;) {
    const zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      // A CRC mismatch shows only here, after the member's last byte.
      const int code = zip_error_code_zip(zip_file_get_error(file.get()));
      if (IsPasswordError(code)) throw ArchiveError("wrong password for " + fileName_);
      throw damaged(std::string(": ") + zip_file_strerror(file.get()));
    }
    // The header's size bounds what a member may put on disk.
    read += static_cast<uint64_t>(n);
    if (read > item.UncompressedSize)
      throw damaged(" holds more than the " + std::to_string(item.UncompressedSize) + " bytes its header claims");
    sink(buffer.data(), static_cast<size_t>(n));
  }
  if (read != item.UncompressedSize)
    throw damaged(" holds " + std::to_string(read) + " bytes, its header claims " +
                  std::to_string(item.UncompressedSize));
}

void TAbUnZipper::TestFiles() {
  if (!archive_) throw ArchiveError("no archive is open to test");
  zip_set_default_password(Zip(archive_), Password.empty() ? nullptr : Password.c_str());
  std::vector<char> buffer(kCopyBufferSize);
  for (const Member& member : members_)
    if (!member.folder) ReadMember(member, buffer, [](const char*, size_t) {});
}

}  // namespace devlift
