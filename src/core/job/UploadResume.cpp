#include "job/UploadResume.h"

#include <vector>

#include "history/HistoryStore.h"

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

std::optional<UploadResume> FindUploadResume(HistoryStore& store, const std::string& deviceAddress,
                                             const ResumeVersions& now) {
  const auto earlier = store.LastJobEndedDuringUpload(deviceAddress);
  if (!earlier) return std::nullopt;
  return UploadResume::From(*earlier, now);
}

}  // namespace devlift
