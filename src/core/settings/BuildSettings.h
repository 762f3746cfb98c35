#pragma once

#include <string>

namespace devlift {

// Values fixed for the build. The environment may override the first two,
// so a test or a staging set-up can point a build at its own server.

// Base address of the maker's update server, ending with "/"; the
// environment variable DEVLIFT_UPDATE_SERVER replaces the built-in one
// (a missing final "/" is added).
std::string UpdateServerBase();

// Password of the update archives; DEVLIFT_ARCHIVE_PASSWORD replaces it.
std::string ArchivePassword();

// Shown by the about box.
std::string WebAddress();
std::string SupportEmail();

}  // namespace devlift
