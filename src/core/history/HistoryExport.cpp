/*
 * Writes history jobs as JSON or CSV text and checks the form of a date text. JsonArray alone
 * names the exported fields: HistoryJson dumps its result and HistoryCsv walks the same objects,
 * so both formats share names and order. SinceKey is independent of the two.
 */
#include "history/HistoryExport.h"

#include <cctype>

#include <nlohmann/json.hpp>

#include "history/HistoryJobState.h"

namespace devlift {

namespace {

nlohmann::ordered_json JsonArray(const std::vector<HistoryJob>& jobs) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const HistoryJob& job : jobs) {
    // Every object needs the same keys in the same order, because the CSV header is taken from the
    // first one only. The ordered_json type keeps them as inserted.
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
                     {"tls_fingerprint", job.TlsFingerprint}});
  }
  return array;
}

// The apostrophe goes in before the quoting test, so both can apply: =A1,B1 becomes "'=A1,B1".
std::string CsvField(std::string field) {
  // A leading =, +, - or @ makes a spreadsheet run the cell as a formula.
  if (!field.empty() && std::string("=+-@\t\r").find(field.front()) != std::string::npos) field.insert(0, "'");
  if (field.find_first_of(",\"\r\n") == std::string::npos &&
      (field.empty() || (field.front() != ' ' && field.back() != ' ')))
    return field;
  std::string quoted = "\"";
  // A quote inside a quoted field is doubled: a"b becomes "a""b".
  for (char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

bool Digits(const std::string& text, size_t from, size_t count) {
  if (text.size() < from + count) return false;
  for (size_t i = from; i < from + count; ++i)
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

}  // namespace

std::string HistoryJson(const std::vector<HistoryJob>& jobs) {
  // Text a device or a file gave that is not UTF-8 must not stop the export.
  return JsonArray(jobs).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string HistoryCsv(const std::vector<HistoryJob>& jobs) {
  std::string csv;
  const nlohmann::ordered_json array = JsonArray(jobs);
  // The header is written with the first job, so an empty list gives an empty text.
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
      // Strings are taken raw, since dump() would add JSON quotes and escapes; numbers and
      // booleans have no such marks.
      std::string text = value.is_string() ? value.get<std::string>() : value.dump();
      line += (first ? "" : ",") + CsvField(text);
      first = false;
    }
    csv += line + "\r\n";
  }
  return csv;
}

std::optional<std::string> SinceKey(const std::string& date) {
  std::string text = date;
  // A final 'Z' is dropped, so a text gives the same key with or without it.
  if (!text.empty() && text.back() == 'Z') text.pop_back();
  // Each Digits call proves the length up to its end. The index after it is then at most size(),
  // where std::string yields a null character that matches no '-'.
  const bool day = Digits(text, 0, 4) && text[4] == '-' && Digits(text, 5, 2) && text[7] == '-' && Digits(text, 8, 2);
  if (!day) return std::nullopt;
  // The accepted lengths are 10 for a day, 16 with minutes and 19 with seconds. The key keeps the
  // precision given and is not filled up.
  if (text.size() == 10) return text;
  const bool minute =
      text.size() >= 16 && text[10] == 'T' && Digits(text, 11, 2) && text[13] == ':' && Digits(text, 14, 2);
  if (minute && text.size() == 16) return text;
  if (minute && text.size() == 19 && text[16] == ':' && Digits(text, 17, 2)) return text;
  return std::nullopt;
}

}  // namespace devlift
