#pragma once

#include <string>
#include <vector>

namespace devlift {

// The manual is HTML, one page per help context named "<context>.html".
// Places looked at, first found wins: "help/" beside the program (a build
// folder, an unpacked copy), the installed manual
// "../share/doc/devlift/html/" from the program's folder, then the help file
// itself. helpFile is the program's help file (MainWindowModel::HelpFile),
// whose folder is the program's folder.
std::vector<std::string> HelpPageCandidates(const std::string& helpFile, int context);

// The first candidate that is a file; empty text when none is.
std::string FindHelpPage(const std::string& helpFile, int context);

// What the user is told when no candidate exists: every place looked at.
std::string HelpMissingText(const std::vector<std::string>& candidates);

}  // namespace devlift
