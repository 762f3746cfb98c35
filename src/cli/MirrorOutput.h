#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "mirror/MirrorSummary.h"

namespace devlift::cli {

// Per model: its descriptors and archives grouped by what became of them,
// and the clashes; "Failed" tells whether the run failed.
nlohmann::ordered_json MirrorJson(const MirrorSummary& summary);
// One line per model with the counts, one indented line per problem, and a closing line.
std::string MirrorText(const MirrorSummary& summary);

}  // namespace devlift::cli
