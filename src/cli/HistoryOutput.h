#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "history/HistoryRecords.h"

namespace devlift::cli {

// The jobs as a JSON array, by the names the job commands' JSON uses.
nlohmann::ordered_json HistoryJson(const std::vector<HistoryJob>& jobs);
// The same columns as CSV with a header line: quoted where a field needs it,
// and a field a spreadsheet would run as a formula starts with "'".
std::string HistoryCsv(const std::vector<HistoryJob>& jobs);
// One line per job for a person.
std::string HistoryText(const std::vector<HistoryJob>& jobs);

// "YYYY-MM-DD", "YYYY-MM-DDTHH:MM" or "YYYY-MM-DDTHH:MM:SS" (UTC, a
// trailing "Z" allowed): the text to compare start times with; nothing when
// the text is none of those.
std::optional<std::string> SinceKey(const std::string& date);

}  // namespace devlift::cli
