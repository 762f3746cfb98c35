#pragma once

#include <string>
#include <vector>

#include "history/HistoryRecords.h"

namespace devlift::cli {

// One line per job for a person.
std::string HistoryText(const std::vector<HistoryJob>& jobs);

}  // namespace devlift::cli
