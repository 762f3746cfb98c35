/*
 * Finds out whether a member on the device is the one that was staged, and says so in a finding.
 * The work is in two halves joined by a plain answers record: the asking half talks to the device
 * over FTP and reads the local archive, the judging half works from the record alone. Asking
 * starts with the size and goes on to a SHA-256, a CRC-32 or a read back only when the size is
 * right. What the judging half reports therefore depends on how far the asking got, and it tests
 * the answers in the same order.
 */
#include "job/MemberCheck.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>

#include "signing/Sha256.h"
#include "text/Strings.h"

namespace devlift {

namespace {

// HASH's name for the CRC-32 (draft-bryan-ftpext-hash).
constexpr char kHashCrc32[] = "CRC32";

// An open local file, closed with the object.
class LocalFile {
 public:
  // The constructor throws when the open fails, so an existing object holds an open descriptor.
  // O_CLOEXEC keeps it out of programs the process starts.
  explicit LocalFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) throw std::runtime_error("Cannot open " + path + ": " + std::strerror(errno));
  }
  ~LocalFile() { ::close(fd_); }
  // A copy would close the same descriptor a second time.
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;
  int Fd() const { return fd_; }

 private:
  int fd_;
};

// The CRC-32 of a HASH reply's hex digits; false when they are not one.
bool ParseCrcHex(const std::string& hex, uint32_t& crc) {
  // Eight hex digits fill 32 bits, so a longer text cannot be a CRC-32.
  if (hex.empty() || hex.size() > 8) return false;
  const auto [end, error] = std::from_chars(hex.data(), hex.data() + hex.size(), crc, 16);
  // Parsing must reach the end of the text: "12G4" stops at the G and is refused, though crc then
  // already holds 0x12. Callers go by the return value, not by crc.
  return error == std::errc() && end == hex.data() + hex.size();
}

std::string CrcText(uint32_t crc) {
  // Eight digits and the terminator; 0x1A2B becomes "00001A2B".
  char text[9];
  std::snprintf(text, sizeof text, "%08X", crc);
  return text;
}

void AskSha256(TFtpClient& client, const MemberToCheck& member, MemberAnswers& answers) {
  answers.By = MemberAnswers::Compared::Sha256;
  FtpHash hash;
  answers.Digest = client.Hash(member.Name, "SHA-256", hash);
  answers.Reply = client.LastResponse();
  // Without a digest from the device there is nothing to compare, so the local archive is not
  // opened.
  if (answers.Digest != DigestResult::Known) return;
  const LocalFile local(member.LocalPath);
  answers.Same = ToLowerAscii(hash.Hex) == Sha256OfFile(local.Fd(), member.LocalPath);
}

// Compares with the CRC-32 the member carries, so this works without a local archive.
void AskCrc32(TFtpClient& client, const MemberToCheck& member, bool byXcrc, MemberAnswers& answers) {
  answers.By = MemberAnswers::Compared::Crc32;
  if (byXcrc) {
    answers.Digest = client.Xcrc(member.Name, answers.Crc32);
  } else {
    FtpHash hash;
    answers.Digest = client.Hash(member.Name, kHashCrc32, hash);
    // An unreadable digest counts as no answer; otherwise it would be judged as different content.
    if (answers.Digest == DigestResult::Known && !ParseCrcHex(hash.Hex, answers.Crc32))
      answers.Digest = DigestResult::Failed;
  }
  answers.Reply = client.LastResponse();
  // Crc32 means something only when the digest is Known, so both are tested.
  answers.Same = answers.Digest == DigestResult::Known && answers.Crc32 == member.Crc32;
}

// Reads the member back and compares it with its bytes, block by block; stops at the first difference.
void ReadBack(TFtpClient& client, const MemberToCheck& member, MemberAnswers& answers) {
  answers.By = MemberAnswers::Compared::ReadBack;
  // Opened before the transfer: a missing archive throws before the device is asked to send
  // anything.
  const LocalFile local(member.LocalPath);
  std::vector<char> expected;
  bool differs = false;
  const bool read = client.Read(member.Name, member.Size, [&](std::string_view bytes) {
    expected.resize(bytes.size());
    // Each read continues where the last one ended, which keeps the local file in step with the
    // transfer.
    const ssize_t got = ::read(local.Fd(), expected.data(), expected.size());
    if (got != static_cast<ssize_t>(bytes.size()) || std::memcmp(expected.data(), bytes.data(), bytes.size()) != 0) {
      // Returning false ends the transfer; the flag tells this stop from a transfer that failed by
      // itself.
      differs = true;
      return false;
    }
    // Counts only blocks that matched. With blocks of 1000 bytes and a difference in the third, it
    // stays at 2000, the end of the last equal block.
    answers.ReadBytes += bytes.size();
    return true;
  });
  if (differs) {
    // A difference is a definite answer, not a failed one, so the judgement becomes other content.
    answers.Digest = DigestResult::Known;
    return;
  }
  answers.Digest = read ? DigestResult::Known : DigestResult::Failed;
  answers.Reply = read ? client.LastResponse() : client.ErrorMessage();
  // Every byte received matched, but the count is off, as when the device sends 5000 bytes of
  // 8000.
  answers.ReadShort = read && answers.ReadBytes != member.Size;
  answers.Same = read && !answers.ReadShort;
}

// The byte count is zero unless the member is whole or SIZE reported another size.
MemberFinding Finding(MemberState state, MemberConfirmation by, uint64_t bytes, std::string text) {
  return {state, by, bytes, std::move(text)};
}

MemberFinding JudgeComparison(const MemberToCheck& member, const MemberAnswers& answers) {
  const std::string& name = member.Name;
  using Compared = MemberAnswers::Compared;
  // The member can still turn out missing here, after SIZE has answered for it.
  if (answers.Digest == DigestResult::Missing)
    return Finding(MemberState::Missing, MemberConfirmation::None, 0, name + " is missing on the device");
  if (answers.By == Compared::ReadBack) {
    if (answers.Digest != DigestResult::Known)
      return Finding(MemberState::NoAnswer, MemberConfirmation::None, 0,
                     name + " (read back failed: " + answers.Reply + ")");
    if (answers.Same)
      return Finding(MemberState::Whole, MemberConfirmation::ReadBack, member.Size,
                     name + " (read back, every byte the same)");
    // Tested before the content verdict, because a short read also leaves Same false.
    if (answers.ReadShort)
      return Finding(
          MemberState::OtherSize, MemberConfirmation::None, 0,
          name + " (read back " + std::to_string(answers.ReadBytes) + " bytes of " + std::to_string(member.Size) + ")");
    return Finding(MemberState::OtherContent, MemberConfirmation::None, 0,
                   name + " (read back, differs after byte " + std::to_string(answers.ReadBytes) + ")");
  }
  const bool sha = answers.By == Compared::Sha256;
  const char* how = sha ? "HASH SHA-256" : "CRC-32";
  // Ruling this out first makes a false Same below a real difference.
  if (answers.Digest != DigestResult::Known)
    return Finding(MemberState::NoAnswer, MemberConfirmation::None, 0,
                   "the device did not give the " + std::string(how) + " of " + name + " (" + answers.Reply + ")");
  if (!answers.Same)
    return Finding(MemberState::OtherContent, MemberConfirmation::None, 0,
                   sha ? name + " differs on the device: its SHA-256 is not the member's"
                       : name + " differs on the device: CRC-32 " + CrcText(answers.Crc32) + ", not the staged " +
                             CrcText(member.Crc32));
  return Finding(MemberState::Whole, MemberConfirmation::Hash, member.Size,
                 sha ? name + ": " + std::to_string(member.Size) + " bytes, SHA-256 the same"
                     : name + ": " + std::to_string(member.Size) + " bytes, CRC-32 " + CrcText(member.Crc32));
}

}  // namespace

bool OffersCrc32(const FtpFeatures& features) { return features.Xcrc || features.OffersHash(kHashCrc32); }

MemberAnswers AskAboutMember(TFtpClient& client, const MemberToCheck& member) {
  MemberAnswers answers;
  answers.Size = client.Size(member.Name, answers.Bytes);
  // Later steps overwrite this reply, so it belongs to the last question asked.
  answers.Reply = answers.Size == SizeResult::Failed ? client.ErrorMessage() : client.LastResponse();
  // Only a right size is worth a digest: anything else is settled already.
  if (answers.Size != SizeResult::Known || answers.Bytes != member.Size) return answers;
  FtpFeatures features;
  if (!client.Features(features)) {
    // By stays untouched here; that is how JudgeMember tells a failed feature listing from a
    // failed digest.
    answers.Digest = DigestResult::Failed;
    answers.Reply = client.ErrorMessage();
    return answers;
  }
  const bool haveBytes = !member.LocalPath.empty();
  // SHA-256 has to be computed from the local archive, so without one even a device that offers it
  // is asked for a CRC-32. Reading back is the last resort, and is spared for a member this job
  // sent whole.
  if (haveBytes && features.OffersHash("SHA-256"))
    AskSha256(client, member, answers);
  else if (OffersCrc32(features))
    AskCrc32(client, member, features.Xcrc, answers);
  else if (haveBytes && !member.SentWhole)
    ReadBack(client, member, answers);
  return answers;
}

// Needs no connection: the verdict follows from the two arguments.
MemberFinding JudgeMember(const MemberToCheck& member, const MemberAnswers& answers) {
  const std::string& name = member.Name;
  switch (answers.Size) {
    case SizeResult::Known:
      break;
    case SizeResult::Failed:
      return Finding(MemberState::NoAnswer, MemberConfirmation::None, 0,
                     "the device did not answer for " + name + " (" + answers.Reply + ")");
    case SizeResult::Missing:
    case SizeResult::Unsupported:
    case SizeResult::Unconfirmed:
      // A device that moves its files away or does not count them cannot say
      // more of a member this job sent whole than its upload said.
      if (member.SentWhole)
        return Finding(MemberState::Unchecked, MemberConfirmation::None, 0,
                       name + ": not checked, the device does not count it (" + answers.Reply + ")");
      if (answers.Size == SizeResult::Missing)
        return Finding(MemberState::Missing, MemberConfirmation::None, 0, name + " is missing on the device");
      return Finding(MemberState::NoAnswer, MemberConfirmation::None, 0,
                     "the device does not tell the size of " + name + " (" + answers.Reply + ")");
  }
  if (answers.Bytes != member.Size)
    return Finding(MemberState::OtherSize, MemberConfirmation::Size, answers.Bytes,
                   name + " has " + std::to_string(answers.Bytes) + " bytes on the device, not the " +
                       std::to_string(member.Size) + " staged");
  // Has to precede the Digest test below, since a failed comparison also sets Digest to Failed and
  // would be reported as a failed feature listing.
  if (answers.By != MemberAnswers::Compared::Nothing) return JudgeComparison(member, answers);
  if (answers.Digest == DigestResult::Failed)
    return Finding(MemberState::NoAnswer, MemberConfirmation::None, 0,
                   "the device did not list its features for " + name + " (" + answers.Reply + ")");
  // With no digest on offer, a complete upload and the right size are enough; the finding names
  // Size as its confirmation.
  if (member.SentWhole)
    return Finding(MemberState::Whole, MemberConfirmation::Size, member.Size,
                   name + ": " + std::to_string(member.Size) + " bytes (SIZE)");
  return Finding(
      MemberState::NoAnswer, MemberConfirmation::None, 0,
      name + " cannot be checked: the device offers no CRC-32 and its archive is not at hand to read it back");
}

// Throws when a comparison needs the local archive and it cannot be opened.
MemberFinding CheckMemberOnDevice(TFtpClient& client, const MemberToCheck& member) {
  return JudgeMember(member, AskAboutMember(client, member));
}

// A repeated name keeps its first position but takes its last entry: A1, B, A2 gives A2, B.
std::vector<MemberToCheck> LastOfEachName(const std::vector<MemberToCheck>& members) {
  std::vector<MemberToCheck> last;
  std::map<std::string, size_t> placed;
  for (const MemberToCheck& member : members) {
    // The current length is the index the member gets if its name is new; for a known name emplace
    // keeps the index already stored.
    const auto [at, first] = placed.emplace(member.Name, last.size());
    if (first)
      last.push_back(member);
    else
      last[at->second] = member;
  }
  return last;
}

}  // namespace devlift
