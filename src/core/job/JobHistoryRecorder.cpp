/*
 * Turns a job's events into history rows. The constructor adds the job's row, ArchiveOpened or
 * ActivatesStaged adds the members' rows, and the transfer events then update both until Finish
 * closes the job's row. The state is kept in row_ and members_ first and goes to the store through
 * Write, so the counts stay right in memory even when nothing can be written. Member events act on
 * the one running member, which TransferStarted or a skipped MemberResumed selects by name, so
 * members must be announced before their transfers.
 */
#include "job/JobHistoryRecorder.h"

#include <cstdio>
#include <ctime>
#include <exception>

#include "ftp/FtpHostName.h"
#include "history/HistoryStore.h"
#include "history/OutcomeNames.h"
#include "history/SharedHistory.h"
#include "settings/KnownDevices.h"

namespace devlift {

namespace {

// Progress is written this often at most: a killed upload leaves its count
// this far behind, without a write per network buffer.
constexpr std::chrono::milliseconds kProgressWriteInterval{250};

// What a job says once when its history cannot be written.
std::string NotWrittenWarning(const std::exception& error) {
  return std::string("warning: the job history is not written: ") + error.what();
}

}  // namespace

std::string HistoryTimeNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // Seconds and milliseconds come from the same clock reading; two readings could straddle a
  // second. The fraction is zero-padded, so 7 ms gives ".007Z" and times of equal length sort as
  // text.
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &utc);
  char fraction[24];
  std::snprintf(fraction, sizeof fraction, ".%03dZ", static_cast<int>(millis));
  return std::string(date) + fraction;
}

JobHistoryRecorder::JobHistoryRecorder(const std::string& historyFile, std::string kind, const UpdateJob& job,
                                       Warning warning, std::string deviceName, SharedHistory* shared)
    : job_(job), warning_(std::move(warning)) {
  row_.Kind = std::move(kind);
  row_.DeviceName = std::move(deviceName);
  row_.Started = HistoryTimeNow();
  // RecordedDeviceAddress gives the same key to the search for an upload to resume; a row stored
  // under another form would not match it.
  row_.DeviceAddress = DeviceAddressKey(job.DeviceAddress);
  row_.UserName = job.UserName;
  try {
    if (historyFile.empty())
      throw HistoryError("There is no folder for the history: neither XDG_STATE_HOME nor HOME is set");
    if (!shared) shared = (own_ = std::make_unique<SharedHistory>(historyFile)).get();
    // history_ is set only after Open succeeds. When it throws, the pointer stays null and each
    // later Write returns at once.
    const std::string opening = shared->Open(budget_);
    history_ = shared;
    if (warning_ && !opening.empty()) warning_("warning: " + opening);
  } catch (const std::exception& error) {
    if (warning_) warning_(NotWrittenWarning(error));
    return;
  }
  // The Id is kept because later saves of this row and the JobId of each member row depend on it.
  Write([this](HistoryStore& store) { row_.Id = store.AddJob(row_); });
}

// Defined here, where SharedHistory is a complete type, since own_ must be able to delete it; the
// header only declares that class.
JobHistoryRecorder::~JobHistoryRecorder() = default;

// A std::exception from the store ends here instead of reaching the job. Clearing history_ makes
// later calls do nothing, which is why the warning is given once.
void JobHistoryRecorder::Write(const std::function<void(HistoryStore& store)>& write) {
  if (!history_) return;
  try {
    history_->Use(budget_, write);
  } catch (const std::exception& error) {
    history_ = nullptr;
    own_.reset();
    if (warning_) warning_(NotWrittenWarning(error));
  }
}

void JobHistoryRecorder::Read(const std::function<void(HistoryStore& store)>& read) {
  // Throws where Write would return quietly: a caller waiting for an answer must not take silence
  // for an empty history.
  if (!history_) throw HistoryError("the history could not be written for this job");
  history_->Use(budget_, read);
}

void JobHistoryRecorder::SetLogPath(const std::string& path) {
  row_.LogPath = path;
  SaveJob();
}

void JobHistoryRecorder::CopyFacts() {
  row_.ModelName = job_.ModelName;
  row_.OsVersion = job_.OsVersion;
  row_.AppVersion = job_.AppVersion;
  row_.OsLatestVersion = job_.OsLatestVersion;
  row_.AppLatestVersion = job_.AppLatestVersion;
  row_.ErrorText = job_.ErrorText;
  row_.Tls = job_.SessionEncrypted;
  // A fingerprint is recorded only for an encrypted session; otherwise the field is emptied.
  row_.TlsFingerprint = job_.SessionEncrypted ? ShownFingerprint(job_.SessionFingerprint) : "";
}

void JobHistoryRecorder::SaveJob() {
  Write([this](HistoryStore& store) { store.SaveJob(row_); });
}

void JobHistoryRecorder::SaveMemberAndJob(const HistoryMember* member) {
  Write([this, member](HistoryStore& store) {
    store.InOneTransaction([&] {
      if (member) store.SaveMember(*member);
      store.SaveJob(row_);
    });
  });
}

void JobHistoryRecorder::StageChanged(JobStage stage, const std::string& /*text*/) {
  const std::string name = StageName(stage);
  // Set ahead of the early return below. A repeated Activation event is also written each time,
  // while other stages are written only when the name changes.
  if (stage == JobStage::Activation) row_.ActivationSent = true;
  // Stages repeat their event for every step; only news is written.
  if (name == row_.Stage && stage != JobStage::Activation) return;
  row_.Stage = name;
  CopyFacts();
  SaveJob();
}

void JobHistoryRecorder::ArchiveOpened(const std::string& archiveName, const std::string& sha256,
                                       const std::vector<TAbZipItem>& members) {
  // No member of the new archive is being sent yet, so a name in it must not match the last member
  // of the archive before.
  running_ = -1;
  for (const TAbZipItem& item : members) {
    HistoryMember member;
    member.JobId = row_.Id;
    // Positions run on across archives: after a first archive with 3 members, the second one
    // starts at 3.
    member.Position = static_cast<int>(members_.size());
    member.ArchiveName = archiveName;
    member.ArchiveSha256 = sha256;
    member.ArchivePath = job_.ArchiveSource(archiveName);
    member.Name = item.FileName;
    member.Size = item.UncompressedSize;
    member.Crc32 = item.Crc32;
    members_.push_back(member);
  }
  // Only the members just appended are added: with 5 in the list and 2 new, first is 3. The Ids
  // are kept so that later saves reach the same rows.
  Write([this, first = members_.size() - members.size()](HistoryStore& store) {
    store.InOneTransaction([&] {
      for (size_t i = first; i < members_.size(); ++i) members_[i].Id = store.AddMember(members_[i]);
    });
  });
}

HistoryMember* JobHistoryRecorder::RunningMember(const std::string& name) {
  // The sign is tested before the index is used. The pointer returned leads into members_ and
  // holds only until that vector grows.
  if (running_ < 0 || members_[static_cast<size_t>(running_)].Name != name) return nullptr;
  return &members_[static_cast<size_t>(running_)];
}

void JobHistoryRecorder::TransferStarted(const Transfer& transfer) {
  // Downloads have no member row; their bytes count in the job's row alone.
  if (transfer.Direction != Transfer::Kind::Upload) return;
  // A member whose continuation failed is sent again whole: still the running one.
  if (HistoryMember* again = RunningMember(transfer.Name)) {
    again->ContinuedFrom = 0;
    again->BytesSent = 0;
  } else {
    SelectPending(transfer.Name);
  }
  if (HistoryMember* member = RunningMember(transfer.Name)) {
    // Leaving Pending also keeps SelectPending from choosing this member again.
    member->Sending = MemberSending::Whole;
    Write([member](HistoryStore& store) { store.SaveMember(*member); });
  }
}

// The search takes list order, so when two archives hold the same name, the first one's member is
// used up before the second's is found. Without a match no member is running, and member events
// for that name change nothing.
void JobHistoryRecorder::SelectPending(const std::string& name) {
  running_ = -1;
  for (size_t i = 0; i < members_.size(); ++i)
    if (members_[i].Sending == MemberSending::Pending && members_[i].Name == name) {
      running_ = static_cast<int>(i);
      break;
    }
}

void JobHistoryRecorder::MemberResumed(const Transfer& transfer, MemberSending how, uint64_t continuedFrom) {
  // A skipped member has no transfer of its own: it becomes the running one here.
  if (how == MemberSending::Skipped) SelectPending(transfer.Name);
  // A member that is not skipped must already be running through TransferStarted; otherwise the
  // event is dropped.
  HistoryMember* member = RunningMember(transfer.Name);
  if (!member) return;
  member->Sending = how;
  member->ContinuedFrom = continuedFrom;
  Write([member](HistoryStore& store) { store.SaveMember(*member); });
}

void JobHistoryRecorder::TransferProgress(const Transfer& transfer, uint64_t position) {
  if (transfer.Direction == Transfer::Kind::Download) {
    // The position counts within one transfer, so the earlier ones are added: 200 bytes into a
    // second archive after a first of 300 gives 500.
    row_.BytesDownloaded = downloadedBefore_ + position;
  } else {
    row_.BytesUploaded = uploadedBefore_ + position;
    if (HistoryMember* member = RunningMember(transfer.Name)) member->BytesSent = position;
  }
  const auto now = std::chrono::steady_clock::now();
  // Only the write is held back, not the counting. After a write at 0 ms, events at 100 and 200 ms
  // stay in memory and one at 300 ms is written; TransferEnded saves whatever is left.
  if (now - lastProgressWrite_ < kProgressWriteInterval) return;
  lastProgressWrite_ = now;
  HistoryMember* member = transfer.Direction == Transfer::Kind::Upload ? RunningMember(transfer.Name) : nullptr;
  SaveMemberAndJob(member);
}

void JobHistoryRecorder::TransferEnded(const Transfer& transfer, bool complete) {
  if (transfer.Direction == Transfer::Kind::Download) {
    // With an unknown size (0) the last reported position stands.
    if (complete && transfer.Size > 0) row_.BytesDownloaded = downloadedBefore_ + transfer.Size;
    downloadedBefore_ = row_.BytesDownloaded;
    SaveJob();
    return;
  }
  HistoryMember* member = RunningMember(transfer.Name);
  if (member && complete) member->BytesSent = transfer.Size;
  if (member) row_.BytesUploaded = uploadedBefore_ + member->BytesSent;
  // A cut attempt stays in the job's total: 40 bytes sent, then the whole 100 again, makes 140 for
  // the job but 100 for the member.
  uploadedBefore_ = row_.BytesUploaded;
  SaveMemberAndJob(member);
}

void JobHistoryRecorder::MemberChecked(const Transfer& transfer, MemberConfirmation how, uint64_t bytes) {
  // TransferEnded leaves running_ as it is, so a check that follows the transfer still finds its
  // member.
  HistoryMember* member = RunningMember(transfer.Name);
  if (!member) return;
  member->ConfirmedBy = how;
  member->BytesConfirmed = bytes;
  Write([member](HistoryStore& store) { store.SaveMember(*member); });
}

void JobHistoryRecorder::ActivatesStaged(int64_t stagedJobId, const std::vector<HistoryMember>& found) {
  row_.ActivatesJobId = stagedJobId;
  const size_t first = members_.size();
  for (HistoryMember member : found) {
    // The copy becomes a new row of this job; the staging job's own row is left alone.
    member.Id = 0;
    member.JobId = row_.Id;
    member.Position = static_cast<int>(members_.size());
    member.BytesSent = 0;
    member.Sending = MemberSending::Skipped;
    members_.push_back(member);
  }
  Write([this, first](HistoryStore& store) {
    store.InOneTransaction([&] {
      for (size_t i = first; i < members_.size(); ++i) members_[i].Id = store.AddMember(members_[i]);
      store.SaveJob(row_);
    });
  });
}

void JobHistoryRecorder::Finish(const std::string& outcome, const std::string& errorText) {
  // Comes first because it overwrites ErrorText with the job's own text, which a non-empty
  // errorText then replaces.
  CopyFacts();
  row_.Ended = HistoryTimeNow();
  row_.Outcome = outcome;
  if (!errorText.empty()) row_.ErrorText = errorText;
  row_.ActivationConfirmed = job_.Activated();
  // The job ended well with every member of every part on offer on the
  // device (its size checked where the device can), and no activation was
  // confirmed: the update waits on the device. A failed or cancelled job
  // stages nothing, whatever it sent.
  const bool onDevice = row_.ActivatesJobId != 0 || job_.Uploaded().size() == members_.size();
  // A job with 4 recorded members and 3 uploaded is not staged. One that activates an earlier
  // job's update passes through ActivatesJobId instead of that count.
  row_.Staged = outcome == kOutcomeUpdated && !members_.empty() && onDevice && !row_.ActivationConfirmed;
  SaveJob();
}

std::string RecordNotStarted(const std::string& historyFile, const std::string& kind, const std::string& deviceAddress,
                             const std::string& userName, const std::string& reason, const std::string& deviceName) {
  HistoryJob row;
  row.Kind = kind;
  row.DeviceName = deviceName;
  // Both times are equal, as the job never ran.
  row.Started = row.Ended = HistoryTimeNow();
  row.DeviceAddress = DeviceAddressKey(deviceAddress);
  row.UserName = userName;
  row.Outcome = kOutcomeNotStarted;
  row.NotStartedReason = reason;
  row.ErrorText = "Not started (" + reason + ")";
  try {
    // The store lives for this one statement; no recorder or shared connection is involved.
    HistoryStore(historyFile).AddJob(row);
    return {};
  } catch (const std::exception& error) {
    return NotWrittenWarning(error);
  }
}

}  // namespace devlift
