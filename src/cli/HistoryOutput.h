#pragma once

#include <string>
#include <vector>

#include "history/HistoryRecords.h"

namespace devlift::cli {

// A header line and one line per job for a person, in columns, started at
// local time to the second; each line cut to width columns (0: not cut).
// Nothing without jobs.
std::string HistoryText(const std::vector<HistoryJob>& jobs, size_t width = 0);
// "2026-12-18T03:53:42.123Z" as local time, "2026-12-18 04:53:42".
std::string LocalTime(const std::string& utc);

}  // namespace devlift::cli
