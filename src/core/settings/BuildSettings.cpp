#include "settings/BuildSettings.h"

#include <cstdlib>

namespace devlift {

namespace {

constexpr char kUpdateServerBase[] = "http://update.merolux.example/";
constexpr char kArchivePassword[] = "marsh_lotuskeys";
constexpr char kWebAddress[] = "http://www.merolux.example/";
constexpr char kSupportEmail[] = "support@merolux.example";

std::string EnvOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return (value && *value) ? value : fallback;
}

}  // namespace

std::string UpdateServerBase() {
  std::string base = EnvOr("DEVLIFT_UPDATE_SERVER", kUpdateServerBase);
  if (base.back() != '/') base += '/';
  return base;
}

std::string ArchivePassword() { return EnvOr("DEVLIFT_ARCHIVE_PASSWORD", kArchivePassword); }

std::string WebAddress() { return kWebAddress; }

std::string SupportEmail() { return kSupportEmail; }

}  // namespace devlift
