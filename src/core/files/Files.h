#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace devlift {

// Small file operations; each raises std::runtime_error naming
// the path when it fails.

// The whole file; nullopt when there is none.
std::optional<std::string> ReadWholeFile(const std::string& path);
// Writes bytes to path through a piece beside it, so path holds either the
// old or the new bytes; false, writing nothing, when it holds them already.
bool StoreIfChanged(const std::string& path, const std::string& bytes);
// Size and modification time (seconds since 1970) of a regular file.
struct FileStamp {
  uint64_t Size = 0;
  int64_t Modified = 0;
};
std::optional<FileStamp> StampOf(const std::string& path);
void SetModified(const std::string& path, int64_t seconds);

}  // namespace devlift
