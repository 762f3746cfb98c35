#pragma once

#include <string>

#include "history/HistoryRecords.h"

namespace devlift {

// What became of a job the history holds, as a technician reads it:
// "ended" once it recorded its end; without an end, "running" while a job
// that started no later than it holds its device's lock, else "killed" (its
// process went without a word: killed, crashed, or its machine went down);
// "unfinished" when the device's lock cannot be asked.
std::string HistoryJobState(const HistoryJob& job);

}  // namespace devlift
