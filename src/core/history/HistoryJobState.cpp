#include "history/HistoryJobState.h"

#include <ctime>
#include <exception>
#include <optional>

#include "files/DeviceLock.h"

namespace devlift {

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
