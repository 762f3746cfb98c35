#pragma once

#include <string>

namespace devlift {

// Who replaces this copy of the program with a newer one.
enum class ProgramOwner {
  Program,         // the program itself: it downloads the new files and FileCopy puts them in place
  PackageManager,  // the system's package manager: the program only names what is on offer
};

// The package manager owns a copy whose folder lies under /usr (but not
// /usr/local), or one without FileCopy beside it: the package ships no
// FileCopy, and files the package manager keeps are not ours to overwrite.
// A build folder or a user's own copy keeps FileCopy beside the program.
ProgramOwner ProgramOwnerOf(const std::string& programDirectory);

// "This copy of Devlift was installed by the package manager; update it with
// the package manager.", followed by " Version X is available." when
// latestVersion is not empty.
std::string PackageManagerUpdateText(const std::string& latestVersion);

}  // namespace devlift
