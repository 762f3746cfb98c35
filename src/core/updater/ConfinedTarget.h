#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace devlift {

// Where a descriptor's Target may be written, or nullopt when it may not.
// "%MAIN_DIR%\name" (either separator) lands inside base; an absolute path
// must lie inside base or inside allowedAbsoluteRoot (empty: nowhere else).
// A ".." piece is refused whatever it would resolve to, and so is a relative
// path without the marker (it would land wherever the program was started).
std::optional<std::string> ConfinedTarget(std::string_view target, const std::string& base,
                                          const std::string& allowedAbsoluteRoot);

}  // namespace devlift
