/*
 * Opens a ZIP archive with libzip, lists its members, and extracts or tests them. List fills
 * members_ with everything and items_ with the files alone. ExtractFiles does a whole extraction
 * in one call, while PrepareExtraction runs the checks and makes the folders once, so that
 * ExtractItem calls can then work side by side. Extraction writes through ExtractMember, which
 * uses a temporary file and a rename; it and TestFiles get their bytes from ReadMember. There the
 * archive handle is shared under zipMutex_, and common members are decrypted and inflated outside
 * the lock.
 */
#include "archive/UnZipper.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

namespace fs = std::filesystem;

namespace devlift {

namespace {

constexpr size_t kCopyBufferSize = 128 * 1024;

zip_t* Zip(void* archive) { return static_cast<zip_t*>(archive); }

// The opening functions give only a number, so an error object is built around it to get the text.
// The text belongs to that object and is copied before zip_error_fini releases it.
std::string ZipErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// A missing password and a wrong one are treated alike, so callers get one message for both.
bool IsPasswordError(int code) { return code == ZIP_ER_WRONGPASSWD || code == ZIP_ER_NOPASSWD; }

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Why a member name must not be written below the base directory, or empty
// when it is safe. Some makers name members with backslashes: for climbing
// out they count as separators, otherwise they stay part of the name.
std::string UnsafeNameReason(const std::string& name) {
  if (name.empty()) return "it has no name";
  // The unsigned type matters: as signed char the bytes of a UTF-8 name from 0x80 up would be
  // negative and count as control characters.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return "its name contains a control character";
  if (IsSeparator(name.front())) return "its name is an absolute path";
  // Refuses "C:x" and "c:\x", while "ab:c" passes because the colon is not the second character.
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
    return "its name starts with a drive letter";
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    // Only a part of exactly two dots counts. "a/../b" and "a\..\b" are refused, even though they
    // would end up inside again, while "a..b/c" and "..." pass.
    if (end - start == 2 && name.compare(start, 2, "..") == 0) return "its name climbs out with \"..\"";
    start = end + 1;
  }
  return {};
}

bool MatchesMask(const std::string& mask, const std::string& name) {
  // "*.*" means every member, as on DOS, names without a dot included.
  if (mask.empty() || mask == "*.*" || mask == "*") return true;
  // With no flags set, "*" also matches a slash, so "*.txt" picks "docs/readme.txt" as well as
  // "readme.txt".
  return fnmatch(mask.c_str(), name.c_str(), 0) == 0;
}

struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileCloser>;

// PKWARE's traditional encryption: three keys stirred by every plain byte.
class ZipCrypto {
 public:
  // The password's bytes are stirred into the start values first. After that the keys depend on
  // every byte decrypted so far, so each member needs an object of its own and its data has to
  // pass through Decrypt in order, encryption header first.
  explicit ZipCrypto(const std::string& password) {
    for (unsigned char c : password) Stir(c);
  }
  // Decrypts in place. The keys are worked on as local copies and stored back at the end, so a
  // member can be decrypted buffer by buffer with the same result as in one piece.
  void Decrypt(unsigned char* data, size_t size) {
    const uint32_t* table = Table();
    uint32_t k0 = keys_[0], k1 = keys_[1], k2 = keys_[2];
    for (size_t i = 0; i < size; ++i) {
      // Only the low 16 bits of the third key take part, so the product below stays within 32
      // bits: at most 65535 * 65534 = 4294770690.
      const uint32_t t = (k2 & 0xffff) | 2;
      const unsigned char plain = static_cast<unsigned char>(data[i] ^ ((t * (t ^ 1)) >> 8));
      data[i] = plain;
      // The keys move on with the plain byte, not the encrypted one, so this has to follow the
      // decryption. These are the same three steps as in Stir and must stay equal to them.
      k0 = table[(k0 ^ plain) & 0xff] ^ (k0 >> 8);
      k1 = (k1 + (k0 & 0xff)) * 134775813u + 1;
      k2 = table[(k2 ^ (k1 >> 24)) & 0xff] ^ (k2 >> 8);
    }
    keys_[0] = k0, keys_[1] = k1, keys_[2] = k2;
  }

 private:
  static uint32_t Crc(uint32_t crc, unsigned char byte) { return Table()[(crc ^ byte) & 0xff] ^ (crc >> 8); }
  // The CRC-32 table for the reflected polynomial, built on first use. The initialisation of a
  // local static runs once even when several threads get here together, which members extracted
  // side by side need.
  static const uint32_t* Table() {
    static const uint32_t* table = [] {
      static uint32_t t[256];
      for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
        t[n] = c;
      }
      return t;
    }();
    return table;
  }
  // The order counts: the second key takes the low byte of the new first key, and the third key
  // the top byte of the new second one.
  void Stir(unsigned char plain) {
    keys_[0] = Crc(keys_[0], plain);
    keys_[1] = (keys_[1] + (keys_[0] & 0xff)) * 134775813u + 1;
    keys_[2] = Crc(keys_[2], static_cast<unsigned char>(keys_[1] >> 24));
  }
  uint32_t keys_[3] = {0x12345678u, 0x23456789u, 0x34567890u};
};

// The header stands in front of an encrypted member's data and is part of its compressed size, so
// ReadMember takes it out of the same count of raw bytes.
constexpr size_t kEncryptionHeaderSize = 12;

// Raw deflate, as a ZIP member holds it.
class Inflater {
 public:
  Inflater() {
    // Negative window bits tell zlib that there is no zlib header and no checksum around the data.
    // The check of the content is therefore left to the CRC that ReadMember works out.
    if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK) throw ArchiveError("cannot start inflating: out of memory");
  }
  ~Inflater() { inflateEnd(&stream_); }
  // zlib's state points back to its stream, and a copy would also be ended twice.
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  z_stream& Stream() { return stream_; }

 private:
  z_stream stream_{};
};

// A temporary file in the member's final folder; removed unless committed
// by renaming it to the real name.
class TempFile {
 public:
  explicit TempFile(const fs::path& folder) {
    // In the target's own folder, so the later rename stays within one file system.
    std::string pattern = (folder / ".devlift-part-XXXXXX").string();
    // mkostemp replaces the X's in the pattern by the name it chose, so path_ is set only after it
    // succeeded; a failed attempt leaves nothing to remove.
    fd_ = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) throw ArchiveError("cannot create a file in " + folder.string() + ": " + std::strerror(errno));
    path_ = pattern;
    // mkostemp creates the file readable by its owner alone, and the rename keeps the mode, so the
    // usual one is set here.
    fchmod(fd_, 0644);
  }
  // Also runs when an exception ends the extraction, and then removes the partial file. After
  // CommitAs path_ is empty and the renamed file stays.
  ~TempFile() {
    if (fd_ >= 0) close(fd_);
    if (!path_.empty()) unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Returns 0 or the errno of the failed write.
  int Write(const char* data, size_t size) {
    // A write may take fewer bytes than asked for, so the rest is offered again; a call
    // interrupted by a signal is simply repeated.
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
  // Some file systems report a failed write only on closing, so the result counts as much as that
  // of Write. The descriptor is forgotten even on failure, so the destructor does not close it
  // twice.
  int Close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }
  // Replaces an existing file of that name in one step. When the rename fails path_ is kept, and
  // the destructor removes the temporary file.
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

// Discarding drops the archive without writing to it. Clearing prepared_ makes ExtractItem refuse
// until PrepareExtraction has run for the next archive. Password and BaseDirectory are left as
// they are.
void TAbUnZipper::Close() {
  if (archive_) zip_discard(Zip(archive_));
  archive_ = nullptr;
  members_.clear();
  items_.clear();
  fileMembers_.clear();
  prepared_ = false;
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
    // Keeps a path that cannot be opened apart from a file that was opened but is not a readable
    // archive.
    if (code == ZIP_ER_NOENT || code == ZIP_ER_OPEN)
      throw ArchiveError("cannot open archive " + path + ": " + ZipErrorText(code));
    throw ArchiveError("damaged archive " + path + ": " + ZipErrorText(code));
  }
  List(archive, path);
}

// Takes over the descriptor either way: libzip owns it once zip_fdopen succeeds, and on failure it
// is closed here, so the caller must not close it. The path serves for messages only.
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

// Collects into a local vector and takes over the archive only at the end. When a member cannot be
// read the archive is discarded and the object stays closed, as both callers have called Close
// before.
void TAbUnZipper::List(void* opened, const std::string& path) {
  auto* archive = static_cast<zip_t*>(opened);
  std::vector<Member> members;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME)) {
      // The text belongs to the archive, so it is copied before the archive is discarded.
      std::string detail = zip_strerror(archive);
      zip_discard(archive);
      throw ArchiveError("damaged archive " + path + ": " + detail);
    }
    // A size libzip does not know counts as 0, so such a member is refused as soon as ReadMember
    // delivers a byte of it.
    Member member{{stat.name, (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0, (stat.valid & ZIP_STAT_CRC) ? stat.crc : 0},
                  static_cast<uint64_t>(i),
                  false};
    // Stored or deflated, plain or under the traditional encryption: decrypted
    // and inflated here, in one pass over libzip's raw bytes. Anything else
    // goes through libzip's own layers.
    const bool knownMethod =
        (stat.valid & ZIP_STAT_COMP_METHOD) && (stat.comp_method == ZIP_CM_STORE || stat.comp_method == ZIP_CM_DEFLATE);
    const bool knownEncryption =
        (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) &&
        (stat.encryption_method == ZIP_EM_NONE || stat.encryption_method == ZIP_EM_TRAD_PKWARE);
    // The CRC and the compressed size are required too: ReadMember checks the one itself and ends
    // its raw reading by the other.
    member.raw = knownMethod && knownEncryption && (stat.valid & ZIP_STAT_CRC) && (stat.valid & ZIP_STAT_COMP_SIZE);
    member.compressedSize = stat.comp_size;
    member.deflated = stat.comp_method == ZIP_CM_DEFLATE;
    member.encrypted = stat.encryption_method == ZIP_EM_TRAD_PKWARE;
    // A trailing backslash marks a folder as well, though ExtractMember makes no folder for it.
    member.folder = !member.item.FileName.empty() && IsSeparator(member.item.FileName.back());
    members.push_back(std::move(member));
  }
  archive_ = archive;
  members_ = std::move(members);
  // The two lists run in step: fileMembers_[k] is the place in members_ of items_[k]. Members
  // "a/", "a/x" and "b" give items_ "a/x" and "b" and fileMembers_ 1 and 2.
  for (size_t i = 0; i < members_.size(); ++i)
    if (!members_[i].folder) {
      items_.push_back(members_[i].item);
      fileMembers_.push_back(i);
    }
  fileName_ = path;
}

// Every check that can refuse the archive runs before the first byte is
// written, so a refused archive leaves the folder as it was.
void TAbUnZipper::CheckBeforeWriting(const std::vector<const Member*>& selected) const {
  uint64_t claimed = 0;
  for (const Member* member : selected) {
    const TAbZipItem& item = member->item;
    std::string reason = UnsafeNameReason(item.FileName);
    if (!reason.empty())
      throw ArchiveError("refused member \"" + item.FileName + "\" of " + fileName_ + ": " + reason +
                         ", so it would land outside " + BaseDirectory);
    // Subtracting instead of adding avoids an overflow with huge claimed sizes, and claimed never
    // passes the limit. With a limit of 100 and 80 claimed, a member of 30 is refused because 30 >
    // 20. ReadMember holds each member to its claim, so the sum bounds what is written.
    if (item.UncompressedSize > MaxExtractBytes - claimed)
      throw ArchiveError("refused archive " + fileName_ + ": its members claim more than " +
                         std::to_string(MaxExtractBytes) + " bytes");
    claimed += item.UncompressedSize;
  }
  CheckPassword(selected);
}

// libzip's opening of a member checks the password against its encryption header.
void TAbUnZipper::CheckPassword(const std::vector<const Member*>& selected) const {
  zip_t* archive = Zip(archive_);
  // The password stays set on the archive, so ReadMember needs it no more for members that libzip
  // decrypts. A null pointer clears one set by an earlier call.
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

// Checks and extracts the members that match the mask, one after the other, with one shared
// buffer. A mask that matches nothing is no error: the base folder is made and stays empty of new
// files.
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
  for (const Member* member : selected) ExtractMember(*member, BaseDirectory, buffer, nullptr);
}

// Does the work all members share, so that ExtractItem has only one file to deal with. It always
// takes every member; there is no mask.
void TAbUnZipper::PrepareExtraction() {
  if (!archive_) throw ArchiveError("no archive is open to extract");
  if (BaseDirectory.empty()) throw ArchiveError("no folder to extract " + fileName_ + " into");
  std::vector<const Member*> selected;
  for (const Member& member : members_) selected.push_back(&member);
  CheckBeforeWriting(selected);
  std::error_code ec;
  fs::create_directories(BaseDirectory, ec);
  if (ec) throw ArchiveError("cannot create folder " + BaseDirectory + ": " + ec.message());
  // Folder members read no data, so they need no buffer. They have to be made here because
  // ExtractItem reaches files only, and an empty folder would otherwise be missing.
  std::vector<char> none;
  for (const Member& member : members_) {
    if (member.folder) {
      ExtractMember(member, BaseDirectory, none, nullptr);
      continue;
    }
    // Made here, once, rather than by members extracted side by side.
    const fs::path folder = (fs::path(BaseDirectory) / member.item.FileName).parent_path();
    fs::create_directories(folder, ec);
    if (ec)
      throw ArchiveError("cannot create folder " + folder.string() + " for member \"" + member.item.FileName +
                         "\" of " + fileName_ + ": " + ec.message());
  }
  // Set only once all checks have passed and all folders exist.
  prepared_ = true;
}

// The index counts files as items_ does, not members; one out of range, negative ones included,
// makes at() throw. Each call has its own buffer, so calls share only the archive, which
// ReadMember locks. A null stop means the call cannot be stopped.
void TAbUnZipper::ExtractItem(int index, const std::atomic<bool>* stop) {
  if (!prepared_) throw ArchiveError("the extraction of " + fileName_ + " was not prepared");
  std::vector<char> buffer(kCopyBufferSize);
  ExtractMember(members_.at(fileMembers_.at(static_cast<size_t>(index))), BaseDirectory, buffer, stop);
}

// Makes the folder, writes the content into a temporary file beside the target and renames it once
// it is complete. A failure on the way leaves a file already at the target unchanged.
void TAbUnZipper::ExtractMember(const Member& member, const std::string& base, std::vector<char>& buffer,
                                const std::atomic<bool>* stop) {
  const TAbZipItem& item = member.item;
  const std::string where = "member \"" + item.FileName + "\" of " + fileName_;
  // An absolute name would replace the base altogether in this operator, which is one reason why
  // CheckBeforeWriting has to come first.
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
  ReadMember(
      member, buffer,
      [&](const char* data, size_t size) {
        // The exception passes out through ReadMember, which closes the member, and then destroys
        // temp, which removes the partial file.
        if (int err = temp.Write(data, size)) throw writeError(err);
      },
      stop);
  // The file is closed before the rename, so a write error reported late still keeps it from
  // getting its real name.
  if (int err = temp.Close()) throw writeError(err);
  if (int err = temp.CommitAs(target))
    throw ArchiveError("cannot store " + where + " as " + target.string() + ": " + std::strerror(err));
}

// Hands a member's plain content to sink piece by piece and checks its size and CRC. Members
// marked raw are decrypted and inflated here, others arrive ready from libzip. The CRC is known
// only at the end, so sink has seen the data before damage is reported and must be able to drop
// it.
void TAbUnZipper::ReadMember(const Member& member, std::vector<char>& buffer,
                             const std::function<void(const char* data, size_t size)>& sink,
                             const std::atomic<bool>* stop) {
  const TAbZipItem& item = member.item;
  const std::string where = "member \"" + item.FileName + "\" of " + fileName_;
  auto damaged = [&](const std::string& detail) {
    return ArchiveError("damaged archive " + fileName_ + ": member \"" + item.FileName + "\"" + detail);
  };
  // An encrypted member without a password goes through libzip, whose refusal to open it becomes
  // the password message below.
  const bool raw = member.raw && (!member.encrypted || !Password.empty());
  ZipFilePtr file;
  {
    std::lock_guard lock(zipMutex_);
    // ZIP_FL_ENCRYPTED asks for the bytes as they lie in the archive, neither decrypted nor
    // inflated.
    file.reset(zip_fopen_index(Zip(archive_), member.index, raw ? ZIP_FL_ENCRYPTED : 0));
    if (!file) {
      const int code = zip_error_code_zip(zip_get_error(Zip(archive_)));
      if (IsPasswordError(code)) throw ArchiveError("wrong password for " + fileName_);
      throw ArchiveError("damaged archive " + fileName_ + ": " + where + ": " + zip_strerror(Zip(archive_)));
    }
  }
  // libzip's own reads share the archive's file: one at a time. Its raw
  // bytes end where the directory says: libzip's CRC check of a stored
  // member at its end would run over the encrypted bytes.
  uint64_t rawLeft = member.compressedSize;
  auto readRaw = [&](char* into, size_t size) {
    if (raw) {
      if (rawLeft == 0) return size_t{0};
      // With 200000 raw bytes left and a buffer of 131072, full reads fetch 131072, then 68928,
      // and the next call returns 0 without asking libzip.
      size = static_cast<size_t>(std::min<uint64_t>(size, rawLeft));
    }
    std::lock_guard lock(zipMutex_);
    const zip_int64_t n = zip_fread(file.get(), into, size);
    if (n < 0) {
      // A CRC mismatch shows only here, after the member's last byte.
      const int code = zip_error_code_zip(zip_file_get_error(file.get()));
      if (IsPasswordError(code)) throw ArchiveError("wrong password for " + fileName_);
      throw damaged(std::string(": ") + zip_file_strerror(file.get()));
    }
    if (raw) rawLeft -= static_cast<uint64_t>(n);
    return static_cast<size_t>(n);
  };
  // Closing touches the shared archive too, so it needs the lock as reading does.
  auto closeFile = [&] {
    std::lock_guard lock(zipMutex_);
    file.reset();
  };
  // Asked once per buffer. The flag carries no other data with it, so relaxed order is enough.
  auto stopped = [&] { return stop && stop->load(std::memory_order_relaxed); };
  uint64_t read = 0;
  // The header's size bounds what a member may put on disk.
  auto deliver = [&](const char* data, size_t size) {
    // Counted before the data is passed on, so sink gets nothing beyond the claimed size.
    read += size;
    if (read > item.UncompressedSize)
      throw damaged(" holds more than the " + std::to_string(item.UncompressedSize) + " bytes its header claims");
    sink(data, size);
  };
  try {
    if (!raw) {
      for (;;) {
        if (stopped()) throw ArchiveError("extraction of " + where + " stopped");
        const size_t n = readRaw(buffer.data(), buffer.size());
        if (n == 0) break;
        deliver(buffer.data(), n);
      }
    } else {
      std::optional<ZipCrypto> crypto;
      if (member.encrypted) {
        // libzip checked the password as the extraction was prepared; the CRC below settles the rest.
        crypto.emplace(Password);
        unsigned char header[kEncryptionHeaderSize];
        size_t got = 0;
        // A read may return fewer bytes than asked for, so the header is collected until all 12
        // are there.
        while (got < sizeof header) {
          const size_t n = readRaw(reinterpret_cast<char*>(header) + got, sizeof header - got);
          if (n == 0) throw damaged(": its data ends inside the encryption header");
          got += n;
        }
        // Decrypted only to bring the keys to where the data starts; the plain header is not used.
        crypto->Decrypt(header, sizeof header);
      }
      std::optional<Inflater> inflater;
      if (member.deflated) inflater.emplace();
      std::vector<char> out(member.deflated ? buffer.size() : 0);
      uLong crc = crc32(0L, Z_NULL, 0);
      // Stored data has no end mark and counts as ended from the start, while deflated data must
      // reach Z_STREAM_END.
      bool ended = !member.deflated;
      for (;;) {
        if (stopped()) throw ArchiveError("extraction of " + where + " stopped");
        const size_t n = readRaw(buffer.data(), buffer.size());
        if (n == 0) break;
        auto* bytes = reinterpret_cast<unsigned char*>(buffer.data());
        if (crypto) crypto->Decrypt(bytes, n);
        if (!inflater) {
          // The CRC covers the plain content, so it comes after the decryption and, for deflated
          // members, after inflating.
          crc = crc32_z(crc, bytes, n);
          deliver(buffer.data(), n);
          continue;
        }
        z_stream& z = inflater->Stream();
        z.next_in = bytes;
        z.avail_in = static_cast<uInt>(n);
        // One buffer of input can inflate to many buffers of output, so this repeats until zlib
        // has used the input and holds nothing back.
        for (;;) {
          z.next_out = reinterpret_cast<unsigned char*>(out.data());
          z.avail_out = static_cast<uInt>(out.size());
          // Z_BUF_ERROR is not damage: zlib could make no progress and needs the next piece of
          // input.
          const int rc = inflate(&z, Z_NO_FLUSH);
          if (rc == Z_STREAM_END)
            ended = true;
          else if (rc != Z_OK && rc != Z_BUF_ERROR)
            throw damaged(std::string(": ") + (z.msg ? z.msg : "its deflate data is not valid"));
          const size_t produced = out.size() - z.avail_out;
          if (produced > 0) {
            crc = crc32_z(crc, reinterpret_cast<const unsigned char*>(out.data()), produced);
            deliver(out.data(), produced);
          }
          // Done, or out of input with nothing more held back.
          if (ended || (z.avail_in == 0 && z.avail_out != 0) || (produced == 0 && rc == Z_BUF_ERROR)) break;
        }
        // Bytes behind the end of the stream are no part of the member, as for libzip.
        if (ended) break;
      }
      if (!ended) throw damaged(": its deflate data ends early");
      // With a wrong size the CRC is skipped, so the message about the size at the end is the one
      // reported.
      if (read == item.UncompressedSize && static_cast<uint32_t>(crc) != item.Crc32) throw damaged(": CRC error");
    }
  } catch (...) {
    // Without this the file's destructor would close the member outside the lock. The lock taken
    // in readRaw has been released by the time an exception gets here, so taking it again does not
    // block on itself.
    closeFile();
    throw;
  }
  closeFile();
  // Only too few bytes can get here, since deliver has already refused too many.
  if (read != item.UncompressedSize)
    throw damaged(" holds " + std::to_string(read) + " bytes, its header claims " +
                  std::to_string(item.UncompressedSize));
}

// Reads every file as an extraction would, with a sink that drops the data, so sizes and CRCs are
// checked and nothing is written. The first damaged member ends it by exception. Names and the
// total size are not checked, and no base folder is needed.
void TAbUnZipper::TestFiles() {
  if (!archive_) throw ArchiveError("no archive is open to test");
  std::vector<const Member*> files;
  for (const Member& member : members_)
    if (!member.folder) files.push_back(&member);
  CheckPassword(files);
  std::vector<char> buffer(kCopyBufferSize);
  for (const Member& member : members_)
    if (!member.folder)
      ReadMember(
          member, buffer, [](const char*, size_t) {}, nullptr);
}

}  // namespace devlift
