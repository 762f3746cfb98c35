#pragma once

#include <cstdint>
#include <string>

namespace devlift {

// What a download of a file whose size the descriptor states may amount to
// before it is stopped: that size and a small margin (a hundredth, at least
// 64 KiB). 0, no limit, when no size is stated (0 or less).
uint64_t DownloadLimit(int64_t statedSize);

// The error of a download stopped at DownloadLimit.
std::string OversizeMessage(const std::string& source, int64_t statedSize);

// Raises std::runtime_error when the file system of folder has less room
// than bytes for name; nothing when bytes is 0 or the room cannot be told.
void RequireFreeSpace(const std::string& folder, uint64_t bytes, const std::string& name);

}  // namespace devlift
