#include "HistoryOutput.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <optional>

#include "fleet/FleetBoard.h"

#include "history/HistoryJobState.h"

namespace devlift::cli {

namespace {

// A value that is not there stays out of the text line.
std::string Arrow(const std::string& before, const std::string& after) {
  if (after.empty() || after == before) return before;
  return before + " \u2192 " + after;
}

std::string CsvField(std::string field) {
  // A leading =, +, - or @ makes a spreadsheet run the cell as a formula.
  if (!field.empty() && std::string("=+-@\t\r").find(field.front()) != std::string::npos) field.insert(0, "'");
  if (field.find_first_of(",\"\r\n") == std::string::npos &&
      (field.empty() || (field.front() != ' ' && field.back() != ' ')))
    return field;
  std::string quoted = "\"";
  for (char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// Characters, not bytes: UTF-8 continuation bytes take no column.
size_t Columns(const std::string& text) {
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool Digits(const std::string& text, size_t from, size_t count) {
  if (text.size() < from + count) return false;
  for (size_t i = from; i < from + count; ++i)
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

}  // namespace

nlohmann::ordered_json HistoryJson(const std::vector<HistoryJob>& jobs) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const HistoryJob& job : jobs) {
    array.push_back({{"Started", job.Started},
                     {"Ended", job.Ended},
                     {"DeviceAddress", job.DeviceAddress},
                     {"ModelName", job.ModelName},
                     {"OsVersion", job.OsVersion},
                     {"OsLatestVersion", job.OsLatestVersion},
                     {"AppVersion", job.AppVersion},
                     {"AppLatestVersion", job.AppLatestVersion},
                     {"Outcome", job.Outcome},
                     {"ErrorText", job.ErrorText},
                     {"BytesUploaded", job.BytesUploaded},
                     {"Staged", job.Staged},
                     {"Activated", job.ActivationConfirmed},
                     {"State", HistoryJobState(job)},
                     {"tls", job.Tls},
                     {"tls_fingerprint", job.TlsFingerprint},
                     // Later columns go after the first ones, so readers by position keep working.
                     {"Kind", job.Kind},
                     {"User", job.UserName},
                     {"DeviceName", job.DeviceName}});
  }
  return array;
}

std::string HistoryCsv(const std::vector<HistoryJob>& jobs) {
  std::string csv;
  const nlohmann::ordered_json array = HistoryJson(jobs);
  bool header = true;
  for (const auto& object : array) {
    if (header) {
      std::string line;
      for (const auto& item : object.items()) line += (line.empty() ? "" : ",") + item.key();
      csv += line + "\r\n";
      header = false;
    }
    std::string line;
    bool first = true;
    for (const auto& item : object.items()) {
      const auto& value = item.value();
      std::string text = value.is_string() ? value.get<std::string>() : value.dump();
      line += (first ? "" : ",") + CsvField(text);
      first = false;
    }
    csv += line + "\r\n";
  }
  return csv;
}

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

std::optional<std::string> SinceKey(const std::string& date) {
  std::string text = date;
  if (!text.empty() && text.back() == 'Z') text.pop_back();
  const bool day = Digits(text, 0, 4) && text[4] == '-' && Digits(text, 5, 2) && text[7] == '-' && Digits(text, 8, 2);
  if (!day) return std::nullopt;
  if (text.size() == 10) return text;
  const bool minute =
      text.size() >= 16 && text[10] == 'T' && Digits(text, 11, 2) && text[13] == ':' && Digits(text, 14, 2);
  if (minute && text.size() == 16) return text;
  if (minute && text.size() == 19 && text[16] == ':' && Digits(text, 17, 2)) return text;
  return std::nullopt;
}

}  // namespace devlift::cli
