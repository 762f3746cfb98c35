#pragma once

#include <functional>
#include <string>
#include <vector>

#include "history/HistoryRecords.h"
#include "job/MemberCheck.h"

namespace devlift {

// The staged members as the last check before their activation needs them.
// Each archive the staging job unpacked is looked for again (where the history
// says it came from, else under its name in the updates folder), taken only
// when its SHA-256 is the one recorded, and unpacked into a folder under
// folder; a member whose archive is not found has no LocalPath. log gets one
// line per archive.
std::vector<MemberToCheck> StagedMembersToCheck(const std::vector<HistoryMember>& staged, const std::string& password,
                                                const std::string& folder,
                                                const std::function<void(const std::string&)>& log);

}  // namespace devlift
