/*
 * Supplies the build's fixed addresses and archive password, letting two environment variables
 * override the server and the password each time they are asked for.
 */
#include "settings/BuildSettings.h"

#include <cstdlib>

#include "text/Strings.h"

namespace devlift {

namespace {

constexpr char kUpdateServerBase[] = "http://update.merolux.example/";
constexpr char kArchivePassword[] = "marsh_lotuskeys";
constexpr char kWebAddress[] = "http://www.merolux.example/";
constexpr char kSupportEmail[] = "support@merolux.example";

// A variable that is set but empty counts as unset, so the result is empty only if the fallback
// is.
std::string EnvOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return (value && *value) ? value : fallback;
}

}  // namespace

std::string UpdateServerBase() { return WithTrailingSeparator(EnvOr("DEVLIFT_UPDATE_SERVER", kUpdateServerBase)); }

std::string ArchivePassword() { return EnvOr("DEVLIFT_ARCHIVE_PASSWORD", kArchivePassword); }

std::string WebAddress() { return kWebAddress; }

std::string SupportEmail() { return kSupportEmail; }

}  // namespace devlift
