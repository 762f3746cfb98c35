/*
 * Stores version strings in a block appended to the end of a file and reads them back. From the
 * front, such a file holds its own content, the serialized block, the block's length in four bytes
 * and an eight-byte mark, so reading starts at the end and works backwards. Writing builds a
 * complete new file beside the old one and renames it into place, dropping an earlier block on the
 * way. Reading parses the block into memory once, and lookups then go through path-like keys,
 * first for the translation pair and then for the string table it names. Failures come out as
 * false or an empty string, not as exceptions.
 */
#include "version/VersionInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>

namespace devlift {

namespace {

constexpr char kMagic[8] = {'D', 'L', 'V', 'R', 'B', 'L', 'K', '1'};
// 4 bytes of length and 8 of mark: the last 12 bytes of the file.
constexpr size_t kTrailerSize = 4 + sizeof kMagic;
// Far above any real block; a larger length means the trailer is not ours.
constexpr uint32_t kMaxBlockSize = 1u << 20;

const char kTranslationPath[] = "\\VarFileInfo\\Translation";
const char kStringFileInfo[] = "\\StringFileInfo\\";

// RAII for a file descriptor.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Hands the descriptor over, so the destructor no longer closes it and the caller can check the
  // result of close itself.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Repeats pread until size bytes have arrived, since one call may return fewer. End of file before
// that counts as failure.
bool ReadExactly(int fd, off_t offset, char* out, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, out + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Assembles the value byte by byte, lowest first, so the stored form does not depend on the
// machine. The casts to unsigned char keep bytes from 0x80 up from being sign-extended.
uint32_t GetU32(const char* p) {
  return static_cast<uint32_t>(static_cast<unsigned char>(p[0])) |
         static_cast<uint32_t>(static_cast<unsigned char>(p[1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(p[2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(p[3])) << 24;
}

void PutU16(std::string& out, uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}

void PutU32(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// Reads the block's fields with bounds checks; any overrun fails the whole parse.
class Reader {
 public:
  explicit Reader(const std::string& data) : data_(data) {}
  bool U16(uint16_t& out) {
    // pos_ never passes the end, so the subtraction cannot wrap; pos_ + 2 > size would be the same
    // test with a sum that might.
    if (data_.size() - pos_ < 2) return false;
    out = static_cast<uint16_t>(static_cast<unsigned char>(data_[pos_]) | static_cast<unsigned char>(data_[pos_ + 1])
                                                                              << 8);
    pos_ += 2;
    return true;
  }
  bool U32(uint32_t& out) {
    if (data_.size() - pos_ < 4) return false;
    out = GetU32(data_.data() + pos_);
    pos_ += 4;
    return true;
  }
  bool Bytes(size_t size, std::string& out) {
    if (data_.size() - pos_ < size) return false;
    out = data_.substr(pos_, size);
    pos_ += size;
    return true;
  }
  bool Str16(std::string& out) {
    uint16_t size;
    return U16(size) && Bytes(size, out);
  }
  bool Str32(std::string& out) {
    uint32_t size;
    return U32(size) && Bytes(size, out);
  }

 private:
  // A reference, not a copy: the string must outlive the reader.
  const std::string& data_;
  size_t pos_ = 0;
};

// Reads the fields in the order SerializeBlock writes them. On false, block may be partly filled,
// so the caller parses into a local one and keeps it only on success. Bytes after the last table
// are ignored.
bool ParseBlock(const std::string& data, VersionBlock& block) {
  Reader reader(data);
  uint16_t translations;
  if (!reader.U16(translations)) return false;
  for (uint16_t i = 0; i < translations; ++i) {
    uint16_t language, codePage;
    if (!reader.U16(language) || !reader.U16(codePage)) return false;
    block.Translations.emplace_back(language, codePage);
  }
  uint16_t tables;
  if (!reader.U16(tables)) return false;
  for (uint16_t i = 0; i < tables; ++i) {
    VersionBlock::StringTable table;
    uint16_t values;
    if (!reader.Str16(table.Key) || !reader.U16(values)) return false;
    for (uint16_t j = 0; j < values; ++j) {
      std::string name, text;
      if (!reader.Str16(name) || !reader.Str32(text)) return false;
      table.Values.emplace_back(std::move(name), std::move(text));
    }
    block.Tables.push_back(std::move(table));
  }
  return true;
}

// Counts, keys and names carry 16-bit lengths and texts 32-bit ones; whatever does not fit is
// refused instead of cut short. On false, out may hold a partial block.
bool SerializeBlock(const VersionBlock& block, std::string& out) {
  constexpr size_t kMax16 = std::numeric_limits<uint16_t>::max();
  if (block.Translations.size() > kMax16 || block.Tables.size() > kMax16) return false;
  PutU16(out, static_cast<uint16_t>(block.Translations.size()));
  for (const auto& [language, codePage] : block.Translations) {
    PutU16(out, language);
    PutU16(out, codePage);
  }
  PutU16(out, static_cast<uint16_t>(block.Tables.size()));
  for (const auto& table : block.Tables) {
    if (table.Key.size() > kMax16 || table.Values.size() > kMax16) return false;
    PutU16(out, static_cast<uint16_t>(table.Key.size()));
    out += table.Key;
    PutU16(out, static_cast<uint16_t>(table.Values.size()));
    for (const auto& [name, text] : table.Values) {
      if (name.size() > kMax16 || text.size() > kMaxBlockSize) return false;
      PutU16(out, static_cast<uint16_t>(name.size()));
      out += name;
      PutU32(out, static_cast<uint32_t>(text.size()));
      out += text;
    }
  }
  // The same limit as in FindBlock: a larger block could be written but would never be found
  // again.
  return out.size() <= kMaxBlockSize;
}

// Size of the block of an open file (0 when it has none) and where it starts.
bool FindBlock(int fd, off_t fileSize, off_t& start, uint32_t& size) {
  // A file shorter than the trailer would give a negative offset below.
  if (fileSize < static_cast<off_t>(kTrailerSize)) return false;
  char trailer[kTrailerSize];
  if (!ReadExactly(fd, fileSize - static_cast<off_t>(kTrailerSize), trailer, kTrailerSize)) return false;
  if (std::memcmp(trailer + 4, kMagic, sizeof kMagic) != 0) return false;
  size = GetU32(trailer);
  // The length comes from the file, so it is checked before start is computed. With 1000 bytes and
  // a length of 100, the block starts at 1000 - 12 - 100 = 888; a length above 988 is refused.
  if (size > kMaxBlockSize || static_cast<off_t>(size) > fileSize - static_cast<off_t>(kTrailerSize)) return false;
  start = fileSize - static_cast<off_t>(kTrailerSize) - static_cast<off_t>(size);
  return true;
}

// Follows a symbolic link to its file, because the later rename would otherwise replace the link
// itself. If it cannot be resolved, the path is used as given.
std::string WriteTarget(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(path, ec)) return path;
  auto resolved = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : resolved.string();
}

bool WriteVersionBlockOrFail(const std::string& path, const VersionBlock& block) {
  std::string blockBytes;
  if (!SerializeBlock(block, blockBytes)) return false;
  // The size is taken before the four length bytes are appended, so it counts the block alone.
  PutU32(blockBytes, static_cast<uint32_t>(blockBytes.size()));
  blockBytes.append(kMagic, sizeof kMagic);

  const std::string target = WriteTarget(path);
  Fd source(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.get() < 0) return false;
  struct stat info {};
  if (::fstat(source.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  off_t keep = info.st_size;
  off_t oldStart = 0;
  uint32_t oldSize = 0;
  // Copying stops where an earlier block starts, so repeated writes replace the block instead of
  // stacking them.
  if (FindBlock(source.get(), info.st_size, oldStart, oldSize)) keep = oldStart;

  std::filesystem::path targetPath(target);
  std::string directory = targetPath.has_parent_path() ? targetPath.parent_path().string() : ".";
  // In the target's own directory, since rename cannot cross file systems. mkstemp fills in the
  // X's within this string, which then holds the real name.
  std::string temp = directory + "/." + targetPath.filename().string() + ".XXXXXX";
  Fd out(::mkstemp(temp.data()));
  if (out.get() < 0) return false;

  // mkstemp creates the file for its owner only; without this a program would lose its execute
  // permission.
  bool ok = ::fchmod(out.get(), info.st_mode & 07777) == 0;
  char buffer[1 << 16];
  for (off_t offset = 0; ok && offset < keep;) {
    size_t chunk = static_cast<size_t>(std::min<off_t>(keep - offset, sizeof buffer));
    ok = ReadExactly(source.get(), offset, buffer, chunk) && WriteAll(out.get(), buffer, chunk);
    offset += static_cast<off_t>(chunk);
  }
  // Flushed before the rename, so that after a crash the name does not stand for data that never
  // reached the disk.
  ok = ok && WriteAll(out.get(), blockBytes.data(), blockBytes.size()) && ::fsync(out.get()) == 0;
  // The close comes first in the expression, so it also runs when an earlier step has failed.
  ok = (::close(out.release()) == 0) && ok;
  ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
  // Until the rename succeeds the target is untouched, and only the temporary file has to go.
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace

VersionBlock MakeProgramVersionBlock(const std::string& fileVersion, const std::string& copyright) {
  VersionBlock block;
  block.Translations.emplace_back(0x0409, 0x04E4);
  // The key must spell the pair above as eight upper-case hex digits, because Read builds the
  // table name from that pair.
  block.Tables.push_back({"040904E4", {{"FileVersion", fileVersion}, {"LegalCopyright", copyright}}});
  return block;
}

// Turns exceptions, such as a failed allocation, into the same false as an ordinary failure.
bool WriteVersionBlock(const std::string& path, const VersionBlock& block) {
  try {
    return WriteVersionBlockOrFail(path, block);
  } catch (...) {
    return false;
  }
}

VersionInfo::VersionInfo(const std::string& path) {
  try {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    off_t start = 0;
    uint32_t size = 0;
    if (!FindBlock(fd.get(), info.st_size, start, size)) return;
    std::string data(size, '\0');
    if (!ReadExactly(fd.get(), start, data.data(), size)) return;
    VersionBlock block;
    if (!ParseBlock(data, block)) return;
    // Reached only after the whole block has parsed, so a damaged one never shows part of its
    // values.
    block_ = std::move(block);
    loaded_ = true;
  } catch (...) {
    loaded_ = false;
  }
}

// Leaves out alone when nothing is found. Translations come back packed, four bytes a pair, low
// byte first. "\StringFileInfo\040904E4\FileVersion" splits into table "040904E4" and value
// "FileVersion"; both must match exactly, including case.
bool VersionInfo::QueryValue(const std::string& subBlock, std::string& out) const {
  if (subBlock == kTranslationPath) {
    if (block_.Translations.empty()) return false;
    out.clear();
    for (const auto& [language, codePage] : block_.Translations) {
      PutU16(out, language);
      PutU16(out, codePage);
    }
    return true;
  }
  const std::string prefix = kStringFileInfo;
  if (subBlock.compare(0, prefix.size(), prefix) != 0) return false;
  std::string rest = subBlock.substr(prefix.size());
  size_t slash = rest.find('\\');
  if (slash == std::string::npos) return false;
  std::string key = rest.substr(0, slash), name = rest.substr(slash + 1);
  for (const auto& table : block_.Tables) {
    if (table.Key != key) continue;
    for (const auto& [valueName, text] : table.Values) {
      if (valueName != name) continue;
      out = text;
      return true;
    }
    // The first table with the key decides; a later one with the same key is not searched.
    return false;
  }
  return false;
}

std::string VersionInfo::Read(const std::string& name) const {
  if (!loaded_) return {};
  std::string translation;
  if (!QueryValue(kTranslationPath, translation) || translation.size() < 4) return {};
  // Only the first pair counts, as the version API's callers have always done.
  unsigned language = static_cast<unsigned char>(translation[0]) | static_cast<unsigned char>(translation[1]) << 8;
  unsigned codePage = static_cast<unsigned char>(translation[2]) | static_cast<unsigned char>(translation[3]) << 8;
  // Room for eight digits and the terminating zero; neither number exceeds 0xFFFF. The bytes 09 04
  // E4 04 give 0x0409 and 0x04E4, hence "040904E4".
  char digits[9];
  std::snprintf(digits, sizeof digits, "%04X%04X", language, codePage);
  std::string text;
  if (!QueryValue(std::string(kStringFileInfo) + digits + "\\" + name, text)) return {};
  // The value ends at its terminating zero.
  return text.substr(0, text.find('\0'));
}

// A missing file, block or value gives an empty string, the same as a value that is stored empty.
std::string ReadVersionInfoString(const std::string& path, const std::string& name) {
  try {
    return VersionInfo(path).Read(name);
  } catch (...) {
    return {};
  }
}

}  // namespace devlift
