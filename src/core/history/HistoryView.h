#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/HistoryRecords.h"

namespace devlift {

// One job as the history window lists it, every column as its text.
struct HistoryRow {
  int64_t JobId = 0;
  std::string Time;    // local time, "YYYY-MM-DD HH:MM:SS"
  std::string Device;  // the address, or "name (address)"
  std::string Model;
  std::string Kind;         // "desktop", "check", "update", "activate", …
  std::string Os;           // "4.1.0.0 → 4.2.0.0", or the one version
  std::string Application;  // the same for the application
  std::string Outcome;      // "updated and activated", "staged", "on offer", …
  std::string BytesSent;    // empty when nothing was sent
  bool Failed = false;      // failed, cancelled, or the activation not confirmed
  // Staged, and still the device's last job that changed its files: an
  // activation of it is due.
  bool CanActivate = false;
  bool operator==(const HistoryRow&) const = default;
};

// One member of a job: what was to be stored, how it went and how the
// device confirmed it.
struct HistoryMemberRow {
  std::string Name;
  std::string Size;
  std::string Crc32;      // eight hex digits
  std::string Sent;       // "whole", "continued from …", "skipped", "not sent"
  std::string Confirmed;  // "by size", "by hash", "read back", "not confirmed"
  bool operator==(const HistoryMemberRow&) const = default;
};

struct HistoryDetails {
  int64_t JobId = 0;
  std::vector<HistoryMemberRow> Members;
  std::string ErrorText;
  std::string LogPath;  // the job's log, when it wrote one
};

// "2026-12-18 04:12:33" in local time for a history time ("…T03:12:33.123Z");
// the text as it is when it is not one.
std::string HistoryLocalTime(const std::string& utc);
// How a job ended, for a person: "updated and activated", "staged", "on
// offer", "nothing to do", "not upgradable", "failed", "cancelled", "not
// started", "activation not confirmed", "updated"; without an outcome the
// job's state ("running", "killed", "unfinished").
std::string HistoryOutcomeText(const HistoryJob& job);

// The history window's values: the jobs newest first, filtered by device and
// by local date, and the details of one. Every read opens the history, reads
// and closes it again, so nothing stays locked between refreshes and jobs
// running elsewhere keep writing. A history file that is not there yet is
// an empty list; nothing is created.
class HistoryViewModel {
 public:
  explicit HistoryViewModel(std::string historyFile);

  // Reads the history again; true when the rows shown changed.
  bool Refresh();

  const std::vector<HistoryRow>& Rows() const { return rows_; }
  // The jobs behind Rows(), in the same order.
  const std::vector<HistoryJob>& Jobs() const { return shown_; }
  // Every device the history names, sorted, for the device filter.
  const std::vector<std::string>& Devices() const { return devices_; }
  // Why the last read failed; empty when it did not.
  const std::string& Problem() const { return problem_; }

  // Only this device's jobs (as Devices() names it); empty: every device.
  void SetDeviceFilter(const std::string& address);
  const std::string& DeviceFilter() const { return device_; }
  // Jobs started on or after from and on or before to, local dates
  // "YYYY-MM-DD"; an empty one leaves that end open. False, and the filter
  // unchanged, when either is no date.
  bool SetDateFilter(const std::string& from, const std::string& to);

  // The job listed with this id.
  std::optional<HistoryJob> Job(int64_t jobId) const;
  // Reads the job's members; an unknown job or an unreadable history gives
  // empty details (Problem() says why).
  HistoryDetails Details(int64_t jobId);

  // The rows shown, in the command line's formats.
  std::string Csv() const;
  std::string Json() const;

 private:
  void Filter();

  std::string file_;
  std::vector<HistoryJob> all_;
  std::vector<HistoryJob> shown_;
  std::vector<HistoryRow> rows_;
  std::vector<std::string> devices_;
  std::string problem_;
  std::string device_;
  std::string fromKey_;   // UTC, compared with the start times
  std::string untilKey_;  // UTC, the first moment after the range
};

}  // namespace devlift
