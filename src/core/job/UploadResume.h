#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/UnZipper.h"
#include "history/HistoryRecords.h"

namespace devlift {

class HistoryStore;

// The versions a job found on the device and was offered: an earlier job
// is built on only when they are the same.
struct ResumeVersions {
  std::string ModelName;
  std::string OsVersion;
  std::string OsLatestVersion;
  std::string AppVersion;
  std::string AppLatestVersion;
  bool operator==(const ResumeVersions&) const = default;
};

// What to do with one member, given what the earlier job recorded of it.
struct ResumeStep {
  enum class Kind {
    Whole,     // send all of it
    Skip,      // it was confirmed: check it is still there, else send it whole
    Continue,  // it was cut: continue from what the device holds, then check it
  };
  Kind Action = Kind::Whole;
};

// An earlier job of the same device that ended during its upload, as far as
// this job may build on it. Nothing here talks to the device: the steps are
// plans that the device's own answers confirm or overrule.
class UploadResume {
 public:
  // The earlier job, when it ran against the same versions; nothing otherwise.
  static std::optional<UploadResume> From(const HistoryJobWithMembers& earlier, const ResumeVersions& now);

  // One step per member of the archive with that SHA-256, in order. Every
  // step is Whole unless the earlier job stored the very same archive: the
  // same digest and the same member names, sizes and CRC-32s.
  std::vector<ResumeStep> Steps(const std::string& archiveSha256, const std::vector<TAbZipItem>& members) const;

  int64_t EarlierJobId() const { return earlier_.Job.Id; }

 private:
  explicit UploadResume(HistoryJobWithMembers earlier) : earlier_(std::move(earlier)) {}
  HistoryJobWithMembers earlier_;
};

// The device's newest job in the history, when it ended during its upload
// against the same versions; read through a connection already open.
// deviceAddress is as the history records it. Raises HistoryError when the
// history cannot be read.
std::optional<UploadResume> FindUploadResume(HistoryStore& store, const std::string& deviceAddress,
                                             const ResumeVersions& now);

}  // namespace devlift
