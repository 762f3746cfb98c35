/*
 * Renders recorded jobs as plain text, one line each: the fixed columns come first, then just
 * those details that the job has.
 */
#include "HistoryOutput.h"

#include "history/HistoryJobState.h"

namespace devlift::cli {

namespace {

// A value that is not there stays out of the text line.
std::string Arrow(const std::string& before, const std::string& after) {
  // "5.1" and "5.2" give "5.1 → 5.2"; an unknown or equal latest version gives "5.1" alone.
  if (after.empty() || after == before) return before;
  return before + " \u2192 " + after;
}

}  // namespace

// A job without a recorded outcome shows what HistoryJobState says about it in that column.
std::string HistoryText(const std::vector<HistoryJob>& jobs) {
  std::string text;
  for (const HistoryJob& job : jobs) {
    // A lock: the session was encrypted.
    std::string line = job.Started + "  " + job.DeviceAddress + (job.Tls ? " \U0001F512" : "") + "  " + job.Kind +
                       "  " + (job.Outcome.empty() ? HistoryJobState(job) : job.Outcome);
    if (!job.ModelName.empty()) line += "  " + job.ModelName;
    if (!job.OsVersion.empty()) line += "  OS " + Arrow(job.OsVersion, job.OsLatestVersion);
    if (!job.AppVersion.empty()) line += "  application " + Arrow(job.AppVersion, job.AppLatestVersion);
    if (job.BytesUploaded > 0) line += "  " + std::to_string(job.BytesUploaded) + " bytes uploaded";
    if (job.Staged) line += "  staged";
    if (job.ActivationConfirmed) line += "  activated";
    if (!job.ErrorText.empty()) {
      // Line breaks become spaces in a copy of the text, as a job must stay on one line.
      std::string error = job.ErrorText;
      for (char& c : error)
        if (c == '\n' || c == '\r') c = ' ';
      line += "  (" + error + ")";
    }
    text += line + "\n";
  }
  return text;
}

}  // namespace devlift::cli
