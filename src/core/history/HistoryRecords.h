#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace devlift {

// How the device confirmed the bytes of a member: "none", "size", "hash", "read-back".
enum class MemberConfirmation { None, Size, Hash, ReadBack };
// How a member went to the device: "pending" (not yet), "whole", "continued", "skipped".
enum class MemberSending { Pending, Whole, Continued, Skipped };

// The second of a history time ("YYYY-MM-DDTHH:MM:SS…", UTC); nothing when it is not one.
std::optional<std::time_t> HistorySecond(const std::string& time);

const char* ConfirmationName(MemberConfirmation confirmation);
const char* SendingName(MemberSending sending);
// The value for a stored name; unknown names read as None / Pending.
MemberConfirmation ConfirmationFromName(const std::string& name);
MemberSending SendingFromName(const std::string& name);

// One device job as the history holds it. Times are UTC,
// "YYYY-MM-DDTHH:MM:SS.mmmZ"; an empty Ended and Outcome: the job has not
// ended (or its process was killed).
struct HistoryJob {
  int64_t Id = 0;
  std::string Kind;  // "check", "update", "desktop", ...
  std::string Started;
  std::string Ended;
  std::string DeviceAddress;  // normalised, so one device has one text
  std::string UserName;       // never a password
  std::string ModelName;
  std::string OsVersion;
  std::string OsLatestVersion;
  std::string AppVersion;
  std::string AppLatestVersion;
  std::string Stage;    // the last stage reached: "interrogation" … "activation"
  std::string Outcome;  // "updated", "failed", …; empty while running
  std::string ErrorText;
  uint64_t BytesDownloaded = 0;
  uint64_t BytesUploaded = 0;
  bool ActivationSent = false;
  bool ActivationConfirmed = false;
  bool Staged = false;  // every member uploaded, no activation confirmed
  std::string NotStartedReason;
  int64_t ActivatesJobId = 0;  // an activation of a staged update: the job that staged it
  std::string DeviceName;      // as a device list named the device; empty: none given
  bool Tls = false;            // the device session was encrypted
  std::string TlsFingerprint;  // "SHA256:AB:CD:…" of the certificate the device showed
  std::string LogPath;         // the job log it wrote; empty: none
};

// One archive member a job had to store on the device.
struct HistoryMember {
  int64_t Id = 0;
  int64_t JobId = 0;
  int Position = 0;  // upload order within the job, from 0
  std::string ArchiveName;
  std::string ArchiveSha256;  // of the archive bytes this job hashed (lower-case hex)
  std::string ArchivePath;    // where those bytes came from, to be read again; empty: unknown
  std::string Name;
  uint64_t Size = 0;
  uint32_t Crc32 = 0;           // as the archive states it
  uint64_t BytesSent = 0;       // by this job, this member
  uint64_t BytesConfirmed = 0;  // as the device reported them
  MemberConfirmation ConfirmedBy = MemberConfirmation::None;
  MemberSending Sending = MemberSending::Pending;
  uint64_t ContinuedFrom = 0;  // the offset a continued upload began at
};

struct HistoryJobWithMembers {
  HistoryJob Job;
  std::vector<HistoryMember> Members;  // by Position
};

}  // namespace devlift
