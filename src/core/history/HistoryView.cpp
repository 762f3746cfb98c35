/*
 * Turns the recorded jobs into display rows that can be narrowed by device and local dates.
 * Refresh loads every job into all_, and Filter derives shown_ and rows_ from it, in the same
 * order. Job lookup, details and exports work from shown_, so a job the filters hide is not found
 * or exported. A store is opened just for each read, not kept between calls.
 */
#include "history/HistoryView.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <set>
#include <system_error>

#include "history/HistoryExport.h"
#include "history/HistoryJobState.h"
#include "history/HistoryStore.h"
#include "history/OutcomeNames.h"
#include "text/ByteCounts.h"

namespace devlift {

namespace {

// The UTC key of local midnight at the start of date + days; nothing when
// date is no "YYYY-MM-DD".
std::optional<std::string> LocalMidnightKey(const std::string& date, int days) {
  std::tm local{};
  char rest = 0;
  // The fourth conversion must fail: it catches text left after the day, as in "2026-3-1xx", which
  // also has ten characters.
  if (date.size() != 10 ||
      std::sscanf(date.c_str(), "%4d-%2d-%2d%c", &local.tm_year, &local.tm_mon, &local.tm_mday, &rest) != 3)
    return std::nullopt;
  if (!SinceKey(date) || local.tm_mon < 1 || local.tm_mon > 12 || local.tm_mday < 1 || local.tm_mday > 31)
    return std::nullopt;
  local.tm_year -= 1900;
  local.tm_mon -= 1;
  // mktime carries an overflowing day into the next month: January 31 plus 1 becomes February 1.
  local.tm_mday += days;
  // Lets mktime work out daylight saving for that date, so a day on which the clocks change is
  // still bounded by its two local midnights.
  local.tm_isdst = -1;
  const std::time_t moment = std::mktime(&local);
  if (moment == static_cast<std::time_t>(-1)) return std::nullopt;
  std::tm utc{};
  gmtime_r(&moment, &utc);
  char key[32];
  // Without fraction or "Z" the key sorts before a stored time of the same second: "…T23:00:00" is
  // less than "…T23:00:00.000Z", so a job started exactly at midnight belongs to the new day.
  std::strftime(key, sizeof key, "%Y-%m-%dT%H:%M:%S", &utc);
  return std::string(key);
}

// "7.1" and "7.2" give "7.1 → 7.2"; equal versions or an unknown target show the first alone,
// which may be empty.
std::string Versions(const std::string& from, const std::string& to) {
  if (to.empty() || to == from) return from;
  if (from.empty()) return "\u2192 " + to;
  return from + " \u2192 " + to;
}

// HistoryStore::LastChangingJob selects by the same two stages; keep both alike, so that the row
// marked for activation is the job the store picks.
bool ChangesFiles(const HistoryJob& job) { return job.Stage == "upload" || job.Stage == "activation"; }

std::string SentText(const HistoryMember& member) {
  switch (member.Sending) {
    case MemberSending::Whole:
      return "whole";
    case MemberSending::Continued:
      return "continued from " + ByteCountText(member.ContinuedFrom);
    case MemberSending::Skipped:
      return "skipped, already there";
    case MemberSending::Pending:
      break;
  }
  return "not sent";
}

std::string ConfirmedText(MemberConfirmation how) {
  switch (how) {
    case MemberConfirmation::Size:
      return "by size";
    case MemberConfirmation::Hash:
      return "by hash";
    case MemberConfirmation::ReadBack:
      return "read back";
    case MemberConfirmation::None:
      break;
  }
  return "not confirmed";
}

HistoryRow RowOf(const HistoryJob& job) {
  HistoryRow row;
  row.JobId = job.Id;
  row.Time = HistoryLocalTime(job.Started);
  row.Device = job.DeviceName.empty() ? job.DeviceAddress : job.DeviceName + " (" + job.DeviceAddress + ")";
  row.Model = job.ModelName;
  row.Kind = job.Kind;
  row.Os = Versions(job.OsVersion, job.OsLatestVersion);
  row.Application = Versions(job.AppVersion, job.AppLatestVersion);
  row.Outcome = HistoryOutcomeText(job);
  if (job.BytesUploaded > 0) row.BytesSent = ByteCountText(job.BytesUploaded);
  // An activation sent but never confirmed counts as failed even when the outcome is "updated",
  // unless the job is staged.
  row.Failed = job.Outcome == kOutcomeFailed || job.Outcome == kOutcomeCancelled ||
               (job.ActivationSent && !job.ActivationConfirmed && !job.Staged);
  return row;
}

}  // namespace

std::string HistoryLocalTime(const std::string& utc) {
  const auto second = HistorySecond(utc);
  if (!second) return utc;
  std::tm local{};
  localtime_r(&*second, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::string HistoryOutcomeText(const HistoryJob& job) {
  // Asks for the device's lock, so the text can change between two calls though the record did
  // not.
  if (job.Outcome.empty()) return HistoryJobState(job);
  if (job.Outcome == kOutcomeUpdated) {
    // The order matters: a confirmed activation outranks the staged flag, and staged outranks an
    // activation merely sent.
    if (job.ActivationConfirmed) return "updated and activated";
    if (job.Staged) return "staged";
    if (job.ActivationSent) return "activation not confirmed";
    return "updated";
  }
  if (job.Outcome == kOutcomeOffer) return "on offer";
  if (job.Outcome == kOutcomeNothingToDo) return "nothing to do";
  if (job.Outcome == kOutcomeNotUpgradable) return "not upgradable";
  if (job.Outcome == kOutcomeNotStarted) return "not started";
  return job.Outcome;  // "failed", "cancelled"
}

HistoryViewModel::HistoryViewModel(std::string historyFile) : file_(std::move(historyFile)) {}

bool HistoryViewModel::Refresh() {
  problem_.clear();
  std::error_code ec;
  if (file_.empty()) {
    problem_ = "There is no history: neither XDG_STATE_HOME nor HOME is set.";
    all_.clear();
  } else if (!std::filesystem::exists(file_, ec)) {
    // Checked before opening, since HistoryStore would create the file. No history yet is an empty
    // list, not a problem.
    all_.clear();
  } else {
    try {
      HistoryStore store(file_);
      // The empty query returns all jobs newest first, an order Filter depends on.
      all_ = store.Jobs({});
    } catch (const std::exception& error) {
      // The rows read before stay: a busy or damaged file does not empty the list.
      problem_ = error.what();
    }
  }
  std::set<std::string> devices;
  // Taken from all jobs rather than the shown ones, so filtering does not shrink the device list;
  // the set sorts and removes duplicates.
  for (const HistoryJob& job : all_) devices.insert(job.DeviceAddress);
  devices_.assign(devices.begin(), devices.end());
  // Filter rebuilds rows_, so the old rows are copied for comparison. A job whose process died can
  // count as a change with no new record.
  const std::vector<HistoryRow> before = rows_;
  Filter();
  return rows_ != before;
}

void HistoryViewModel::Filter() {
  // A device's newest job that changed its files decides whether an
  // activation is due; a later check changes nothing on the device.
  std::set<std::string> seen;
  std::set<int64_t> activatable;
  for (const HistoryJob& job : all_) {
    // Only the first file-changing job per device gets past this. With a check 9, a failed upload
    // 8 and a staged job 7, job 8 decides and 7 cannot be activated. Scanning all_ keeps a date
    // filter from hiding job 8 and making 7 look due.
    if (!ChangesFiles(job) || !seen.insert(job.DeviceAddress).second) continue;
    // Without an outcome the job may still be running, so it is not offered.
    if (job.Staged && !job.Outcome.empty()) activatable.insert(job.Id);
  }
  shown_.clear();
  rows_.clear();
  for (const HistoryJob& job : all_) {
    if (!device_.empty() && job.DeviceAddress != device_) continue;
    // Plain string comparison orders these times because their fields have fixed widths, largest
    // unit first.
    if (!fromKey_.empty() && job.Started < fromKey_) continue;
    if (!untilKey_.empty() && job.Started >= untilKey_) continue;
    shown_.push_back(job);
    rows_.push_back(RowOf(job));
    rows_.back().CanActivate = activatable.count(job.Id) > 0;
  }
}

void HistoryViewModel::SetDeviceFilter(const std::string& address) {
  device_ = address;
  Filter();
}

bool HistoryViewModel::SetDateFilter(const std::string& from, const std::string& to) {
  // An empty string means no limit, while nothing means an unreadable date. Both are checked
  // before either member is set, so a refused call leaves the old filter in force.
  std::optional<std::string> fromKey = std::string(), untilKey = std::string();
  if (!from.empty()) fromKey = LocalMidnightKey(from, 0);
  // One day later and compared as exclusive, so the "to" day is included whole.
  if (!to.empty()) untilKey = LocalMidnightKey(to, 1);
  if (!fromKey || !untilKey) return false;
  fromKey_ = *fromKey;
  untilKey_ = *untilKey;
  Filter();
  return true;
}

std::optional<HistoryJob> HistoryViewModel::Job(int64_t jobId) const {
  const auto found = std::find_if(shown_.begin(), shown_.end(), [&](const HistoryJob& job) { return job.Id == jobId; });
  if (found == shown_.end()) return std::nullopt;
  return *found;
}

HistoryDetails HistoryViewModel::Details(int64_t jobId) {
  HistoryDetails details;
  const auto job = Job(jobId);
  if (!job) return details;
  // Filled before the store is opened: if reading the members fails, the error text and log path
  // are still returned, and problem_ says why the members are absent.
  details.JobId = jobId;
  details.ErrorText = job->ErrorText;
  details.LogPath = job->LogPath;
  try {
    HistoryStore store(file_);
    for (const HistoryMember& member : store.Members(jobId)) {
      char crc[16];
      // Padded to eight digits: 0x1A2B shows as "00001A2B".
      std::snprintf(crc, sizeof crc, "%08X", static_cast<unsigned>(member.Crc32));
      details.Members.push_back(
          {member.Name, std::to_string(member.Size), crc, SentText(member), ConfirmedText(member.ConfirmedBy)});
    }
  } catch (const std::exception& error) {
    problem_ = error.what();
  }
  return details;
}

// Exports the filtered job records themselves, not the display texts in rows_, so times stay in
// UTC.
std::string HistoryViewModel::Csv() const { return HistoryCsv(shown_); }

std::string HistoryViewModel::Json() const { return HistoryJson(shown_); }

}  // namespace devlift
