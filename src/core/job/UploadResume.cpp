#include "job/UploadResume.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "ftp/FtpClient.h"
#include "history/HistoryStore.h"
#include "signing/Sha256.h"
#include "text/Strings.h"

namespace devlift {

namespace {

// The device's count of a member matches what the archive says of it.
bool Confirmed(const HistoryMember& row) {
  return row.Sending != MemberSending::Pending && row.ConfirmedBy != MemberConfirmation::None &&
         row.BytesConfirmed == row.Size;
}

// A member whose upload started and that the device never confirmed. What
// the job counted as sent is what it handed to the socket, not what the
// device holds: a job killed while it waited for the end of a member it had
// sent whole leaves that member as cut as one killed halfway. The device's
// own size says where to go on from.
bool Cut(const HistoryMember& row) {
  const bool started = row.Sending == MemberSending::Whole || row.Sending == MemberSending::Continued;
  return started && row.ConfirmedBy == MemberConfirmation::None;
}

// An open local file, closed with the object.
class LocalFile {
 public:
  explicit LocalFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) throw std::runtime_error("Cannot open " + path + ": " + std::strerror(errno));
  }
  ~LocalFile() { ::close(fd_); }
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;
  int Fd() const { return fd_; }

 private:
  int fd_;
};

// Reads remote back and compares it with the local file, block by block.
DeviceCheck ReadBack(TFtpClient& client, const std::string& remote, const std::string& localPath, uint64_t size) {
  LocalFile local(localPath);
  std::vector<char> expected;
  uint64_t compared = 0;
  bool differs = false;
  const bool read = client.Read(remote, size, [&](std::string_view bytes) {
    expected.resize(bytes.size());
    const ssize_t got = ::read(local.Fd(), expected.data(), expected.size());
    if (got != static_cast<ssize_t>(bytes.size()) || std::memcmp(expected.data(), bytes.data(), bytes.size()) != 0) {
      differs = true;
      return false;
    }
    compared += bytes.size();
    return true;
  });
  if (differs) return {false, MemberConfirmation::None, "read back, differs after byte " + std::to_string(compared)};
  if (!read) return {false, MemberConfirmation::None, "read back failed: " + client.ErrorMessage()};
  if (compared != size)
    return {false, MemberConfirmation::None,
            "read back " + std::to_string(compared) + " bytes of " + std::to_string(size)};
  return {true, MemberConfirmation::ReadBack, "read back, every byte the same"};
}

}  // namespace

std::optional<UploadResume> UploadResume::From(const HistoryJobWithMembers& earlier, const ResumeVersions& now) {
  const HistoryJob& job = earlier.Job;
  const ResumeVersions then{job.ModelName, job.OsVersion, job.OsLatestVersion, job.AppVersion, job.AppLatestVersion};
  if (then != now || now.ModelName.empty()) return std::nullopt;
  return UploadResume(earlier);
}

std::vector<ResumeStep> UploadResume::Steps(const std::string& archiveSha256,
                                            const std::vector<TAbZipItem>& members) const {
  std::vector<ResumeStep> steps(members.size());
  if (archiveSha256.empty()) return steps;
  std::vector<const HistoryMember*> rows;
  for (const HistoryMember& row : earlier_.Members)
    if (row.ArchiveSha256 == archiveSha256) rows.push_back(&row);
  if (rows.size() != members.size()) return steps;
  for (size_t i = 0; i < members.size(); ++i) {
    const HistoryMember& row = *rows[i];
    const TAbZipItem& item = members[i];
    if (row.Name != item.FileName || row.Size != item.UncompressedSize || row.Crc32 != item.Crc32)
      return std::vector<ResumeStep>(members.size());
  }
  for (size_t i = 0; i < members.size(); ++i) {
    if (Confirmed(*rows[i]))
      steps[i].Action = ResumeStep::Kind::Skip;
    else if (Cut(*rows[i]))
      steps[i].Action = ResumeStep::Kind::Continue;
  }
  return steps;
}

std::optional<UploadResume> FindUploadResume(const std::string& historyFile, const std::string& deviceAddress,
                                             const ResumeVersions& now, HistoryBudget* budget) {
  // Only an existing history is read: a first job has nothing to build on.
  std::error_code ec;
  if (historyFile.empty() || !std::filesystem::exists(historyFile, ec)) return std::nullopt;
  HistoryStore store(historyFile, budget);
  return FindUploadResume(store, deviceAddress, now);
}

std::optional<UploadResume> FindUploadResume(HistoryStore& store, const std::string& deviceAddress,
                                             const ResumeVersions& now) {
  const auto earlier = store.LastJobEndedDuringUpload(deviceAddress);
  if (!earlier) return std::nullopt;
  return UploadResume::From(*earlier, now);
}

DeviceCheck CheckOnDevice(TFtpClient& client, const std::string& remote, const std::string& localPath, uint64_t size,
                          uint32_t crc32, bool readBack) {
  uint64_t held = 0;
  const SizeResult sized = client.Size(remote, held);
  if (sized != SizeResult::Known) return {false, MemberConfirmation::None, "no size: " + client.LastResponse()};
  if (held != size)
    return {false, MemberConfirmation::None,
            "the device holds " + std::to_string(held) + " of " + std::to_string(size) + " bytes"};
  FtpFeatures features;
  if (!client.Features(features)) return {false, MemberConfirmation::None, "no FEAT: " + client.ErrorMessage()};
  if (features.OffersHash("SHA-256")) {
    FtpHash hash;
    if (client.Hash(remote, "SHA-256", hash) != DigestResult::Known)
      return {false, MemberConfirmation::None, "no HASH: " + client.LastResponse()};
    const LocalFile local(localPath);
    if (ToLowerAscii(hash.Hex) != Sha256OfFile(local.Fd(), localPath))
      return {false, MemberConfirmation::None, "its SHA-256 differs"};
    return {true, MemberConfirmation::Hash, "SHA-256 the same (HASH)"};
  }
  if (features.Xcrc) {
    uint32_t crc = 0;
    if (client.Xcrc(remote, crc) != DigestResult::Known)
      return {false, MemberConfirmation::None, "no XCRC: " + client.LastResponse()};
    if (crc != crc32) return {false, MemberConfirmation::None, "its CRC-32 differs"};
    return {true, MemberConfirmation::Hash, "CRC-32 the same (XCRC)"};
  }
  if (readBack) return ReadBack(client, remote, localPath, size);
  return {true, MemberConfirmation::Size, "size the same (SIZE)"};
}

}  // namespace devlift
