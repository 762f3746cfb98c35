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
// A header line and one line per job for a person, in columns, started at
// local time to the second; each line cut to width columns (0: not cut).
// Nothing without jobs.
std::string HistoryText(const std::vector<HistoryJob>& jobs, size_t width = 0);
// "2026-12-18T03:53:42.123Z" as local time, "2026-12-18 04:53:42".
std::string LocalTime(const std::string& utc);

// "YYYY-MM-DD", "YYYY-MM-DDTHH:MM" or "YYYY-MM-DDTHH:MM:SS" (UTC, a
// trailing "Z" allowed): the text to compare start times with; nothing when
// the text is none of those.
std::optional<std::string> SinceKey(const std::string& date);

}  // namespace devlift::cli
