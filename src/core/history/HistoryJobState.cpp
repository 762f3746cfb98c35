#include "history/HistoryJobState.h"

#include <cstdio>
#include <ctime>
#include <exception>
#include <optional>

#include "files/DeviceLock.h"

namespace devlift {

namespace {

// The second of a history time ("YYYY-MM-DDTHH:MM:SS…", UTC); nothing when it is not one.
std::optional<std::time_t> HistorySecond(const std::string& time) {
  std::tm utc{};
  char t = 0;
  if (std::sscanf(time.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d", &utc.tm_year, &utc.tm_mon, &utc.tm_mday, &t, &utc.tm_hour,
                  &utc.tm_min, &utc.tm_sec) != 7 ||
      t != 'T')
    return std::nullopt;
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  return timegm(&utc);
}

}  // namespace

std::string HistoryJobState(const HistoryJob& job) {
  if (!job.Ended.empty()) return "ended";
  std::optional<DeviceLockHolder> holder;
  try {
    holder = DeviceLock::Holder(job.DeviceAddress);
  } catch (const std::exception&) {
    return "unfinished";
  }
  if (!holder) return "killed";
  // A job takes its device's lock before it records itself: a row older than
  // the holder is an earlier job that went without a word.
  const std::optional<std::time_t> started = HistorySecond(job.Started);
  if (holder->Started > 0 && started && *started < holder->Started) return "killed";
  return "running";
}

}  // namespace devlift
