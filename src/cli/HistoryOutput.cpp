#include "HistoryOutput.h"

#include <algorithm>
#include <ctime>

#include "fleet/FleetBoard.h"
#include "history/HistoryJobState.h"

namespace devlift::cli {

namespace {

// A value that is not there stays out of the text line.
std::string Arrow(const std::string& before, const std::string& after) {
  if (after.empty() || after == before) return before;
  return before + " \u2192 " + after;
}

// Characters, not bytes: UTF-8 continuation bytes take no column.
size_t Columns(const std::string& text) {
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

std::string LocalTime(const std::string& utc) {
  std::tm when{};
  const char* end = strptime(utc.c_str(), "%Y-%m-%dT%H:%M:%S", &when);
  if (!end) return utc;
  const std::time_t seconds = timegm(&when);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::string HistoryText(const std::vector<HistoryJob>& jobs, size_t width) {
  if (jobs.empty()) return "";
  const bool named = std::any_of(jobs.begin(), jobs.end(), [](const auto& job) { return !job.DeviceName.empty(); });
  std::vector<std::vector<std::string>> rows;
  rows.push_back({"STARTED", "DEVICE", "NAME", "KIND", "STATE", "MODEL", "OS", "APPLICATION", "NOTE"});
  for (const HistoryJob& job : jobs) {
    std::string note;
    auto add = [&note](const std::string& part) { note += (note.empty() ? "" : "  ") + part; };
    if (job.BytesUploaded > 0) add(std::to_string(job.BytesUploaded) + " bytes uploaded");
    if (job.Staged) add("staged");
    if (job.ActivationConfirmed) add("activated");
    if (!job.ErrorText.empty()) {
      std::string error = job.ErrorText;
      for (char& c : error)
        if (c == '\n' || c == '\r') c = ' ';
      add("(" + error + ")");
    }
    // A lock: the session was encrypted.
    rows.push_back({LocalTime(job.Started), job.DeviceAddress + (job.Tls ? " \U0001F512" : ""), job.DeviceName,
                    job.Kind, job.Outcome.empty() ? HistoryJobState(job) : job.Outcome, job.ModelName,
                    job.OsVersion.empty() ? "" : Arrow(job.OsVersion, job.OsLatestVersion),
                    job.AppVersion.empty() ? "" : Arrow(job.AppVersion, job.AppLatestVersion), note});
  }
  if (!named)
    for (auto& row : rows) row.erase(row.begin() + 2);
  const size_t columns = rows.front().size();
  std::vector<size_t> widths(columns);
  for (const auto& row : rows)
    for (size_t i = 0; i < columns; ++i) widths[i] = std::max(widths[i], Columns(row[i]));
  std::string text;
  for (const auto& row : rows) {
    std::string line;
    for (size_t i = 0; i < columns; ++i) {
      line += row[i];
      if (i + 1 < columns) line += std::string(widths[i] - Columns(row[i]) + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // The note, last, is what a narrow terminal cuts.
    text += (width ? FitToWidth(line, width) : line) + "\n";
  }
  return text;
}

}  // namespace devlift::cli
