/*
 * Decides from the text of a path alone whether a target lies below a permitted folder; the file
 * system is not asked and links are not resolved. Separators are unified and ".." pieces refused,
 * then a main-folder marker is replaced by base, or an absolute path is tested against both roots.
 * Other relative paths give nullopt.
 */
#include "updater/ConfinedTarget.h"

#include <filesystem>

#include "text/Strings.h"

namespace devlift {

namespace fs = std::filesystem;

namespace {

const std::string_view kMainDirMarkers[] = {"%MAIN_DIR%\\", "%MAIN_DIR%/"};

bool HasParentPiece(std::string_view path) {
  size_t start = 0;
  for (;;) {
    const size_t end = path.find('/', start);
    // Only a whole piece counts: "a/../b" is refused, "a..b" is not.
    if (path.substr(start, end == std::string_view::npos ? end : end - start) == "..") return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

// Lexically, below folder and not the folder itself.
bool Inside(const std::string& path, const std::string& folder) {
  if (folder.empty()) return false;
  const fs::path normal = fs::path(path).lexically_normal();
  auto piece = normal.begin();
  // Comparing piece by piece keeps "/data/modelX" out of "/data/model", which a plain prefix test
  // would let in.
  for (const auto& part : fs::path(folder).lexically_normal()) {
    if (part.empty() || part == ".") continue;  // a trailing separator, or the current folder
    if (piece == normal.end() || *piece != part) return false;
    ++piece;
  }
  // Something must remain below the folder; the empty piece a trailing slash leaves does not
  // count.
  for (; piece != normal.end(); ++piece)
    if (!piece->empty() && *piece != ".") return true;
  return false;
}

}  // namespace

std::optional<std::string> ConfinedTarget(std::string_view target, const std::string& base,
                                          const std::string& allowedAbsoluteRoot) {
  // Descriptors are written for Windows: a backslash separates like a slash.
  const std::string path = ToSlashes(target);
  if (HasParentPiece(path)) return std::nullopt;
  for (const auto marker : kMainDirMarkers) {
    // Matched against the target as written, letter case included. ToSlashes keeps the length, so
    // the marker's size cuts path at the same place.
    if (target.substr(0, marker.size()) != marker) continue;
    std::string placed = WithTrailingSeparator(base) + path.substr(marker.size());
    if (base.empty() || !Inside(placed, base)) return std::nullopt;
    return placed;
  }
  if (path.empty() || path.front() != '/') return std::nullopt;
  // An empty root admits nothing, since Inside is false for it.
  if (Inside(path, base) || Inside(path, allowedAbsoluteRoot)) return path;
  return std::nullopt;
}

}  // namespace devlift
