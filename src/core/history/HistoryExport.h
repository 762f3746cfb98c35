#pragma once

#include <optional>
#include <string>
#include <vector>

#include "history/HistoryRecords.h"

namespace devlift {

// The jobs as a JSON array (two-space indent, a final line break), one
// object per job by the names the job commands' JSON uses. The command line
// prints it and the desktop program saves it: the same rows, the same file.
std::string HistoryJson(const std::vector<HistoryJob>& jobs);
// The same columns as CSV with a header line, lines ended by CRLF: quoted
// where a field needs it, and a field a spreadsheet would run as a formula
// starts with "'".
std::string HistoryCsv(const std::vector<HistoryJob>& jobs);

// "YYYY-MM-DD", "YYYY-MM-DDTHH:MM" or "YYYY-MM-DDTHH:MM:SS" (UTC, a
// trailing "Z" allowed): the text to compare start times with; nothing when
// the text is none of those.
std::optional<std::string> SinceKey(const std::string& date);

}  // namespace devlift
